# ImportsOfObject.cmake - writes the module-definition file for an import
# library from the __imp_ references of 32-bit objects: each
# `__imp__Name@N` becomes `Name@N`, which llvm-dlltool -k imports as `Name`
# from kernel32.dll.
#   cmake -DNM=<llvm-nm> -DOBJECT=<file.obj>[,<file.obj>...] -DDEF=<out.def>
#         -P ImportsOfObject.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" objects "${OBJECT}")
execute_process(COMMAND ${NM} -u ${objects} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECT}")
endif()
string(REGEX MATCHALL "__imp__[A-Za-z0-9_]+@[0-9]+" names "${out}")
list(REMOVE_DUPLICATES names)
# Names with an underscore of their own (_CxxThrowException@8) are the C
# runtime's, not kernel32's.
list(FILTER names EXCLUDE REGEX "^__imp___")
if(NOT names)
  message(FATAL_ERROR "${OBJECT} imports nothing")
endif()
set(def "LIBRARY kernel32.dll\nEXPORTS\n")
foreach(name IN LISTS names)
  string(REGEX REPLACE "^__imp__" "" name "${name}")
  string(APPEND def "    ${name}\n")
endforeach()
file(WRITE ${DEF} "${def}")
