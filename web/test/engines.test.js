// The page's main path in Firefox ESR and in WebKitGTK (see engines.js),
// one browser start for each: the piece of a given second with the native
// program's bytes, Play that sounds, the score laid out, the audio download
// (a file that decodes, or WAV where the engine encodes no Opus, and the
// page alive after it), a reload with no network that composes and plays,
// no sideways scrolling at 360 and 390 px, what axe finds against WCAG 2.1
// A and AA (none; Firefox's page dark, WebKit's light), no file fetched
// twice (in Firefox), and no error on the page. Under
// CI a missing browser fails; elsewhere its engine is skipped, saying why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { serveSite, INSECURE_NAME } from '../tools/local-site.mjs';
import { WORDS } from '../capabilities.js';
import { site, audioSeconds } from './browser.js';
import { nativeProgram, requiredInCI, nativePiece } from './native.js';
import {
  missing, siteWithHooks, startSoundServer, launchFirefox, launchWebKit,
} from './engines.js';

const pieceOfSeed = nativeProgram('QUINDELIA_PIECE_OF_SEED', 'piece_of_seed');
// The shortest piece, so that its audio is made soonest; and another one
// for the reload with no network.
const PIECE = 65536 * 24000 - 15778 + 65536;
const OFFLINE_PIECE = 1041476646;

let hooked = null;
let sound = null;
before(async () => {
  hooked = siteWithHooks(site);
  if (!missing('firefox') || !missing('webkit')) sound = await startSoundServer();
});
after(async () => {
  await sound?.stop();
  if (hooked) rmSync(hooked, { recursive: true, force: true });
});


// In the page: the bytes behind the link `selector`, from the Blob the
// page offered (see engines.js), as an array of numbers.
function offeredBytes(selector) {
  const blob = window.offeredBlobs.get(document.querySelector(selector).href);
  return blob.arrayBuffer().then((buffer) => Array.from(new Uint8Array(buffer)));
}

// In the page: the audio behind the export link decoded by the engine
// itself: its channels, length and loudest sample in the first 10 s.
async function decodedAudio() {
  const blob = window.offeredBlobs.get(document.getElementById('export-link').href);
  const context = new OfflineAudioContext(2, 48000, 48000);
  const audio = await context.decodeAudioData(await blob.arrayBuffer());
  const left = audio.getChannelData(0);
  let peak = 0;
  for (let i = 0; i < Math.min(left.length, audio.sampleRate * 10); ++i) peak = Math.max(peak, Math.abs(left[i]));
  return { channels: audio.numberOfChannels, seconds: audio.duration, peak };
}

// In the page: the loudest output over the next `ms` ms (read every 50 ms),
// or as soon as it passes `level`.
function loudness(ms, level) {
  return new Promise((resolve) => {
    const began = performance.now();
    let peak = 0;
    const timer = setInterval(() => {
      peak = Math.max(peak, window.peakLevel());
      if (peak > level || performance.now() - began > ms) { clearInterval(timer); resolve(peak); }
    }, 50);
  });
}

// In the page: loads the page at `width` px in a frame of its own and
// resolves to how wide its document is once its piece is shown, and which
// elements reach past that width.
function widthAt(width, hash) {
  return new Promise((resolve, reject) => {
    const frame = document.createElement('iframe');
    frame.style.cssText = `position: absolute; left: 0; top: 0; width: ${width}px; height: 740px; border: 0`;
    frame.src = `index.html${hash}`; // not the address above it, which a frame may not load
    document.body.append(frame);
    const began = performance.now();
    const look = () => {
      const inner = frame.contentDocument;
      const audio = inner?.getElementById('export');
      if (inner && audio && !inner.getElementById('piece').hidden && /\.(ogg|wav)$/.test(audio.textContent)) {
        const wide = [...inner.body.querySelectorAll('*')]
          .filter((e) => e.getBoundingClientRect().right > width + 0.5)
          .map((e) => e.id || e.className || e.tagName.toLowerCase());
        resolve({ scroll: inner.documentElement.scrollWidth, wide });
        frame.remove();
      } else if (performance.now() - began > 60000) {
        reject(new Error(`the page in a frame of ${width} px showed no piece within 60 s`));
      } else {
        setTimeout(look, 100);
      }
    };
    frame.addEventListener('load', look, { once: true });
  });
}

// In the page: what the player shows and its audio contexts' states, to
// tell why a piece did not sound.
const playerState = () => ({
  button: document.getElementById('play').textContent,
  status: document.getElementById('player-status').textContent,
  at: document.getElementById('playhead').dataset.seconds,
  contexts: window.audioContexts.map((c) => `${c.state} at ${c.currentTime} s`),
});

const problems = (engine) => engine.evaluate(() => window.pageProblems);

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// In the page: the violations of WCAG 2.1 A and AA that axe finds now.
async function axeViolations() {
  const result = await window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  });
  return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// The page's audio, Ogg Opus where the engine encodes Opus and WAV where it
// does not (the page then says so): its first bytes, what the page said,
// and what the engine itself decodes from it.
async function madeAudio(engine, kind) {
  await engine.until('the audio was made, or its failure told', () =>
    !document.getElementById('export-link').hidden ||
    document.getElementById('export-status').textContent.startsWith('The audio could not'), 240000);
  return engine.evaluate(async () => {
    const blob = window.offeredBlobs.get(document.getElementById('export-link').href);
    return {
      status: document.getElementById('export-status').textContent,
      note: document.getElementById('export-note').textContent,
      head: blob && String.fromCharCode(...new Uint8Array(await blob.slice(0, 64).arrayBuffer())),
    };
  });
}

// One page load: the piece, and at once its audio and its score (each in a
// worker of its own, so that the two cores share the work) while Play is
// heard; then the file, the score, the width of a phone. A second load
// with the server gone: the offline copy composes and plays.
async function mainPath(engine, t) {
  let mark = Date.now();
  const took = (what) => {
    t.diagnostic(`${engine.name}: ${what} in ${((Date.now() - mark) / 1000).toFixed(1)} s`);
    mark = Date.now();
  };
  const server = await serveSite(hooked);
  try {
    await engine.open(`${server.origin}/#t=${PIECE}`);
    await engine.until('the piece is shown and its file and audio offered', () => {
      const link = document.getElementById('download');
      return !document.getElementById('piece').hidden && link.hasAttribute('href') &&
        link.getAttribute('download') === document.getElementById('name').textContent &&
        /\.(ogg|wav)$/.test(document.getElementById('export').textContent);
    });
    const piece = Uint8Array.from(await engine.evaluate(offeredBytes, '#download'));
    await t.test('the piece is the native piece_of_seed\'s, byte for byte', { skip: pieceOfSeed.skip }, () => {
      assert.deepEqual(piece, nativePiece(pieceOfSeed, PIECE));
    });
    const seconds = await audioSeconds(piece);
    assert.equal(await engine.evaluate(() =>
      window.audioContexts.filter((c) => c.state === 'running').length), 0, 'no sound before Play');
    took('the piece');

    const kind = await engine.evaluate(() =>
      /\.(ogg|wav)$/.exec(document.getElementById('export').textContent)[1]);
    await engine.click('#export');
    await engine.click('#show-score');
    // The score view stands above Play and grows as its first page comes:
    // a pointer aimed at Play before then lands on the score or outside
    // the view. The first page is drawn while the rest is still laid out.
    await engine.until('the score view shows its first page', () =>
      document.getElementById('score').querySelector('.page') !== null &&
        document.getElementById('score-status').textContent === '' ||
      document.getElementById('score-status').textContent.startsWith('The score cannot'), 120000);
    // Play: the first notes sound within seconds of the press, however
    // busy the two workers keep the machine.
    await engine.click('#play');
    const loudest = await engine.evaluate(loudness, 30000, 0.003);
    assert.ok(loudest > 0.003, `${engine.name}: peak ${loudest} after Play; ` +
      JSON.stringify(await engine.evaluate(playerState)));
    assert.equal(await engine.evaluate(() => document.getElementById('play').textContent), 'Pause');
    await engine.click('#stop');
    took('Play');

    // The score, laid out by Verovio in its worker.
    await engine.until('the score was laid out', () =>
      document.getElementById('score').dataset.ready === 'yes' ||
      document.getElementById('score-status').textContent.startsWith('The score cannot'), 120000);
    const score = await engine.evaluate(() => ({
      status: document.getElementById('score-status').textContent,
      pages: Number(document.getElementById('score').dataset.pages),
      drawn: document.querySelectorAll('#score .page > svg').length,
      notes: document.querySelectorAll('#score g.note').length,
    }));
    assert.equal(score.status, '');
    // Every page in its place, those near the view drawn.
    assert.ok(score.pages >= 3 && score.drawn >= 1 && score.drawn <= 3 && score.notes > 30,
      `${score.pages} pages, ${score.drawn} drawn, ${score.notes} notes`);
    took('the score');

    // What axe finds, with the piece and its score on the page, in the
    // engine's colour scheme (Firefox dark, WebKit light).
    assert.equal(await engine.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches),
      engine.scheme === 'dark');
    await engine.run(axeSource);
    assert.deepEqual(await engine.evaluate(axeViolations), [], `${engine.name}, ${engine.scheme}`);
    took(`axe, ${engine.scheme}`);

    // The audio: the whole piece to where its sound ends, which the engine
    // decodes; the page still answers after it.
    const audio = await madeAudio(engine);
    assert.match(audio.status, /^Piece_.*\.(ogg|wav) is ready/);
    if (kind === 'ogg') assert.match(audio.head, /^OggS[^]*OpusHead/);
    else {
      assert.match(audio.head, /^RIFF[^]{4}WAVE/);
      assert.match(audio.note, /cannot encode Opus/);
    }
    const decoded = await engine.evaluate(decodedAudio);
    assert.equal(decoded.channels, 2);
    assert.ok(Math.abs(decoded.seconds - seconds) <= 0.05,
      `${decoded.seconds} s of audio for a piece whose sound ends at ${seconds} s`);
    assert.ok(decoded.peak > 0.05, `peak ${decoded.peak} in the first 10 s`);
    took(`the audio, ${kind === 'ogg' ? 'Ogg Opus' : 'WAV'},`);

    // With no Opus encoder, as in Safari: AAC in .m4a where the engine
    // encodes AAC, else WAV, which the engine decodes as well.
    await engine.open(`${server.origin}/?no-opus#t=${PIECE}`);
    await engine.until('the audio was offered without Opus', () =>
      /\.(m4a|wav)$/.test(document.getElementById('export').textContent));
    const fallback = await engine.evaluate(() =>
      /\.(m4a|wav)$/.exec(document.getElementById('export').textContent)[1]);
    const aac = await engine.evaluate(async () => {
      try {
        const answer = await AudioEncoder.isConfigSupported({
          codec: 'mp4a.40.2', sampleRate: 48000, numberOfChannels: 2, bitrate: 128000,
        });
        return answer.supported === true;
      } catch {
        return false;
      }
    });
    assert.equal(fallback, aac ? 'm4a' : 'wav');
    await engine.click('#export');
    const withoutOpus = await madeAudio(engine);
    assert.match(withoutOpus.status, /^Piece_.*\.(m4a|wav) is ready/);
    if (fallback === 'm4a') {
      assert.match(withoutOpus.head, /^[^]{4}ftyp/);
      assert.match(withoutOpus.note, /comes as AAC/);
    } else {
      assert.match(withoutOpus.head, /^RIFF[^]{4}WAVE/);
    }
    const decodedWithout = await engine.evaluate(decodedAudio);
    // AAC's frames are of 1024 samples, and its priming is the decoder's.
    assert.ok(Math.abs(decodedWithout.seconds - seconds) <= 0.1,
      `${decodedWithout.seconds} s of ${fallback} audio for a piece whose sound ends at ${seconds} s`);
    assert.ok(decodedWithout.peak > 0.05, `peak ${decodedWithout.peak} in the first 10 s of the ${fallback}`);
    took(`the audio without Opus, ${fallback},`);

    // No sideways scrolling at a phone's width, with the list of pieces
    // heard (now one) under the piece.
    const layout = await engine.evaluate(widthAt, 360, `#t=${PIECE}`);
    assert.ok(layout.scroll <= 360, `360 px: ${layout.scroll} px wide, past it: ${layout.wide}`);
    assert.deepEqual(await problems(engine), []);
    took('the width of a phone');

    // Offline: once the service worker has the site, a new load with no
    // server composes another piece and plays it.
    await engine.until('the service worker controls the page', async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return Boolean(registration?.active?.state === 'activated' && navigator.serviceWorker.controller);
    }, 60000);
    // What the page loaded, the worker took from the engine's cache: no file
    // came twice (but the page itself, loaded at other addresses, and sw.js,
    // which the engine asks for again to look for a new version). Not in
    // WebKitGTK's automation session, whose service worker does not share
    // the page's cache (it fetches every file anew as it installs) and whose
    // worklet and workers fetch the synthesizer each for itself.
    const times = new Map();
    for (const { path, status } of server.requests) {
      if (status === 200 && !['/index.html', '/sw.js'].includes(path)) times.set(path, (times.get(path) ?? 0) + 1);
    }
    if (engine.name === 'Firefox') {
      assert.deepEqual([...times].filter(([, n]) => n > 1), [], `${engine.name}: files fetched twice`);
    }
    server.close();
    await engine.open('about:blank');
    await engine.open(`${server.origin}/#t=${OFFLINE_PIECE}`);
    await engine.until('the page composed with no network', () => {
      const link = document.getElementById('download');
      return !document.getElementById('piece').hidden && link.hasAttribute('href') &&
        link.getAttribute('download') === document.getElementById('name').textContent;
    });
    assert.equal(await engine.evaluate(() => document.getElementById('name').textContent),
      'Piece_Thu_Jan_02_03_04_06_2003.mid');
    await engine.click('#play');
    const offline = await engine.evaluate(loudness, 30000, 0.003);
    assert.ok(offline > 0.003, `${engine.name}: peak ${offline} after Play with no network; ` +
      JSON.stringify(await engine.evaluate(playerState)));
    await engine.click('#stop');
    assert.deepEqual(await problems(engine), []);
    took('offline');
  } finally {
    server.close();
  }
}

// In the page: whether it shows a piece (of the address `hash`, or any,
// named otherwise than `not`) with its file offered, or a message. The
// name changes only once the new piece is on the page; the address at once.
function settled(hash, not) {
  const link = document.getElementById('download');
  const name = document.getElementById('name').textContent;
  const shown = !document.getElementById('piece').hidden && link.hasAttribute('href') &&
    link.getAttribute('download') === name;
  return document.getElementById('message').textContent !== '' ||
    (shown && (hash === null || location.hash === hash) && name !== not);
}

// The keyboard: Enter on Next, Previous and Compose another, each pressed
// twice with the focus left where the first press left it, goes to a new
// piece each time and keeps the focus on the control (Previous, with no
// piece under the one it goes to, hands it to Play).
async function keyboardPath(engine, t) {
  const began = Date.now();
  const server = await serveSite(hooked);
  try {
    await engine.open(`${server.origin}/#t=${PIECE}`);
    // Three pieces heard before, so that Previous stays on for two presses.
    await engine.evaluate(() => localStorage.setItem('quindelia-heard', JSON.stringify(
      [1041476646, 1041476647, 1041476648].map((second) => ({ second, name: `Piece_${second}.mid`, at: 0 })))));
    await engine.open(`${server.origin}/?keys#t=${PIECE}`);
    await engine.until('the piece is shown', settled, 30000, `#t=${PIECE}`, null);
    for (const [control, goesTo] of [['next', [null, null]], ['previous', [1041476646, 1041476647]],
      ['another', [null, null]]]) {
      await engine.focus(`#${control}`);
      for (const second of goesTo) {
        const before = await engine.evaluate(() => document.getElementById('name').textContent);
        await engine.enter();
        await engine.until(`Enter on ${control} showed a new piece`, settled, 30000,
          second === null ? null : `#t=${second}`, before);
        assert.equal(await engine.evaluate(() => document.getElementById('message').textContent), '', control);
        assert.equal(await engine.evaluate(() => document.activeElement?.id), control,
          `${engine.name}: the focus after Enter on ${control}`);
      }
    }
    assert.deepEqual(await problems(engine), []);
  } finally {
    server.close();
  }
  t.diagnostic(`${engine.name}: the keyboard in ${((Date.now() - began) / 1000).toFixed(1)} s`);
}

// In the page: the element focused in the page of the frame it holds,
// whether it shows its focus ring (the page's :focus-visible outline, not
// clipped by the frame or by a box around it), and the frame's width.
const focusRing = () => {
  const frame = document.querySelector('iframe');
  const inner = frame.contentDocument;
  const element = inner.activeElement;
  const style = inner.defaultView.getComputedStyle(element);
  const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
  const box = element.getBoundingClientRect();
  const clipped = (outer) => box.left - reach < outer.left - 0.5 || box.right + reach > outer.right + 0.5;
  let clipping = null;
  for (let up = element.parentElement; up && !clipping; up = up.parentElement) {
    if (inner.defaultView.getComputedStyle(up).overflowX !== 'visible' && clipped(up.getBoundingClientRect())) {
      clipping = up.id || up.tagName.toLowerCase();
    }
  }
  return {
    id: element.id || element.tagName.toLowerCase(),
    width: inner.documentElement.clientWidth,
    ring: element !== inner.body && element.matches(':focus-visible') && style.outlineStyle === 'solid' &&
      reach >= 2 && !clipped({ left: 0, right: inner.documentElement.clientWidth }) && !clipping,
    clipping,
  };
};

// At a phone's width (the page in a frame of 360 px: a window is not made
// that narrow), Tab moves the focus through the page's controls, each with
// its focus ring.
async function focusAtPhoneWidth(engine, t) {
  const server = await serveSite(hooked);
  try {
    // The frame in place of the page's own body, so that its controls are
    // the only ones that Tab reaches.
    await engine.open(`${server.origin}/#t=${PIECE}`);
    await engine.until('the piece is shown', settled, 30000, `#t=${PIECE}`, null);
    await engine.evaluate((hash) => {
      const frame = document.createElement('iframe');
      frame.style.cssText = 'width: 360px; height: 740px; border: 0';
      frame.src = `index.html${hash}`;
      document.body.replaceChildren(frame);
    }, `#t=${PIECE}`);
    await engine.until('the piece is shown in the frame', () => {
      const inner = document.querySelector('iframe').contentDocument;
      return inner?.getElementById('download')?.hasAttribute('href') && !inner.getElementById('piece').hidden;
    }, 60000);
    const seen = [];
    for (let press = 0; press < 4; press++) {
      await engine.tab();
      seen.push(await engine.evaluate(focusRing));
    }
    t.diagnostic(`${engine.name}: Tab at ${seen[0].width} px went to ${seen.map(({ id }) => id).join(', ')}`);
    assert.ok(seen[0].width <= 360, `${engine.name}: the page is ${seen[0].width} px wide`);
    assert.deepEqual(seen.filter(({ ring }) => !ring), [], `${engine.name}: focus without its ring`);
  } finally {
    server.close();
  }
}

// Without Web Audio, AudioWorklet or WebAssembly, and over plain http on a
// name other than localhost: what the page says at its top, once, with
// Play off and the piece's file still offered, or support.js's words alone
// where nothing can compose.
async function lackingPath(engine, t) {
  const began = Date.now();
  const server = await serveSite(hooked);
  try {
    const insecure = `http://${INSECURE_NAME}:${new URL(server.origin).port}`;
    const support = 'This browser cannot run the page: it lacks WebAssembly. A current Firefox, ' +
      'Chrome, Edge or Safari can.';
    for (const [lacks, origin, message, words] of [
      ['web-audio', server.origin, '', WORDS['web-audio']], ['worklet', server.origin, '', WORDS.worklet],
      ['nothing', insecure, '', WORDS.insecure], ['wasm', server.origin, support, null]]) {
      await engine.open(`${origin}/?lacks=${lacks}#t=${PIECE}`);
      await engine.until(`lacking ${lacks}: the piece or a message`, settled, 30000, null, null);
      const seen = await engine.evaluate(() => ({
        secure: isSecureContext,
        message: document.getElementById('message').textContent,
        lacks: document.getElementById('lacks').hidden ? null : document.getElementById('lacks').textContent,
        play: document.getElementById('play').disabled,
        offered: document.getElementById('download').hasAttribute('href'),
      }));
      const what = `${engine.name}, lacking ${lacks} at ${origin}`;
      assert.deepEqual(seen, { secure: origin !== insecure, message, lacks: words,
        play: lacks !== 'wasm', offered: lacks !== 'wasm' }, what);
      assert.deepEqual(await problems(engine), [], what);
    }
  } finally {
    server.close();
  }
  t.diagnostic(`${engine.name}: what it lacks in ${((Date.now() - began) / 1000).toFixed(1)} s`);
}

// QUINDELIA_ENGINES (firefox, webkit or both, split by commas) tests fewer.
const chosen = (process.env.QUINDELIA_ENGINES ?? 'firefox,webkit').split(',');
for (const [name, launch] of [['firefox', launchFirefox], ['webkit', launchWebKit]]) {
  if (!chosen.includes(name)) continue;
  const why = missing(name);
  test(`the main path in ${name === 'firefox' ? 'Firefox ESR' : 'WebKitGTK'}`, { skip: (!process.env.CI && why) || false }, async (t) => {
    assert.equal(why, null, `CI must test ${name}, but ${why}`);
    requiredInCI(pieceOfSeed, 'QUINDELIA_PIECE_OF_SEED');
    const began = Date.now();
    const engine = await launch(sound);
    t.diagnostic(`${name} started in ${((Date.now() - began) / 1000).toFixed(1)} s`);
    try {
      await mainPath(engine, t);
      await keyboardPath(engine, t);
      await focusAtPhoneWidth(engine, t);
      // Removed in Firefox; WebKit's driver has no way to map a name.
      if (name === 'firefox') await lackingPath(engine, t);
    } finally {
      await engine.close();
    }
  });
}
