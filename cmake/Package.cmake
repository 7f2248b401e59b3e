# The Debian packages, built by CPack's DEB generator (`cpack -G DEB` in the
# build folder, or packaging/check-deb.sh, which also checks them), one per
# install component, split by audience as Debian splits a library:
#
#   ktcapture-suprema        (libs)     the plug-in and its udev rule, with the
#                                       maintainer scripts that apply the rule
#   ktcapture-suprema-dev    (libdevel) the host header, ktsim.h, the CMake
#                                       package and the pkg-config file
#   ktcapture-suprema-tools  (utils)    kt-capture, kt-sim, the simulated SDK,
#                                       the recording SDK, man pages, completion
#
# so that a host installs the plug-in alone, without the libraries of the
# tools (libmicrohttpd, libpng, libudev, OpenJPEG). Each package has its own copyright
# file (made from LICENSE, so the text has one copy) and changelog in
# share/doc/<package>.
#
# The maintainer and the changelog's entry are placeholders until the
# project has a real maintainer and release history; packaging/README.md
# says so.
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
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# component: Debian package, Section, synopsis, extended description.
set(KT_PACKAGE_plugin ${KT_PACKAGE_NAME})
set(KT_PACKAGE_dev ${KT_PACKAGE_NAME}-dev)
set(KT_PACKAGE_tools ${KT_PACKAGE_NAME}-tools)
foreach(component plugin dev tools)
  install(FILES "${_kt_doc_out}/copyright" "${_kt_doc_out}/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KT_PACKAGE_${component}}
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KtCaptureSuprema developers")
set(CPACK_PACKAGE_CONTACT "${KT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# No .comment sections either (packaging/debian/strip-comments.cmake).
find_program(KT_OBJCOPY NAMES "${CMAKE_OBJCOPY}" objcopy)
set(CPACK_KT_OBJCOPY "${KT_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS "${KT_PACKAGING_DIR}/debian/strip-comments.cmake")
set(CPACK_COMPONENTS_ALL plugin dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is its package's synopsis (with no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY, CPack puts none before it).
# Multi-Arch: same for the plug-in and -dev, whose files either sit in the
# multiarch library folder or are the same on every architecture (headers,
# the udev rule, the docs), so that a host of another architecture installs
# its own beside them. CPack 3.25 has no variable for the field: it goes on
# a line of its own after the Section.
set(_kt_multiarch_same "\nMulti-Arch: same")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${KT_PACKAGE_plugin})
set(CPACK_DEBIAN_PLUGIN_PACKAGE_SECTION "libs${_kt_multiarch_same}")
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION "capture plug-in for Suprema fingerprint scanners
libKtCaptureSuprema.so is a plug-in that a host fingerprint SDK loads with
dlopen to capture images from Suprema scanners (USB 16d1:0400) through the
vendor's UFScannerC.dll, which it opens at run time. The package holds the
plug-in and a udev rule that gives the user at the seat access to the
scanner; installing it applies the rule to a scanner already plugged in.")
# The udev rule applied at once where udev runs, as Debian's libfprint does.
set(CPACK_DEBIAN_PLUGIN_PACKAGE_CONTROL_EXTRA
    "${KT_PACKAGING_DIR}/debian/postinst;${KT_PACKAGING_DIR}/debian/postrm")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KT_PACKAGE_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel${_kt_multiarch_same}")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${KT_PACKAGE_plugin} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${KT_PACKAGE_tools} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Suprema fingerprint capture plug-in: development files
The host-facing header KtCaptureBase.h, the simulated SDK's control header
ktsim.h, and the CMake package and pkg-config file that tell a host's build
where the plug-in (and, with the tools package, the simulated SDK) is.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${KT_PACKAGE_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${KT_PACKAGE_plugin} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Suprema fingerprint capture plug-in: kt-capture and the simulator
kt-capture captures images from every attached scanner through the plug-in
and writes them as PNG files, with a live view in the browser and a setup
check; kt-sim drives the simulated scanner SDK that comes with it, and the
recording SDK records a session for replay. With man pages and bash
completion.")
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr for the multiarch layout")
endif()
include(CPack)
