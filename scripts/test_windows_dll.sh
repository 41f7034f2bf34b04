#!/bin/sh
# Checks the 32-bit Windows DLL from the outside, without running it:
#   - exactly the exports mp3_decode_data, mp3_decode_head, mp3_decode_init,
#     undecorated, at ordinals 1, 2, 3 (read by ordinal, not by sorted name);
#   - the DLL's own name is its file name;
#   - it imports from KERNEL32.dll and msvcrt.dll only (static runtimes);
#   - each export is a cdecl function (the caller pops: plain `ret`);
#   - the decoder's code does no x87 arithmetic (SSE2 floating point).
# Before trusting these checks on the real DLL, they are run on small DLLs
# built with one fault each, and must reject every one of them.
#   scripts/test_windows_dll.sh [BUILD_DIR]     (default: build-windows)
# Installs Debian's mingw-w64 i686 cross compiler when it is missing.
set -eu

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-windows}
triplet=i686-w64-mingw32
objdump=$triplet-objdump
expected_imports="KERNEL32.dll msvcrt.dll"
expected_exports="mp3_decode_data 1
mp3_decode_head 2
mp3_decode_init 3"
tab=$(printf '\t')

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

# lines TEXT: TEXT on standard output, as the input of a pipeline.
lines() { printf '%s\n' "$1"; }

# Prints one line per fault of the DLL $1 and returns 1 if there is any.
# Runs in a command substitution: its variables stay there.
fault() { faults=$((faults + 1)); echo "  $*"; }
check_dll() {
    dll=$1
    faults=0
    headers=$($objdump -p "$dll") || { echo "objdump -p failed on $dll"; return 1; }
    disassembly=$($objdump -d --no-show-raw-insn "$dll") || { echo "objdump -d failed on $dll"; return 1; }

    # "name ordinal rva" per export. In the listing, both tables count
    # entries from [0]; an entry's ordinal is its index plus the ordinal base.
    exports=$(lines "$headers" | awk '
        /^Ordinal Base/ { base = $3 }
        /^Export Address Table -- / { part = "addresses"; next }
        /^\[Ordinal\/Name Pointer\] Table/ { part = "names"; next }
        /^$/ { part = "" }
        part == "addresses" && /\+base\[/ {
            line = $0; gsub(/[][+]/, " ", line); split(line, f, " ")
            rva[f[1] + base] = f[4]
        }
        part == "names" && /^\t\[/ {
            line = $0; gsub(/[][]/, " ", line); split(line, f, " ")
            name[f[1] + base] = f[2]
        }
        END { for (o in name) print name[o], o, (o in rva ? rva[o] : "none") }
    ' | sort)

    got_exports=$(lines "$exports" | cut -d' ' -f1,2)
    if [ "$got_exports" != "$expected_exports" ]; then
        fault "exports (name ordinal) are [$(lines "$got_exports" | paste -sd, -)]," \
            "expected [$(lines "$expected_exports" | paste -sd, -)]"
    fi
    addresses=$(lines "$headers" |
        awk '/^Export Address Table -- /{p=1; next} /^$/{p=0} p && /\+base\[/' | grep -c . || true)
    if [ "$addresses" != 3 ]; then
        fault "the export address table has $addresses entries, expected 3"
    fi

    own_name=$(lines "$headers" | awk '/^Name[ \t]+[0-9a-fA-F]+ / { print $3; exit }')
    if [ "$own_name" != "$(basename "$dll")" ]; then
        fault "the DLL calls itself '$own_name' but its file is $(basename "$dll")"
    fi

    imports=$(lines "$headers" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$imports" != "$expected_imports" ]; then
        fault "imports are [$imports], expected [$expected_imports]"
    fi

    # The code at each export's address: a cdecl function labelled _name
    # (no @n stdcall suffix) that returns with a plain ret, never `ret $n`.
    image_base=$(lines "$headers" | awk '$1 == "ImageBase" { print $2; exit }')
    while read -r name _ rva; do
        [ "$rva" != none ] || { fault "$name has no address"; continue; }
        address=$(printf '%08x' $((0x$image_base + 0x$rva)))
        body=$(lines "$disassembly" | awk -v start="$address" '
            /^[0-9a-f]+ <.*>:$/ { if (inside) exit; if ($1 == start) { inside = 1; print; next } }
            inside')
        label=$(lines "$body" | head -n1 | sed -n 's/^[0-9a-f]* <\(.*\)>:$/\1/p')
        if [ "$label" != "_$name" ]; then
            fault "the code of $name at $address is labelled '$label', expected _$name (cdecl)"
        fi
        if lines "$body" | grep -Eq "$tab"'ret +\$'; then
            fault "$name pops its own arguments (ret \$n): not cdecl"
        elif ! lines "$body" | grep -Eq "$tab"'ret *$'; then
            fault "$name has no plain ret"
        fi
    done <<EOF
$exports
EOF

    x87=$(lines "$disassembly" | awk -f "$repo/scripts/x87_arithmetic.awk" | sort -u | sed -n 1,5p)
    if [ -n "$x87" ]; then
        fault "x87 arithmetic in the decoder: $(lines "$x87" | paste -sd';' -)"
    fi

    [ "$faults" -eq 0 ]
}

# Small DLLs with the three entry points, each built with one fault.
fixture_source() {
    cat <<'EOF'
#include <stdint.h>
#ifdef FIXTURE_STDCALL
#define CALL __stdcall
#else
#define CALL __cdecl
#endif
#ifdef FIXTURE_USER32
#include <windows.h>
#endif
int32_t CALL mp3_decode_init(int32_t *d) { d[0] = 0; return 1; }
int32_t CALL mp3_decode_head(int32_t *d, const uint8_t *h) { d[1] = h[1]; return h[1] ? 4 : 0; }
int32_t CALL mp3_decode_data(int32_t *d, const uint8_t *f, void *pcm)
{
    const float *in = (const float *)f;
    double sum = 0.0;
    for (int i = 0; i < d[1]; ++i)
        sum += (double)in[i] * in[i + 1];
    *(int16_t *)pcm = (int16_t)(float)sum;
#ifdef FIXTURE_USER32
    MessageBeep(0);
#endif
    return 2;
}
int32_t CALL mp3_decode_extra(void) { return 7; }
EOF
}

# build_fixture DIR DEF [CFLAGS...]: DIR/quaverly.dll from the fixture and
# the module-definition text DEF, with SSE2 arithmetic unless CFLAGS ask for
# x87.
build_fixture() {
    fixture_dir=$1
    fixture_def=$2
    shift 2
    case " $* " in
        *" -mfpmath=387 "*) ;;
        *) set -- "$@" -msse2 -mfpmath=sse ;;
    esac
    mkdir -p "$fixture_dir"
    fixture_source >"$fixture_dir/fixture.c"
    lines "$fixture_def" >"$fixture_dir/quaverly.def"
    $triplet-gcc -std=c99 -O2 -shared -static-libgcc -o "$fixture_dir/quaverly.dll" \
        "$fixture_dir/fixture.c" "$fixture_dir/quaverly.def" "$@"
}

# rejects TITLE DEF [CFLAGS...]: the checker must reject the fixture built so.
fixture_count=0
rejects() {
    title=$1
    shift
    fixture_count=$((fixture_count + 1))
    dir=$fixtures/fault$fixture_count
    if ! build_fixture "$dir" "$@" 2>"$dir.log"; then
        fail "fixture with $title does not build: $(cat "$dir.log")"
    elif out=$(check_dll "$dir/quaverly.dll"); then
        fail "checker accepts a DLL with $title"
    else
        pass "checker rejects a DLL with $title:
$out"
    fi
}

self_test() {
    fixtures=$build/dll-check-fixtures
    rm -rf "$fixtures"
    mkdir -p "$fixtures"
    good_def=$(cat "$repo/cmake/quaverly.def")

    build_fixture "$fixtures/good" "$good_def"
    if out=$(check_dll "$fixtures/good/quaverly.dll"); then
        pass "checker accepts a correct DLL"
    else
        fail "checker rejects a correct DLL:
$out"
    fi

    rejects "ordinals permuted" "LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data @3
  mp3_decode_head @2
  mp3_decode_init @1"
    rejects "ordinals from 2 (index read as ordinal)" "LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data @2
  mp3_decode_head @3
  mp3_decode_init @4"
    rejects "a fourth export" "$good_def
  mp3_decode_extra @4"
    rejects "a wrong LIBRARY name" "LIBRARY mp3dec.dll
EXPORTS
  mp3_decode_data @1
  mp3_decode_head @2
  mp3_decode_init @3"
    rejects "stdcall with decorated names" "LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data@12 @1
  mp3_decode_head@8 @2
  mp3_decode_init@4 @3" -DFIXTURE_STDCALL
    rejects "stdcall behind undecorated names" "$good_def" -DFIXTURE_STDCALL -Wl,--enable-stdcall-fixup
    rejects "an import from USER32.dll" "$good_def" -DFIXTURE_USER32 -luser32
    rejects "x87 arithmetic" "$good_def" -mfpmath=387
}

# The export list states every ordinal: without @n the linker numbers the
# exports alphabetically, which the DLL alone cannot tell apart.
check_def_file() {
    def=$repo/cmake/quaverly.def
    got=$(sed -n 's/^[ \t]*\(mp3_[a-z_]*\)[ \t]*@\([0-9]*\)[ \t]*$/\1 @\2/p' "$def" | sort)
    if [ "$got" = "$(lines "$expected_exports" | sed 's/ / @/')" ] &&
        grep -Eq '^LIBRARY[[:blank:]]+quaverly\.dll[[:blank:]]*$' "$def"; then
        pass "cmake/quaverly.def names quaverly.dll and gives every export its ordinal"
    else
        fail "cmake/quaverly.def: expected LIBRARY quaverly.dll and name @1..@3, found:
$(cat "$def")"
    fi
}

"$repo/scripts/bootstrap.sh" g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
"$repo/scripts/build_windows_dll.sh" "$build"

self_test
check_def_file

dll=$build/quaverly.dll
echo "--- export table and imports of $dll"
$objdump -p "$dll" | awk '/^The Export Tables/,/^PE File Base Relocations/' | sed '/^PE File/d'
$objdump -p "$dll" | grep 'DLL Name:'
if out=$(check_dll "$dll"); then
    pass "$dll: exports 1 mp3_decode_data, 2 mp3_decode_head, 3 mp3_decode_init (cdecl)," \
        "imports $expected_imports only, SSE2 arithmetic"
else
    fail "$dll:
$out"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
