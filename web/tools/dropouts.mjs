// Measures whether the player drops audio in Debian's headless Chromium,
// which has no AudioContext.playoutStats: records 10 s of what the page
// sends to the speakers and compares it, 10 ms at a time, with the same
// opening of the piece rendered offline by the audio worker (the same
// engine and piano). A dropped stretch is a window where the offline render
// sounds (RMS over 0.01) and the recording is under a tenth of it.
//   node web/tools/dropouts.mjs [site folder, default build-site]
import { serveSite, launchChromium } from './local-site.mjs';

const site = process.argv[2] ?? 'build-site';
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
} finally {
  await chromium.close();
  server.close();
}
