#!/bin/sh
# Line and branch coverage of the decoder and the stream API reached by the
# fuzz corpora (build-fuzz/corpus, grown by scripts/run_fuzzers.sh), from a
# coverage-instrumented build of the targets in build-fuzz-coverage.
# Usage: fuzz/coverage.sh [CORPUS_ROOT]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
corpora=${1:-$root/build-fuzz/corpus}
build=$root/build-fuzz-coverage

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DQUAVERLY_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build"
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
first=""
objects=""
for target in decode_raw decode_frames stream layer12_frames decode_differential; do
    [ -d "$corpora/$target" ] || continue
    LLVM_PROFILE_FILE="$build/profiles/$target-%p.profraw" \
        "$build/fuzzers/${target}_fuzzer" -runs=0 -max_len=16384 "$corpora/$target" >/dev/null 2>&1
    if [ -z "$first" ]; then
        first="$build/fuzzers/${target}_fuzzer"
    else
        objects="$objects -object=$build/fuzzers/${target}_fuzzer"
    fi
done
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/fuzz.profdata"
# shellcheck disable=SC2086
llvm-cov report "$first" $objects -instr-profile="$build/fuzz.profdata" \
    "$root/base" "$root/decoder" "$root/layer3" "$root/layer12" "$root/synthesis" "$root/host"
