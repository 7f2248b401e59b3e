# Install rules: the plug-in, the host-facing header, kt-capture, and what a
# host's build uses to find them: a CMake package (find_package) and a
# pkg-config file. The simulated SDK installs itself (sdk/sim/CMakeLists.txt) into
# lib/ktcapture/sim/. Below them, the files for the system and for people
# (udev rule, man pages, completion, license) and the Debian package.
include(CMakePackageConfigHelpers)

set(KT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KtCaptureSuprema")
# The plug-in is a module that hosts dlopen, not a library to link: it lives
# in a folder of its own, off the loader's search path.
set(KT_INSTALL_PLUGINDIR "${CMAKE_INSTALL_LIBDIR}/ktcapture")
set(KT_PLUGIN_FILE_NAME
    "${CMAKE_SHARED_MODULE_PREFIX}KtCaptureSuprema${CMAKE_SHARED_MODULE_SUFFIX}")

# Each file goes to one component, which is one Debian package
# (Package.cmake): plugin (the plug-in and its udev rule), dev (what a host's
# build uses), tools (kt-capture, kt-sim, the stand-in SDKs and their pages).
install(TARGETS KtCaptureSuprema LIBRARY DESTINATION ${KT_INSTALL_PLUGINDIR} COMPONENT plugin)
if(TARGET kt-capture)
  install(TARGETS kt-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# KtCaptureSuprema::Headers: the header (its file set, installed under
# include/ktcapture/), nothing to link.
set_target_properties(KtCaptureHeaders PROPERTIES EXPORT_NAME Headers)
install(TARGETS KtCaptureHeaders EXPORT KtCaptureSupremaTargets
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT KtCaptureSupremaTargets
        NAMESPACE KtCaptureSuprema::
        DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT dev)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/KtCaptureSupremaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KtCaptureSupremaConfig.cmake
  INSTALL_DESTINATION ${KT_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR KT_INSTALL_PLUGINDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/KtCaptureSupremaConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KtCaptureSupremaConfig.cmake
              ${PROJECT_BINARY_DIR}/KtCaptureSupremaConfigVersion.cmake
        DESTINATION ${KT_INSTALL_CMAKEDIR} COMPONENT dev)

# The .pc file names its prefix, normalized and absolute, and derives the
# rest from it (as libusb's does): written at install time, so that
# `cmake --install --prefix DIR` gets DIR, and a package /usr. A tree moved
# elsewhere: pkg-config --define-variable=prefix=NEW.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(KT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KT_PC_PREFIX "@KT_PC_PREFIX@")  # filled in at install time
configure_file(${CMAKE_CURRENT_LIST_DIR}/ktcapture-suprema.pc.in
               ${PROJECT_BINARY_DIR}/ktcapture-suprema.pc.in @ONLY)
set(_kt_pc_code [[
  cmake_path(SET KT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH KT_PC_PREFIX NORMALIZE)
  if(KT_PC_PREFIX MATCHES "^(.+)/$")
    set(KT_PC_PREFIX "${CMAKE_MATCH_1}")
  endif()
  configure_file("@KT_PC_TEMPLATE@" "@KT_PC_FILE@" @ONLY)
]])
string(REPLACE "@KT_PC_TEMPLATE@" "${PROJECT_BINARY_DIR}/ktcapture-suprema.pc.in" _kt_pc_code
       "${_kt_pc_code}")
string(REPLACE "@KT_PC_FILE@" "${PROJECT_BINARY_DIR}/pkgconfig/ktcapture-suprema.pc" _kt_pc_code
       "${_kt_pc_code}")
install(CODE "${_kt_pc_code}" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/ktcapture-suprema.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Files for the system and for people: the udev rule that opens the scanner's
# device node to the user at the seat (udev reads lib/udev/rules.d under /usr
# and /usr/local; other prefixes copy it to /etc/udev/rules.d), the man
# pages, bash completion, the license. Man pages and the changelog go in
# compressed as Debian wants them.
set(KT_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
install(FILES ${KT_PACKAGING_DIR}/udev/70-ktcapture-suprema.rules DESTINATION lib/udev/rules.d
        COMPONENT plugin)
install(FILES ${KT_PACKAGING_DIR}/completion/kt-capture ${KT_PACKAGING_DIR}/completion/kt-sim
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
# The user's pages, where the tools' hints point (kt-capture --check's "see
# /usr/share/doc/ktcapture-suprema-tools/install.md"), and a host
# developer's: the host guide and its example program, with -dev.
install(FILES ${PROJECT_SOURCE_DIR}/docs/install.md ${PROJECT_SOURCE_DIR}/docs/kt-capture.md
              ${PROJECT_SOURCE_DIR}/docs/live-view.md ${PROJECT_SOURCE_DIR}/docs/live-view.png
              ${PROJECT_SOURCE_DIR}/docs/recording.md
              ${PROJECT_SOURCE_DIR}/docs/recording-format.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ktcapture-suprema-tools COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ktcapture-suprema-dev COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/host_example.cpp
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ktcapture-suprema-dev/examples COMPONENT dev)
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
