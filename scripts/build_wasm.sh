#!/bin/sh
# Builds the decoder, the stream layer and the C interface library to
# WebAssembly with Debian's emscripten (installed when missing), on the
# portable paths: no SIMD; with bulk memory and saturating float-to-integer
# conversions (wasm/engine_features.cmake). Writes the Node programs BUILD_DIR/wasm/decode_raw.js,
# capi_raw.js and decode_speed.js, each beside its .wasm, and the JavaScript
# package's module quaverly_wasm.mjs with quaverly_wasm_binary.js (the .wasm
# as base64; scripts/build_js.sh copies both into js/dist):
#   node BUILD_DIR/wasm/decode_raw.js IN.mp3 OUT.pcm
#   scripts/build_wasm.sh [BUILD_DIR [CMAKE_OPTION...]]   (default: build-wasm)
# e.g. scripts/build_wasm.sh build-wasm-simd -DCMAKE_CXX_FLAGS=-msimd128
# JOBS caps the parallel jobs (default: one per core).
set -eu
cd "$(dirname "$0")/.."
scripts/bootstrap.sh emscripten nodejs
build=${1:-build-wasm}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# Debian's emscripten runs its JavaScript tools with the node on the path and
# needs Debian's JavaScript modules, which only Debian's own node finds.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
export NODE_PATH

emcmake cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUAVERLY_BUILD_TESTS=OFF -DCMAKE_PROJECT_INCLUDE="$(pwd)/wasm/engine_features.cmake" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
