// The page in a real browser: Debian's firefox-esr, headless, driven over
// WebDriver BiDi. It decodes a stream in its worker; the info, the SHA-256 of
// the whole 16-bit PCM and the samples after a click on the waveform must be
// the native library's (wasm/capi_raw built natively: QUAVERLY_CAPI_RAW).
//   QUAVERLY_CAPI_RAW=build-test/wasm/capi_raw node --test web/test/browser.test.js
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

const root = fileURLToPath(new URL("../..", import.meta.url));
const stream = join(root, process.env.QUAVERLY_WEB_STREAM ?? "tests/vectors/layer3/l3-he_mode.bit");
const browserPath = process.env.QUAVERLY_FIREFOX ?? "/usr/bin/firefox-esr";
const shots = join(root, "build/web-test");
const AFTER_SEEK = 4096;

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css" };

// The repository's files, nothing outside it, on a loopback port.
function serve() {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = join(root, path);
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function nativeDecode(path) {
  const dir = mkdtempSync(join(tmpdir(), "quaverly-web-"));
  try {
    const run = spawnSync(process.env.QUAVERLY_CAPI_RAW, [path, join(dir, "out")], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const summary = Object.fromEntries([...run.stderr.matchAll(/(\w+)=(\d+)/g)].map((m) => [m[1], Number(m[2])]));
    return { pcm: readFileSync(join(dir, "out")), ...summary };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const noNative = process.env.QUAVERLY_CAPI_RAW ? "" : "QUAVERLY_CAPI_RAW names no native capi_raw";
if (noNative && process.env.CI) throw new Error(`${noNative} (CI is set)`);

describe("the page in Firefox", { skip: noNative || false }, () => {
  let server;
  let browser;
  let page;
  let expected;
  const scratch = mkdtempSync(join(tmpdir(), "quaverly-web-"));

  before(async () => {
    expected = nativeDecode(stream);
    server = await serve();
    browser = await puppeteer.launch({
      browser: "firefox", executablePath: browserPath, headless: true, protocol: "webDriverBiDi",
    });
    page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    page.on("pageerror", (error) => console.log(`page error: ${error.message}`));
    await page.goto(`http://127.0.0.1:${server.address().port}/web/index.html`);
    mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  async function load(path) {
    await page.evaluate(() => { document.body.dataset.status = "uploading"; });
    const input = await page.$("#file");
    await input.uploadFile(path);
    await page.waitForFunction(() => ["decoded", "error"].includes(document.body.dataset.status), { timeout: 60000 });
  }

  const field = (name) => page.$eval(`dd[data-field="${name}"]`, (dd) => dd.textContent);

  test("decodes a stream in its worker: the info and the PCM's SHA-256 are the native library's", async () => {
    await load(stream);
    assert.equal(await page.evaluate(() => document.body.dataset.status), "decoded",
      await page.$eval("#message", (m) => m.textContent));
    assert.equal(await field("Sample rate"), `${expected.rate} Hz`);
    assert.match(await field("Channels"), new RegExp(`^${expected.channels} `));
    assert.equal(await field("Length"), `${expected.samples} sample frames`);
    assert.equal(await field("Audio frames"), String(expected.frames));
    assert.equal(await field("PCM SHA-256 (16-bit)"), createHash("sha256").update(expected.pcm).digest("hex"));
    assert.match(await page.$eval("#speed", (s) => s.textContent), /decoded in [\d.]+ ms: \d+ × real time/);
    console.log(`browser: ${await page.$eval("#speed", (s) => s.textContent)}`);
  });

  test("a click on the waveform seeks there: the index shown and the samples after it are exact", async () => {
    const canvas = await page.$("#waveform");
    const box = await canvas.boundingBox();
    for (const fraction of [0.62, 0.1]) {
      await page.evaluate(() => { document.body.dataset.status = "clicking"; });
      await page.mouse.click(box.x + box.width * fraction, box.y + box.height / 2);
      await page.waitForFunction(() => document.body.dataset.status === "seeked", { timeout: 20000 });
      const shown = Number(await page.$eval("#sample-index", (o) => o.value));
      // Where the page puts the click, within a pixel of the fraction asked for.
      assert.ok(Math.abs(shown - fraction * expected.samples) <= expected.samples / box.width + 1, `shown ${shown}`);
      const seek = await page.evaluate(() => {
        const { position, samples } = window.quaverlyPage.seek;
        return { position, samples: samples.map((channel) => Array.from(channel)) };
      });
      assert.equal(seek.position, shown);
      const frames = Math.min(AFTER_SEEK, expected.samples - shown);
      const bytes = expected.pcm.subarray(shown * expected.channels * 2, (shown + frames) * expected.channels * 2);
      const native = new Int16Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
      assert.equal(seek.samples.length, expected.channels);
      for (let c = 0; c < expected.channels; ++c) {
        assert.deepEqual(seek.samples[c], Array.from(native.filter((_, i) => i % expected.channels === c)), `channel ${c}`);
      }
    }
    await page.screenshot({ path: join(shots, "page.png"), fullPage: true });
  });

  test("Play starts Web Audio at the sample shown, and pauses", async () => {
    await page.click("#play");
    await page.waitForFunction(() => document.querySelector("#play").textContent === "Pause", { timeout: 10000 });
    const playing = await page.evaluate(() => window.quaverlyPage.playingFrom);
    assert.equal(playing, Number(await page.$eval("#sample-index", (o) => o.value)));
    await page.click("#play");
    assert.equal(await page.$eval("#play", (b) => b.textContent), "Play");
    assert.ok(await page.$eval("#message", (m) => m.hidden), "no message");
  });

  test("a damaged file gets a clear message and the page goes on working", async () => {
    const damaged = join(scratch, "damaged.mp3");
    writeFileSync(damaged, Buffer.from("ID3 not really: these bytes hold no MPEG audio frame at all. ".repeat(200)));
    await load(damaged);
    assert.equal(await page.evaluate(() => document.body.dataset.status), "error");
    const message = await page.$eval("#message", (m) => (m.hidden ? "" : m.textContent));
    assert.match(message, /^damaged\.mp3 could not be decoded: no MPEG audio frames in the stream\.$/);
    assert.equal(await page.$eval("#message", (m) => m.className), "error");
    await page.screenshot({ path: join(shots, "page-error.png"), fullPage: true });
    await load(stream);
    assert.equal(await page.evaluate(() => document.body.dataset.status), "decoded");
    assert.equal(await field("PCM SHA-256 (16-bit)"), createHash("sha256").update(expected.pcm).digest("hex"));
    // By now the engine's optimising tier has compiled the module.
    console.log(`browser, decoding again: ${await page.$eval("#speed", (s) => s.textContent)}`);
  });
});
