#!/bin/sh
# Builds the decoder to WebAssembly (scripts/build_wasm.sh) and natively,
# decodes every stream of the compliance folder and of tests/streams with
# tests/tools/decode_raw from both builds, the WebAssembly one under Node, and
# requires the same exit status, the same PCM byte for byte, the same library
# messages and the same summary line. Prints a table.
#   scripts/test_wasm.sh [NATIVE_BUILD_DIR [WASM_BUILD_DIR [CMAKE_OPTION...]]]
# (defaults: build-wasm-native, build-wasm); the CMake options go to the
# WebAssembly build, e.g. -DCMAKE_CXX_FLAGS=-msimd128. A native build folder
# that is already configured is only brought up to date. With CI set, finding
# no streams fails instead of skipping.
set -u
cd "$(dirname "$0")/.." || exit 1
native=${1:-build-wasm-native}
wasm=${2:-build-wasm}
if [ $# -gt 2 ]; then shift 2; else set --; fi
vectors=${QUAVERLY_VECTORS:-tests/vectors/layer3}
jobs=$(nproc 2>/dev/null || echo 2)

scripts/build_wasm.sh "$wasm" "$@" || exit 1
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAVERLY_BUILD_HOST=OFF \
        >/dev/null || exit 1
fi
cmake --build "$native" -j "$jobs" --target decode_raw || exit 1
native_tool=$native/tests/tools/decode_raw
wasm_tool=$wasm/wasm/decode_raw.js

work=$wasm/check
rm -rf "$work"
mkdir -p "$work"

# decode PREFIX STREAM COMMAND...: PREFIX.pcm, .out (messages), .err, .status
decode() {
    prefix=$1
    stream=$2
    shift 2
    "$@" "$stream" "$prefix.pcm" >"$prefix.out" 2>"$prefix.err"
    echo $? >"$prefix.status"
}

streams=0
identical=0
pcm_total=0
printf '%-26s %9s %-16s %8s  %s\n' stream "PCM bytes" "SHA-256 (start)" messages "wasm = native"
for stream in "$vectors"/*.bit tests/streams/*.mp3; do
    [ -f "$stream" ] || continue
    streams=$((streams + 1))
    name=$(basename "$stream")
    decode "$work/$name.native" "$stream" "$native_tool"
    decode "$work/$name.wasm" "$stream" node "$wasm_tool"
    differs=""
    for part in status pcm out err; do
        cmp -s "$work/$name.native.$part" "$work/$name.wasm.$part" || differs="$differs $part"
    done
    bytes=$(wc -c <"$work/$name.native.pcm")
    pcm_total=$((pcm_total + bytes))
    sum=$(sha256sum "$work/$name.native.pcm" | cut -c1-16)
    lines=$(wc -l <"$work/$name.native.out")
    if [ "$(cat "$work/$name.native.status")" != 0 ]; then
        verdict="FAIL: native decode_raw failed: $(cat "$work/$name.native.err")"
    elif [ -n "$differs" ]; then
        verdict="FAIL: differs in$differs"
    else
        verdict=identical
        identical=$((identical + 1))
    fi
    printf '%-26s %9d %-16s %8d  %s\n' "$name" "$bytes" "$sum" "$lines" "$verdict"
done

if [ "$streams" -eq 0 ]; then
    echo "no streams in $vectors or tests/streams (set QUAVERLY_VECTORS)"
    [ -z "${CI:-}" ]
    exit
fi
echo "$identical of $streams streams identical, $pcm_total bytes of PCM"
[ "$identical" -eq "$streams" ] && [ "$pcm_total" -gt 0 ]
