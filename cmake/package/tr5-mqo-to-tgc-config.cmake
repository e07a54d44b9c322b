# find_package(tr5-mqo-to-tgc CONFIG): the converter as the imported
# executable tr5-mqo-to-tgc::tr5-mqo-to-tgc, the inspector as
# tr5-mqo-to-tgc::tgc-inspect, and tgc_add_models, which converts a game's
# models as part of its build.
#
# This folder is lib/cmake/tr5-mqo-to-tgc of an installed prefix (the
# programs in bin/) or of a release package (the programs at its top).
include_guard(GLOBAL)

get_filename_component(_tgc_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
foreach(_tgc_program tr5-mqo-to-tgc tgc-inspect)
  unset(_tgc_file)
  foreach(_tgc_candidate "${_tgc_prefix}/bin/${_tgc_program}" "${_tgc_prefix}/${_tgc_program}")
    foreach(_tgc_suffix "" ".exe")
      if(NOT DEFINED _tgc_file AND EXISTS "${_tgc_candidate}${_tgc_suffix}"
         AND NOT IS_DIRECTORY "${_tgc_candidate}${_tgc_suffix}")
        set(_tgc_file "${_tgc_candidate}${_tgc_suffix}")
      endif()
    endforeach()
  endforeach()
  if(NOT DEFINED _tgc_file)
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
        "${_tgc_program} is neither in ${_tgc_prefix}/bin nor in ${_tgc_prefix}")
    return()
  endif()
  if(NOT TARGET tr5-mqo-to-tgc::${_tgc_program})
    add_executable(tr5-mqo-to-tgc::${_tgc_program} IMPORTED)
    set_target_properties(tr5-mqo-to-tgc::${_tgc_program} PROPERTIES IMPORTED_LOCATION "${_tgc_file}")
  endif()
endforeach()
set(_TGC_RUN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/tgc-convert.cmake")

# tgc_add_models(TARGET name MODELS file... [SCALE s] [TEXTURES dir] [HTML]
#                [STRICT] [MIRRORS keep|apply] [HIDDEN keep|skip]
#                [OUTPUT_DIRECTORY dir])
#
# One custom command per model and a target NAME (part of the default
# build) that depends on all their documents. A model cars/car.mqo (relative
# to the current source folder; a model outside it is placed by its file
# name alone) gives OUTPUT_DIRECTORY/cars/car.tgc and beside it car.log (the
# console text), car.json (the report) and, with HTML, car.html.
# OUTPUT_DIRECTORY defaults to the current binary folder, TEXTURES (the
# folder the models' images are collected into) is taken relative to it.
# Each model is converted again when it, one of the images it uses or the
# converter changes (the converter's dependency file). The models run in
# parallel, one thread each. A model that cannot be converted stops the
# build with its console text; a model with errors prints its ERROR lines,
# and stops the build only with STRICT.
function(tgc_add_models)
  # The depfile names absolute paths: Ninja takes them once CMake has made
  # them relative to its build folder.
  cmake_policy(PUSH)
  cmake_policy(SET CMP0116 NEW)
  cmake_parse_arguments(PARSE_ARGV 0 _tgc "HTML;STRICT" "TARGET;SCALE;TEXTURES;MIRRORS;HIDDEN;OUTPUT_DIRECTORY"
                        "MODELS")
  if(_tgc_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tgc_add_models: unknown arguments: ${_tgc_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT _tgc_TARGET)
    message(FATAL_ERROR "tgc_add_models: TARGET is missing")
  endif()
  if(NOT _tgc_MODELS)
    message(FATAL_ERROR "tgc_add_models(${_tgc_TARGET}): MODELS is missing")
  endif()
  foreach(_keyword MIRRORS HIDDEN)
    if(DEFINED _tgc_${_keyword})
      set(_allowed apply)
      if(_keyword STREQUAL "HIDDEN")
        set(_allowed skip)
      endif()
      if(NOT _tgc_${_keyword} MATCHES "^(keep|${_allowed})$")
        message(FATAL_ERROR "tgc_add_models(${_tgc_TARGET}): ${_keyword} '${_tgc_${_keyword}}' is neither keep nor ${_allowed}")
      endif()
    endif()
  endforeach()
  set(_outdir "${CMAKE_CURRENT_BINARY_DIR}")
  if(_tgc_OUTPUT_DIRECTORY)
    get_filename_component(_outdir "${_tgc_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()

  set(_options --no-wait -j 1)
  if(_tgc_STRICT)
    list(APPEND _options --strict)
  endif()
  if(_tgc_MIRRORS)
    list(APPEND _options --mirrors ${_tgc_MIRRORS})
  endif()
  if(_tgc_HIDDEN)
    list(APPEND _options --hidden ${_tgc_HIDDEN})
  endif()
  if(_tgc_TEXTURES)
    get_filename_component(_textures "${_tgc_TEXTURES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND _options --textures "${_textures}")
  endif()

  set(_documents)
  foreach(_model IN LISTS _tgc_MODELS)
    get_filename_component(_source "${_model}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH _relative "${CMAKE_CURRENT_SOURCE_DIR}" "${_source}")
    if(_relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${_relative}")
      get_filename_component(_relative "${_source}" NAME)
    endif()
    string(REGEX REPLACE "\\.[Mm][Qq][Oo][Zz]?$" "" _base "${_relative}")
    set(_out "${_outdir}/${_base}")
    get_filename_component(_folder "${_out}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    set(_outputs "${_out}.tgc")
    set(_page)
    set(_ntargets 1)
    if(_tgc_HTML)
      set(_page "--html=${_out}.html")
      list(APPEND _outputs "${_out}.html")
      set(_ntargets 2)
    endif()
    add_custom_command(OUTPUT ${_outputs}
      COMMAND "${CMAKE_COMMAND}" -P "${_TGC_RUN_SCRIPT}" "$<TARGET_FILE:tr5-mqo-to-tgc::tr5-mqo-to-tgc>"
              "${_relative}" "${_out}.tgc" "${_out}.d" ${_ntargets} ${_options} --log "${_out}.log" --report "${_out}.json"
              --depfile "${_out}.d" ${_page} -o "${_out}.tgc" -- "${_source}" ${_tgc_SCALE}
      DEPENDS "${_source}" "$<TARGET_FILE:tr5-mqo-to-tgc::tr5-mqo-to-tgc>" "${_TGC_RUN_SCRIPT}"
      DEPFILE "${_out}.d"
      BYPRODUCTS "${_out}.log" "${_out}.json"
      WORKING_DIRECTORY "${_folder}"
      COMMENT "Converting model ${_relative}"
      VERBATIM)
    list(APPEND _documents "${_out}.tgc")
  endforeach()
  add_custom_target(${_tgc_TARGET} ALL DEPENDS ${_documents})
  cmake_policy(POP)
endfunction()
