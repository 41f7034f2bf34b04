#!/bin/sh
# Builds the library, the C++ API and the quaverly tool into build/.
set -eu
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
