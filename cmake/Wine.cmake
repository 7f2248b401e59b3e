# Wine.cmake - runs the Windows build's tests under Wine. Finds wine64
# (Debian's package wine64 keeps it in /usr/lib/wine), or for the 32-bit
# build Wine's 32-bit loader (package wine32:i386, /usr/lib/wine/wine) with a
# 32-bit prefix of its own (WINEARCH=win32), and writes the wrapper
# wine-run into the build folder, with the Wine prefix kept beside it
# (wine-prefix/, made on first use: about 10 s), and makes it the
# cross-compiling emulator, so that CTest runs every test program through it.
# KT_WINE is empty when Wine is not installed; the tests then say so.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(KT_WINE_PROGRAM NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(KT_WINE_ARCH win32)
  set(KT_WINE_PACKAGE wine32:i386)
else()
  find_program(KT_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  set(KT_WINE_ARCH win64)
  set(KT_WINE_PACKAGE wine64)
endif()
set(KT_WINE "")
if(KT_WINE_PROGRAM)
  set(KT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(KT_WINE ${KT_WINE_PROGRAM})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  set(KT_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
else()
  message(STATUS "Wine (${KT_WINE_PACKAGE}) not found: the Windows tests are left out "
                 "(scripts/install-deps windows)")
endif()
