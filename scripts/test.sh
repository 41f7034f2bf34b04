#!/bin/sh
# Builds and runs every test: the test suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, concurrent decoding under
# ThreadSanitizer, five builds of the library whose PCM must agree on a
# generated corpus, the 32-bit x86 build with its PCM compared to the 64-bit
# build, the aarch64 build under qemu with its PCM compared to the x86-64
# build, the Windows DLL's export table, a short run of each fuzz target,
# the WebAssembly build with its PCM compared to the native build's, the
# Python package under pytest, the npm package under Node and the page in
# headless Firefox, and the shell scripts through shellcheck.
# With CI set, missing compliance vectors fail the tests that need them
# instead of skipping them. Tests that were skipped are listed before the
# last line, which counts them.
set -u
cd "$(dirname "$0")/.." || exit 1
scripts/bootstrap.sh || exit 1
jobs=$(nproc 2>/dev/null || echo 2)

passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
: >"$logs/skipped"
run() { # run NAME COMMAND...
    name=$1
    shift
    echo "=== $name"
    { "$@" 2>&1; echo $? >"$logs/status"; } | tee "$logs/output"
    if [ "$(cat "$logs/status")" -eq 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "=== $name FAILED"
    fi
    # Tests that did not run: ctest's "(Skipped)" list, Google Test's own
    # lines and the SKIP lines of the scripts.
    sed -n -e 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' \
        -e 's/^\[  SKIPPED \] \([^ ]*\) ([0-9]* ms)$/\1/p' -e 's/^SKIP: //p' "$logs/output" |
        sed "s/^/skipped in $name: /" >>"$logs/skipped"
}

suite() {
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        cmake --build build-test -j "$jobs" &&
        ctest --test-dir build-test -j "$jobs" --output-on-failure
}

run "test suite" suite
run "AddressSanitizer and UndefinedBehaviorSanitizer" scripts/test_sanitizers.sh
run "ThreadSanitizer" scripts/test_tsan.sh
run "builds give the same samples" scripts/test_builds.sh
run "32-bit x86 build" scripts/test_m32.sh
run "aarch64 build under qemu, PCM against x86-64" scripts/test_arm64.sh
run "Windows DLL" scripts/test_windows_dll.sh
run "fuzz targets, briefly" scripts/fuzz_smoke.sh
run "WebAssembly build, PCM against native" scripts/test_wasm.sh build-test
run "Python package" scripts/test_python.sh build-python
run "npm package, and the page in Firefox" scripts/test_js.sh build-test
run "shell scripts" scripts/check_scripts.sh

cat "$logs/skipped"
skipped=$(wc -l <"$logs/skipped" | tr -d ' ')
if [ "$skipped" -eq 0 ]; then
    echo "test suites: $passed passed, $failed failed"
else
    echo "test suites: $passed passed, $failed failed, $skipped tests skipped (listed above)"
fi
[ "$failed" -eq 0 ]
