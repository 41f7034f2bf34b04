#!/bin/sh
# Builds the core for 64-bit ARM with Debian's cross compiler and runs it
# under qemu-aarch64: the kernel harness (every NEON kernel against the -O0
# scalar reference, bit for bit), then the compliance streams, the project's
# own streams and the whole differential corpus of tests/corpus through
# decode_raw, and the Layer I/II streams through decode_stream, once with the
# NEON kernels and once with a QUAVERLY_SCALAR_ONLY build; PCM and messages
# must be byte-identical to the x86-64 build's. (On aarch64 the portable lane
# set is NEON itself, so QUAVERLY_PORTABLE=1 runs the NEON table too.) The
# corpus must come out the same from the ARM and the x86-64 generator. Prints
# the static instruction counts of the NEON kernels from objdump.
#   scripts/test_arm64.sh [WORK_DIR]     (default: build-arm64-test)
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$repo/build-arm64-test}
vectors=${QUAVERLY_VECTORS:-$repo/tests/vectors/layer3}
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$repo/cmake/linux-aarch64.cmake
qemu="qemu-aarch64 -L /usr/aarch64-linux-gnu"

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "PASS: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP: $*"; }

"$repo/scripts/bootstrap.sh" g++-aarch64-linux-gnu qemu-user
mkdir -p "$work"

# configure_build DIR SOURCE [cmake options]: Release build of tests/SOURCE.
configure_build() {
    dir=$1
    source=$2
    shift 2
    cmake -S "$repo/tests/$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$dir.log" 2>&1
}

echo "--- builds: x86-64, aarch64 (NEON), aarch64 scalar only, aarch64 kernel harness"
if ! configure_build "$work/x86_64" corpus ||
    ! cmake --build "$work/x86_64" -j "$jobs" --target decode_raw decode_stream make_corpus >>"$work/x86_64.log" 2>&1 ||
    ! configure_build "$work/neon" corpus -DCMAKE_TOOLCHAIN_FILE="$toolchain" ||
    ! cmake --build "$work/neon" -j "$jobs" --target decode_raw decode_stream make_corpus >>"$work/neon.log" 2>&1 ||
    ! configure_build "$work/scalar" corpus -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUAVERLY_SCALAR_ONLY=ON ||
    ! cmake --build "$work/scalar" -j "$jobs" --target decode_raw decode_stream >>"$work/scalar.log" 2>&1 ||
    ! configure_build "$work/kernels" differential -DCMAKE_TOOLCHAIN_FILE="$toolchain" ||
    ! cmake --build "$work/kernels" -j "$jobs" --target kernel_check >>"$work/kernels.log" 2>&1; then
    fail "a build failed (see the logs in $work)"
    echo "$passed passed, $failed failed, $skipped skipped"
    exit 1
fi
if file -b "$work/neon/tools/decode_raw" | grep -q 'ARM aarch64' &&
    file -b "$work/scalar/tools/decode_raw" | grep -q 'ARM aarch64'; then
    pass "decode_raw of both ARM builds is an aarch64 executable"
else
    fail "decode_raw of the ARM builds: $(file -b "$work/neon/tools/decode_raw")"
fi

echo "--- kernel harness under qemu"
if $qemu "$work/kernels/kernel_check" 20000 >"$work/kernels.txt" 2>&1 &&
    grep -q '^tables: scalar NEON$' "$work/kernels.txt"; then
    pass "kernel_check: $(grep -c '^PASS' "$work/kernels.txt") kernel and table pairs identical to the reference"
else
    fail "kernel_check: $(grep -v '^PASS' "$work/kernels.txt" | paste -sd';' -)"
fi

echo "--- the corpus from the ARM and the x86-64 generator"
corpus=$work/corpus
rm -rf "$corpus" "$work/corpus-arm"
mkdir -p "$corpus" "$work/corpus-arm"
"$work/x86_64/make_corpus" "$corpus" >/dev/null
$qemu "$work/neon/make_corpus" "$work/corpus-arm" >/dev/null
if diff -r "$corpus" "$work/corpus-arm" >/dev/null; then
    pass "make_corpus writes the same $(find "$corpus" -name '*.mp3' | wc -l) streams in both builds"
else
    fail "the ARM make_corpus writes another corpus than the x86-64 one"
fi

# Inputs, one per line: HOW|PATH, HOW being raw (decode_raw) or stream
# (decode_stream).
inputs=$work/inputs.txt
: >"$inputs"
found=0
for file in "$vectors"/*.bit; do
    [ -f "$file" ] && found=1 && echo "raw|$file" >>"$inputs"
done
if [ "$found" = 0 ]; then
    if [ -n "${CI:-}" ]; then
        fail "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    else
        skip "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    fi
fi
for file in "$repo"/tests/streams/*.mp3 "$repo"/samples/*.mp3 "$corpus"/*.mp3; do
    [ -f "$file" ] && echo "raw|$file" >>"$inputs"
done
for file in "$repo"/tests/vectors/layer12/*.bit; do
    [ -f "$file" ] && echo "stream|$file" >>"$inputs"
done

# decode_all BUILD [EMULATOR...]: every input through one build.
decode_all() {
    build=$1
    shift
    out=$work/pcm/$build
    rm -rf "$out"
    mkdir -p "$out"
    while IFS='|' read -r how file; do
        name=$(echo "${file#"$repo"/}" | tr '/' '_')
        tool=$work/$build/tools/decode_raw
        [ "$how" = stream ] && tool=$work/$build/decode_stream
        "$@" "$tool" "$file" "$out/$name.pcm" >"$out/$name.msg" 2>>"$out/log.txt" ||
            echo "$name: ${tool##*/} failed" >>"$out/failed.txt"
    done <"$inputs"
}

echo "--- decoding $(wc -l <"$inputs") inputs with x86-64, NEON and scalar ARM"
decode_all x86_64 &
# shellcheck disable=SC2086 # the emulator's command line splits
decode_all neon $qemu &
# shellcheck disable=SC2086
decode_all scalar $qemu &
wait

for build in neon scalar; do
    if [ -s "$work/pcm/$build/failed.txt" ] || [ -s "$work/pcm/x86_64/failed.txt" ]; then
        fail "$build: decoding failed: $(cat "$work/pcm/$build/failed.txt" "$work/pcm/x86_64/failed.txt" 2>/dev/null | head -n 3 | paste -sd';' -)"
        continue
    fi
    count=0
    bytes=0
    differing=""
    while IFS='|' read -r how file; do
        name=$(echo "${file#"$repo"/}" | tr '/' '_')
        a=$work/pcm/x86_64/$name
        b=$work/pcm/$build/$name
        count=$((count + 1))
        if cmp -s "$a.pcm" "$b.pcm" && cmp -s "$a.msg" "$b.msg"; then
            bytes=$((bytes + $(stat -c %s "$a.pcm")))
        else
            differing="$differing ${file##*/}"
        fi
    done <"$inputs"
    if [ -z "$differing" ]; then
        pass "$build ARM build: $count inputs, $bytes bytes of PCM and the messages identical to x86-64"
    else
        fail "$build ARM build: $(echo "$differing" | wc -w) of $count inputs differ from x86-64:$differing"
    fi
done

echo "--- static instructions of the NEON kernels (aarch64 objdump)"
objects=$work/neon/quaverly/CMakeFiles/quaverly_objects.dir
for object in layer3/alias_reduction layer3/imdct synthesis/dct32 synthesis/polyphase_synthesis; do
    aarch64-linux-gnu-objdump -d --no-show-raw-insn "$objects/$object.cpp.o"
done | aarch64-linux-gnu-c++filt | awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name) }
    /^ +[0-9a-f]+:/ && name ~ /_neon|_scalar/ { count[name]++ }
    END { for (n in count) printf "  %5d  %s\n", count[n], n }' | sort -k2

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
