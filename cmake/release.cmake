# TM_RELEASE: the programs as they are released (scripts/release).
#   - the same bytes from the same sources in any folder: the source and
#     build folders are mapped out of every path the compiler records
#     (__FILE__, debug information), the Windows linker writes no time stamp,
#     and the programs are stripped;
#   - on Linux the C++ runtime, libgcc and every library Debian ships as a
#     static archive (zlib, libcrypto, ...) are linked statically, so the
#     programs need only the C library (the Windows build is static anyway).
# Included before the libraries are looked up and before any target exists.
option(TM_RELEASE "Build the programs as released: reproducible, stripped, static libraries" OFF)
if(TM_RELEASE)
  # The build folder last: it wins when it lies inside the source folder.
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
  add_link_options(-s)
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  else()
    add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections)
    list(PREPEND CMAKE_FIND_LIBRARY_SUFFIXES .a)
    set(ZLIB_USE_STATIC_LIBS ON)
    set(OPENSSL_USE_STATIC_LIBS ON)
  endif()
endif()
