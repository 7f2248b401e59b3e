# Fails unless the recorder LIB exports exactly the twelve UFS_* entry
# points, each as an indirect function (the loader asks the recorder whether
# the target has it). Run with -DNM=... -DLIB=... -P.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(NOT name MATCHES "^UFS_[A-Za-z]+$" OR NOT type STREQUAL "i")
      message(FATAL_ERROR "${LIB} exports ${name} (type ${type})")
    endif()
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(NOT count EQUAL 12)
  message(FATAL_ERROR "${LIB} exports ${count} entry points, not 12")
endif()
message(STATUS "${LIB}: the twelve UFS_* entry points, all indirect")
