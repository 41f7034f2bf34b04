#!/bin/sh
# Counts the instructions of whole-stream decodes with valgrind's callgrind
# and shows where they go, stage by stage.
#
#   bench/callgrind_profile.sh [STREAM...]
#
# STREAM is a file name in the vectors folder ($QUAVERLY_VECTORS, else
# tests/vectors/layer3 in the source tree) with or without ".bit"; the
# default is l3-sin1k0db l3-he_mode M2L3_noise l3-si. Builds bench/decode_host
# with the project's Release flags plus -g into $QUAVERLY_PROFILE_BUILD
# (default build-profile in the source tree), runs it under callgrind once per
# stream and prints, per stream, the instructions of the whole run, the
# instructions per output value (16-bit values written, all channels) and the
# share of each stage. Functions are grouped by the source file that defines
# them. The callgrind files and annotations stay in the build folder's profile/.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${QUAVERLY_PROFILE_BUILD:-$src/build-profile}
mkdir -p "$build"
build=$(cd "$build" && pwd)
vectors=${QUAVERLY_VECTORS:-$src/tests/vectors/layer3}
out=$build/profile

for tool in valgrind callgrind_annotate cmake python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done
[ -d "$vectors" ] || { echo "$0: no vectors folder $vectors (set QUAVERLY_VECTORS)" >&2; exit 1; }

mkdir -p "$out"
if ! { cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DQUAVERLY_BUILD_BENCH=ON \
        -DQUAVERLY_BUILD_TESTS=OFF -DQUAVERLY_BUILD_HOST=OFF &&
        cmake --build "$build" --target decode_host; } >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi

# The command line of one decoder object, as the build ran it.
flags=$(sed -n '/quaverly_objects.dir\/layer3\/huffman_decoder.cpp.o:/,/FLAGS =/s/^ *FLAGS = //p' \
    "$build/build.ninja")
echo "machine:  $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p'), $(nproc) logical CPUs"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
echo "compiler: $("$compiler" --version | head -n 1)"
echo "flags:    $flags"
echo "valgrind: $(valgrind --version)"

[ $# -gt 0 ] || set -- l3-sin1k0db l3-he_mode M2L3_noise l3-si
for name in "$@"; do
    name=${name%.bit}
    stream=$vectors/$name.bit
    [ -f "$stream" ] || { echo "$0: no stream $stream" >&2; exit 1; }
    valgrind --tool=callgrind --callgrind-out-file="$out/$name.callgrind" \
        --log-file="$out/$name.valgrind.log" \
        "$build/bench/decode_host" "$stream" >"$out/$name.stdout" 2>"$out/$name.host"
    # From /, so that callgrind_annotate names every file by its full path.
    (cd / && callgrind_annotate --inclusive=no --tree=caller --threshold=100 --show-percs=no \
        --auto=no "$out/$name.callgrind") \
        >"$out/$name.self.txt"
    (cd / && callgrind_annotate --inclusive=yes --threshold=100 --show-percs=no --auto=no \
        "$out/$name.callgrind") >"$out/$name.inclusive.txt"
    python3 - "$name" "$out" "$src" <<'EOF'
import os, re, sys

name, out, src = sys.argv[1], sys.argv[2], sys.argv[3] + '/'
groups = {
    'huffman_decoder.cpp': 'huffman_decoder', 'huffman_trees.cpp': 'huffman_decoder',
    'side_info.cpp': 'side_info/scale_factors', 'scale_factors.cpp': 'side_info/scale_factors',
    'intensity_stereo.cpp': 'stereo: intensity + mid/side',
    'mid_side_stereo.cpp': 'stereo: intensity + mid/side',
    'alias_reduction.cpp': 'alias_reduction',
    'imdct.cpp': 'imdct/hybrid_filterbank', 'hybrid_filterbank.cpp': 'imdct/hybrid_filterbank',
    'dct32.cpp': 'dct32', 'polyphase_synthesis.cpp': 'polyphase_synthesis',
}
order = ['huffman_decoder', 'side_info/scale_factors', 'stereo: intensity + mid/side',
         'alias_reduction', 'imdct/hybrid_filterbank', 'dct32', 'polyphase_synthesis', 'other']

def number(text):
    return int(text.replace(',', ''))

# Lines of the caller tree: "COST < FILE:FN (Nx) [OBJ]" for each caller,
# then "COST * FILE:FN [OBJ]" with the function's own cost. Code inlined
# from another file is listed under that file's name, so costs are summed by
# function name.
# The object in brackets at the end is dropped; "[clone ...]" is part of the name.
caller_line = re.compile(r'^\s*([\d,]+)\s+<\s+(\S[^:]*):(.*) \([\d,]+x\)(?: \[(?:/|\?\?\?)[^\]]*\])?$')
self_line = re.compile(r'^\s*([\d,]+)\s+\*\s+(\S[^:]*):(.*?)(?: \[((?:/|\?\?\?)[^\]]*)\])?$')
lines = open(f'{out}/{name}.self.txt').read().splitlines()
total, own, callers, home, objects = 0, {}, {}, {}, {}
pending = []
for line in lines:
    if line.startswith('-- User-annotated source:'):
        break
    if line.strip().endswith('PROGRAM TOTALS'):
        total = number(line.split()[0])
    m = caller_line.match(line)
    if m:
        pending.append((m.group(3), number(m.group(1))))
        continue
    m = self_line.match(line)
    if m:
        path, fn = m.group(2), m.group(3)
        own[fn] = own.get(fn, 0) + number(m.group(1))
        if m.group(4):
            objects[fn] = os.path.basename(m.group(4))
        table = callers.setdefault(fn, {})
        for caller, cost in pending:
            table[caller] = table.get(caller, 0) + cost
        # A function belongs to the project source file it is defined in;
        # the benchmark host counts as other.
        if path.startswith(src) and path.endswith('.cpp') and fn not in home:
            home[fn] = os.path.basename(path)
    pending = []

# Functions outside the decoder's sources (memset, memcpy, pow, and helpers
# from headers that were not inlined) are charged to their callers, up to
# the first decoder function, in proportion to the calls' costs.
memo = {}
def owners(fn, seen=()):
    if fn in home:
        return {fn: 1.0}
    if fn in memo:
        return memo[fn]
    table = callers.get(fn, {})
    spent = sum(table.values())
    result = {}
    if fn in seen or spent == 0:
        result = {fn: 1.0}
    else:
        for caller, cost in table.items():
            for owner, part in owners(caller, seen + (fn,)).items():
                result[owner] = result.get(owner, 0) + part * cost / spent
    memo[fn] = result
    return result

shares = dict.fromkeys(order, 0.0)
others = {}
for fn, cost in own.items():
    for owner, part in owners(fn).items():
        group = groups.get(home.get(owner, ''), 'other')
        shares[group] += cost * part
        if group == 'other':
            others[owner] = others.get(owner, 0) + cost * part

host = {}
for line in open(f'{out}/{name}.host'):
    for field in line.split():
        key, _, value = field.partition('=')
        if value:
            host[key] = value
values, frames = int(host.get('values', 0)), int(host.get('frames', 0))
decode = 0
for line in open(f'{out}/{name}.inclusive.txt'):
    m = re.match(r'^\s*([\d,]+)\s+\S[^:]*:mp3_decode_data(?: \[(?:/|\?\?\?)[^\]]*\])?$', line)
    if m:
        decode += number(m.group(1))

def per_value(n):
    return f'{n / values:8.1f}' if values else '       -'

print(f'\n{name}.bit: {frames} frames, {values} values, {float(host.get("seconds", 0)):.2f} s of audio')
print(f'  {"":30} {"Ir":>13} {"Ir/value":>8} {"share":>7}')
print(f'  {"whole run":30} {total:13,} {per_value(total)} {100.0:6.1f}%')
print(f'  {"inside mp3_decode_data":30} {decode:13,} {per_value(decode)} {100.0 * decode / total:6.1f}%')
for group in order:
    n = round(shares[group])
    print(f'  {group:30} {n:13,} {per_value(n)} {100.0 * n / total:6.1f}%')
def short(fn):
    if fn.startswith('0x'):
        return 'code without symbols in ' + objects.get(fn, '?')
    fn = re.sub(r' \[clone [^\]]*\]', '', fn.replace('(anonymous namespace)::', ''))
    depth, start = 0, 0
    for i, c in enumerate(fn):
        depth += (c == '<') - (c == '>')
        if depth == 0 and c == ' ':
            start = i + 1
        if depth == 0 and c == '(':
            return fn[start:i]
    return fn[start:]
top = sorted(others.items(), key=lambda kv: -kv[1])[:4]
print('  other, largest: ' + '; '.join(f'{short(fn)} {100.0 * c / total:.1f}%' for fn, c in top))
EOF
done
