#!/bin/sh
# The JavaScript package and the page: builds the package's WebAssembly module
# (scripts/build_js.sh) and the C interface host capi_raw natively, runs the
# package's tests under Node against the native PCM, packs the package and
# installs the tarball in an empty folder with no network, then drives the
# page in Debian's firefox-esr, headless (web/test, puppeteer-core from its
# lockfile; no browser is downloaded). The page's screenshots go to
# build/web-test/.
#   scripts/test_js.sh [NATIVE_BUILD_DIR [WASM_BUILD_DIR]]
# (defaults: build-js-native, build-wasm). A native build folder that is
# already configured is only brought up to date.
set -u
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)
native=${1:-build-js-native}
wasm=${2:-build-wasm}
jobs=$(nproc 2>/dev/null || echo 2)
scripts/bootstrap.sh emscripten nodejs firefox-esr || exit 1
command -v npm >/dev/null 2>&1 || scripts/bootstrap.sh npm || exit 1

scripts/build_js.sh "$wasm" || exit 1
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
cmake --build "$native" -j "$jobs" --target capi_raw || exit 1
QUAVERLY_CAPI_RAW=$root/$native/wasm/capi_raw
export QUAVERLY_CAPI_RAW

failed=0
echo "--- the package's tests (node --test)"
(cd js && node --test test/*.test.js) || failed=1

echo "--- npm pack, and an offline install of the tarball"
packed=$root/$wasm/npm-pack
rm -rf "$packed"
mkdir -p "$packed/install"
# shellcheck disable=SC2016 # the JavaScript is in single quotes on purpose
if (cd js && npm pack --silent --pack-destination "$packed" >"$packed/name.txt") &&
    tar -tzf "$packed/$(cat "$packed/name.txt")" | sort >"$packed/files.txt" &&
    (cd "$packed/install" && echo '{"private":true}' >package.json &&
        npm install --offline --no-audit --no-fund --silent "$packed/$(cat "$packed/name.txt")") &&
    (cd "$packed/install" && node --input-type=module -e '
        import { readFileSync } from "node:fs";
        import { decode } from "quaverly";
        const bytes = readFileSync(process.argv[1]);
        const pcm = await decode(bytes, { format: "s16" });
        const floats = await decode(bytes);
        if (!(pcm.samples[0].length > 0)) throw new Error("no samples");
        if (!(floats.samples[0] instanceof Float32Array) || floats.samples[0].length !== pcm.samples[0].length) {
            throw new Error("the float decode differs in type or length");
        }
        console.log(`installed package: ${pcm.samples[0].length} sample frames, ${pcm.channels} channels, s16 and f32`);
    ' "$root/samples/quaverly-sample.mp3"); then
    echo "tarball $(cat "$packed/name.txt"): $(wc -l <"$packed/files.txt") files, $(wc -c <"$packed/$(cat "$packed/name.txt")") bytes"
    sed 's/^/  /' "$packed/files.txt"
else
    echo "FAIL: npm pack or the offline install"
    failed=1
fi

echo "--- the page in firefox-esr"
(cd web/test && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent && node --test browser.test.js) || failed=1
[ "$failed" -eq 0 ]
