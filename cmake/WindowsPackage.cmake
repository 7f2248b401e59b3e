# WindowsPackage.cmake - the Windows build's ZIP (cpack -G ZIP in
# build-windows or build-windows-x86): bin\ with the plug-in, kt-capture.exe
# and the simulator, each with its debug information beside it (NAME.pdb
# from the clang toolchains, NAME.debug from g++'s), include\ktcapture\
# with the header, README.txt and LICENSE.txt; and a
# version resource in each of the DLLs and the program. The 64-bit build
# writes KtCaptureSuprema-VERSION-win64.zip, the 32-bit one -win32.zip.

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
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KT_WINDOWS_BITS 32)
else()
  set(KT_WINDOWS_BITS 64)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
               ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt
        DESTINATION .)
# Stripped in the ZIP, each with its debug information beside it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # lld wrote NAME.pdb (CodeView, which Visual Studio and WinDbg read) beside
  # each binary, whose debug directory names that file and its GUID.
  # llvm-strip removes the DWARF that the build's binaries also carry (for
  # gdb) and keeps that record.
  set(KT_WINDOWS_DEBUG pdb)
  foreach(target KtCaptureSuprema kt-capture ufsim)
    install(FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
            DESTINATION bin)
  endforeach()
  install(FILES $<TARGET_FILE_DIR:ktrec>/$<TARGET_FILE_BASE_NAME:ktrec>.pdb
          DESTINATION bin/recorder)
  install(CODE "foreach(name KtCaptureSuprema.dll kt-capture.exe UFScannerC.dll recorder/UFScannerC.dll)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-debug \${CMAKE_INSTALL_PREFIX}/bin/\${name}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()")
else()
  # objcopy moves the DWARF sections into NAME.debug and leaves a debug link
  # to it in the binary, which gdb (MinGW's, on Windows) follows. g++ writes
  # no CodeView, so there is no .pdb for Visual Studio or WinDbg.
  set(KT_WINDOWS_DEBUG dwarf)
  install(CODE "foreach(name KtCaptureSuprema.dll kt-capture.exe UFScannerC.dll recorder/UFScannerC.dll)
  set(file \${CMAKE_INSTALL_PREFIX}/bin/\${name})
  execute_process(COMMAND ${CMAKE_OBJCOPY} --only-keep-debug \${file} \${file}.debug
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \${file} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=\${name}.debug \${name}
                  WORKING_DIRECTORY \${CMAKE_INSTALL_PREFIX}/bin COMMAND_ERROR_IS_FATAL ANY)
endforeach()")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME KtCaptureSuprema)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win${KT_WINDOWS_BITS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Capture plug-in for Suprema fingerprint scanners, for Windows")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
