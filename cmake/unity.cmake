# Unity batches: the .cpp files of a library of ours are compiled a few at
# a time, as one translation unit, so the heavy headers (Asio, Qt, the
# standard library) are parsed once per batch, not once per file. A batch
# takes files in the order of their paths, so it holds neighbours, and may
# span folders: the app's many small folders would otherwise be a batch
# each (per folder, the app, the kit and the tool server took a fifth more
# CPU time).
#
# CMake's own unity mode is not used: its batches include their files by
# absolute path, so a fresh clone in another folder would miss the compiler
# cache for every batch. These include them relative to the batch.
#
# A batch shares one anonymous namespace and one set of macros and using
# directives among its files: a file-local name that two files of a library
# both define in one namespace is an error here (or, worse, an overload),
# and is renamed in the source. -DORVO_UNITY=OFF builds file by file, which also shows a file
# that leans on an include another file of its batch made.

option(ORVO_UNITY "Compile our libraries in batches of their .cpp files" ON)
set(ORVO_UNITY_BATCH 16 CACHE STRING "Most .cpp files in one unity batch")
if(NOT ORVO_UNITY_BATCH MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ORVO_UNITY_BATCH must be a positive number")
endif()

# Batches for every library below `dir` (the folders it adds included).
function(orvo_unity_batches dir)
  if(NOT ORVO_UNITY OR ORVO_UNITY_BATCH LESS 2)
    return()
  endif()
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    # Not archives: a program takes from one only the members it needs (the
    # test support's main() only where a program has none), and a batch
    # would hand it its neighbours too.
    if(_type MATCHES "^(SHARED|OBJECT)_LIBRARY$")
      _orvo_unity_target(${_t})
    endif()
  endforeach()
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_s IN LISTS _subs)
    orvo_unity_batches(${_s})
  endforeach()
endfunction()

function(_orvo_unity_target target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  set(_kept "")
  set(_files "")
  foreach(_src IN LISTS _sources)
    # Only hand-written C++ of this tree: generated files (moc's, rcc's, the
    # grammar table) and objects of other targets stay as they are.
    if(NOT _src MATCHES "\\.cpp$" OR _src MATCHES "^\\$<")
      list(APPEND _kept "${_src}")
      continue()
    endif()
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_source_dir}")
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${_abs}" NORMALIZE _ours)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_abs}" NORMALIZE _generated)
    if(NOT _ours OR _generated OR NOT EXISTS "${_abs}")
      list(APPEND _kept "${_src}")
      continue()
    endif()
    # A file with its own moc output defines moc's file-local names: alone.
    file(STRINGS "${_abs}" _moc REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.moc[\">]")
    if(_moc)
      list(APPEND _kept "${_src}")
      continue()
    endif()
    list(APPEND _files "${_abs}")
  endforeach()

  get_target_property(_binary_dir ${target} BINARY_DIR)
  list(LENGTH _files _count)
  if(_count LESS 2)
    list(APPEND _kept ${_files})
  else()
    list(SORT _files)
    # As many batches as the limit asks, their sizes as even as can be, so
    # the last batch of a library is not a straggler.
    math(EXPR _batches "(${_count} + ${ORVO_UNITY_BATCH} - 1) / ${ORVO_UNITY_BATCH}")
    set(_out_dir "${_binary_dir}/unity/${target}")
    set(_start 0)
    foreach(_b RANGE 1 ${_batches})
      math(EXPR _end "${_count} * ${_b} / ${_batches}")
      math(EXPR _size "${_end} - ${_start}")
      list(SUBLIST _files ${_start} ${_size} _batch)
      set(_start ${_end})
      if(_size EQUAL 1)
        list(APPEND _kept ${_batch})
        continue()
      endif()
      set(_text "// A unity batch of cmake/unity.cmake; generated.\n")
      foreach(_f IN LISTS _batch)
        file(RELATIVE_PATH _inc "${_out_dir}" "${_f}")
        string(APPEND _text "#include \"${_inc}\"\n")
      endforeach()
      set(_out "${_out_dir}/${target}_${_b}.cpp")
      # Written only when it changes, so reconfiguring rebuilds nothing.
      file(CONFIGURE OUTPUT "${_out}" CONTENT "${_text}" @ONLY)
      # GCC takes the files a batch includes for headers and warns of their
      # file-local types used in other types, as it never does for a file
      # compiled alone.
      set_source_files_properties("${_out}" TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      list(APPEND _kept "${_out}")
    endforeach()
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept})
endfunction()
