#!/bin/sh
# Cross-builds the 32-bit Windows DLL, quaverly.dll, from the same sources as
# the Linux library: only the core library, no tests, no host API.
#   scripts/build_windows_dll.sh [BUILD_DIR]     (default: build-windows)
# Needs Debian's g++-mingw-w64-i686 and gcc-mingw-w64-i686.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-windows}

for tool in i686-w64-mingw32-gcc i686-w64-mingw32-g++; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not found: apt-get install g++-mingw-w64-i686 gcc-mingw-w64-i686" >&2
        exit 1
    fi
done

generator=
if command -v ninja >/dev/null; then
    generator=Ninja
fi

cmake -S "$repo" -B "$build" ${generator:+-G "$generator"} \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQUAVERLY_BUILD_HOST=OFF
cmake --build "$build" --target quaverly
echo "built $build/quaverly.dll"
