# What the Windows build takes from the build machine besides the cross
# toolchain's own folders: header-only Boost, tinygltf, nlohmann-json and stb, and
# the GoogleTest sources, all from Debian's host packages. Only their own
# folders are put on the include path, never the host's whole include folder.
set(TM_HOST_INCLUDE /usr/include CACHE PATH "host folder holding boost/")
set(TM_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")

if(NOT EXISTS ${TM_HOST_INCLUDE}/boost/unordered_map.hpp)
  message(FATAL_ERROR "no Boost headers in ${TM_HOST_INCLUDE}/boost")
endif()
set(_hostheaders ${CMAKE_BINARY_DIR}/hostheaders)
file(MAKE_DIRECTORY ${_hostheaders})
foreach(_header boost nlohmann stb tiny_gltf.h)
  if(NOT EXISTS ${TM_HOST_INCLUDE}/${_header})
    message(FATAL_ERROR "no ${_header} in ${TM_HOST_INCLUDE}")
  endif()
  file(CREATE_LINK ${TM_HOST_INCLUDE}/${_header} ${_hostheaders}/${_header} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_hostheaders}
                                                INTERFACE_INCLUDE_DIRECTORIES ${_hostheaders})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${_hostheaders}
                                                              INTERFACE_INCLUDE_DIRECTORIES ${_hostheaders})
set(TINYGLTF_INCLUDE_DIR ${_hostheaders} CACHE PATH "folder holding tiny_gltf.h")
set(STB_INCLUDE_DIR ${_hostheaders} CACHE PATH "folder holding stb/stb_image.h")

if(TM_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its own CMake files name the targets GTest::gtest and GTest::gtest_main.
  add_subdirectory(${TM_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# minizip: the sources of Debian's package (the one libminizip-dev on Linux is
# built from), which scripts/minizip-source puts into the build folder at its
# pinned version, compiled here into a static library.
set(TM_MINIZIP_SOURCE ${CMAKE_BINARY_DIR}/minizip CACHE PATH "Debian's minizip sources (scripts/minizip-source)")
if(NOT EXISTS ${TM_MINIZIP_SOURCE}/unzip.c)
  message(FATAL_ERROR "no minizip sources in ${TM_MINIZIP_SOURCE}: run scripts/minizip-source ${TM_MINIZIP_SOURCE}")
endif()
add_library(minizip STATIC ${TM_MINIZIP_SOURCE}/ioapi.c ${TM_MINIZIP_SOURCE}/unzip.c ${TM_MINIZIP_SOURCE}/zip.c)
target_include_directories(minizip SYSTEM PUBLIC ${TM_MINIZIP_SOURCE})
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)
# Third-party C: its own warnings are not this project's.
target_compile_options(minizip PRIVATE -w)
add_library(minizip::minizip ALIAS minizip)

# libsquish: the sources of Debian's package (the one libsquish-dev on Linux
# is built from), which scripts/squish-source puts into the build folder at
# its pinned version, compiled here into a static library as Debian's
# Makefile builds it but without OpenMP (the programs call its block decoder
# only) and without SIMD (Debian's default).
set(TM_SQUISH_SOURCE ${CMAKE_BINARY_DIR}/squish CACHE PATH "Debian's libsquish sources (scripts/squish-source)")
if(NOT EXISTS ${TM_SQUISH_SOURCE}/squish.cpp)
  message(FATAL_ERROR "no libsquish sources in ${TM_SQUISH_SOURCE}: run scripts/squish-source ${TM_SQUISH_SOURCE}")
endif()
add_library(squish STATIC ${TM_SQUISH_SOURCE}/alpha.cpp ${TM_SQUISH_SOURCE}/clusterfit.cpp
            ${TM_SQUISH_SOURCE}/colourblock.cpp ${TM_SQUISH_SOURCE}/colourfit.cpp ${TM_SQUISH_SOURCE}/colourset.cpp
            ${TM_SQUISH_SOURCE}/maths.cpp ${TM_SQUISH_SOURCE}/rangefit.cpp ${TM_SQUISH_SOURCE}/singlecolourfit.cpp
            ${TM_SQUISH_SOURCE}/squish.cpp)
target_include_directories(squish SYSTEM PUBLIC ${TM_SQUISH_SOURCE})
target_compile_options(squish PRIVATE -w)
add_library(squish::squish ALIAS squish)
