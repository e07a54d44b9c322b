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

# The package a game's build finds (find_package(tr5-mqo-to-tgc CONFIG)):
# lib/cmake/tr5-mqo-to-tgc, three folders below the prefix, which the
# config takes for the programs' place (bin/, or the top of a release
# package). Its version is the converter's.
file(STRINGS ${CMAKE_SOURCE_DIR}/core/version.h _versionline REGEX "kversion = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" TM_VERSION "${_versionline}")
include(CMakePackageConfigHelpers)
set(TM_PACKAGE_VERSION_FILE ${CMAKE_BINARY_DIR}/package/tr5-mqo-to-tgc-config-version.cmake)
write_basic_package_version_file(${TM_PACKAGE_VERSION_FILE} VERSION ${TM_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
set(TM_INSTALL_PACKAGEDIR lib/cmake/tr5-mqo-to-tgc)
install(FILES cmake/package/tr5-mqo-to-tgc-config.cmake cmake/package/tgc-convert.cmake ${TM_PACKAGE_VERSION_FILE}
        DESTINATION ${TM_INSTALL_PACKAGEDIR})
install(FILES docs/README.txt ${TM_LICENCES} DESTINATION ${TM_INSTALL_DOCDIR})
