# ClangMingw.cmake - the part the two clang-mingw-w64-*.cmake toolchain files
# share; they set KT_MINGW_TRIPLET first.
#
# clang does not find Debian's MinGW-w64 layout by itself: the C++ headers and
# the runtime libraries of the "posix" g++ (libstdc++ over winpthreads) are
# named here, and winpthreads is linked in, as that g++ does by itself.
# Exceptions unwind the way that libgcc expects: SEH on x64, DWARF on x86.
file(GLOB KT_MINGW_GCC_DIRS LIST_DIRECTORIES true /usr/lib/gcc/${KT_MINGW_TRIPLET}/*-posix)
list(SORT KT_MINGW_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET KT_MINGW_GCC_DIRS 0 KT_MINGW_GCC_DIR)
if(NOT IS_DIRECTORY "${KT_MINGW_GCC_DIR}/include/c++")
  message(FATAL_ERROR "no /usr/lib/gcc/${KT_MINGW_TRIPLET}/*-posix/include/c++: "
                      "run scripts/install-deps windows")
endif()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KT_MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${KT_MINGW_TRIPLET})
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY llvm-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP llvm-strip CACHE FILEPATH "")
set(CMAKE_SYSROOT /usr/${KT_MINGW_TRIPLET})

set(CMAKE_C_FLAGS_INIT "-gcodeview")
set(CMAKE_CXX_FLAGS_INIT
    "-gcodeview -nostdinc++ -isystem ${KT_MINGW_GCC_DIR}/include/c++ -isystem ${KT_MINGW_GCC_DIR}/include/c++/${KT_MINGW_TRIPLET} -isystem ${KT_MINGW_GCC_DIR}/include/c++/backward")
# -B: the start files come from that g++ too. Its crtbegin.o registers the
# binary's DWARF unwind tables with libgcc, which on x86 finds no handler
# without them (the MinGW tree's own crtbegin.o, which clang takes by
# default, registers nothing, and every exception ends in terminate).
# --pdb= writes NAME.pdb beside NAME.exe or NAME.dll; /pdbaltpath:%_PDB% has
# the binary name that file alone, not the build folder's path, so that a
# debugger finds it beside the binary wherever the binary is copied.
set(KT_MINGW_LINK_FLAGS
    "-fuse-ld=lld -B${KT_MINGW_GCC_DIR} -L${KT_MINGW_GCC_DIR} -lpthread -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%")
# The compile flags above also reach clang's link lines, where they do nothing.
string(APPEND KT_MINGW_LINK_FLAGS " -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KT_MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KT_MINGW_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${KT_MINGW_LINK_FLAGS}")

# lld has --whole-archive but not --push-state.
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_LIBRARY_USING_WHOLE_ARCHIVE "LINKER:--whole-archive" "<LINK_ITEM>"
      "LINKER:--no-whole-archive")
  set(CMAKE_${lang}_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/MingwTree.cmake)
