// The page's composer, run by node: the WebAssembly build of the program
// must write every piece byte for byte as the native program does, and name
// it as the native program would in the same time zone.
// QUINDELIA_WASM names the module (default: ../build-wasm/quindelia_web.wasm);
// QUINDELIA_SCORE_OF_SEED the native score_of_seed (see native.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadComposer } from '../quindelia.js';
import { nativeProgram, requiredInCI } from './native.js';

const chainOfSecond = nativeProgram('QUINDELIA_CHAIN_OF_SECOND', 'chain_of_second');

const wasmPath = process.env.QUINDELIA_WASM ??
  fileURLToPath(new URL('../../build-wasm/quindelia_web.wasm', import.meta.url));
const compose = await loadComposer(readFileSync(wasmPath));

const report = (name) =>
  'Velmarosse Quindelia - a computer program that composes romantic piano music.\n' +
  'Written by Orsenka Torvek.\n' +
  `My new piano piece is in the file ${name}.\n` +
  "I hope you'll like it.\n";

test('every piece is the native one, byte for byte', () => {
  // The seconds 0 to 65535 of 1970 give every seed once, in the order of
  // the native all-pieces test: -32768 .. -1 are 32768 .. 65535.
  // 64-bit FNV-1a over all files in seed order, in two 32-bit halves: the
  // prime is 2^40 + 435, so the low half times 2^40 adds it, shifted by 8,
  // to the high half. (BigInt arithmetic took a minute and a half here.)
  let high = 0xcbf29ce4, low = 0x84222325;
  let total = 0;
  for (let seed = -32768; seed <= 32767; ++seed) {
    const run = compose(seed & 0xffff);
    assert.equal(run.status, 0);
    total += run.bytes.length;
    for (const byte of run.bytes) {
      low = (low ^ byte) >>> 0;
      const product = low * 435; // below 2^41: exact
      high = (Math.imul(high, 435) + (low << 8) + Math.floor(product / 0x100000000)) >>> 0;
      low = product >>> 0;
    }
  }
  // The figures of the native all-pieces test.
  assert.equal(total, 292670349);
  assert.equal((BigInt(high) << 32n) | BigInt(low), 0x29e2c357cb8afac5n);
});

test('names, reports and statuses in time zones, as the native program gives them', () => {
  // Expected names from `TZ=... date -d @t +Piece_%a_%b_%d_%H_%M_%S_%Y.mid`.
  const cases = [
    ['UTC', 1041476645, 'Piece_Thu_Jan_02_03_04_05_2003.mid'],
    ['America/New_York', 1041476645, 'Piece_Wed_Jan_01_22_04_05_2003.mid'],
    ['Asia/Kolkata', 1041476645, 'Piece_Thu_Jan_02_08_34_05_2003.mid'],
    // Either side of the change to summer time in Berlin.
    ['Europe/Berlin', 1774745999, 'Piece_Sun_Mar_29_01_59_59_2026.mid'],
    ['Europe/Berlin', 1774746000, 'Piece_Sun_Mar_29_03_00_00_2026.mid'],
    // Past 2038, and the first second of the year 1000 in Berlin's local
    // mean time, +0:53:28.
    ['UTC', 4102444800, 'Piece_Fri_Jan_01_00_00_00_2100.mid'],
    ['Europe/Berlin', -30610224000, 'Piece_Wed_Jan_01_00_53_28_1000.mid'],
    ['UTC', 253402300799, 'Piece_Fri_Dec_31_23_59_59_9999.mid'],
    // The second before 1970 is the program's failed clock reading; the page
    // names its seconds itself, so it composes like its neighbour.
    ['UTC', -1, 'Piece_Wed_Dec_31_23_59_59_1969.mid'],
    ['UTC', -2, 'Piece_Wed_Dec_31_23_59_58_1969.mid'],
  ];
  for (const [zone, t, name] of cases) {
    process.env.TZ = zone;
    const run = compose(t);
    assert.deepEqual([run.status, run.name, run.report], [0, name, report(name)], `${zone} ${t}`);
  }
  // Local years the program cannot write with four digits.
  for (const [zone, t] of [['UTC', 253402300800], ['UTC', -30610224001],
    ['America/New_York', -30610224000], ['Europe/Berlin', 253402300799]]) {
    process.env.TZ = zone;
    const run = compose(t);
    assert.deepEqual([run.status, run.name, run.report],
      [1, null, 'Error reading the clock.\n'], `${zone} ${t}`);
  }
  process.env.TZ = 'UTC';
});

test('the module reads a piece back and writes its score, the very score of the native program', async (t) => {
  const scoreOfSeed = nativeProgram('QUINDELIA_SCORE_OF_SEED', 'score_of_seed');
  requiredInCI(scoreOfSeed, 'QUINDELIA_SCORE_OF_SEED');
  const scores = new Map();
  for (let seed = -32768; seed <= 32767; seed += 4096) {
    const run = compose(seed & 0xffff);
    const notes = compose.notesOf(run.bytes);
    assert.equal(notes.voices.length, 9);
    assert.ok(notes.microsecondsPerQuarter >= 550458 && notes.microsecondsPerQuarter <= 857142);
    const score = compose.scoreOf(run.bytes);
    assert.match(new TextDecoder().decode(score.subarray(0, 40)), /^<\?xml/);
    scores.set(seed, score);
  }
  await t.test('each score is the native score_of_seed\'s, byte for byte', { skip: scoreOfSeed.skip }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'quindelia-scores-'));
    try {
      execFileSync(scoreOfSeed.path, ['-32768', '32767', dir, '4096']);
      for (const [seed, score] of scores) {
        assert.deepEqual(score, new Uint8Array(readFileSync(join(dir, `${seed}.musicxml`))), `seed ${seed}`);
      }
    } finally {
      rmSync(dir, { recursive: true });
    }
  });
  // A file the reader refuses gives neither notes nor score.
  const refused = new TextEncoder().encode('not a MIDI file');
  assert.equal(compose.notesOf(refused), null);
  assert.equal(compose.scoreOf(refused), null);
});

test('the module gives the second whose piece follows, by the chain\'s rule as the native programs apply it, and the composer line', { skip: chainOfSecond.skip }, () => {
  requiredInCI(chainOfSecond, 'QUINDELIA_CHAIN_OF_SECOND');
  // 2003; the shortest and the longest piece; past 2038; before 1970.
  for (const t of [1041476645, 65536 * 24000 - 15778 + 65536, 65536 * 24000 + 10383,
    4102444800, -1]) {
    const run = compose(t);
    const notes = compose.notesOf(run.bytes);
    assert.equal(notes.composer, 'By Orsenka Torvek');
    // Where the piece's sound ends, and the next second: that plus a breath
    // of 0.5 s, rounded up to a second.
    const [sound, next] = execFileSync(chainOfSecond.path, [String(t)], { encoding: 'utf8' })
      .trim().split(' ').map(Number);
    assert.equal(compose.nextSecond(run.bytes, t), next, `#t=${t}`);
    const gap = next - t - sound / 1e6;
    assert.ok(gap >= 0.5 && gap < 1.5, `${gap} s after the sound of #t=${t}`);
    // Two to four minutes on.
    assert.ok(next - t >= 120 && next - t <= 240, `${next - t} s from #t=${t}`);
  }
  assert.equal(compose.nextSecond(new TextEncoder().encode('not a MIDI file'), 0), null);
});
