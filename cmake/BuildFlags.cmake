# BuildFlags.cmake - the warnings and the sanitizers of this build, on one
# INTERFACE target, kt_build_flags. kt_link_build_flags() links it to every
# target that the project builds (called once all folders are added), so
# nothing is set for the whole directory tree with add_compile_options.

set(KT_SANITIZE "" CACHE STRING
  "Sanitizers to build with: address (AddressSanitizer + UBSan), thread (ThreadSanitizer) or empty")
set_property(CACHE KT_SANITIZE PROPERTY STRINGS "" address thread)
# A build folder configured when this was a BOOL holds OFF: the same as empty.
if(NOT KT_SANITIZE)
  set(KT_SANITIZE "" CACHE STRING
    "Sanitizers to build with: address (AddressSanitizer + UBSan), thread (ThreadSanitizer) or empty"
    FORCE)
elseif(NOT KT_SANITIZE STREQUAL "address" AND NOT KT_SANITIZE STREQUAL "thread")
  message(FATAL_ERROR "KT_SANITIZE=${KT_SANITIZE}: use address, thread or leave it empty")
endif()

add_library(kt_build_flags INTERFACE)
target_compile_options(kt_build_flags INTERFACE -Wall -Wextra -Wpedantic)
if(KT_SANITIZE STREQUAL "address")
  target_compile_options(kt_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kt_build_flags INTERFACE -fsanitize=address,undefined)
elseif(KT_SANITIZE STREQUAL "thread")
  target_compile_options(kt_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kt_build_flags INTERFACE -fsanitize=thread)
endif()

# Links kt_build_flags to every target that is compiled or linked in `dir`
# and the folders below it. The property is appended to (not
# target_link_libraries) so that a target's own choice of signature stays.
function(kt_link_build_flags dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES kt_build_flags)
    endif()
  endforeach()
  get_property(folders DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    kt_link_build_flags("${folder}")
  endforeach()
endfunction()
