# cmake --install: the two programs in bin/, the user's README and the
# licences of every library in them in share/doc/tr5-mqo-to-tgc/.
#
# Each program's linker writes a map of what it took in; LICENSES.txt is
# put together from those maps and docs/licences/libraries (cmake/licences.cmake),
# so a new library gets its licence from one line there.
include(GNUInstallDirs)
# Named after the program, not the project (whose name GNUInstallDirs' own
# documentation folder takes, and which GoogleTest may have set already).
set(TM_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tr5-mqo-to-tgc)

set(_programs tr5-mqo-to-tgc tgc-inspect)
set(_maps)
foreach(_p ${_programs})
  target_link_options(${_p} PRIVATE "-Wl,-Map=$<TARGET_FILE:${_p}>.map")
  list(APPEND _maps "$<TARGET_FILE:${_p}>.map")
endforeach()
set(TM_LICENCES ${CMAKE_BINARY_DIR}/LICENSES.txt)
add_custom_command(OUTPUT ${TM_LICENCES}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR} "-DMAPS=${_maps}"
          -DREQUIRED=${TM_RELEASE} -DOUT=${TM_LICENCES} -P ${CMAKE_SOURCE_DIR}/cmake/licences.cmake
  DEPENDS ${_programs} ${CMAKE_SOURCE_DIR}/docs/licences/libraries ${CMAKE_SOURCE_DIR}/cmake/licences.cmake
  COMMENT "LICENSES.txt from the programs' link maps"
  VERBATIM)
add_custom_target(licences ALL DEPENDS ${TM_LICENCES})

install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/README.txt ${TM_LICENCES} DESTINATION ${TM_INSTALL_DOCDIR})
