# cmake -DSOURCE_DIR=DIR -P check_layers.cmake
#
# Fails when a file of the core includes a project header from a layer above
# its own (ARCHITECTURE.md): every quoted #include is resolved against the
# including file's folder and its top folder checked against the list below.
# Includes that resolve to no file under SOURCE_DIR (the generated .inc
# tables) are left alone.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()
get_filename_component(root "${SOURCE_DIR}" ABSOLUTE)

# Folder: the folders its files may include from.
set(allowed_base base)
set(allowed_layer3 base layer3)
set(allowed_synthesis base synthesis)
set(allowed_layer12 base synthesis layer12)
set(allowed_decoder base layer3 synthesis layer12 decoder)
# The Layer I/II frame driver and header reader take the header fields of
# the context (the driver synthesises on its slice, as the stages do).
set(top_headers decoder/mp3_decoder.h decoder/frame_header.h)
set(top_users layer12/layer12_driver.h layer12/layer12_driver.cpp layer12/layer12_header.h
              layer12/layer12_header.cpp)

set(violations "")
foreach(folder IN ITEMS base layer3 synthesis layer12 decoder)
  file(GLOB files RELATIVE "${root}" "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir "${root}/${file}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
      get_filename_component(target "${dir}/${name}" ABSOLUTE)
      if(NOT EXISTS "${target}")
        continue()
      endif()
      file(RELATIVE_PATH included "${root}" "${target}")
      string(REGEX REPLACE "/.*" "" included_folder "${included}")
      if(included_folder IN_LIST allowed_${folder})
        continue()
      endif()
      if(file IN_LIST top_users AND included IN_LIST top_headers)
        continue()
      endif()
      string(APPEND violations "  ${file} includes ${included}\n")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes against the layers (see ARCHITECTURE.md):\n${violations}")
endif()
message(STATUS "layers: every include goes down or sideways")
