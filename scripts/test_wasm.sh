#!/bin/sh
# Builds the decoder and the C interface library to WebAssembly
# (scripts/build_wasm.sh) and natively, decodes streams with the same host
# programs from both builds, the WebAssembly ones under Node, and requires the
# same exit status, the same PCM byte for byte, the same messages and the same
# summary line. tests/tools/decode_raw (the core) takes the compliance folder
# and tests/streams; wasm/capi_raw (libquaverly-stream) takes those, the
# Layer I/II and free-format vectors of tests/vectors/layer12, samples/ and
# the differential corpus of tests/corpus (as scripts/test_builds.sh makes
# it), once in 16-bit PCM (host capi_raw) and once in float (capi_f32, its
# --f32). Prints a table.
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
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

scripts/build_wasm.sh "$wasm" "$@" || exit 1
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
cmake --build "$native" -j "$jobs" --target decode_raw capi_raw make_corpus || exit 1

work=$wasm/check
rm -rf "$work"
mkdir -p "$work/corpus"
"$native/tests/corpus/make_corpus" "$work/corpus" >/dev/null || exit 1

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
# compare HOST OPTION NATIVE_PROGRAM WASM_PROGRAM STREAM... (OPTION may be "")
compare() {
    host=$1
    option=$2
    native_tool=$3
    wasm_tool=$4
    shift 4
    for stream in "$@"; do
        [ -f "$stream" ] || continue
        streams=$((streams + 1))
        name=$host.$(echo "$stream" | tr '/' '_')
        decode "$work/$name.native" "$stream" "$native_tool" ${option:+"$option"}
        decode "$work/$name.wasm" "$stream" node "$wasm_tool" ${option:+"$option"}
        differs=""
        for part in status pcm out err; do
            cmp -s "$work/$name.native.$part" "$work/$name.wasm.$part" || differs="$differs $part"
        done
        bytes=$(wc -c <"$work/$name.native.pcm")
        pcm_total=$((pcm_total + bytes))
        sum=$(sha256sum "$work/$name.native.pcm" | cut -c1-16)
        lines=$(wc -l <"$work/$name.native.out")
        refused=""
        [ "$(cat "$work/$name.native.status")" = 0 ] || refused=yes
        case $host.$stream in
        decode_raw.* | *."$work"/corpus/*) must_decode=yes ;;
        *) must_decode="" ;;
        esac
        if [ -n "$refused" ] && [ -n "$must_decode" ]; then
            verdict="FAIL: native $host failed: $(cat "$work/$name.native.err")"
        elif [ -n "$differs" ]; then
            verdict="FAIL: differs in$differs"
        else
            verdict=identical
            [ -z "$refused" ] || verdict="identical (both refuse it)"
            identical=$((identical + 1))
        fi
        # The corpus is large: its streams are counted, and listed only when they differ.
        case $stream in
        "$work"/corpus/*) [ "${verdict%% *}" = identical ] && continue ;;
        esac
        printf '%-10s %-38s %9d %-16s %8d  %s\n' "$host" "${stream##*/}" "$bytes" "$sum" "$lines" "$verdict"
    done
}

printf '%-10s %-38s %9s %-16s %8s  %s\n' host stream "PCM bytes" "SHA-256 (start)" messages "wasm = native"
compare decode_raw "" "$native/tests/tools/decode_raw" "$wasm/wasm/decode_raw.js" \
    "$vectors"/*.bit tests/streams/*.mp3
for format in s16 f32; do
    host=capi_raw option=""
    [ "$format" = f32 ] && host=capi_f32 option=--f32
    compare "$host" "$option" "$native/wasm/capi_raw" "$wasm/wasm/capi_raw.js" \
        "$vectors"/*.bit tests/vectors/layer12/*.bit tests/streams/*.mp3 samples/*.mp3
    corpus_before=$streams
    compare "$host" "$option" "$native/wasm/capi_raw" "$wasm/wasm/capi_raw.js" "$work"/corpus/*.mp3
    echo "$host on the corpus: $((streams - corpus_before)) streams compared"
done

if [ "$streams" -eq 0 ]; then
    echo "no streams in $vectors or tests/streams (set QUAVERLY_VECTORS)"
    [ -z "${CI:-}" ]
    exit
fi
echo "$identical of $streams streams identical, $pcm_total bytes of PCM"
[ "$identical" -eq "$streams" ] && [ "$pcm_total" -gt 0 ]
