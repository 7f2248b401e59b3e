# WindowsParts.cmake - what the Windows build (the `windows` preset) builds
# beyond the plug-in's DLL. Included from the top folder instead of the
# Linux-only folders.
# zlib is linked in wherever it is used (libz.a, not the import library of
# zlib1.dll), so no program needs a DLL that a stock Windows lacks.
set(ZLIB_USE_STATIC_LIBS ON)
# Headers the stand-ins share; the simulator as UFScannerC.dll.
add_subdirectory(common)
add_subdirectory(sdk/sim)
# kt-capture.exe, in build-windows/bin/.
set(KT_TOOL_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)
add_subdirectory(tools/kt-capture/windows)
# The recording SDK, in build-windows/bin/recorder/ (kt-capture.exe --record).
add_subdirectory(sdk/recorder)
add_dependencies(kt-capture ktrec)
# kt-bench-windows.exe, beside it.
add_subdirectory(bench/windows)

# The ZIP and the version resources.
include(cmake/WindowsPackage.cmake)

# Tests under Wine, with GoogleTest built from Debian's sources (package
# googletest) by this toolchain; without them only the Microsoft-ABI host's
# tests are made.
include(cmake/Wine.cmake)
enable_testing()
set(KT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for the Windows tests")
if(EXISTS ${KT_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(gtest_disable_pthreads ON CACHE BOOL "GoogleTest's own Windows threads" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  message(STATUS "GoogleTest's sources not in ${KT_GOOGLETEST_SOURCE}: the core suite under "
                 "Wine is left out (scripts/install-deps windows)")
endif()
add_subdirectory(tests/windows)

kt_link_build_flags(${CMAKE_CURRENT_SOURCE_DIR})
