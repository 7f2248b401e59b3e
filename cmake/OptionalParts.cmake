# Whether the tests and the benchmarks are built. KT_BUILD_TESTS and
# KT_BUILD_BENCH are AUTO, ON or OFF:
#   AUTO (the default)  built when GoogleTest, resp. Google Benchmark, is
#                       installed; otherwise left out, and one line says so
#   ON                  required: configure fails naming the missing package
#   OFF                 left out
# AUTO looks again at every configure, so a build folder configured before
# the packages were installed picks them up. Below this file both are plain
# ON/OFF variables, for if(KT_BUILD_TESTS) and if(KT_BUILD_BENCH).
set(KT_BUILD_TESTS AUTO CACHE STRING "Build the test suite: AUTO (when GoogleTest is installed), ON or OFF")
set(KT_BUILD_BENCH AUTO CACHE STRING "Build the benchmarks: AUTO (when Google Benchmark is installed), ON or OFF")
set_property(CACHE KT_BUILD_TESTS PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE KT_BUILD_BENCH PROPERTY STRINGS AUTO ON OFF)

set(_kt_left_out "")
foreach(_kt_part TESTS BENCH)
  if(_kt_part STREQUAL "TESTS")
    set(_kt_package GTest)
    set(_kt_what "tests")
    set(_kt_debs "libgtest-dev libgmock-dev")
  else()
    set(_kt_package benchmark)
    set(_kt_what "benchmarks")
    set(_kt_debs "libbenchmark-dev")
  endif()
  string(TOUPPER "${KT_BUILD_${_kt_part}}" _kt_choice)
  if(_kt_choice STREQUAL "AUTO" OR KT_BUILD_${_kt_part})
    find_package(${_kt_package} QUIET)
  endif()
  if(_kt_choice STREQUAL "AUTO")
    if(${_kt_package}_FOUND)
      set(KT_BUILD_${_kt_part} ON)
    else()
      set(KT_BUILD_${_kt_part} OFF)
      list(APPEND _kt_left_out "${_kt_what} (${_kt_debs})")
    endif()
  elseif(KT_BUILD_${_kt_part})
    if(NOT ${_kt_package}_FOUND)
      message(FATAL_ERROR "KT_BUILD_${_kt_part}=${KT_BUILD_${_kt_part}}: the ${_kt_what} need "
        "${_kt_package}, which is not installed; on Debian: apt-get install ${_kt_debs} "
        "(or scripts/install-deps tests)")
    endif()
    set(KT_BUILD_${_kt_part} ON)
  else()
    set(KT_BUILD_${_kt_part} OFF)
  endif()
endforeach()
if(_kt_left_out)
  list(JOIN _kt_left_out " and " _kt_left_out)
  message(STATUS "Left out, not installed: ${_kt_left_out}; scripts/install-deps tests installs them")
endif()
