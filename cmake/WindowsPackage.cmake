# WindowsPackage.cmake - the Windows build's ZIP (cpack -G ZIP in
# build-windows): bin\ with the plug-in, kt-capture.exe, the simulator and
# the recording SDK (bin\recorder\), include\ktcapture\ with the header,
# and README.txt; and a version resource in each of the DLLs and the program.

# kt_version_resource(TARGET FILE_NAME DESCRIPTION TYPE): TYPE is VFT_DLL or
# VFT_APP.
function(kt_version_resource target fileName description type)
  set(KT_FILE_NAME ${fileName})
  set(KT_FILE_DESCRIPTION ${description})
  set(KT_FILE_TYPE ${type})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
kt_version_resource(KtCaptureSuprema KtCaptureSuprema.dll
  "Capture plug-in for Suprema fingerprint scanners" VFT_DLL)
kt_version_resource(ufsim UFScannerC.dll "Simulated Suprema scanner SDK (for tests)" VFT_DLL)
kt_version_resource(ktrec UFScannerC.dll "Recording scanner SDK (records the calls to another)"
  VFT_DLL)
kt_version_resource(kt-capture kt-capture.exe "Captures fingerprint images through the plug-in"
  VFT_APP)

install(TARGETS KtCaptureSuprema LIBRARY DESTINATION bin RUNTIME DESTINATION bin)
install(FILES $<TARGET_FILE:kt-capture> $<TARGET_FILE:ufsim> DESTINATION bin)
install(FILES $<TARGET_FILE:ktrec> DESTINATION bin/recorder)
install(FILES ${PROJECT_SOURCE_DIR}/include/ktcapture/KtCaptureBase.h DESTINATION include/ktcapture)
set(KT_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
               ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
# Stripped in the ZIP: the debug information stays in the build folder.
install(CODE "execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded
  \${CMAKE_INSTALL_PREFIX}/bin/KtCaptureSuprema.dll \${CMAKE_INSTALL_PREFIX}/bin/kt-capture.exe
  \${CMAKE_INSTALL_PREFIX}/bin/UFScannerC.dll \${CMAKE_INSTALL_PREFIX}/bin/recorder/UFScannerC.dll)")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME KtCaptureSuprema)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Capture plug-in for Suprema fingerprint scanners, for Windows")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
