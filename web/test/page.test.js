// The page in Debian's Chromium, headless, driven by puppeteer-core, against
// the built site served on 127.0.0.1. QUINDELIA_SITE names the site
// (default: ../../build-site); QUINDELIA_PIECE_OF_SEED, when set, is the
// native piece_of_seed, whose bytes the page's download must equal.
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

// Note-ons that sound (velocity above 0) in the voice tracks; each event of
// the program's files carries its own status byte.
function soundingNotes(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  let count = 0;
  for (let at = 14, track = 0; at < bytes.length; ++track) {
    const end = at + 8 + view.getUint32(at + 4);
    for (let i = at + 8; track > 0 && i < end;) {
      while (bytes[i++] & 0x80);                     // delta time
      const status = bytes[i];
      if (status === 0xff) i += 3 + bytes[i + 2];
      else if ((status & 0xf0) === 0xc0) i += 2;
      else { if ((status & 0xf0) === 0x90 && bytes[i + 2] > 0) ++count; i += 3; }
    }
    at = end;
  }
  return count;
}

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
    assert.equal(shown.notes, soundingNotes(shown.bytes));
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
