# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once every package's files are
# staged and stripped, before the packages are made: removes the compiler's
# .comment section from every ELF file, as Debian's dh_strip does (lintian
# --pedantic: binary-has-unneeded-section). CPACK_KT_OBJCOPY is objcopy.
if(NOT CPACK_KT_OBJCOPY)
  message(FATAL_ERROR "strip-comments: no objcopy")
endif()
file(GLOB_RECURSE _kt_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_kt_file IN LISTS _kt_files)
  if(IS_SYMLINK "${_kt_file}")
    continue()
  endif()
  file(READ "${_kt_file}" _kt_magic LIMIT 4 HEX)
  if(NOT _kt_magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${CPACK_KT_OBJCOPY}" --remove-section=.comment "${_kt_file}"
                  RESULT_VARIABLE _kt_result ERROR_VARIABLE _kt_error)
  if(NOT _kt_result EQUAL 0)
    message(FATAL_ERROR "strip-comments: ${_kt_file}: ${_kt_error}")
  endif()
endforeach()
