# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Every executable links the C and C++ runtimes and winpthreads statically,
# so the .exe files run on a Windows machine with nothing installed. With
# wine on the path, the tests run under it (ctest's emulator is
# scripts/winerun, which tries again when wine fails before a program starts).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The static zlib, not its DLL import library.
set(ZLIB_USE_STATIC_LIBS ON)

find_program(TM_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TM_WINE)
  get_filename_component(TM_WINERUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/winerun ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TM_WINERUN})
endif()
