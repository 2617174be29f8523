// Writes Verovio's module for the site as two files: verovio-module.mjs,
// the package's own script with its WebAssembly taken out, and
// verovio.wasm, that WebAssembly. The package carries the module inside the
// script as a 7 MB string, which every opening of a score must parse,
// decode and compile; as a file of its own the browser compiles it while it
// streams and keeps the compiled code for the next time. verovio.wasm is
// the very module Verovio compiles, taken by running the package's script
// here; the script changes only where it finds its module, and says so.
//   node web/tools/split-verovio.mjs PACKAGE-SCRIPT OUTPUT-FOLDER
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// Where the script finds and compiles its module, and what takes its place:
// the module beside the script, compiled as it streams.
const EMBEDDED = "function findWasmBinary(){return binaryDecode('";
const EMBEDDED_END = "')}";
const FROM_FILE = 'function findWasmBinary(){return new URL("verovio.wasm",import.meta.url).href}';
const COMPILE = 'async function instantiateAsync(binary,binaryFile,imports){return instantiateArrayBuffer(binaryFile,imports)}';
const STREAMING = 'async function instantiateAsync(binary,binaryFile,imports){return WebAssembly.instantiateStreaming(fetch(binaryFile),imports)}';
const NOTICE = '// Changed for the quindelia site (web/tools/split-verovio.mjs): the WebAssembly module is read from verovio.wasm beside this script instead of from a string inside it.\n';

const [script, folder] = process.argv.slice(2);
if (!script || !folder) {
  console.error('usage: node split-verovio.mjs PACKAGE-SCRIPT OUTPUT-FOLDER');
  process.exit(2);
}

// The module, as the script hands it to WebAssembly.
const instantiate = WebAssembly.instantiate;
let module = null;
WebAssembly.instantiate = (bytes, imports) => {
  if (bytes instanceof Uint8Array) module ??= bytes;
  return instantiate(bytes, imports);
};
const { default: createVerovioModule } = await import(pathToFileURL(script).href);
await createVerovioModule();
WebAssembly.instantiate = instantiate;
if (!module || module[0] !== 0 || module[1] !== 0x61 || module[2] !== 0x73 || module[3] !== 0x6d) {
  throw new Error('split-verovio: the script compiled no WebAssembly module');
}

// The script without it. Each place must be found exactly once, so that a
// Verovio whose script is built otherwise stops the build here.
const text = readFileSync(script, 'latin1');
const once = (part) => {
  const at = text.indexOf(part);
  if (at < 0 || text.indexOf(part, at + 1) >= 0) {
    throw new Error(`split-verovio: ${part.slice(0, 40)}… is not in the script exactly once`);
  }
  return at;
};
const start = once(EMBEDDED);
// The string ends at the first quote that no backslash escapes.
let end = text.indexOf(EMBEDDED_END, start + EMBEDDED.length);
const escaped = (at) => {
  let slashes = 0;
  while (text[at - 1 - slashes] === '\\') ++slashes;
  return slashes % 2 === 1;
};
while (end >= 0 && escaped(end)) end = text.indexOf(EMBEDDED_END, end + 1);
if (end < 0) throw new Error('split-verovio: the module\'s string has no end');
once(COMPILE);
const split = NOTICE + (text.slice(0, start) + FROM_FILE + text.slice(end + EMBEDDED_END.length))
  .replace(COMPILE, STREAMING);
if (split.includes('binaryDecode(\'')) throw new Error('split-verovio: the module is still in the script');

writeFileSync(join(folder, 'verovio.wasm'), module);
writeFileSync(join(folder, 'verovio-module.mjs'), split, 'latin1');
console.log(`verovio.wasm ${module.length} bytes; verovio-module.mjs ${text.length} → ${split.length} bytes`);
