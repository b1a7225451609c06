# The Debian tree-sitter runtime loads parsers of ABI 13 and 14 only; a newer
# grammar would build and then fail to load at run time. Called while
# configuring, and as a script (-DPACKAGE=... -DPARSER=... -P) by its test.
function(orvo_check_parser_abi package parser_c)
  if(NOT EXISTS "${parser_c}")
    message(FATAL_ERROR "${package}: ${parser_c} not found: run scripts/install-deps.sh")
  endif()
  file(STRINGS "${parser_c}" _abi_line REGEX "^#define LANGUAGE_VERSION[ \t]+[0-9]+" LIMIT_COUNT 1)
  if(NOT _abi_line MATCHES "LANGUAGE_VERSION[ \t]+([0-9]+)")
    message(FATAL_ERROR "${package}: ${parser_c} declares no LANGUAGE_VERSION")
  endif()
  set(_abi "${CMAKE_MATCH_1}")
  if(NOT (_abi EQUAL 13 OR _abi EQUAL 14))
    message(FATAL_ERROR "${package}: parser ABI ${_abi}; the tree-sitter runtime loads ABI 13 and 14 only: pin an older release")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvo_check_parser_abi("${PACKAGE}" "${PARSER}")
endif()
