// node embed_wasm.mjs IN.wasm OUT.js: the module as base64 text in an ES
// module, so that the package loads it with no fetch and no file access.
import { readFileSync, writeFileSync } from "node:fs";

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node embed_wasm.mjs IN.wasm OUT.js");
  process.exit(2);
}
const text = readFileSync(input).toString("base64");
writeFileSync(output, `// Generated from ${input.split("/").pop()} by js/tools/embed_wasm.mjs.\nexport default "${text}";\n`);
