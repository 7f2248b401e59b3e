# GccMingw.cmake - what the two g++ toolchain files share: Debian's
# MinGW-w64 "posix" compilers for KT_MINGW_TRIPLET (set by the including
# file), whose C++ library has std::thread and std::mutex over winpthreads.
set(CMAKE_C_COMPILER ${KT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT_MINGW_TRIPLET}-g++-posix)
include(${CMAKE_CURRENT_LIST_DIR}/MingwTree.cmake)
