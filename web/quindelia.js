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
// of one, or the bytes of the module. Resolves to the program's calls:
// compose(t), notesOf(bytes), scoreOf(bytes), nextSecond(bytes, t) and
// soundEndOf(bytes). A
// host that serves the module without its type (application/wasm) defeats
// the streaming compile; the bytes are then compiled as they are.
export async function loadComposer(source) {
  source = await source;
  let module;
  if (source instanceof Response) {
    if (!source.ok) throw new Error(`quindelia_web.wasm answered ${source.status}`);
    const copy = source.clone();
    try {
      module = await WebAssembly.compileStreaming(source);
    } catch {
      module = await WebAssembly.compile(await copy.arrayBuffer());
    }
  } else {
    module = await WebAssembly.compile(source);
  }
  const composer = (t) => compose(module, t);
  composer.notesOf = (bytes) => notesOf(module, bytes);
  composer.scoreOf = (bytes) => scoreOf(module, bytes);
  composer.nextSecond = (bytes, t) => nextSecond(module, bytes, t);
  composer.soundEndOf = (bytes) => soundEndOf(module, bytes);
  return composer;
}

// Runs the export `entry` with `args` in a fresh instance, as each run of a
// program is a fresh process, with `files` (a Map of names to bytes) in its
// current directory. Returns its status, what it printed, and the directory.
function run(module, entry, args, files = new Map()) {
  const output = [];
  const directory = new PreopenDirectory('.', new Map(
    [...files].map(([name, bytes]) => [name, new File(bytes)])));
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
  const status = instance.exports[entry](...args);
  return { status, output: concat(output), directory };
}

// One run of the program for the clock reading `t`. Returns its exit
// status, its report, and the name and bytes of the file it wrote (null
// when it wrote none).
function compose(module, t) {
  const { status, output, directory } = run(module, 'compose_and_write', [BigInt(t)]);
  const [entry] = directory.dir.contents.entries();
  return {
    status,
    report: new TextDecoder().decode(output),
    name: entry ? entry[0] : null,
    bytes: entry ? entry[1].data.slice() : null,
  };
}

// The notes of a MIDI file as the score program reads them: the
// microseconds per quarter note, the file's composer line, and per voice its
// notes as { pitch, start, length } in sixteenths. Null when the file is
// refused.
function notesOf(module, bytes) {
  const { status, output } = run(module, 'write_notes', [], new Map([['piece.mid', bytes]]));
  if (status !== 0) return null;
  const [first, composerLine, ...lines] = new TextDecoder().decode(output).trimEnd().split('\n');
  const voices = [];
  for (const line of lines) {
    const [voice, pitch, start, length] = line.split(' ').map(Number);
    (voices[voice] ??= []).push({ pitch, start, length });
  }
  return { microsecondsPerQuarter: Number(first), composer: composerLine.trim(), voices };
}

// The score of a MIDI file, the bytes that quindelia-score writes for it;
// null when the file is refused.
function scoreOf(module, bytes) {
  const { status, output } = run(module, 'write_score', [], new Map([['piece.mid', bytes]]));
  return status === 0 ? output : null;
}

// The second whose piece follows the piece `bytes` of the second `t` in the
// chain of pieces that plays on (the rule is the C++ core's, which the radio
// uses too); null when the file is refused.
function nextSecond(module, bytes, t) {
  const { status, output } = run(module, 'write_next_second', [BigInt(t)],
    new Map([['piece.mid', bytes]]));
  return status === 0 ? Number(new TextDecoder().decode(output)) : null;
}

// Where the sound of the piece `bytes` ends and where its last note does,
// { sound, length } in microseconds from its first tick, by the chain's
// rule: a download's length and fade come from it; null when the file is
// refused.
function soundEndOf(module, bytes) {
  const { status, output } = run(module, 'write_sound_end', [], new Map([['piece.mid', bytes]]));
  if (status !== 0) return null;
  const [sound, length] = new TextDecoder().decode(output).trim().split(' ').map(Number);
  return { sound, length };
}

function concat(chunks) {
  const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) { all.set(c, at); at += c.length; }
  return all;
}
