# cmake -DBINARY=build -DEXE=.exe|"" -P installcheck.cmake: installs the
# build into a fresh prefix and checks that exactly the programs, the README
# and the licences arrive, each where the usual layout has it.
set(prefix ${BINARY}/installcheck)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${prefix} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
file(GLOB_RECURSE got RELATIVE ${prefix} ${prefix}/*)
list(SORT got)
set(want bin/tgc-inspect${EXE} bin/tr5-mqo-to-tgc${EXE}
         lib/cmake/tr5-mqo-to-tgc/tgc-convert.cmake lib/cmake/tr5-mqo-to-tgc/tr5-mqo-to-tgc-config-version.cmake
         lib/cmake/tr5-mqo-to-tgc/tr5-mqo-to-tgc-config.cmake
         share/doc/tr5-mqo-to-tgc/LICENSES.txt share/doc/tr5-mqo-to-tgc/README.txt)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "installed:\n  ${got}\ninstead of:\n  ${want}")
endif()
file(READ ${prefix}/share/doc/tr5-mqo-to-tgc/LICENSES.txt licences)
foreach(library zlib "GCC runtime")
  if(NOT licences MATCHES "\n${library}[^\n]*\n")
    message(FATAL_ERROR "LICENSES.txt has no section for ${library}")
  endif()
endforeach()
file(REMOVE_RECURSE ${prefix})
