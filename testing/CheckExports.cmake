# CheckExports.cmake - fails unless a shared object's defined dynamic symbols
# (nm -D --defined-only) follow the rules given. Run by CTest:
#   cmake -DNM=<nm> -DLIB=<file> [rules] -P testing/CheckExports.cmake
# Rules, each optional; lists are comma-separated:
#   EXACT=a,b      the exported names are exactly these
#   PATTERN=regex  every exported name matches it
#   TYPES=regex    every symbol's nm type letter matches it
#   REQUIRED=a,b   these names are among them
#   COUNT=n        there are n of them

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    list(APPEND names "${name}")
    if(DEFINED PATTERN AND NOT name MATCHES "${PATTERN}")
      message(FATAL_ERROR "${LIB} exports ${name}")
    endif()
    if(DEFINED TYPES AND NOT type MATCHES "${TYPES}")
      message(FATAL_ERROR "${LIB} exports ${name} as type ${type}")
    endif()
  endif()
endforeach()
list(SORT names)
list(LENGTH names count)

if(DEFINED EXACT)
  string(REPLACE "," ";" exact "${EXACT}")
  list(SORT exact)
  if(NOT names STREQUAL exact)
    message(FATAL_ERROR "${LIB} exports ${names}, not ${exact}")
  endif()
endif()
if(DEFINED REQUIRED)
  string(REPLACE "," ";" required "${REQUIRED}")
  foreach(name IN LISTS required)
    if(NOT name IN_LIST names)
      message(FATAL_ERROR "${LIB} does not export ${name}")
    endif()
  endforeach()
endif()
if(DEFINED COUNT AND NOT count EQUAL COUNT)
  message(FATAL_ERROR "${LIB} exports ${count} symbols, not ${COUNT}")
endif()
message(STATUS "${LIB}: ${count} exported symbols, as required")
