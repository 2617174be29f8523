// The page in Debian's Chromium, headless, driven by puppeteer-core, against
// the built site served on 127.0.0.1. QUINDELIA_SITE names the site
// (default: ../../build-site); QUINDELIA_PIECE_OF_SEED, when set, is the
// native piece_of_seed, whose bytes the page's download must equal, and
// QUINDELIA_SCORE_OF_SEED the native score_of_seed, whose score the score's
// download must equal. CI must set both.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveSite, launchChromium, listenIn } from '../tools/local-site.mjs';

const site = process.env.QUINDELIA_SITE ??
  fileURLToPath(new URL('../../build-site', import.meta.url));
const pieceOfSeed = process.env.QUINDELIA_PIECE_OF_SEED;
const scoreOfSeed = process.env.QUINDELIA_SCORE_OF_SEED;

let server;
let origin;
before(async () => {
  server = await serveSite(site);
  origin = server.origin;
});
after(() => server.close());

// Opens a fresh headless Chromium running in time zone `zone` and hands a
// page to `body`, with the list of console errors and failed requests that
// it fills.
async function withPage(zone, body) {
  const chromium = await launchChromium(zone);
  try {
    const page = await chromium.browser.newPage();
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('requestfailed', (r) => problems.push(`failed: ${r.url()}`));
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
    return await body(page, problems);
  } finally {
    await chromium.close();
  }
}

// Returns what the page shows for `hash`, the bytes its download link
// offers, and the console errors and failed requests seen.
async function visit(hash, zone = 'UTC') {
  return withPage(zone, async (page, problems) => {
    await page.goto(`${origin}/${hash}`, { waitUntil: 'networkidle0' });
    await page.waitForFunction(() =>
      document.getElementById('message').textContent !== '' ||
      !document.getElementById('piece').hidden);
    const shown = await page.evaluate(async () => {
      const link = document.getElementById('download');
      const hidden = document.getElementById('piece').hidden;
      const bytes = hidden || !link.href ? null
        : Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer()));
      return {
        hidden,
        message: document.getElementById('message').textContent,
        name: document.getElementById('name').textContent,
        download: link.getAttribute('download'),
        linkText: link.textContent,
        notes: Number(document.getElementById('roll').dataset.notes ?? -1),
        tempo: document.getElementById('tempo').textContent,
        length: document.getElementById('length').textContent,
        bytes,
        hash: location.hash,
      };
    });
    return { ...shown, bytes: shown.bytes && Uint8Array.from(shown.bytes), problems };
  });
}

function nativePiece(seed) {
  const dir = mkdtempSync(join(tmpdir(), 'quindelia-native-'));
  execFileSync(pieceOfSeed, [String(seed), join(dir, 'piece.mid')]);
  const bytes = readFileSync(join(dir, 'piece.mid'));
  rmSync(dir, { recursive: true });
  return new Uint8Array(bytes);
}

const seedOf = (t) => { const low = Number(BigInt(t) & 0xffffn); return low >= 0x8000 ? low - 0x10000 : low; };

test('the download is the native piece, byte for byte, and the roll draws every note', async () => {
  // 2003; the shortest and the longest piece; a first voice that opens with
  // a rest (seed 0); past 2038.
  for (const t of [1041476645, 65536 * 24000 - 15778 + 65536, 65536 * 24000 + 10383,
    65536 * 24000, 4102444800]) {
    const shown = await visit(`#t=${t}`);
    assert.deepEqual(shown.problems, [], `#t=${t}`);
    assert.equal(shown.hidden, false);
    assert.equal(shown.download, shown.name);
    assert.equal(shown.linkText, `Download ${shown.name}`);
    assert.equal(shown.hash, `#t=${t}`);
    assert.match(shown.tempo, /^(7[0-9]|8[0-9]|9[0-9]|10[0-9])$/);
    assert.match(shown.length, /^[23]:[0-5][0-9]$/);
    assert.equal(shown.notes, fileNotes(shown.bytes).voices.flat().length);
    if (pieceOfSeed) assert.deepEqual(shown.bytes, nativePiece(seedOf(t)), `#t=${t}`);
  }
});

test('the name is the one the program gives in the browser\'s time zone', async () => {
  const cases = [
    ['UTC', 1041476645, 'Piece_Thu_Jan_02_03_04_05_2003.mid'],
    ['America/New_York', 1041476645, 'Piece_Wed_Jan_01_22_04_05_2003.mid'],
    ['Europe/Berlin', 1774746000, 'Piece_Sun_Mar_29_03_00_00_2026.mid'],
  ];
  for (const [zone, t, name] of cases) {
    const shown = await visit(`#t=${t}`, zone);
    assert.equal(shown.name, name, zone);
    assert.deepEqual(shown.problems, []);
  }
});

test('an address without a nameable second shows a message and offers no file', async () => {
  for (const hash of ['#t=abc', '#t=1.5', '#t=', '#t=253402300800', '#t=-30610224001']) {
    const shown = await visit(hash);
    assert.equal(shown.hidden, true, hash);
    assert.notEqual(shown.message, '', hash);
    assert.equal(shown.bytes, null, hash);
    assert.deepEqual(shown.problems, [], hash);
  }
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('sound starts only on Play, the space bar pauses it, and Stop silences it', async () => {
  await withPage('UTC', async (page, problems) => {
    await page.evaluateOnNewDocument(listenIn);
    await page.goto(`${origin}/#t=1041476645`, { waitUntil: 'networkidle0' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    // No audio runs before a click: the page makes its context on Play.
    assert.deepEqual(await page.evaluate(() =>
      window.audioContexts.filter((c) => c.state === 'running').length), 0);

    await page.click('#play');
    // This piece's first notes sound within a second at velocities of 75 and
    // more; even through one channel's output they peak above 0.003
    // (-50 dBFS), where silence is 0.
    let loudest = 0;
    for (let waited = 0; waited < 8000 && loudest <= 0.003; waited += 250) {
      await pause(250);
      loudest = Math.max(loudest, await page.evaluate(() => window.peakLevel()));
    }
    assert.ok(loudest > 0.003, `peak ${loudest} while playing`);
    const state = () => page.evaluate(() => ({
      button: document.getElementById('play').textContent,
      playhead: Number(document.getElementById('playhead').dataset.at),
    }));
    const playing = await state();
    assert.equal(playing.button, 'Pause');
    assert.ok(playing.playhead > 0, 'the playhead moves');

    await page.keyboard.press('Space');
    await pause(300);
    const paused = await state();
    assert.equal(paused.button, 'Play');
    await pause(500);
    assert.equal((await state()).playhead, paused.playhead, 'a paused playhead stays');
    await page.keyboard.press('Space');
    await pause(300);
    assert.equal((await state()).button, 'Pause');

    // Stop cuts every voice; what is left is the reverberation, which fades
    // below 0.0001 (-80 dBFS) within two seconds.
    await page.click('#stop');
    await pause(2000);
    const after = await page.evaluate(() => window.peakLevel());
    assert.ok(after < 0.0001, `peak ${after} after Stop`);
    assert.deepEqual(await state(), { button: 'Play', playhead: 0 });
    assert.deepEqual(problems, []);
  });
});

function nativeScore(seed) {
  const dir = mkdtempSync(join(tmpdir(), 'quindelia-native-'));
  execFileSync(scoreOfSeed, [String(seed), String(seed), dir]);
  const bytes = readFileSync(join(dir, `${seed}.musicxml`));
  rmSync(dir, { recursive: true });
  return new Uint8Array(bytes);
}

// The notes of one of the program's files, with the microseconds per
// quarter note: per voice track, [start tick, end tick, pitch].
function fileNotes(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const voices = [];
  let microseconds = 0;
  for (let at = 14, track = 0; at < bytes.length; ++track) {
    const end = at + 8 + view.getUint32(at + 4);
    const notes = [];
    const sounding = new Map();
    let tick = 0;
    for (let i = at + 8; i < end;) {
      let delta = 0;
      do { delta = (delta << 7) | (bytes[i] & 0x7f); } while (bytes[i++] & 0x80);
      tick += delta;
      const status = bytes[i];
      if (status === 0xff) {
        if (bytes[i + 1] === 0x51) microseconds = (bytes[i + 3] << 16) | (bytes[i + 4] << 8) | bytes[i + 5];
        i += 3 + bytes[i + 2];
      } else if ((status & 0xf0) === 0xc0) {
        i += 2;
      } else {
        if ((status & 0xf0) === 0x90) {
          const [pitch, velocity] = [bytes[i + 1], bytes[i + 2]];
          if (velocity > 0) sounding.set(pitch, tick);
          else if (sounding.has(pitch)) { notes.push([sounding.get(pitch), tick, pitch]); sounding.delete(pitch); }
        }
        i += 3;
      }
    }
    if (track > 0) voices.push(notes);
    at = end;
  }
  return { voices, microseconds };
}

async function openScore(page) {
  await page.click('#show-score');
  await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
    { timeout: 60000 });
}

test('the score view shows the score, and its download is the command\'s score', async () => {
  assert.ok(scoreOfSeed || !process.env.CI, 'CI must set QUINDELIA_SCORE_OF_SEED');
  await withPage('UTC', async (page, problems) => {
    await page.goto(`${origin}/#t=1041476645`, { waitUntil: 'networkidle0' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    // Verovio comes only with the score view.
    const verovioLoaded = () => page.evaluate(() => performance.getEntriesByType('resource')
      .some((entry) => entry.name.includes('verovio')));
    assert.equal(await verovioLoaded(), false);
    await openScore(page);
    assert.equal(await verovioLoaded(), true);
    const shown = await page.evaluate(async () => {
      const link = document.getElementById('download-score');
      return {
        pages: Number(document.getElementById('score').dataset.pages),
        svgs: document.querySelectorAll('#score .page > svg').length,
        notes: document.querySelectorAll('#score g.note').length,
        rollHidden: document.getElementById('roll-view').hidden,
        download: link.getAttribute('download'),
        text: link.textContent,
        bytes: Array.from(new Uint8Array(await (await fetch(link.href)).arrayBuffer())),
      };
    });
    assert.ok(shown.pages > 10, `${shown.pages} pages`);
    assert.equal(shown.svgs, shown.pages);
    assert.ok(shown.notes > 500, `${shown.notes} notes`);
    assert.equal(shown.rollHidden, true);
    assert.equal(shown.download, 'Piece_Thu_Jan_02_03_04_05_2003.musicxml');
    assert.equal(shown.text, 'Download Piece_Thu_Jan_02_03_04_05_2003.musicxml');
    const text = new TextDecoder().decode(Uint8Array.from(shown.bytes));
    assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"/);
    if (scoreOfSeed) {
      assert.deepEqual(Uint8Array.from(shown.bytes), nativeScore(seedOf(1041476645)));
    }
    // Printing shows the score alone, a page of it to each sheet.
    await page.emulateMediaType('print');
    const printed = await page.evaluate(() => ({
      title: getComputedStyle(document.querySelector('h1')).display,
      actions: getComputedStyle(document.querySelector('.actions')).display,
      footer: getComputedStyle(document.querySelector('footer')).display,
      score: getComputedStyle(document.getElementById('score')).overflow,
      breaks: [...document.querySelectorAll('#score .page')]
        .every((p) => getComputedStyle(p).breakAfter === 'page'),
    }));
    assert.deepEqual(printed,
      { title: 'none', actions: 'none', footer: 'none', score: 'visible', breaks: true });
    assert.deepEqual(problems, []);
  });
});

test('while the piece plays, the highlighted notes are the notes that sound', async () => {
  await withPage('UTC', async (page, problems) => {
    await page.goto(`${origin}/#t=1041476645`, { waitUntil: 'networkidle0' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    await openScore(page);
    const bytes = await page.evaluate(async () => Array.from(new Uint8Array(
      await (await fetch(document.getElementById('download').href)).arrayBuffer())));
    const { voices, microseconds } = fileNotes(Uint8Array.from(bytes));
    await page.click('#play');
    // Pauses at a few moments, each away from the sixteenth-note grid so
    // that no note is just starting or ending, and compares the pitches.
    let compared = 0;
    for (let tries = 0; tries < 12 && compared < 3; ++tries) {
      await pause(700);
      await page.click('#play');
      await pause(100);
      const moment = await page.evaluate(() => ({
        seconds: Number(document.getElementById('playhead').dataset.seconds),
        button: document.getElementById('play').textContent,
        lit: [...document.querySelectorAll('#score .sounding')].map((e) => Number(e.dataset.pitch)),
      }));
      assert.equal(moment.button, 'Play');
      const tick = (moment.seconds * 1e6 / microseconds) * 192;
      if (tick % 48 > 4 && tick % 48 < 44) {
        const sounding = voices.flat().filter(([start, end]) => start <= tick && tick < end)
          .map(([, , pitch]) => pitch);
        assert.deepEqual([...moment.lit].sort(), [...sounding].sort(), `at ${moment.seconds} s`);
        assert.ok(sounding.length > 0);
        compared += 1;
      }
      await page.click('#play');
    }
    assert.equal(compared, 3);
    // Stop takes every highlight away.
    await page.click('#stop');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#score .sounding').length), 0);
    assert.deepEqual(problems, []);
  });
});
