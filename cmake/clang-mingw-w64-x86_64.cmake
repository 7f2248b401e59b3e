# clang-mingw-w64-x86_64.cmake - cross-compiles for 64-bit Windows with clang
# for the MinGW target, linked by lld, against Debian's MinGW-w64 runtime
# (the headers and import libraries of mingw-w64, and the "posix" g++'s
# libstdc++, libgcc and winpthreads: packages g++-mingw-w64-x86-64-posix,
# clang, lld, llvm). Every object carries CodeView beside DWARF, and lld
# writes each program's and DLL's NAME.pdb beside it, which Visual Studio
# and WinDbg read. The `windows` preset names this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KT_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMingw.cmake)
