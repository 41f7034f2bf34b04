# Included into the WebAssembly build by scripts/build_wasm.sh (as
# CMAKE_PROJECT_INCLUDE), for every target: bulk memory, so that memcpy and
# memset are the engine's instructions instead of calls out to JavaScript,
# and float-to-integer conversions that saturate instead of trapping, which
# spare the compiler its range checks. Node 18, and every browser that has
# -fwasm-exceptions, have both; the arithmetic is unchanged.
if(EMSCRIPTEN)
  add_compile_options(-mbulk-memory -mnontrapping-fptoint)
  add_link_options(-mbulk-memory -mnontrapping-fptoint)
endif()
