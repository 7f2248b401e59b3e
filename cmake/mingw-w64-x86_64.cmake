# mingw-w64-x86_64.cmake - cross-compiles for 64-bit Windows with Debian's
# MinGW-w64 (packages g++-mingw-w64-x86-64-posix, mingw-w64-tools). The
# `windows` preset names clang-mingw-w64-x86_64.cmake instead, which builds
# the same files with clang and lld over this g++'s runtime and writes a .pdb
# of each; this file builds them with g++ itself, with DWARF only (NAME.debug
# in the ZIP).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/GccMingw.cmake)
