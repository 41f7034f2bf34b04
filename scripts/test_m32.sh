#!/bin/sh
# Builds the project as a 32-bit x86 Linux build (-m32, SSE2 arithmetic) and
# runs its whole test suite, then decodes the compliance streams, the
# project's own streams and the whole differential corpus of tests/corpus
# with the 32-bit and with the 64-bit build and compares the PCM and the
# library's messages byte for byte: float and double rounding must not
# depend on the target. The corpus itself must come out the same from the
# 32-bit and the 64-bit generator.
#   scripts/test_m32.sh [WORK_DIR]     (default: build-m32)
# Installs the 32-bit compilers and headers and Debian's GoogleTest sources
# when missing; builds GoogleTest from /usr/src/googletest for each word size
# in WORK_DIR.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$repo/build-m32}
vectors=${QUAVERLY_VECTORS:-$repo/tests/vectors/layer3}
jobs=$(nproc 2>/dev/null || echo 2)
toolchain32=$repo/cmake/linux-i686.cmake

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "PASS: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP: $*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_install() {
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

install_prerequisites() {
    "$repo/scripts/bootstrap.sh"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    probe=$(mktemp -d)
    printf '#include <cerrno>\n#include <vector>\nint main() { return std::vector<int>(1, EDOM).front(); }\n' \
        >"$probe/probe.cpp"
    if ! g++ -m32 -o "$probe/probe" "$probe/probe.cpp" 2>/dev/null; then
        # Not g++-multilib: it conflicts with Debian's cross compilers (the
        # ARM64 build's), and only adds the kernel headers' link that the
        # 32-bit linux-libc-dev gives as well.
        echo "installing g++-12-multilib and the 32-bit kernel headers"
        apt_install g++-12-multilib linux-libc-dev:i386
    fi
    printf '#include <openssl/evp.h>\nint main() { return EVP_sha256() == 0; }\n' >"$probe/crypto.c"
    if ! gcc -m32 -o "$probe/crypto" "$probe/crypto.c" -lcrypto 2>/dev/null; then
        echo "installing the 32-bit libcrypto (the tests' SHA-256)"
        apt_install libssl-dev:i386
    fi
    rm -rf "$probe"
    if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
        echo "installing Debian's GoogleTest sources"
        apt_install googletest
    fi
}

# build_googletest DIR [cmake options]: builds and installs into DIR/install.
build_googletest() {
    dir=$1
    shift
    cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$dir/install" -DCMAKE_INSTALL_LIBDIR=lib "$@" >"$dir.log"
    cmake --build "$dir/build" -j "$jobs" >>"$dir.log"
    cmake --install "$dir/build" >>"$dir.log"
}

# elf_class FILE: 1 for a 32-bit ELF file, 2 for a 64-bit one.
elf_class() {
    od -An -tu1 -j4 -N1 "$1" | tr -d ' '
}

install_prerequisites
mkdir -p "$work"

echo "--- GoogleTest, 32-bit and 64-bit"
build_googletest "$work/googletest32" -DCMAKE_TOOLCHAIN_FILE="$toolchain32"
build_googletest "$work/googletest64"

echo "--- 32-bit build and its test suite"
cmake -S "$repo" -B "$work/lib32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain32" \
    -DGTest_DIR="$work/googletest32/install/lib/cmake/GTest" \
    -DQUAVERLY_VECTORS_DIR="$vectors" >"$work/lib32.log"
cmake --build "$work/lib32" -j "$jobs"
if ctest --test-dir "$work/lib32" -j "$jobs" --output-on-failure; then
    pass "the whole test suite of the 32-bit build"
else
    fail "the test suite of the 32-bit build"
fi

echo "--- 64-bit decode tool and corpus generator"
cmake -S "$repo" -B "$work/lib64" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DGTest_DIR="$work/googletest64/install/lib/cmake/GTest" \
    -DQUAVERLY_VECTORS_DIR="$vectors" >"$work/lib64.log"

decode32=$work/lib32/tests/tools/decode_raw
decode64=$work/lib64/tests/tools/decode_raw
if ! cmake --build "$work/lib64" -j "$jobs" --target decode_raw make_corpus ||
    ! cmake --build "$work/lib32" -j "$jobs" --target decode_raw make_corpus; then
    fail "decode_raw or make_corpus does not build"
    echo "$passed passed, $failed failed, $skipped skipped"
    exit 1
fi

library32=$(find "$work/lib32" -maxdepth 1 -name 'libquaverly.so.*.*' | head -n1)
classes="$(elf_class "$decode32") $(elf_class "$library32") $(elf_class "$decode64")"
if [ "$classes" = "1 1 2" ]; then
    pass "decode_raw and libquaverly.so of the 32-bit build are 32-bit, the other decode_raw 64-bit"
else
    fail "ELF classes of 32-bit decode_raw, 32-bit library, 64-bit decode_raw are $classes, expected 1 1 2"
fi

if objdump -d --no-show-raw-insn "$library32" >"$work/lib32.dis"; then
    x87=$(awk -f "$repo/scripts/x87_arithmetic.awk" "$work/lib32.dis" | sort -u | sed -n 1,5p | paste -sd';' -)
    if [ -z "$x87" ]; then
        pass "no x87 arithmetic in the decoder of the 32-bit library"
    else
        fail "x87 arithmetic in the decoder of the 32-bit library: $x87"
    fi
else
    fail "objdump cannot read $library32"
fi

echo "--- the corpus from the 32-bit and the 64-bit generator"
corpus=$work/corpus
rm -rf "$corpus" "$work/corpus32"
mkdir -p "$corpus" "$work/corpus32"
"$work/lib64/tests/corpus/make_corpus" "$corpus"
"$work/lib32/tests/corpus/make_corpus" "$work/corpus32"
if diff -r "$corpus" "$work/corpus32" >/dev/null; then
    pass "make_corpus writes the same $(find "$corpus" -name '*.mp3' | wc -l) streams in both builds"
else
    fail "the 32-bit make_corpus writes another corpus than the 64-bit one"
fi

echo "--- PCM and messages of the 32-bit and the 64-bit build"
pcm=$work/pcm
rm -rf "$pcm"
mkdir -p "$pcm"

# same_output STREAM NAME: decodes with both builds; 0 when PCM and messages
# are identical, 1 when they differ, 2 when a decode failed. Sets bytes.
same_output() {
    for bits in 32 64; do
        tool=$decode32
        [ "$bits" = 64 ] && tool=$decode64
        if ! "$tool" "$1" "$pcm/$2.$bits.pcm" >"$pcm/$2.$bits.msg" 2>"$pcm/$2.$bits.log"; then
            return 2
        fi
    done
    bytes=$(stat -c %s "$pcm/$2.64.pcm")
    cmp -s "$pcm/$2.32.pcm" "$pcm/$2.64.pcm" && cmp -s "$pcm/$2.32.msg" "$pcm/$2.64.msg"
}

# compare_one STREAM: one result line per stream.
compare_one() {
    name=$(basename "$1")
    status=0
    same_output "$1" "$name" || status=$?
    if [ "$status" = 0 ]; then
        pass "$name: $bytes bytes of PCM, identical"
    elif [ "$status" = 2 ]; then
        fail "$name: decode_raw failed: $(tail -n 3 "$pcm/$name".*.log)"
    else
        fail "$name: 32-bit $(stat -c %s "$pcm/$name.32.pcm") bytes, 64-bit $bytes bytes:" \
            "$(cmp "$pcm/$name.32.pcm" "$pcm/$name.64.pcm" 2>&1) $(cmp "$pcm/$name.32.msg" "$pcm/$name.64.msg" 2>&1)"
    fi
}

found=0
for stream in "$vectors"/*.bit; do
    [ -f "$stream" ] || continue
    found=1
    compare_one "$stream"
done
if [ "$found" = 0 ]; then
    if [ -n "${CI:-}" ]; then
        fail "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    else
        skip "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    fi
fi
for stream in "$repo"/tests/streams/*.mp3 "$repo"/samples/*.mp3; do
    [ -f "$stream" ] && compare_one "$stream"
done

# The corpus: one result line for all its streams.
count=0
total=0
differing=""
for stream in "$corpus"/*.mp3; do
    name=corpus-$(basename "$stream")
    count=$((count + 1))
    if same_output "$stream" "$name"; then
        total=$((total + bytes))
    else
        differing="$differing $(basename "$stream")"
    fi
done
if [ "$count" -eq 0 ]; then
    fail "make_corpus wrote no streams"
elif [ -z "$differing" ]; then
    pass "corpus: $count streams, $total bytes of PCM, identical"
else
    fail "corpus: $(echo "$differing" | wc -w) of $count streams differ or fail:$differing"
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
