#!/usr/bin/env bash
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
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build-windows}
triplet=i686-w64-mingw32
objdump=$triplet-objdump
expected_imports="KERNEL32.dll msvcrt.dll"

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }

install_cross_compiler() {
    if command -v $triplet-g++ >/dev/null && command -v $triplet-gcc >/dev/null &&
        command -v $objdump >/dev/null; then
        return
    fi
    echo "installing the mingw-w64 i686 cross compiler"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        g++-mingw-w64-i686 gcc-mingw-w64-i686 binutils-mingw-w64-i686
}

# Prints one line per fault of the DLL $1 and returns 1 if there is any.
check_dll() {
    local dll=$1 headers disassembly problems=()
    headers=$($objdump -p "$dll") || { echo "objdump -p failed on $dll"; return 1; }
    disassembly=$($objdump -d --no-show-raw-insn "$dll") || { echo "objdump -d failed on $dll"; return 1; }

    # "name ordinal rva" per export. In the listing, both tables count
    # entries from [0]; an entry's ordinal is its index plus the ordinal base.
    local exports
    exports=$(awk '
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
    ' <<<"$headers" | sort)

    local expected_exports=$'mp3_decode_data 1\nmp3_decode_head 2\nmp3_decode_init 3'
    local got_exports
    got_exports=$(cut -d' ' -f1,2 <<<"$exports")
    if [ "$got_exports" != "$expected_exports" ]; then
        problems+=("exports (name ordinal) are [$(paste -sd, <<<"$got_exports")]," \
            "expected [$(paste -sd, <<<"$expected_exports")]")
    fi
    local addresses
    addresses=$(awk '/^Export Address Table -- /{p=1; next} /^$/{p=0} p && /\+base\[/' <<<"$headers" | grep -c . || true)
    if [ "$addresses" != 3 ]; then
        problems+=("the export address table has $addresses entries, expected 3")
    fi

    local own_name
    own_name=$(awk '/^Name[ \t]+[0-9a-fA-F]+ / { print $3; exit }' <<<"$headers")
    if [ "$own_name" != "$(basename "$dll")" ]; then
        problems+=("the DLL calls itself '$own_name' but its file is $(basename "$dll")")
    fi

    local imports
    imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$imports" != "$expected_imports" ]; then
        problems+=("imports are [$imports], expected [$expected_imports]")
    fi

    # The code at each export's address: a cdecl function labelled _name
    # (no @n stdcall suffix) that returns with a plain ret, never `ret $n`.
    local image_base
    image_base=$(awk '$1 == "ImageBase" { print $2; exit }' <<<"$headers")
    local name rva
    while read -r name _ rva; do
        [ "$rva" != none ] || { problems+=("$name has no address"); continue; }
        local address
        address=$(printf '%08x' $((0x$image_base + 0x$rva)))
        local body
        body=$(awk -v start="$address" '
            /^[0-9a-f]+ <.*>:$/ { if (inside) exit; if ($1 == start) { inside = 1; print; next } }
            inside' <<<"$disassembly")
        local label
        label=$(head -n1 <<<"$body" | sed -n 's/^[0-9a-f]* <\(.*\)>:$/\1/p')
        if [ "$label" != "_$name" ]; then
            problems+=("the code of $name at $address is labelled '$label', expected _$name (cdecl)")
        fi
        if grep -Eq $'\tret +\\$' <<<"$body"; then
            problems+=("$name pops its own arguments (ret \$n): not cdecl")
        elif ! grep -Eq $'\tret *$' <<<"$body"; then
            problems+=("$name has no plain ret")
        fi
    done <<<"$exports"

    local x87
    x87=$(awk -f "$repo/scripts/x87_arithmetic.awk" <<<"$disassembly" | sort -u | sed -n 1,5p)
    if [ -n "$x87" ]; then
        problems+=("x87 arithmetic in the decoder: $(paste -sd';' <<<"$x87")")
    fi

    local problem
    for problem in "${problems[@]}"; do
        echo "  $problem"
    done
    [ ${#problems[@]} -eq 0 ]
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

build_fixture() {
    local dir=$1 def=$2
    shift 2
    mkdir -p "$dir"
    fixture_source >"$dir/fixture.c"
    printf '%s\n' "$def" >"$dir/quaverly.def"
    $triplet-gcc -std=c99 -O2 -shared -static-libgcc -o "$dir/quaverly.dll" \
        "$dir/fixture.c" "$dir/quaverly.def" "$@"
}

self_test() {
    local root=$build/dll-check-fixtures
    rm -rf "$root"
    local good_def
    good_def=$(cat "$repo/cmake/quaverly.def")
    local sse=(-msse2 -mfpmath=sse)

    build_fixture "$root/good" "$good_def" "${sse[@]}"
    if out=$(check_dll "$root/good/quaverly.dll"); then
        pass "checker accepts a correct DLL"
    else
        fail "checker rejects a correct DLL:"$'\n'"$out"
    fi

    local cases=(
        "ordinals permuted|LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data @3
  mp3_decode_head @2
  mp3_decode_init @1|"
        "ordinals from 2 (index read as ordinal)|LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data @2
  mp3_decode_head @3
  mp3_decode_init @4|"
        "a fourth export|$good_def
  mp3_decode_extra @4|"
        "a wrong LIBRARY name|LIBRARY mp3dec.dll
EXPORTS
  mp3_decode_data @1
  mp3_decode_head @2
  mp3_decode_init @3|"
        "stdcall with decorated names|LIBRARY quaverly.dll
EXPORTS
  mp3_decode_data@12 @1
  mp3_decode_head@8 @2
  mp3_decode_init@4 @3|-DFIXTURE_STDCALL"
        "stdcall behind undecorated names|$good_def|-DFIXTURE_STDCALL -Wl,--enable-stdcall-fixup"
        "an import from USER32.dll|$good_def|-DFIXTURE_USER32 -luser32"
        "x87 arithmetic|$good_def|-mfpmath=387"
    )
    local entry title def flags n=0
    for entry in "${cases[@]}"; do
        title=${entry%%|*}
        flags=${entry##*|}
        def=${entry#*|}
        def=${def%|*}
        n=$((n + 1))
        local extra=()
        read -r -a extra <<<"$flags"
        case " ${extra[*]} " in
            *" -mfpmath=387 "*) ;;
            *) extra+=("${sse[@]}") ;;
        esac
        if ! build_fixture "$root/fault$n" "$def" "${extra[@]}" 2>"$root/fault$n.log"; then
            fail "fixture with $title does not build: $(cat "$root/fault$n.log")"
        elif out=$(check_dll "$root/fault$n/quaverly.dll"); then
            fail "checker accepts a DLL with $title"
        else
            pass "checker rejects a DLL with $title:"$'\n'"$out"
        fi
    done
}

# The export list states every ordinal: without @n the linker numbers the
# exports alphabetically, which the DLL alone cannot tell apart.
check_def_file() {
    local def=$repo/cmake/quaverly.def
    local got
    got=$(sed -n 's/^[ \t]*\(mp3_[a-z_]*\)[ \t]*@\([0-9]*\)[ \t]*$/\1 @\2/p' "$def" | sort)
    if [ "$got" = $'mp3_decode_data @1\nmp3_decode_head @2\nmp3_decode_init @3' ] &&
        grep -Eq '^LIBRARY[ \t]+quaverly\.dll[ \t]*$' "$def"; then
        pass "cmake/quaverly.def names quaverly.dll and gives every export its ordinal"
    else
        fail "cmake/quaverly.def: expected LIBRARY quaverly.dll and name @1..@3, found:"$'\n'"$(cat "$def")"
    fi
}

install_cross_compiler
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
    fail "$dll:"$'\n'"$out"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
