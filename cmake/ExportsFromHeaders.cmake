# ExportsFromHeaders.cmake - writes a Windows module-definition (.def) file
# that exports every function a set of C headers declares whose name matches
# a pattern, so that a DLL exports exactly its API and the list cannot drift
# from the headers.
#
#   kt_def_from_headers(OUTPUT LIBRARY PATTERN HEADER...)
function(kt_def_from_headers output library pattern)
  set(names "")
  foreach(header IN LISTS ARGN)
    file(READ "${header}" text)
    string(REGEX MATCHALL "(${pattern})[ \t]*\\(" found "${text}")
    foreach(match IN LISTS found)
      string(REGEX REPLACE "[ \t]*\\($" "" name "${match}")
      list(APPEND names "${name}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\n    " lines)
  file(CONFIGURE OUTPUT "${output}" CONTENT "LIBRARY ${library}\nEXPORTS\n    ${lines}\n")
endfunction()
