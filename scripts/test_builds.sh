#!/bin/sh
# Differential check of builds: the core library built several ways must give
# byte-identical PCM and identical messages on one corpus.
#   scripts/test_builds.sh [WORK_DIR]     (default: build-builds)
# Builds (core library, stream layer, decode_raw and decode_stream, through
# tests/corpus): GCC -O0
# (the reference), GCC -O2, GCC -O3 (Release), clang -O3, and GCC -O3 with
# QUAVERLY_SCALAR_ONLY=ON. The optimised builds decode once more with
# QUAVERLY_PORTABLE=1 (their portable path instead of AVX2). The corpus: the
# generated streams of tests/corpus (every frame must decode fully, and every
# cell needs 100 frames), the Layer III compliance streams, tests/streams and
# samples through decode_raw (the core alone); the Layer I/II and free-format
# streams of tests/vectors/layer12, and free-format copies of the Layer I/II
# ones, through decode_stream (the stream layer). Prints the cell counts and a
# table of what it compared.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-builds}
vectors=${QUAVERLY_VECTORS:-$root/tests/vectors/layer3}
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/bootstrap.sh" clang || exit 1

# name|C compiler|C++ compiler|optimisation|extra CMake option|portable run
builds="gcc-O0|gcc|g++|-O0|-DQUAVERLY_SCALAR_ONLY=OFF|no
gcc-O2|gcc|g++|-O2|-DQUAVERLY_SCALAR_ONLY=OFF|yes
gcc-O3|gcc|g++|-O3|-DQUAVERLY_SCALAR_ONLY=OFF|yes
clang-O3|clang|clang++|-O3|-DQUAVERLY_SCALAR_ONLY=OFF|yes
gcc-O3-scalar|gcc|g++|-O3|-DQUAVERLY_SCALAR_ONLY=ON|no"
reference=gcc-O0

failures=0
fail() { failures=$((failures + 1)); echo "FAIL: $*"; }

mkdir -p "$work"
runs=""
echo "--- building"
for line in $builds; do
    IFS='|' read -r name cc cxx level option portable <<EOF
$line
EOF
    dir=$work/$name
    targets="decode_raw decode_stream"
    [ "$name" = "$reference" ] && targets="$targets make_corpus"
    # shellcheck disable=SC2086 # the target list splits
    if ! CC=$cc CXX=$cxx cmake -S "$root/tests/corpus" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$level -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$level -DNDEBUG" \
        "$option" >"$dir.log" 2>&1 ||
        ! cmake --build "$dir" -j "$jobs" --target $targets >>"$dir.log" 2>&1; then
        fail "$name does not build (see $dir.log)"
        continue
    fi
    echo "$name: $cc $level $option"
    runs="$runs $name"
    [ "$portable" = yes ] && runs="$runs $name+portable"
done
case " $runs " in
*" $reference "*) ;;
*)
    echo "the reference build $reference is missing: $failures builds failed"
    exit 1
    ;;
esac

echo "--- corpus"
corpus=$work/corpus
rm -rf "$corpus"
mkdir -p "$corpus"
"$work/$reference/make_corpus" "$corpus" || exit 1

# Inputs, one per line: GROUP|HOW|PATH, HOW being raw (decode_raw), stream
# (decode_stream) or free (decode_stream on a free-format copy).
inputs=$work/inputs.txt
: >"$inputs"
add_inputs() { # add_inputs GROUP HOW FILE...
    group=$1
    how=$2
    shift 2
    for file in "$@"; do
        [ -f "$file" ] && echo "$group|$how|$file" >>"$inputs"
    done
}
add_inputs corpus raw "$corpus"/*.mp3
add_inputs "${vectors#"$root"/}" raw "$vectors"/*.bit
add_inputs tests/streams raw "$root"/tests/streams/*.mp3
add_inputs samples raw "$root"/samples/*.mp3
add_inputs tests/vectors/layer12 stream "$root"/tests/vectors/layer12/*.bit
add_inputs "layer12 free format" free "$root"/tests/vectors/layer12/l[12]-*.bit
if ! grep -q "^${vectors#"$root"/}|" "$inputs"; then
    if [ -n "${CI:-}" ]; then
        fail "no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    else
        echo "SKIP: no compliance streams in $vectors (set QUAVERLY_VECTORS)"
    fi
fi

# decode_all RUN: every input through one build, PCM and messages kept.
decode_all() {
    run=$1
    build=${run%+portable}
    out=$work/pcm/$run
    rm -rf "$out"
    mkdir -p "$out"
    portable=
    [ "$run" = "$build" ] || portable=1
    while IFS='|' read -r group how file; do
        name=$(echo "$group/${file##*/}" | tr '/ ' '__')
        case $how in
        raw) set -- "$work/$build/tools/decode_raw" --count ;;
        stream) set -- "$work/$build/decode_stream" ;;
        *) set -- "$work/$build/decode_stream" --free-format ;;
        esac
        if [ -n "$portable" ]; then
            QUAVERLY_PORTABLE=1 "$@" "$file" "$out/$name.pcm" >"$out/$name.msg" 2>>"$out/summary.txt"
        else
            "$@" "$file" "$out/$name.pcm" >"$out/$name.msg" 2>>"$out/summary.txt"
        fi || echo "$name: ${1##*/} failed" >>"$out/summary.txt"
    done <"$inputs"
}

echo "--- decoding with:$runs"
for run in $runs; do
    decode_all "$run" &
done
wait

echo "--- cells of the corpus (frames decoded fully / frames)"
summary=$work/pcm/$reference/summary.txt
awk -v corpus="$corpus/" '
    index($1, corpus) == 1 {
        name = substr($1, length(corpus) + 1)
        sub(/\.mp3:$/, "", name)
        frames[name] = $2; full[name] = $4
        total += $2; decoded += $4; underflowed += $7
    }
    END {
        split("44100 48000 32000 22050 24000 16000 11025 12000 8000", rates, " ")
        split("stereo joint dual mono", modes, " ")
        split("long start short stop mixed", kinds, " ")
        printf "%-14s", "rate, mode"
        for (k = 1; k <= 5; ++k) printf " %9s", kinds[k]
        printf "\n"
        for (r = 1; r <= 9; ++r)
            for (m = 1; m <= 4; ++m) {
                printf "%-14s", rates[r] " " modes[m]
                for (k = 1; k <= 5; ++k) {
                    cell = rates[r] "-" modes[m] "-" kinds[k]
                    printf " %4d/%-4d", full[cell], frames[cell]
                    if (full[cell] < 100) { small = small " " cell }
                }
                printf "\n"
            }
        split("mpeg1 mpeg2 mpeg25", versions, " ")
        for (v = 1; v <= 3; ++v) {
            cell = "intensity-" versions[v]
            printf "%-24s %4d/%-4d\n", "intensity stereo " versions[v], full[cell], frames[cell]
            if (full[cell] < 100) { small = small " " cell }
        }
        printf "corpus: %d frames, %d decoded fully, %d underflowed\n", total, decoded, underflowed
        if (small != "") { print "FAIL: cells under 100 fully decoded frames:" small; exit 1 }
        if (decoded != total) { print "FAIL: " total - decoded " corpus frames did not decode fully"; exit 1 }
    }' "$summary" || failures=$((failures + 1))
if grep ': decode_[a-z]* failed' "$work"/pcm/*/summary.txt; then
    fail "decode_raw or decode_stream failed on some inputs"
fi

echo "--- PCM and messages against $reference"
differences=$work/differences.txt
: >"$differences"
table=$work/table.txt
: >"$table"
for run in $runs; do
    [ "$run" = "$reference" ] && continue
    while IFS='|' read -r group how file; do
        name=$(echo "$group/${file##*/}" | tr '/ ' '__')
        a=$work/pcm/$reference/$name
        b=$work/pcm/$run/$name
        state=same
        if ! cmp -s "$a.pcm" "$b.pcm"; then
            state=differs
            bytes=$(cmp -l "$a.pcm" "$b.pcm" 2>/dev/null | wc -l)
            echo "$run: $group/${file##*/}: PCM differs in $bytes bytes ($(stat -c %s "$a.pcm") against $(stat -c %s "$b.pcm"))" >>"$differences"
        fi
        if ! cmp -s "$a.msg" "$b.msg"; then
            state=differs
            echo "$run: $group/${file##*/}: messages differ" >>"$differences"
        fi
        echo "$group|$run|$state" >>"$table"
    done <"$inputs"
done
awk -F "|" -v runs="$runs" -v reference="$reference" -v inputs="$inputs" -v pcm="$work/pcm/$reference" '
    BEGIN {
        while ((getline line < inputs) > 0) {
            split(line, f, "|")
            if (!(f[1] in files)) order[++groups] = f[1]
            files[f[1]]++
            name = f[3]; sub(/.*\//, "", name); name = f[1] "/" name
            gsub(/[\/ ]/, "_", name)
            cmd = "stat -c %s \"" pcm "/" name ".pcm\""
            cmd | getline size; close(cmd)
            bytes[f[1]] += size
        }
        n = split(runs, r, " ")
    }
    { if ($3 == "same") same[$1, $2]++ }
    END {
        printf "%-22s %5s %11s", "input", "files", "PCM bytes"
        for (i = 1; i <= n; ++i) if (r[i] != reference) printf " %15s", r[i]
        printf "\n"
        for (g = 1; g <= groups; ++g) {
            printf "%-22s %5d %11d", order[g], files[order[g]], bytes[order[g]]
            for (i = 1; i <= n; ++i)
                if (r[i] != reference) {
                    s = same[order[g], r[i]] + 0
                    printf " %15s", s == files[order[g]] ? "same" : files[order[g]] - s " differ"
                }
            printf "\n"
        }
    }' "$table"
if [ -s "$differences" ]; then
    fail "$(wc -l <"$differences") input and build pairs differ from $reference:"
    sed -n 1,40p "$differences"
fi

if [ "$failures" -eq 0 ]; then
    echo "builds: every build gives the bytes and messages of $reference"
    echo "1 passed, 0 failed"
else
    echo "0 passed, 1 failed"
fi
[ "$failures" -eq 0 ]
