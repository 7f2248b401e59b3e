# ExportsFromHeaders.cmake - writes a Windows module-definition (.def) file
# that exports the functions that headers name, so that a DLL exports
# exactly its API and the list cannot drift from the headers.
#
#   kt_def_from_headers(OUTPUT LIBRARY [EXCLUDE name...]
#                       SCAN regex header [SCAN regex header ...])
#
# Each SCAN's regular expression is matched over its header; its first
# group is an exported name. EXCLUDE leaves names out.
function(kt_def_from_headers output library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE;SCAN")
  set(names "")
  set(scans ${arg_SCAN})
  list(LENGTH scans count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET scans ${i} pattern)
    list(GET scans ${j} header)
    file(READ "${header}" text)
    string(REGEX MATCHALL "${pattern}" found "${text}")
    foreach(match IN LISTS found)
      string(REGEX REPLACE "${pattern}" "\\1" name "${match}")
      list(APPEND names "${name}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(arg_EXCLUDE)
    list(REMOVE_ITEM names ${arg_EXCLUDE})
  endif()
  list(SORT names)
  list(JOIN names "\n    " lines)
  file(CONFIGURE OUTPUT "${output}" CONTENT "LIBRARY ${library}\nEXPORTS\n    ${lines}\n")
endfunction()
