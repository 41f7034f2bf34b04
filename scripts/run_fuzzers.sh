#!/bin/sh
# Runs every fuzz target for SECONDS (default 600) on all cores, all targets
# at once, each as parallel libFuzzer jobs on its share of the cores that
# share one corpus. Corpora grow in build-fuzz/corpus/TARGET across runs
# (seeded from the compliance streams and fuzz/make_seeds.py); crashes,
# leaks and hangs land in build-fuzz/findings/TARGET, one log per job in
# build-fuzz/logs/TARGET. Exits 1 on a finding.
# Usage: scripts/run_fuzzers.sh [SECONDS] [TARGET...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/fuzz/common.sh"

seconds=${1:-600}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && fuzz_targets="$*"
fuzz_prepare

cores=$(nproc 2>/dev/null || echo 2)
# The stream target decodes everything twice: it gets half a share.
weight=0
for target in $fuzz_targets; do
    case $target in stream) weight=$((weight + 1)) ;; *) weight=$((weight + 2)) ;; esac
done
share_of() {
    case $1 in stream) n=$((cores / weight)) ;; *) n=$((2 * cores / weight)) ;; esac
    [ "$n" -ge 1 ] || n=1
    echo "$n"
}

pids=""
for target in $fuzz_targets; do
    corpus="$fuzz_build/corpus/$target"
    findings="$fuzz_build/findings/$target"
    logs="$fuzz_build/logs/$target"
    rm -rf "$logs"
    mkdir -p "$corpus" "$findings" "$logs"
    cp -n "$fuzz_build/seeds/$target"/* "$corpus"/ 2>/dev/null || true
    share=$(share_of "$target")
    # -jobs writes fuzz-N.log into the working folder.
    # shellcheck disable=SC2046
    (cd "$logs" && exec "$fuzz_build/fuzzers/${target}_fuzzer" $(fuzz_options "$target") \
        -jobs="$share" -workers="$share" -reload=1 -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >runner.log 2>&1) &
    pids="$pids $!"
done

status=0
for pid in $pids; do
    wait "$pid" || status=1
done

total=0
for target in $fuzz_targets; do
    logs="$fuzz_build/logs/$target"
    execs=$(cat "$logs"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
            awk '{ s += $1 } END { print s + 0 }')
    # The widest coverage any job reached (its last report, DONE or not).
    coverage=$(cat "$logs"/fuzz-*.log | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' |
               sort -n | tail -1)
    total=$((total + execs))
    found=$(find "$fuzz_build/findings/$target" -type f | wc -l)
    [ "$found" -eq 0 ] || status=1
    echo "$target: executions $execs, coverage (edges, features) ${coverage:-?}," \
         "corpus $(find "$fuzz_build/corpus/$target" -type f | wc -l), findings $found"
done
echo "all targets: executions $total in $seconds s on $cores cores"
[ "$status" -eq 0 ] || echo "findings: $fuzz_build/findings" >&2
exit $status
