# Layer check of the library sources, run by CTest (test "LayerOrder"):
#   cmake -DZQ_SOURCE_DIR=<repo>/src -P cmake/CheckLayers.cmake
#
# Every folder under src/ has a rank in the table below, bottom first. A file
# may include its own folder's headers and those of folders of a lower rank;
# an include of a higher rank, or of another folder of the same rank, fails
# the check with file:line and the include. A file in a folder missing from
# the table fails too, so a new folder must be placed before it is used.
# Includes of system and third-party headers (<...>, or "..." naming nothing
# under src/) are not checked.

# folder=rank; a nested folder (rtdof/pipeline) is a layer of its own and wins
# over its parent for the files inside it.
set(ZQ_LAYERS
    base=0
    config=1 cvhpc=1
    imagehelper=2 gpu=2 solver=2
    ransac=3
    imgproc=4 mapper=4 framework=4
    calibration=5 features=5
    rectification=6 engines=6
    rtdof/pipeline=7
    rtdof=8)

set(ZQ_LAYER_SOURCE_GLOBS *.h *.hpp *.c *.cc *.cpp *.cl *.glsl)

if(NOT ZQ_SOURCE_DIR OR NOT IS_DIRECTORY "${ZQ_SOURCE_DIR}")
  message(FATAL_ERROR "CheckLayers: set ZQ_SOURCE_DIR to the src/ folder")
endif()
get_filename_component(ZQ_SOURCE_DIR "${ZQ_SOURCE_DIR}" REALPATH)

set(layer_names "")
foreach(entry IN LISTS ZQ_LAYERS)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 rank)
  list(APPEND layer_names ${name})
  set(layer_rank_${name} ${rank})
endforeach()

# The layer (longest table entry that is a folder prefix) of a path relative
# to src/, or "" when the table has none.
function(zq_layer_of rel out)
  set(best "")
  set(best_length 0)
  foreach(name IN LISTS layer_names)
    string(FIND "${rel}" "${name}/" position)
    string(LENGTH "${name}" length)
    if(position EQUAL 0 AND length GREATER best_length)
      set(best ${name})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(globs "")
foreach(pattern IN LISTS ZQ_LAYER_SOURCE_GLOBS)
  list(APPEND globs "${ZQ_SOURCE_DIR}/${pattern}")
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ZQ_SOURCE_DIR}" ${globs})
list(SORT files)

set(failures 0)
foreach(rel IN LISTS files)
  zq_layer_of("${rel}" from)
  if(from STREQUAL "")
    message("src/${rel}: folder has no place in the layer table (cmake/CheckLayers.cmake)")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  set(from_rank ${layer_rank_${from}})
  get_filename_component(rel_dir "${rel}" DIRECTORY)

  file(READ "${ZQ_SOURCE_DIR}/${rel}" content)
  if(NOT content MATCHES "#[ \t]*include[ \t]*\"")
    continue()
  endif()
  # One list item per line: characters that list splitting treats specially
  # are masked first.
  string(REPLACE "\\" "<bs>" content "${content}")
  string(REPLACE ";" "<sc>" content "${content}")
  string(REPLACE "[" "<lb>" content "${content}")
  string(REPLACE "]" "<rb>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    # "folder/file.h" relative to src/, else a file beside the includer;
    # anything else is outside the library.
    string(REGEX REPLACE "/.*" "" target_top "${target}")
    if(NOT target STREQUAL target_top AND IS_DIRECTORY "${ZQ_SOURCE_DIR}/${target_top}")
      set(target_rel "${target}")
    elseif(EXISTS "${ZQ_SOURCE_DIR}/${rel_dir}/${target}")
      get_filename_component(target_abs "${ZQ_SOURCE_DIR}/${rel_dir}/${target}" REALPATH)
      file(RELATIVE_PATH target_rel "${ZQ_SOURCE_DIR}" "${target_abs}")
    else()
      continue()
    endif()
    zq_layer_of("${target_rel}" to)
    if(to STREQUAL from)
      continue()
    endif()
    if(to STREQUAL "")
      message("src/${rel}:${line_number}: #include \"${target}\": "
              "its folder has no place in the layer table")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    set(to_rank ${layer_rank_${to}})
    if(to_rank GREATER from_rank)
      message("src/${rel}:${line_number}: #include \"${target}\": "
              "${from} (rank ${from_rank}) includes ${to} (rank ${to_rank}), a higher layer")
      math(EXPR failures "${failures} + 1")
    elseif(to_rank EQUAL from_rank)
      message("src/${rel}:${line_number}: #include \"${target}\": "
              "${from} and ${to} share rank ${from_rank} and must not include each other")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files file_count)
if(failures GREATER 0)
  message(FATAL_ERROR "Layer order: ${failures} violation(s) in ${file_count} files of src/")
endif()
message(STATUS "Layer order: ${file_count} files of src/ keep the order")
