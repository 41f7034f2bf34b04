#!/usr/bin/env bash
# Builds the project as a 32-bit x86 Linux build (-m32, SSE2 arithmetic) and
# runs its whole test suite, then decodes every stream of the compliance
# folder with the 32-bit and with the 64-bit build and compares the PCM byte
# for byte: float and double rounding must not depend on the target.
#   scripts/test_m32.sh [WORK_DIR]     (default: build-m32)
# Installs g++-multilib and Debian's GoogleTest sources when missing; builds
# GoogleTest from /usr/src/googletest for each word size in WORK_DIR.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$repo/build-m32}
vectors=${QUAVERLY_VECTORS:-$repo/tests/vectors/layer3}
jobs=$(nproc)
toolchain32=$repo/cmake/linux-i686.cmake

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "PASS: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP: $*"; }

apt_install() {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "$@"
}

install_prerequisites() {
    local probe
    probe=$(mktemp -d)
    printf '#include <vector>\nint main() { return std::vector<int>(1).front(); }\n' >"$probe/probe.cpp"
    if ! g++ -m32 -o "$probe/probe" "$probe/probe.cpp" 2>/dev/null; then
        echo "installing g++-multilib"
        apt_install g++-multilib
    fi
    printf '#include <openssl/evp.h>\nint main() { return EVP_sha256() == 0; }\n' >"$probe/crypto.c"
    if ! gcc -m32 -o "$probe/crypto" "$probe/crypto.c" -lcrypto 2>/dev/null; then
        echo "installing the 32-bit libcrypto (the tests' SHA-256)"
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture i386; else sudo dpkg --add-architecture i386; fi
        fi
        apt_install libssl-dev:i386
    fi
    rm -rf "$probe"
    if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
        echo "installing Debian's GoogleTest sources"
        apt_install googletest
    fi
}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# build_googletest DIR [cmake options]: builds and installs into DIR/install.
build_googletest() {
    local dir=$1
    shift
    cmake -S /usr/src/googletest -B "$dir/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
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
cmake -S "$repo" -B "$work/lib32" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain32" \
    -DGTest_DIR="$work/googletest32/install/lib/cmake/GTest" \
    -DQUAVERLY_VECTORS_DIR="$vectors" >"$work/lib32.log"
cmake --build "$work/lib32" -j "$jobs"
if ctest --test-dir "$work/lib32" -j "$jobs" --output-on-failure; then
    pass "the whole test suite of the 32-bit build"
else
    fail "the test suite of the 32-bit build"
fi

echo "--- 64-bit decode tool"
cmake -S "$repo" -B "$work/lib64" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DGTest_DIR="$work/googletest64/install/lib/cmake/GTest" \
    -DQUAVERLY_VECTORS_DIR="$vectors" >"$work/lib64.log"

decode32=$work/lib32/tests/tools/decode_raw
decode64=$work/lib64/tests/tools/decode_raw
if ! cmake --build "$work/lib64" -j "$jobs" --target decode_raw ||
    ! cmake --build "$work/lib32" -j "$jobs" --target decode_raw; then
    fail "decode_raw does not build (tests/CMakeLists.txt needs add_subdirectory(tools))"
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

x87=$(objdump -d --no-show-raw-insn "$library32" | awk -f "$repo/scripts/x87_arithmetic.awk" | sort -u | sed -n 1,5p)
if [ -z "$x87" ]; then
    pass "no x87 arithmetic in the decoder of the 32-bit library"
else
    fail "x87 arithmetic in the decoder of the 32-bit library: $(paste -sd';' <<<"$x87")"
fi

echo "--- PCM of the 32-bit and the 64-bit build"
streams=()
if [ -d "$vectors" ]; then
    mapfile -t streams < <(find "$vectors" -maxdepth 1 -name '*.bit' | sort)
fi
if [ ${#streams[@]} -eq 0 ]; then
    if [ -n "${CI:-}" ]; then
        fail "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    else
        skip "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    fi
else
    pcm=$work/pcm
    rm -rf "$pcm"
    mkdir -p "$pcm"
    decoded_any=0
    results=()
    for stream in "${streams[@]}"; do
        name=$(basename "$stream" .bit)
        for bits in 32 64; do
            tool=$decode32
            [ $bits = 64 ] && tool=$decode64
            if ! "$tool" "$stream" "$pcm/$name.$bits.pcm" >"$pcm/$name.$bits.log" 2>&1; then
                results+=("fail|$name: the $bits-bit decode_raw failed: $(tail -n 3 "$pcm/$name.$bits.log")")
                continue 2
            fi
        done
        size32=$(stat -c %s "$pcm/$name.32.pcm")
        size64=$(stat -c %s "$pcm/$name.64.pcm")
        [ "$size64" -gt 0 ] && decoded_any=1
        if difference=$(cmp "$pcm/$name.32.pcm" "$pcm/$name.64.pcm" 2>&1); then
            results+=("pass|$name: $size64 bytes of PCM, identical")
        else
            results+=("fail|$name: 32-bit $size32 bytes, 64-bit $size64 bytes: $difference")
        fi
    done
    if [ $decoded_any = 0 ] && ! grep -q '^fail|' < <(printf '%s\n' "${results[@]}"); then
        skip "the decoder produces no PCM yet: both builds wrote 0 bytes for all ${#streams[@]} streams"
    else
        for result in "${results[@]}"; do
            if [ "${result%%|*}" = pass ]; then
                pass "${result#*|}"
            else
                fail "${result#*|}"
            fi
        done
    fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
