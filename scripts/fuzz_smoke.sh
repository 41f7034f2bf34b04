#!/bin/sh
# CI's short fuzzing: each fuzz target for SECONDS (default 20) on all cores,
# starting from its seed corpus alone, so that runs are alike. Fails on any
# finding (crash, sanitizer report, leak, hang of 10 s, check in a target);
# the inputs that found something are kept in build-fuzz/smoke-findings.
# Usage: scripts/fuzz_smoke.sh [SECONDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/fuzz/common.sh"

seconds=${1:-20}
fuzz_prepare
cores=$(nproc 2>/dev/null || echo 2)

status=0
for target in $fuzz_targets; do
    corpus="$fuzz_build/smoke-corpus/$target"
    findings="$fuzz_build/smoke-findings/$target"
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    cp "$fuzz_build/seeds/$target"/* "$corpus"/
    log="$fuzz_build/smoke-$target.log"
    # shellcheck disable=SC2046
    if "$fuzz_build/fuzzers/${target}_fuzzer" $(fuzz_options "$target") -fork="$cores" \
        -max_total_time="$seconds" -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    found=$(find "$findings" -type f | wc -l)
    [ "$found" -eq 0 ] || { result=FAILED; status=1; }
    echo "fuzz smoke $target: $result, $(grep -E '^#[0-9]+: cov:' "$log" | tail -1 | cut -d' ' -f1-7)"
    if [ "$result" = FAILED ]; then
        grep -E 'ERROR|SUMMARY|check failed|Timeout|deadly' "$log" | head -20 >&2 || true
        echo "fuzz smoke $target: log $log, inputs in $findings" >&2
    fi
done
exit $status
