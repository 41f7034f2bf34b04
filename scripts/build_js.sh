#!/bin/sh
# Builds the JavaScript package's module (scripts/build_wasm.sh) and copies it
# into js/dist, where the package (js/src) imports it:
#   scripts/build_js.sh [WASM_BUILD_DIR [CMAKE_OPTION...]]   (default: build-wasm)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-wasm}
scripts/build_wasm.sh "$@"
mkdir -p js/dist
for file in quaverly_wasm.mjs quaverly_wasm_binary.js; do
    if [ ! -f "$build/wasm/$file" ]; then
        echo "build_js: $build/wasm/$file is missing: is the C interface library (quaverly::stream) built?" >&2
        exit 1
    fi
    cp "$build/wasm/$file" js/dist/
done
