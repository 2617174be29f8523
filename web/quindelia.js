// Runs the program's own C++, compiled to WebAssembly (quindelia_web.wasm),
// for one clock reading at a time: it composes the piece, names its file in
// the visitor's time zone, writes it into an in-memory directory and prints
// the report, exactly as the program does on a computer. This module only
// hands the reading in and takes the results out.
import {
  WASI, File, OpenFile, ConsoleStdout, PreopenDirectory,
} from '@bjorn3/browser_wasi_shim';

// Seconds east of UTC in the visitor's time zone at the clock reading `t`
// (seconds since 1970), daylight saving included: the browser knows the
// zone's rules for every instant. Read from the local fields rather than
// getTimezoneOffset, which rounds to minutes offsets such as the +0:53:28 of
// Berlin's old local mean time. 0 for readings beyond the browser's dates.
export function utcOffsetAt(t) {
  const instant = new Date(Number(t) * 1000);
  const local = new Date(0);
  local.setUTCFullYear(instant.getFullYear(), instant.getMonth(), instant.getDate());
  local.setUTCHours(instant.getHours(), instant.getMinutes(), instant.getSeconds());
  const offset = local.getTime() / 1000 - Number(t);
  return Number.isFinite(offset) ? offset : 0;
}

// Compiles the module once; `source` is a Response (from fetch), a promise
// of one, or the bytes of the module.
export async function loadComposer(source) {
  source = await source;
  const module = source instanceof Response
    ? await WebAssembly.compileStreaming(source)
    : await WebAssembly.compile(source);
  return (t) => compose(module, t);
}

// One run of the program for the clock reading `t`, in a fresh instance, as
// each run is a fresh process. Returns its exit status, its report, and the
// name and bytes of the file it wrote (null when it wrote none).
function compose(module, t) {
  const output = [];
  const directory = new PreopenDirectory('.', new Map());
  const wasi = new WASI([], [], [
    new OpenFile(new File([])),                      // standard input
    new ConsoleStdout((bytes) => output.push(bytes.slice())),
    ConsoleStdout.lineBuffered((line) => console.warn(line)),
    directory,                                       // the current directory
  ], { debug: false });
  const instance = new WebAssembly.Instance(module, {
    wasi_snapshot_preview1: wasi.wasiImport,
    quindelia: { utc_offset: (reading) => utcOffsetAt(reading) },
  });
  wasi.initialize(instance);
  const status = instance.exports.compose_and_write(BigInt(t));
  const report = new TextDecoder().decode(concat(output));
  const [entry] = directory.dir.contents.entries();
  return {
    status,
    report,
    name: entry ? entry[0] : null,
    bytes: entry ? entry[1].data.slice() : null,
  };
}

function concat(chunks) {
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return all;
}
