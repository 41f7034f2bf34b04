# shellcheck shell=sh disable=SC2034 # sourced: its variables are for the scripts that source it
# Shared by scripts/run_fuzzers.sh and scripts/fuzz_smoke.sh (sourced, not run): builds the
# fuzz targets with clang into $fuzz_build and writes the seed corpora.
# Needs: root set to the source tree.

fuzz_targets="decode_raw decode_frames stream free_format_chains layer12_frames decode_differential cli_decode wav_header"
fuzz_build=${QUAVERLY_FUZZ_BUILD:-$root/build-fuzz}
vectors=${QUAVERLY_VECTORS:-$root/tests/vectors/layer3}

# The seeds are made from the compliance streams: without them the run is
# skipped (and fails with CI set, as the tests do).
fuzz_prepare() {
    if [ ! -d "$vectors" ]; then
        if [ -n "${CI:-}" ]; then
            echo "fuzz: FAILED, no compliance vectors at $vectors (set QUAVERLY_VECTORS)" >&2
            exit 1
        fi
        echo "fuzz: SKIPPED, no compliance vectors at $vectors (set QUAVERLY_VECTORS)"
        exit 0
    fi
    "$root/scripts/bootstrap.sh" clang python3
    # libFuzzer and the sanitizers come with the runtime of the installed clang.
    clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    [ -n "$clang_major" ] || { echo "fuzz: cannot read clang's version" >&2; exit 1; }
    "$root/scripts/bootstrap.sh" "libclang-rt-$clang_major-dev"
    CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$fuzz_build" -G Ninja >/dev/null
    cmake --build "$fuzz_build"
    rm -rf "$fuzz_build/seeds"
    python3 "$root/fuzz/make_seeds.py" "$vectors" "$fuzz_build/seeds"
    # The tool's decode job takes the stream target's inputs; wav_header a
    # rate, a channel count and a size.
    cp -r "$fuzz_build/seeds/stream" "$fuzz_build/seeds/cli_decode"
    # Free-format chains: a control byte, the header's shape (version,
    # layer, rate, CRC) and the run's length, then two bytes per frame.
    seeds=$fuzz_build/seeds/free_format_chains
    mkdir -p "$seeds"
    printf '\000\000\040\001\000\011\000\001\000\011\000\001\000' >"$seeds/layer3_mpeg1"
    printf '\000\004\100\001\000\011\000\001\000\061\027\001\000' >"$seeds/layer2_fixed_between"
    printf '\002\010\030\001\000\001\000\010\200\001\000\301\007' >"$seeds/layer1_scan_broken"
    printf '\001\121\377\001\000\001\000\001\000\001\000' >"$seeds/layer3_mpeg2_long_protected"
    mkdir -p "$fuzz_build/seeds/wav_header"
    printf '\104\254\000\000\002\000\000\000\001\000\020\000\000\000\000\000\000' >"$fuzz_build/seeds/wav_header/stereo"
    printf '\300\135\000\000\001\000\000\000\000' >"$fuzz_build/seeds/wav_header/mono_streamed"
}

# Options every run shares: a hang of 10 s on one input is a finding, and so
# is a leak or a large allocation (the library allocates nothing).
fuzz_options() { # fuzz_options TARGET
    case $1 in
        stream | cli_decode) echo "-max_len=16384 -timeout=10 -rss_limit_mb=2048" ;;
        *) echo "-max_len=1536 -timeout=10 -rss_limit_mb=2048" ;;
    esac
}
