# WindowsParts.cmake - what the Windows build (the `windows` preset) builds
# beyond the plug-in's DLL. Included from the top folder instead of the
# Linux-only folders.
# Headers the stand-ins share; the simulator as UFScannerC.dll.
add_subdirectory(common)
add_subdirectory(sdk/sim)

# Tests under Wine.
include(cmake/Wine.cmake)
enable_testing()
add_subdirectory(tests/windows)

kt_link_build_flags(${CMAKE_CURRENT_SOURCE_DIR})
