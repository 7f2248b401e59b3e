# MingwTree.cmake - what every MinGW-w64 toolchain file here shares, for
# KT_MINGW_TRIPLET (set by the including file): the triplet's windres, and
# libraries and headers from the MinGW tree only, programs (the build's own
# tools) from the build machine.
set(CMAKE_RC_COMPILER ${KT_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
