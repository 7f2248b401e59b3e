# mingw-w64-i686.cmake - cross-compiles for 32-bit Windows (x86) with
# Debian's MinGW-w64 (package g++-mingw-w64-i686-posix). The twin of
# mingw-w64-x86_64.cmake. The `windows-x86` preset names
# clang-mingw-w64-i686.cmake instead (clang and lld, a .pdb of each binary).
#
# On x86, g++ passes `this` in ecx and lets the callee pop the arguments of a
# member function (thiscall), as Microsoft's compiler does, so the
# interface's slots match an MSVC-built 32-bit host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KT_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/GccMingw.cmake)
