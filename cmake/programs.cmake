# How programs link the project's libraries.
#
# Every library of ours is a shared library: a test or benchmark program then
# holds its own code only, and linking one takes a moment. The programs people
# run (orvo, orvo-agent) must not depend on where the build tree lies, so they
# link static twins: archives of the very same objects, compiled once.

# Static twins ("<name>_static") of libraries of ours, made in the folder that
# made each library (its imported dependencies are seen there), once its
# links are all given. A twin links the twins of our libraries it uses and
# everything else (Qt, the grammars' archives) as the library does.
function(orvo_static_twins)
  foreach(lib IN LISTS ARGN)
    get_target_property(_type ${lib} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY")
      # Only our own names leave a library (cmake/exports.map): the copies of
      # standard templates each library holds stay its own, so no other
      # library of the program (Qt WebEngine exports its own, built without
      # RTTI) takes their place or is taken over by them.
      target_link_options(${lib} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map)
      set_property(TARGET ${lib} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    endif()
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${lib} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_links ${lib} LINK_LIBRARIES)
    endif()
    set(_mapped "")
    foreach(_l IN LISTS _links)
      if(NOT _l OR _l MATCHES "^::@")  # marks of the folder a link was added from
        continue()
      endif()
      if(TARGET ${_l} AND _l MATCHES "^orvo_")
        get_target_property(_ltype ${_l} TYPE)
        if(_ltype STREQUAL "SHARED_LIBRARY" OR _ltype STREQUAL "INTERFACE_LIBRARY")
          if(NOT TARGET ${_l}_static)
            message(FATAL_ERROR "${lib} links ${_l}, which has no static twin yet")
          endif()
          list(APPEND _mapped ${_l}_static)
          continue()
        endif()
      endif()
      list(APPEND _mapped ${_l})
    endforeach()
    if(_type STREQUAL "INTERFACE_LIBRARY")
      add_library(${lib}_static INTERFACE)
      target_link_libraries(${lib}_static INTERFACE ${_mapped})
    else()
      add_library(${lib}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${lib}>)
      target_link_libraries(${lib}_static PUBLIC ${_mapped})
    endif()
    foreach(_p INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS)
      get_target_property(_v ${lib} ${_p})
      if(_v)
        set_property(TARGET ${lib}_static PROPERTY ${_p} "${_v}")
      endif()
    endforeach()
  endforeach()
endfunction()

# `var` = the path of `target`'s file below the build tree's top, as a
# generator expression: the same text in every tree, so test code given it
# compiles once for both (see core/tests/support/build_tree.h).
function(orvo_in_tree var target)
  set(${var} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>" PARENT_SCOPE)
endfunction()

# A program people run, linked to the static twins of the given libraries of
# ours. Its code keeps the build's full optimisation and debug information.
# Both land in one folder, bin/ of the build tree, and `cmake --install`
# puts them side by side in <prefix>/bin: the desktop finds the tool server
# of its own build beside it.
function(orvo_program target)
  foreach(_lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${_lib}_static)
  endforeach()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  set_property(GLOBAL APPEND PROPERTY ORVO_PROGRAMS ${target})
endfunction()

# Test and benchmark programs. Test programs are test code (their flags are
# set in the top CMakeLists.txt). Benchmarks keep the libraries' -O2, so
# their loops measure what a release runs, with line tables only.
function(orvo_light_test_programs dir)
  get_property(_programs GLOBAL PROPERTY ORVO_PROGRAMS)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE" OR _t IN_LIST _programs)
      continue()
    endif()
    if(_t MATCHES "_bench$")
      target_compile_options(${_t} PRIVATE -g1)
    else()
      set_target_properties(${_t} PROPERTIES ORVO_TEST_CODE TRUE)
    endif()
  endforeach()
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_s IN LISTS _subs)
    orvo_light_test_programs(${_s})
  endforeach()
endfunction()

