# mingw-w64-x86_64.cmake - cross-compiles for 64-bit Windows with Debian's
# MinGW-w64 (packages g++-mingw-w64-x86-64-posix, mingw-w64-tools). The
# "posix" compilers are used: their C++ library has std::thread and
# std::mutex, over winpthreads. The `windows` preset names
# clang-mingw-w64-x86_64.cmake instead, which builds the same files with
# clang and lld over this g++'s runtime and writes a .pdb of each; this file
# builds them with g++ itself, with DWARF only (NAME.debug in the ZIP).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KT_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only; programs (the
# build's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
