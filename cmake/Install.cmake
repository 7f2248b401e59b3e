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

install(TARGETS KtCaptureSuprema LIBRARY DESTINATION ${KT_INSTALL_PLUGINDIR})
if(TARGET kt-capture)
  install(TARGETS kt-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# KtCaptureSuprema::Headers: the header (its file set, installed under
# include/ktcapture/), nothing to link.
set_target_properties(KtCaptureHeaders PROPERTIES EXPORT_NAME Headers)
install(TARGETS KtCaptureHeaders EXPORT KtCaptureSupremaTargets
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KtCaptureSupremaTargets
        NAMESPACE KtCaptureSuprema::
        DESTINATION ${KT_INSTALL_CMAKEDIR})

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
        DESTINATION ${KT_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from its own folder, so that an install with
# `cmake --install --prefix DIR` is right wherever DIR is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KT_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _kt_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _kt_pc_up "${_kt_pc_up}")
  set(KT_PC_PREFIX "\${pcfiledir}/${_kt_pc_up}")
  set(KT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KT_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ktcapture-suprema.pc.in
               ${PROJECT_BINARY_DIR}/ktcapture-suprema.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ktcapture-suprema.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Files for the system and for people: the udev rule that opens the scanner's
# device node to the user at the seat (udev reads lib/udev/rules.d under /usr
# and /usr/local; other prefixes copy it to /etc/udev/rules.d), the man
# pages, bash completion, the license. Man pages and the changelog go in
# compressed as Debian wants them.
set(KT_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(KT_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/ktcapture-suprema")
install(FILES ${KT_PACKAGING_DIR}/udev/70-ktcapture-suprema.rules DESTINATION lib/udev/rules.d)
install(FILES ${KT_PACKAGING_DIR}/completion/kt-capture ${KT_PACKAGING_DIR}/completion/kt-sim
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
