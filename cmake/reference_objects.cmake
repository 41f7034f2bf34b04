# quaverly_reference_objects(NAME NAMESPACE [FLAGS...])
#
# The decoder's sources, as quaverly_objects lists them, compiled once more
# into the object library NAME with FLAGS added after the build's own (so
# -O0 there wins over -O3). Everything is renamed so that this copy and the
# library's sit side by side in one executable: namespace quaverly becomes
# NAMESPACE and the entry points NAMESPACE_mp3_decode_init, _head and _data.
# Differential tests and fuzz targets compare the two copies bit for bit. So
# the decoder keeps every external name inside namespace quaverly, apart from
# the three entry points.
function(quaverly_reference_objects name namespace)
  get_target_property(sources quaverly_objects SOURCES)
  get_target_property(source_dir quaverly_objects SOURCE_DIR)
  set(compiled)
  foreach(source IN LISTS sources)
    # The generated tables are included, not compiled; quaverly_objects
    # generates them, so it is built first.
    if(NOT source MATCHES "\\.inc$")
      if(NOT IS_ABSOLUTE "${source}")
        set(source "${source_dir}/${source}")
      endif()
      list(APPEND compiled "${source}")
    endif()
  endforeach()
  add_library(${name} OBJECT ${compiled})
  add_dependencies(${name} quaverly_objects)
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:quaverly_objects,INCLUDE_DIRECTORIES>)
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:quaverly_objects,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE
    quaverly=${namespace}
    mp3_decode_init=${namespace}_mp3_decode_init
    mp3_decode_head=${namespace}_mp3_decode_head
    mp3_decode_data=${namespace}_mp3_decode_data)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  quaverly_decoder_flags(${name})
  target_compile_options(${name} PRIVATE
    $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-fno-exceptions -fno-rtti>
    $<$<CXX_COMPILER_ID:Clang>:-fconstexpr-steps=100000000>
    ${ARGN})
endfunction()
