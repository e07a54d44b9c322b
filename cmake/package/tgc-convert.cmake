# cmake -P tgc-convert.cmake CONVERTER MODELNAME DOCUMENT ARGUMENTS...: one
# conversion of a build (tgc_add_models). The console text goes to the log
# file; the build shows the model's ERROR and WARNING lines, or, when the
# conversion fails, all of its text. A failed conversion leaves no document
# (a document written with --strict for a model with errors is removed), so
# that the next build converts the model again.
set(_first 0)
foreach(_i RANGE ${CMAKE_ARGC})
  if(_i LESS CMAKE_ARGC AND "${CMAKE_ARGV${_i}}" STREQUAL "-P")
    math(EXPR _first "${_i} + 2")
    break()
  endif()
endforeach()
math(EXPR _last "${CMAKE_ARGC} - 1")
set(_arguments)
foreach(_i RANGE ${_first} ${_last})
  list(APPEND _arguments "${CMAKE_ARGV${_i}}")
endforeach()
list(POP_FRONT _arguments _converter _model _document)

execute_process(COMMAND "${_converter}" ${_arguments} RESULT_VARIABLE _status OUTPUT_VARIABLE _output
                ERROR_VARIABLE _output)
if(_status STREQUAL "0")
  string(REGEX MATCHALL "(^|\n)(ERROR|WARNING):  [^\n]*" _lines "${_output}")
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    message("${_model}: ${_line}")
  endforeach()
  return()
endif()
message("${_output}")
file(REMOVE "${_document}")
if(_status STREQUAL "2")
  message(FATAL_ERROR "${_model}: the model has errors (see above)")
endif()
message(FATAL_ERROR "${_model}: the conversion failed (exit status ${_status})")
