#!/bin/sh
# Builds and runs every test: the test suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, concurrent decoding under
# ThreadSanitizer, five builds of the library whose PCM must agree on a
# generated corpus, the 32-bit x86 build with its PCM compared to the 64-bit
# build, the Windows DLL's export table, and a short run of each fuzz target.
# With CI set, missing compliance vectors fail the tests that need them
# instead of skipping them.
set -u
cd "$(dirname "$0")/.."
scripts/bootstrap.sh || exit 1
jobs=$(nproc 2>/dev/null || echo 2)

passed=0
failed=0
run() { # run NAME COMMAND...
    name=$1
    shift
    echo "=== $name"
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "=== $name FAILED"
    fi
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
run "Windows DLL" bash scripts/test_windows_dll.sh
run "fuzz targets, briefly" scripts/fuzz_smoke.sh

echo "test suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
