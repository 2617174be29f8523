// Measures whether the player drops audio in Debian's headless Chromium,
// which has no AudioContext.playoutStats: records 10 s of what the page
// sends to the speakers and compares it, 10 ms at a time, with the same
// opening of the piece rendered offline by the audio worker (the same
// engine and piano). A dropped stretch is a window where the offline render
// sounds (RMS over 0.01) and the recording is under a tenth of it.
// Then the chain: "Keep playing" on, the last 20 s of the piece recorded
// while the next one is composed and loaded, compared in the same way, and
// the silence between the last sound of the one and the first of the next,
// against the silence the chain itself puts there (the release to the next
// second and the next piece's opening rests), with the score open at
// 1280 px. With --layouts, that silence is measured once more in each of
// four layouts (1280 and 390 px wide, the score open or not), over a
// shorter tail.
//   node web/tools/dropouts.mjs [site folder, default build-site] [--layouts]
import { serveSite, launchChromium } from './local-site.mjs';
import { fileNotes } from '../test/browser.js';

const site = process.argv.slice(2).find((a) => !a.startsWith('--')) ?? 'build-site';
const layouts = process.argv.includes('--layouts');
const SECONDS = 10;

// Run in the page before its scripts: whatever connects to the speakers
// also feeds a recorder of its left channel while window.recording is set.
function recordIn() {
  window.recorded = [];
  window.recording = false;
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode && !this.recorder) {
      const recorder = this.context.createScriptProcessor(4096, 2, 2);
      recorder.onaudioprocess = (event) => {
        if (window.recording) window.recorded.push(event.inputBuffer.getChannelData(0).slice());
      };
      connect.call(this, recorder);
      connect.call(recorder, target);
      this.recorder = recorder;
      window.recordRate = this.context.sampleRate;
    }
    return connect.call(this, target, ...rest);
  };
}

const server = await serveSite(site);
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.setBypassCSP(true); // to read the page's own download back
  await page.evaluateOnNewDocument(recordIn);
  await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('piece').hidden);
  await page.mouse.move(10, 10);
  await page.waitForFunction(() => document.getElementById('play').dataset.ready === 'yes');
  await page.evaluate(() => { window.recording = true; document.getElementById('play').click(); });
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000 + 1000));
  const result = await page.evaluate(async (seconds) => {
    window.recording = false;
    document.getElementById('stop').click();
    const rate = window.recordRate;
    const live = new Float32Array(window.recorded.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const block of window.recorded) { live.set(block, at); at += block.length; }
    // The same opening, offline, as WAV from the audio worker.
    const midi = await (await fetch(document.getElementById('download').href)).arrayBuffer();
    const worker = new Worker('audio-worker.js', { type: 'module' });
    const wav = await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (data.audio) resolve(data.audio);
        if (data.error) reject(new Error(data.error));
      };
      worker.postMessage({ midi, seconds, format: 'wav' });
    });
    worker.terminate();
    const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(wav);
    const offline = decoded.getChannelData(0);
    const window10 = Math.round(rate / 100);
    const rms = (samples) => {
      const out = [];
      for (let i = 0; i + window10 <= samples.length; i += window10) {
        let sum = 0;
        for (let j = i; j < i + window10; ++j) sum += samples[j] * samples[j];
        out.push(Math.sqrt(sum / window10));
      }
      return out;
    };
    const a = rms(live);
    const b = rms(offline);
    // Both start with the piece's opening; the recording also with the
    // time Play took. Align the first windows that sound.
    const onset = (r) => r.findIndex((v) => v > 0.005);
    const shift = onset(a) - onset(b);
    let compared = 0;
    let dropped = 0;
    let sumA = 0, sumB = 0, sumAB = 0, sumAA = 0, sumBB = 0;
    for (let i = Math.max(0, -shift); i < b.length && i + shift < a.length; ++i) {
      const x = a[i + shift];
      const y = b[i];
      if (y > 0.01) {
        compared += 1;
        if (x < 0.1 * y) dropped += 1;
      }
      sumA += x; sumB += y; sumAB += x * y; sumAA += x * x; sumBB += y * y;
    }
    const n = b.length;
    const r = (n * sumAB - sumA * sumB) /
      Math.sqrt((n * sumAA - sumA * sumA) * (n * sumBB - sumB * sumB));
    return { rate, recorded: live.length / rate, shift: shift * 10, compared, dropped, r };
  }, SECONDS);
  console.log(`recorded ${result.recorded.toFixed(1)} s at ${result.rate} Hz, ` +
    `${result.shift} ms behind the offline render`);
  console.log(`10 ms windows where the piece sounds: ${result.compared}; dropped: ${result.dropped}; ` +
    `correlation of the loudness over time: ${result.r.toFixed(3)}`);
  await page.close();
  await chain(chromium.browser, { width: 1280, score: true, TAIL: 20 });
  if (layouts) {
    for (const width of [1280, 390]) {
      for (const score of [false, true]) await chain(chromium.browser, { width, score, TAIL: 6 });
    }
  }
} finally {
  await chromium.close();
  server.close();
}

// The last TAIL seconds of the piece and the start of the next, recorded,
// on a page `width` px wide, with the score view open or not.
async function chain(browser, { width, score, TAIL }) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 800 });
  await page.setBypassCSP(true);
  await page.evaluateOnNewDocument(recordIn);
  await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'load' });
  await page.waitForFunction(() => !document.getElementById('piece').hidden);
  await page.mouse.move(10, 10);
  await page.waitForFunction(() => document.getElementById('play').dataset.ready === 'yes');
  if (score) {
    await page.click('#show-score');
    await page.waitForFunction(() => document.getElementById('score').dataset.ready, { timeout: 60000 });
  }
  const first = new Uint8Array(await page.evaluate(async () => Array.from(new Uint8Array(
    await (await fetch(document.getElementById('download').href)).arrayBuffer()))));
  const seconds = pieceSeconds(first);
  // At least TAIL seconds, and from before the last chord is struck.
  const from = Math.floor(Math.min(seconds - TAIL, lastStart(first) - 0.5));
  await page.evaluate((at) => {
    if (document.getElementById('keep-playing').getAttribute('aria-pressed') !== 'true') {
      document.getElementById('keep-playing').click();
    }
    const slider = document.getElementById('position');
    slider.value = String(at);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    window.recording = true;
    document.getElementById('play').click();
  }, from);
  await page.waitForFunction(() => location.hash !== '#t=1041476645', { timeout: 60000 });
  await new Promise((resolve) => setTimeout(resolve, 8000));
  const nextSecond = Number((await page.evaluate(() => location.hash)).slice(3));
  const next = new Uint8Array(await page.evaluate(async () => Array.from(new Uint8Array(
    await (await fetch(document.getElementById('download').href)).arrayBuffer()))));
  const result = await page.evaluate(async (options) => {
    window.recording = false;
    document.getElementById('stop').click();
    const rate = window.recordRate;
    const live = new Float32Array(window.recorded.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const block of window.recorded) { live.set(block, at); at += block.length; }
    const midi = Uint8Array.from(options.first).buffer;
    const worker = new Worker('audio-worker.js', { type: 'module' });
    const wav = await new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (data.audio) resolve(data.audio);
        if (data.error) reject(new Error(data.error));
      };
      worker.postMessage({ midi, seconds: options.seconds, format: 'wav' });
    });
    worker.terminate();
    const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(wav);
    const w = Math.round(rate / 100);
    const rms = (samples, begin = 0, end = samples.length) => {
      const out = [];
      for (let i = begin; i + w <= end; i += w) {
        let sum = 0;
        for (let j = i; j < i + w; ++j) sum += samples[j] * samples[j];
        out.push(Math.sqrt(sum / w));
      }
      return out;
    };
    const a = rms(live);
    // The offline render from the same moment, to the end of its release.
    const b = rms(decoded.getChannelData(0), Math.round(options.from * rate));
    const tail = Math.round((options.seconds - options.from) * 100); // windows of the piece itself
    // The recording lags by the time Play took: the shift (up to 1 s) that
    // best matches the loudness of the two.
    let shift = 0;
    let best = -Infinity;
    for (let s = 0; s < 100; ++s) {
      let sum = 0;
      for (let i = 0; i < tail && i + s < a.length; ++i) sum += a[i + s] * b[i];
      if (sum > best) { best = sum; shift = s; }
    }
    let compared = 0;
    let dropped = 0;
    for (let i = 0; i < tail && i + shift < a.length; ++i) {
      if (b[i] > 0.01) {
        compared += 1;
        if (a[i + shift] < 0.1 * b[i]) dropped += 1;
      }
    }
    // The piece's end in the recording, from its first sound: after the
    // seek, nothing sounds until the first note that starts at `from` or
    // later (notes held across it are not struck again).
    const end = tail + a.findIndex((v) => v > 0.005) - Math.round(options.lead * 100);
    // The next piece begins where its notes start after the release: its
    // first window louder than 0.005 (-46 dBFS) after the piece's end. The
    // last sound before it: the last window louder than 0.001 (-60 dBFS).
    let onset = a.findIndex((v, i) => i > end && v > 0.005 && a[i - 1] <= 0.005 && i > end + 50);
    if (onset === -1) onset = a.length;
    let last = onset - 1;
    while (last > 0 && a[last] <= 0.001) last -= 1;
    return { compared, dropped, shift: shift * 10, onset: (onset - end) / 100, silence: (onset - last) / 100 };
  }, { first: Array.from(first), seconds, from, lead: firstStart(first, from) - from });
  const release = nextSecond - 1041476645 - seconds;
  const opening = openingRest(next);
  console.log(`the chain at ${width} px, the score ${score ? 'open' : 'closed'}: ` +
    `#t=1041476645 (${seconds.toFixed(2)} s) is followed by #t=${nextSecond}; ` +
    `its release ${release.toFixed(2)} s, the next piece's opening rest ${opening.toFixed(2)} s`);
  // Over a short tail, the notes held across the seek, which the recording
  // lacks, would count as dropped.
  if (TAIL >= 20) {
    console.log(`  while the next piece was composed and loaded, in the last ${TAIL} s: ` +
      `${result.compared} 10 ms windows where the piece sounds, dropped: ${result.dropped}`);
  }
  console.log(`  the next piece's first sound ${result.onset.toFixed(2)} s after the piece's end ` +
    `(the chain asks ${(release + opening).toFixed(2)} s: ${((result.onset - release - opening) * 1000).toFixed(0)} ms more); ` +
    `silence between the last sound (-60 dBFS) and the next: ${result.silence.toFixed(2)} s`);
  await page.close();
}

// The piece's length in seconds and its opening rest, from its file.
function pieceSeconds(bytes) {
  const { voices, microseconds } = fileNotes(bytes);
  return (Math.max(...voices.flat().map(([, stop]) => stop)) / 192) * (microseconds / 1e6);
}

// When the last note starts, in seconds.
function lastStart(bytes) {
  const { voices, microseconds } = fileNotes(bytes);
  return (Math.max(...voices.flat().map(([start]) => start)) / 192) * (microseconds / 1e6);
}

// When the first note that starts at `from` or later starts, in seconds.
function firstStart(bytes, from) {
  const { voices, microseconds } = fileNotes(bytes);
  const perTick = microseconds / 1e6 / 192;
  return Math.min(...voices.flat().map(([start]) => start * perTick).filter((t) => t >= from));
}

function openingRest(bytes) {
  const { voices, microseconds } = fileNotes(bytes);
  return (Math.min(...voices.flat().map(([start]) => start)) / 192) * (microseconds / 1e6);
}
