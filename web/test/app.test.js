// The page as an app in Debian's headless Chromium: the piece as audio, the
// page offline and its updates, the manifest, the policy on what the page
// may load, the layout on a phone, and what axe finds for screen readers
// and low vision in both colour schemes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { serveSite } from '../tools/local-site.mjs';
import {
  site, sharedBrowser, withPage, open, pause, loudestWithin, linkBytes, audioSeconds, until,
  playedTo, letPass,
} from './browser.js';

const shared = sharedBrowser();
const PIECE = '#t=1041476645';

// Lets the page save its downloads into a new folder, which it returns.
async function downloadsOf(page) {
  const folder = mkdtempSync(join(tmpdir(), 'quindelia-downloads-'));
  const session = await page.target().createCDPSession();
  await session.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  return folder;
}

// Waits until the browser has saved the file `name` into `folder` (it
// writes to another name and renames the file once it is whole).
async function saved(folder, name) {
  const limit = 60000;
  for (const began = Date.now(); !readdirSync(folder).includes(name);) {
    assert.ok(Date.now() - began < limit, `${name} was not saved within ${limit / 1000} s`);
    await pause(100);
  }
}

// The codec named in an Ogg file's first page, and its length in seconds
// from the last page's granule position less the Opus header's pre-skip.
function oggOpus(bytes) {
  const text = (at, n) => String.fromCharCode(...bytes.subarray(at, at + n));
  assert.equal(text(0, 4), 'OggS');
  const segments = bytes[26];
  const codec = text(27 + segments, 8);
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const preSkip = view.getUint16(27 + segments + 10, true);
  const last = bytes.lastIndexOf(0x4f); // the 'O' of the last "OggS"
  let page = last;
  while (text(page, 4) !== 'OggS') page = bytes.lastIndexOf(0x4f, page - 1);
  const granule = Number(view.getBigUint64(page + 6, true));
  return { codec, seconds: (granule - preSkip) / 48000 };
}

test('the piece as Ogg Opus audio: its length, its sound, its progress, and Cancel', async () => {
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    const folder = await downloadsOf(page);
    try {
      await open(page, shared.server.origin, PIECE);
      const name = 'Piece_Thu_Jan_02_03_04_05_2003.ogg';
      // Offered once the page knows that the browser encodes Opus.
      await until(page, `the audio was offered as ${name}`,
        (n) => document.getElementById('export').textContent === `Download ${n}`, {}, name);
      const seconds = await audioSeconds(await linkBytes(page, '#download'));

      // Cancel once it has begun: no file, no link, the offer back.
      await page.click('#export');
      await page.waitForFunction(() => document.getElementById('export-progress').value > 0.05);
      assert.match(await page.$eval('#export-status', (e) => e.textContent), /^Making the audio: [0-9]+ %$/);
      await page.click('#export-cancel');
      await until(page, 'Cancel ended the audio',
        () => document.getElementById('export-status').textContent === 'The audio was not made.');
      // No file may come after: nothing to wait for, so a bound.
      await letPass(page, 1000);
      assert.deepEqual(await page.evaluate(() => ({
        link: document.getElementById('export-link').hasAttribute('href'),
        progress: document.getElementById('export-progress').hidden,
        offer: document.getElementById('export').hidden,
      })), { link: false, progress: true, offer: false });
      assert.deepEqual(readdirSync(folder), []);

      // The whole piece, saved.
      await page.click('#export');
      await page.waitForFunction(() => !document.getElementById('export-link').hidden,
        { timeout: 120000, polling: 250 });
      assert.equal(await page.$eval('#export-link', (e) => e.textContent), `Download ${name}`);
      await saved(folder, name);
      const file = new Uint8Array(readFileSync(join(folder, name)));
      const ogg = oggOpus(file);
      assert.equal(ogg.codec, 'OpusHead');
      // The opening rests and every note, to where its sound ends, to the frame.
      assert.equal(ogg.seconds, seconds, `${ogg.seconds} s of audio for a piece whose sound ends at ${seconds} s`);
      assert.ok(file.length > 1.5e6 && file.length < 3.5e6, `${file.length} bytes`);
      // Chromium decodes it: stereo, and loud where the piece plays.
      const decoded = await page.evaluate(async (bytes) => {
        const context = new OfflineAudioContext(2, 48000, 48000);
        const audio = await context.decodeAudioData(Uint8Array.from(bytes).buffer);
        const left = audio.getChannelData(0);
        let peak = 0;
        for (let i = 0; i < Math.min(left.length, 48000 * 10); ++i) peak = Math.max(peak, Math.abs(left[i]));
        return { channels: audio.numberOfChannels, rate: audio.sampleRate, peak };
      }, Array.from(file));
      assert.equal(decoded.channels, 2);
      assert.ok(decoded.rate >= 44100);
      assert.ok(decoded.peak > 0.05, `peak ${decoded.peak} in the first 10 s`);
      assert.deepEqual(problems, []);
    } finally {
      rmSync(folder, { recursive: true });
    }
  });
});

test('where the browser cannot encode Opus, the audio comes as WAV, and the page says so', async () => {
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(() => { delete window.AudioEncoder; });
    const folder = await downloadsOf(page);
    try {
      await open(page, shared.server.origin, `#t=${65536 * 24000 - 15778 + 65536}`); // the shortest
      const name = (await page.$eval('#name', (e) => e.textContent)).replace(/\.mid$/, '.wav');
      await page.waitForFunction((n) => document.getElementById('export').textContent === `Download ${n}`,
        {}, name);
      assert.match(await page.$eval('#export-note', (e) => e.textContent), /cannot encode Opus/);
      await page.click('#export');
      await page.waitForFunction(() => !document.getElementById('export-link').hidden,
        { timeout: 120000, polling: 250 });
      await saved(folder, name);
      const wav = readFileSync(join(folder, name));
      assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
      assert.equal(wav.toString('latin1', 8, 12), 'WAVE');
      const [channels, rate, bits] = [wav.readUInt16LE(22), wav.readUInt32LE(24), wav.readUInt16LE(34)];
      assert.deepEqual([channels, rate, bits], [2, 48000, 16]);
      const seconds = (wav.length - 44) / (rate * channels * 2);
      const piece = await audioSeconds(await linkBytes(page, '#download'));
      assert.equal(seconds, piece, `${seconds} s of audio for a piece whose sound ends at ${piece} s`);
      assert.deepEqual(problems, []);
    } finally {
      rmSync(folder, { recursive: true });
    }
  });
});

// Waits until the page's service worker controls it and has filled its cache.
async function untilOffline(page) {
  await page.waitForFunction(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    return Boolean(registration?.active?.state === 'activated' && navigator.serviceWorker.controller);
  }, { timeout: 60000, polling: 250 });
}

// A first visit's bytes, the site gzipped as static hosts send it: the
// piano's font (1 MB), the synthesizer, the composer's module and the page,
// some 1.3 MB; Verovio (7 MB) or the audio's encoder would break it.
const FIRST_VISIT_BYTES = 1.35e6;

// The files the service worker keeps as it installs, and those it keeps once
// used (all, and the score's), as build-site.sh wrote them into sw.js.
function workerLists() {
  const worker = readFileSync(join(site, 'sw.js'), 'utf8');
  const files = (text) => [...text.matchAll(/"([^"]+)": "[0-9a-f]{64}"/g)].map((m) => m[1]);
  const [atOnce, later] = worker.split('const WHEN_USED');
  const score = later.slice(later.indexOf('score:'), later.indexOf('audio:'));
  return { atOnce: files(atOnce), later: files(later), score: files(score) };
}

// The paths that the server answered in full more than once, but sw.js:
// the browser asks for it again to look for a new version, as it should.
function twice(requests) {
  const seen = new Map();
  for (const { path, status } of requests) {
    if (status === 200 && path !== '/sw.js') seen.set(path, (seen.get(path) ?? 0) + 1);
  }
  return [...seen].filter(([, n]) => n > 1).map(([path, n]) => `${path} ×${n}`);
}

const served = (requests) => new Set(requests.filter((r) => r.status === 200).map((r) => r.path.slice(1)));

// As the server counts them: the page's requests, its workers' and its
// service worker's.
test('a first visit fetches the piece, the player and the piano once each, the score\'s layout and the audio\'s encoder once first used (and Verovio is started ahead only once kept); then the page composes, plays, shows the score and makes the audio with no network', async () => {
  const server = await serveSite(site, { compress: true });
  const lists = workerLists();
  try {
    await withPage(shared.browser, { listen: true }, async (page, problems) => {
      // Told when the player is given a piece's whole loudness.
      await page.evaluateOnNewDocument(() => {
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (data, ...rest) {
          if (data?.loudness !== undefined && data.done) window.measured = true;
          return post.call(this, data, ...rest);
        };
      });
      await open(page, server.origin, PIECE);
      await page.mouse.move(10, 10);
      await until(page, 'the piano was made and the offline copy controls the page', async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        return document.getElementById('play').dataset.ready === 'yes' &&
          registration?.active?.state === 'activated' && Boolean(navigator.serviceWorker.controller);
      }, { timeout: 60000 });
      // Nothing more may come of a visit that touches nothing: a bound.
      await letPass(page, 1000);
      const visit = [...server.requests];
      const bytes = visit.reduce((sum, r) => sum + r.bytes, 0);
      assert.deepEqual(twice(visit), [], 'fetched twice on a first visit');
      assert.ok(bytes <= FIRST_VISIT_BYTES, `a first visit took ${bytes} bytes`);
      const fetched = served(visit);
      assert.deepEqual(lists.later.filter((file) => fetched.has(file)), [],
        'a first visit fetched what it did not use');
      // What the page loaded is what the worker keeps at once (and sw.js).
      assert.deepEqual([...fetched].filter((file) => file !== 'sw.js' && !lists.atOnce.includes(file)), []);

      // Play measures the piece's loudness in the audio worker, which
      // fetches no encoder for that.
      await page.click('#play');
      await until(page, 'the player was given the piece\'s loudness', () => window.measured, { timeout: 60000 });
      await page.click('#stop');
      const encoders = [...served(server.requests)].filter((file) => file.includes('mediabunny'));
      assert.deepEqual(encoders, [], 'Play fetched the audio\'s encoder');

      // Served by the offline copy, which does not keep Verovio yet: the
      // page settles and offers the score (Verovio would be started then),
      // and nothing starts it later either, which only a bound can show.
      const verovio = () => page.evaluate(() => performance.getEntriesByType('resource')
        .filter((entry) => entry.name.includes('verovio')).length);
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => !document.getElementById('piece').hidden);
      await page.mouse.move(15, 15);
      await until(page, 'the score was offered for download',
        () => document.getElementById('download-score').hasAttribute('href'));
      await letPass(page, 1500);
      assert.equal(await verovio(), 0, 'Verovio started on a page whose score was never shown');

      // The score shown and the audio begun: each kept, fetched once.
      await page.click('#show-score');
      await page.click('#export');
      await until(page, 'the audio was begun', () => document.getElementById('export-progress').value > 0);
      await page.click('#export-cancel');
      await until(page, 'the score was laid out',
        () => document.getElementById('score').dataset.ready === 'yes', { timeout: 60000 });
      await until(page, 'the offline copy keeps the score\'s layout and the audio\'s encoder', async (files) => {
        const [name] = await caches.keys();
        const cache = await caches.open(name);
        return (await Promise.all(files.map((file) => cache.match(file)))).every(Boolean);
      }, { timeout: 60000 }, lists.later);
      const all = [...server.requests];
      assert.deepEqual(twice(all), [], 'fetched twice once the score and the audio were used');
      const later = served(all.slice(visit.length));
      assert.deepEqual(lists.later.filter((file) => !later.has(file)), [],
        'the files of the score and the audio were not fetched when used');

      server.close(); // the network is gone
      // Loaded anew, from the offline copy (open goes through about:blank),
      // which now keeps Verovio: it is started once the page settles.
      await open(page, server.origin, '#t=1041476646');
      assert.equal(await page.$eval('#name', (e) => e.textContent), 'Piece_Thu_Jan_02_03_04_06_2003.mid');
      await page.mouse.move(20, 20);
      await until(page, 'Verovio was started ahead', () => performance.getEntriesByType('resource')
        .some((entry) => entry.name.includes('verovio')));
      assert.equal(await page.$eval('#score-view', (e) => e.hidden), true);
      await page.click('#play');
      assert.ok(await loudestWithin(page, 8000, 0.003) > 0.003, 'sound offline');
      await page.click('#stop');
      await page.click('#show-score');
      await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
        { timeout: 60000, polling: 250 });
      await page.click('#export');
      await page.waitForFunction(() => !document.getElementById('export-link').hidden,
        { timeout: 120000, polling: 500 });
      assert.equal(await page.$eval('#download', (e) => e.getAttribute('download')),
        'Piece_Thu_Jan_02_03_04_06_2003.mid');
      assert.deepEqual(problems, []);
    });
  } finally {
    server.close();
  }
});

// A copy of the site as its next version: a new title (which the page's
// titles end in), and the service worker's hashes and version made for it
// as build-site.sh makes them.
function nextVersion() {
  const folder = mkdtempSync(join(tmpdir(), 'quindelia-next-'));
  cpSync(site, folder, { recursive: true });
  const index = readFileSync(join(folder, 'index.html'), 'utf8')
    .replace('<title>quindelia: a new piano piece</title>', '<title>quindelia, next</title>');
  writeFileSync(join(folder, 'index.html'), index);
  const sha = (data) => createHash('sha256').update(data).digest('hex');
  let worker = readFileSync(join(folder, 'sw.js'), 'utf8');
  worker = worker.replace(/"index.html": "[0-9a-f]+"/, `"index.html": "${sha(index)}"`)
    .replace(/const VERSION = "[0-9a-f]+";/, 'const VERSION = "next";');
  writeFileSync(join(folder, 'sw.js'), worker);
  return folder;
}

test('a new version of the site replaces the old one whole, when the visitor takes it', async () => {
  const server = await serveSite(site);
  const next = nextVersion();
  try {
    await withPage(shared.browser, {}, async (page, problems, context) => {
      await open(page, server.origin, PIECE);
      await untilOffline(page);
      const first = await page.evaluate(() => caches.keys());
      assert.equal(first.length, 1);
      server.serve(next);
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
      await page.waitForFunction(() => !document.getElementById('update').hidden, { timeout: 60000 });
      // The offer says what taking it does to the music, while music plays.
      const offer = () => page.$eval('#update', (e) => e.innerText.replace(/\s+/g, ' ').trim());
      assert.equal(await offer(), 'A new version of this page is ready. Use it now');
      await page.click('#play');
      await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
      assert.equal(await offer(),
        'A new version of this page is ready. Using it reloads the page and stops the music. Use it now');
      await page.click('#play');
      assert.equal(await offer(), 'A new version of this page is ready. Use it now');
      // While a page of the old version is open, a new page is the old one too.
      const other = await context.newPage();
      await open(other, server.origin, PIECE);
      assert.ok((await other.title()).endsWith('quindelia: a new piano piece'));
      // Taken, the new version reloads both.
      await page.bringToFront();
      await page.click('#take-update');
      for (const each of [page, other]) {
        await each.waitForFunction(() => document.title.endsWith('quindelia, next') &&
          !document.getElementById('piece').hidden, { timeout: 60000, polling: 100 });
      }
      assert.deepEqual(await page.evaluate(() => caches.keys()), ['quindelia-next']);
      assert.deepEqual(problems, []);
    });
  } finally {
    server.close();
    rmSync(next, { recursive: true });
  }
});

test('on a host that sends /index.html to /, the page loads again from its offline copy, online and off', async () => {
  const server = await serveSite(site, { cleanUrls: true });
  try {
    await withPage(shared.browser, {}, async (page, problems) => {
      await open(page, server.origin, PIECE);
      await untilOffline(page);
      // A reload loads the document again (a new address that differs only
      // in its #t= would not).
      for (const what of ['online', 'offline']) {
        if (what === 'offline') server.close();
        await page.reload({ waitUntil: 'load' });
        await page.waitForFunction(() => !document.getElementById('piece').hidden,
          { timeout: 20000, polling: 100 });
        assert.equal(await page.evaluate(() => location.hash), PIECE, what);
      }
      assert.deepEqual(problems, []);
    });
  } finally {
    server.close();
  }
});

test('a version whose install fails leaves no cache behind, and the version in use stays', async () => {
  const server = await serveSite(site);
  const next = nextVersion();
  // The last file the new version fetches is not the file it names.
  const worker = readFileSync(join(next, 'sw.js'), 'utf8');
  const last = [...worker.matchAll(/^ {2}"([^"]+)": "[0-9a-f]+",$/gm)].pop()[1];
  writeFileSync(join(next, 'sw.js'), worker.replace(
    new RegExp(`"${last.replace(/[.]/g, '\\.')}": "[0-9a-f]+"`), `"${last}": "${'0'.repeat(64)}"`));
  try {
    await withPage(shared.browser, {}, async (page) => {
      await open(page, server.origin, PIECE);
      await untilOffline(page);
      const [current] = await page.evaluate(() => caches.keys());
      server.serve(next);
      const state = await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        const found = new Promise((resolve) => {
          registration.addEventListener('updatefound', () => resolve(registration.installing),
            { once: true });
        });
        registration.update();
        const installing = await found;
        await new Promise((resolve) => {
          if (installing.state === 'redundant') resolve();
          installing.addEventListener('statechange', () => {
            if (installing.state === 'redundant') resolve();
          });
        });
        return installing.state;
      });
      assert.equal(state, 'redundant');
      assert.deepEqual(await page.evaluate(() => caches.keys()), [current]);
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => !document.getElementById('piece').hidden);
      assert.ok((await page.title()).endsWith('quindelia: a new piano piece'));
    });
  } finally {
    server.close();
    rmSync(next, { recursive: true });
  }
});

test('a page loaded past the worker (a hard reload) is offered the new version and reloads into it', async () => {
  const server = await serveSite(site);
  const next = nextVersion();
  try {
    await withPage(shared.browser, {}, async (page, problems) => {
      await open(page, server.origin, PIECE);
      await untilOffline(page);
      const session = await page.target().createCDPSession();
      await session.send('Page.reload', { ignoreCache: true });
      await page.waitForFunction(() => document.readyState === 'complete' &&
        !document.getElementById('piece').hidden && !navigator.serviceWorker.controller);
      server.serve(next);
      // The page itself looks for the new version when it comes back into
      // view (once it has registered the worker, when it settles).
      await page.mouse.move(10, 10);
      // The new version may also take over by itself, the old one having no
      // page left to serve; the page then reloads into it before the offer
      // can be taken. Either way it must end in the new version.
      const navigated = (error) => /context was destroyed|navigation/i.test(error.message);
      const arrived = () => document.title.endsWith('quindelia, next') ||
        !document.getElementById('update').hidden;
      let state = 'waiting';
      for (const began = Date.now(); Date.now() - began < 90000 && state === 'waiting';) {
        try {
          // Told again each second until either comes.
          await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
          await page.waitForFunction(arrived, { timeout: 1000, polling: 50 }).catch((error) => {
            if (error.name !== 'TimeoutError') throw error;
          });
          state = await page.evaluate(() => (document.title.endsWith('quindelia, next') ? 'reloaded'
            : document.getElementById('update').hidden ? 'waiting' : 'offered'));
        } catch (error) {
          if (!navigated(error)) throw error;
          state = 'reloaded';
        }
      }
      assert.notEqual(state, 'waiting', 'neither the offer nor the new version came');
      if (state === 'offered') {
        await page.click('#take-update').catch((error) => { if (!navigated(error)) throw error; });
      }
      await page.waitForFunction(() => document.title.endsWith('quindelia, next') &&
        !document.getElementById('piece').hidden, { timeout: 60000, polling: 100 });
      assert.deepEqual(problems, []);
    });
  } finally {
    server.close();
    rmSync(next, { recursive: true });
  }
});

test('an audio export ends when the address changes to one with no piece', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, PIECE);
    const began = Date.now();
    await page.click('#export');
    await page.waitForFunction(() => document.getElementById('export-progress').value > 0.02);
    const taken = Date.now() - began;
    await page.evaluate(() => { location.hash = '#t=abc'; });
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    const at = await page.$eval('#export-progress', (e) => ({ hidden: e.hidden, value: e.value }));
    // An export that went on would move its progress again within the time
    // its first 2 % took: a bound of twice that (and 1.5 s at least), so
    // that it grows on a busy machine along with the export's pace.
    await letPass(page, Math.max(1500, 2 * taken));
    assert.deepEqual(await page.evaluate(() => ({
      hidden: document.getElementById('export-progress').hidden,
      value: document.getElementById('export-progress').value,
      link: document.getElementById('export-link').hasAttribute('href'),
    })), { hidden: true, value: at.value, link: false });
    assert.equal(at.hidden, true);
    assert.deepEqual(problems, []);
  });
});

test('the manifest names the app, its start and its icons, and the icons are there', async () => {
  const manifest = JSON.parse(readFileSync(join(site, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.start_url, './');
  assert.deepEqual(manifest.icons.map((icon) => icon.sizes), ['192x192', '512x512']);
  for (const icon of manifest.icons) {
    const png = readFileSync(join(site, icon.src));
    const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
    assert.equal(`${width}x${height}`, icon.sizes);
  }
  await withPage(shared.browser, {}, async (page) => {
    await open(page, shared.server.origin, PIECE);
    const session = await page.target().createCDPSession();
    const { errors } = await session.send('Page.getAppManifest');
    assert.deepEqual(errors, []);
  });
});

test('the page keeps to its own files: the policy is not breached while it composes, plays, shows the score and makes audio', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, PIECE);
    await page.click('#play');
    // Playing: the player has fetched all it needs.
    await until(page, 'Play started the piece',
      () => document.getElementById('play').textContent === 'Pause');
    // The score is opened once the offline copy, installed as the page
    // settles, has taken the page over: opened while that happens, the
    // layout program's module can fail to load, which is not what this
    // test is about.
    await untilOffline(page);
    await page.click('#show-score');
    await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
      { timeout: 60000 });
    await page.click('#stop');
    await page.click('#export');
    await page.waitForFunction(() => document.getElementById('export-progress').value > 0.02);
    await page.click('#export-cancel');
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (e) => e.content);
    assert.match(policy, /default-src 'self'/);
    assert.deepEqual(problems, []); // breaches are reported as errors
  });
});

test('on a phone: no sideways scrolling, controls a finger can hit, a roll that fits, nothing hidden shown', async () => {
  // From the smallest phones to the largest; at 320 px the download links'
  // file names are wider than the page unless they break.
  for (const [width, height] of [[414, 896], [390, 844], [360, 740], [320, 568]]) {
    await withPage(shared.browser, {}, async (page) => {
      await page.setViewport({ width, height, isMobile: true, hasTouch: true });
      await open(page, shared.server.origin, PIECE);
      const layout = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        roll: document.getElementById('roll').getBoundingClientRect().right,
        small: [...document.querySelectorAll('#piece button, #piece .actions a, #piece input')]
          .filter((e) => !e.hidden && e.getBoundingClientRect().height > 0 &&
            e.getBoundingClientRect().height < 44).map((e) => e.id),
        // The piece alone keeps its place while hidden (see style.css).
        shownHidden: [...document.querySelectorAll('[hidden]')]
          .filter((e) => e.id !== 'piece' && getComputedStyle(e).display !== 'none').map((e) => e.id),
      }));
      assert.ok(layout.scroll <= width, `${width} px: ${layout.scroll} px wide`);
      assert.ok(layout.roll <= width, `${width} px: the roll ends at ${layout.roll}`);
      assert.deepEqual(layout.small, [], `${width} px`);
      // "Clear the list" among them, while the list is empty.
      assert.deepEqual(layout.shownHidden, [], `${width} px: shown though hidden`);
    });
  }
});

test('a disabled button looks unlike an enabled one, light or dark: Previous with nothing heard before', async () => {
  for (const scheme of ['light', 'dark']) {
    await withPage(shared.browser, {}, async (page) => {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await open(page, shared.server.origin, PIECE);
      const looks = await page.evaluate(() => Object.fromEntries(['previous', 'next'].map((id) => {
        const button = document.getElementById(id);
        const style = getComputedStyle(button);
        return [id, { disabled: button.disabled, color: style.color, background: style.backgroundColor,
          border: style.borderStyle }];
      })));
      assert.deepEqual([looks.previous.disabled, looks.next.disabled], [true, false]);
      // Its text and its frame differ from an enabled button's.
      assert.notEqual(looks.previous.color, looks.next.color, scheme);
      assert.notEqual(looks.previous.border, looks.next.border, scheme);
    });
  }
});

test('asking for less motion keeps the roll still, while the slider still moves', async () => {
  await withPage(shared.browser, {}, async (page) => {
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    await open(page, shared.server.origin, PIECE);
    await page.click('#play');
    await until(page, 'the slider moved with the music',
      () => Number(document.getElementById('position').value) >= 1, { timeout: 60000 });
    assert.equal(await page.$eval('#playhead', (e) => getComputedStyle(e).display), 'none');
    assert.ok(Number(await page.$eval('#position', (e) => e.value)) >= 1);
    await page.click('#stop');
  });
});

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The violations of WCAG 2.1 A and AA that axe finds on the page now.
async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    });
    return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

test('axe finds nothing against WCAG 2.1 A and AA, light or dark, before and during playback', async () => {
  for (const scheme of ['light', 'dark']) {
    await withPage(shared.browser, { bypassCSP: true }, async (page) => {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
      await open(page, shared.server.origin, PIECE);
      assert.deepEqual(await axeViolations(page), [], `${scheme}, before`);
      await page.click('#play');
      await playedTo(page, 1);
      assert.deepEqual(await axeViolations(page), [], `${scheme}, playing`);
      // Opened once the offline copy has taken the page over (see the
      // policy's test above).
      await untilOffline(page);
      await page.click('#show-score');
      // Laid out, or told why not.
      await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes' ||
        document.getElementById('score-status').textContent.startsWith('The score cannot'),
      { timeout: 60000 });
      assert.equal(await page.$eval('#score-status', (e) => e.textContent), '', `${scheme}, the score`);
      assert.deepEqual(await axeViolations(page), [], `${scheme}, the score`);
      await page.click('#stop');
    });
  }
});
