# The configure-time check of a grammar's parser ABI: an ABI-15 parser.c
# stops the build naming its package; ABI 14 passes.
set(_check "${CMAKE_CURRENT_LIST_DIR}/../check_parser_abi.cmake")
set(_fixtures "${CMAKE_CURRENT_LIST_DIR}/fixtures")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPACKAGE=tree-sitter-newer -DPARSER=${_fixtures}/parser_abi15.c -P ${_check}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err OUTPUT_VARIABLE _out)
if(_rc EQUAL 0)
  message(FATAL_ERROR "an ABI 15 parser passed the check")
endif()
if(NOT _err MATCHES "tree-sitter-newer: parser ABI 15")
  message(FATAL_ERROR "the failure does not name the package and ABI:\n${_err}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPACKAGE=tree-sitter-older -DPARSER=${_fixtures}/parser_abi14.c -P ${_check}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "an ABI 14 parser failed the check:\n${_err}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -DPACKAGE=tree-sitter-gone -DPARSER=${_fixtures}/missing.c -P ${_check}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(_rc EQUAL 0 OR NOT _err MATCHES "tree-sitter-gone")
  message(FATAL_ERROR "a missing parser.c passed the check or was not named:\n${_err}")
endif()
