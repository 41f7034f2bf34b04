#!/bin/sh
# Builds the Python package quaverly into a virtual environment in BUILD
# (default build-python) with Debian's Python and packages, nothing
# downloaded, and runs its tests under pytest against the quaverly tool
# built beside it. Usage: scripts/test_python.sh [BUILD]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-python}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

cmake -S . -B "$build/tool" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAVERLY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build/tool" -j "$jobs" --target quaverly_cli >/dev/null
[ -x "$build/venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$build/venv"
QUAVERLY_CMAKE_BUILD_DIR="$build/module" CMAKE_BUILD_PARALLEL_LEVEL=$jobs \
    "$build/venv/bin/python" -m pip install --no-build-isolation --no-index --quiet ./python

# pytest's skipped tests become the SKIP: lines scripts/test.sh lists.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
(cd python && QUAVERLY_TOOL="$build/tool/quaverly" "$build/venv/bin/python" -m pytest -rfEs -p no:cacheprovider \
    tests) >"$log" 2>&1 || status=$?
sed 's/^SKIPPED \[[0-9]*\] /SKIP: /' "$log"
exit "$status"
