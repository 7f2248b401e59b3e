# The Debian package, built by CPack's DEB generator (`cpack -G DEB` in the
# build folder, or packaging/build-deb.sh, which also checks the result):
# everything the install rules put under the prefix, plus the files Debian
# wants in share/doc: the copyright file (made from LICENSE, so the text has
# one copy) and the changelog, both next to compressed man pages.
#
# A package installs under /usr, and GNUInstallDirs picks the multiarch
# library folder (lib/x86_64-linux-gnu) only when the build is configured
# with CMAKE_INSTALL_PREFIX=/usr: configure the package's build that way.

set(KT_PACKAGE_NAME ktcapture-suprema)
set(KT_PACKAGE_MAINTAINER "The KtCaptureSuprema developers <ktcapture-suprema@users.noreply.invalid>")

find_program(KT_GZIP gzip REQUIRED)
set(_kt_doc_out "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_kt_doc_out}")

# The copyright file: the license text as it is in LICENSE.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _kt_license)
file(WRITE "${_kt_doc_out}/copyright.tmp"
  "KtCaptureSuprema: a capture plug-in for Suprema fingerprint scanners,\n"
  "its tools and a simulated scanner SDK.\n\n"
  "Copyright: 2026 The KtCaptureSuprema developers\n"
  "License: MIT (the project's LICENSE file, reproduced below)\n\n"
  "${_kt_license}")
configure_file("${_kt_doc_out}/copyright.tmp" "${_kt_doc_out}/copyright" COPYONLY)
configure_file("${KT_PACKAGING_DIR}/changelog.in" "${_kt_doc_out}/changelog" @ONLY)

# Man pages and the changelog, gzip -9 without a name or time stamp in the
# header, so that the same sources give the same package.
set(_kt_compressed "")
foreach(source man/kt-capture.1 man/kt-sim.1 changelog)
  get_filename_component(_kt_name "${source}" NAME)
  if(source STREQUAL "changelog")
    set(_kt_in "${_kt_doc_out}/changelog")
  else()
    set(_kt_in "${KT_PACKAGING_DIR}/${source}")
  endif()
  set(_kt_gz "${_kt_doc_out}/${_kt_name}.gz")
  add_custom_command(OUTPUT "${_kt_gz}"
    COMMAND "${KT_GZIP}" -9 -n -c "${_kt_in}" > "${_kt_gz}"
    DEPENDS "${_kt_in}"
    COMMENT "Compressing ${_kt_name}"
    VERBATIM)
  list(APPEND _kt_compressed "${_kt_gz}")
endforeach()
add_custom_target(kt_package_docs ALL DEPENDS ${_kt_compressed})

# The completion scripts, driven as bash drives them.
if(KT_BUILD_TESTS)
  add_test(NAME packaging.bash_completion
           COMMAND bash ${KT_PACKAGING_DIR}/tests/completion_test.sh)
  set_tests_properties(packaging.bash_completion PROPERTIES TIMEOUT 60)
endif()

install(FILES "${_kt_doc_out}/kt-capture.1.gz" "${_kt_doc_out}/kt-sim.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${_kt_doc_out}/copyright" "${_kt_doc_out}/changelog.gz"
        DESTINATION ${KT_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KtCaptureSuprema developers")
set(CPACK_PACKAGE_CONTACT "${KT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture plug-in for Suprema fingerprint scanners")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis is the summary above; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libKtCaptureSuprema.so is a plug-in that a host fingerprint SDK loads with
dlopen to capture images from Suprema scanners (USB 16d1:0400) through the
vendor's UFScannerC.dll. The package holds the plug-in, its host header,
CMake and pkg-config files that tell a host where the plug-in is, the
kt-capture tool, a simulated scanner SDK with the kt-sim command that
drives it, and a udev rule that gives the user at the seat access to the
scanner.")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr for the multiarch layout")
endif()
include(CPack)
