# clang-mingw-w64-i686.cmake - cross-compiles for 32-bit Windows (x86) with
# clang for the MinGW target, linked by lld: the twin of
# clang-mingw-w64-x86_64.cmake (package g++-mingw-w64-i686-posix for the
# runtime). The `windows-x86` preset names this file.
#
# On x86, clang for MinGW passes `this` in ecx and lets the callee pop the
# arguments of a member function (thiscall), as Microsoft's compiler does, so
# the interface's slots match an MSVC-built 32-bit host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/ClangMingw.cmake)
