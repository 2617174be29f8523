// The page's loudness in Debian's headless Chromium, for the quietest and
// the loudest of the pieces measured (seeds -19730 and -29351, at -28.4
// and -24.6 LUFS as the page's piano renders them): each downloaded file,
// decoded by opusdec and measured by libebur128 (.ci/loudness.py), at -16
// LUFS within 0.5 LU with its true peak at most -1 dBTP; and the page's
// playback of the loud one, recorded from the speakers' input once the
// piece's loudness is measured (from its first Play on), within 1 LU of the same seconds of its
// file (both measured by the page's own meter, which loudness_test holds
// to libebur128). Each file also ends where quindelia-audio's file of the
// same piece ends, to the frame, in its fade to silence. The two pages run
// at once, to keep the time down.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { site, sharedBrowser, withPage, open, pause, until } from './browser.js';
import { nativeProgram, requiredInCI } from './native.js';
import { soundOf } from '../sound.js';

const NATIVE_AUDIO = nativeProgram('QUINDELIA_AUDIO', '../quindelia-audio');

const shared = sharedBrowser();
const PIECES = [
  { what: 'the quiet piece', second: 65536 * 16000 - 19730 + 65536 },
  { what: 'the loud piece', second: 65536 * 16000 - 29351 + 65536, playback: true },
];
const PLAYED_SECONDS = 4;
const LOUDNESS_PY = fileURLToPath(new URL('../../.ci/loudness.py', import.meta.url));

// Run in the page before its scripts: what goes to the speakers is
// recorded while window.recording is set, and window.measured tells that
// the player has been given the whole piece's loudness.
function listenToThePlayer() {
  window.recorded = [[], []];
  window.recording = false;
  window.measured = false;
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode && !this.recorder) {
      const recorder = this.context.createScriptProcessor(4096, 2, 2);
      recorder.onaudioprocess = (event) => {
        if (!window.recording) return;
        for (const c of [0, 1]) window.recorded[c].push(Array.from(event.inputBuffer.getChannelData(c)));
      };
      connect.call(this, recorder);
      connect.call(recorder, target);
      this.recorder = recorder;
      window.recordRate = this.context.sampleRate;
    }
    return connect.call(this, target, ...rest);
  };
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (data, ...rest) {
    if (data && data.loudness !== undefined && data.done) window.measured = true;
    return post.call(this, data, ...rest);
  };
}

async function saved(folder, name) {
  for (const began = Date.now(); !readdirSync(folder).includes(name);) {
    assert.ok(Date.now() - began < 60000, `${name} was not saved within 60 s`);
    await pause(100);
  }
}

const sound = soundOf(readFileSync(join(site, 'quindelia_sound_web.wasm')));

// The audio of the Ogg Opus `file` as opusdec decodes it at `rate`, its
// pre-skip and its end trimmed as the file's granule positions say:
// { left, right }.
function decoded(file, rate = 48000) {
  const samples = new Float32Array(new Uint8Array(execFileSync('opusdec',
    ['--quiet', '--float', '--rate', String(rate), file, '-'], { maxBuffer: 1 << 28 })).buffer);
  const frames = samples.length / 2;
  const [left, right] = [new Float32Array(frames), new Float32Array(frames)];
  for (let i = 0; i < frames; i++) [left[i], right[i]] = [samples[2 * i], samples[2 * i + 1]];
  return { left, right };
}

// quindelia-audio's file of the MIDI file `midi` (bytes), written in `folder`.
async function nativeAudio(midi, folder) {
  writeFileSync(join(folder, 'native.mid'), midi);
  await promisify(execFile)(NATIVE_AUDIO.path, [join(folder, 'native.mid'), join(folder, 'native.opus')]);
  return join(folder, 'native.opus');
}

// The loudest sample of the last `frames` frames.
function peakOfLast({ left, right }, frames) {
  let peak = 0;
  for (let i = Math.max(0, left.length - frames); i < left.length; i++) {
    peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]));
  }
  return peak;
}

// The loudness of the part of `left` and `right` (at `rate`) that begins
// at its first sound and lasts `seconds`.
function loudnessFromFirstSound(left, right, rate, seconds) {
  let first = 0;
  while (first < left.length && Math.abs(left[first]) < 1e-3 && Math.abs(right[first]) < 1e-3) first++;
  const end = first + Math.floor(seconds * rate);
  assert.ok(end <= left.length, `less than ${seconds} s of sound`);
  sound.startMeasuring(rate);
  sound.measure(left.subarray(first, end), right.subarray(first, end));
  return sound.integrated();
}

async function checkPiece(piece) {
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(listenToThePlayer);
    const folder = mkdtempSync(join(tmpdir(), 'quindelia-loudness-'));
    try {
      const session = await page.target().createCDPSession();
      await session.send('Page.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
      await open(page, shared.server.origin, `#t=${piece.second}`);
      const name = (await page.$eval('#name', (e) => e.textContent)).replace(/\.mid$/, '.ogg');
      await until(page, `the audio was offered as ${name}`,
        (n) => document.getElementById('export').textContent === `Download ${n}`, {}, name);
      await page.click('#export');
      await until(page, 'the piece\'s file was offered', () => document.getElementById('download').hasAttribute('href'));
      const midi = Buffer.from(await page.evaluate(async () => Array.from(new Uint8Array(
        await (await fetch(document.getElementById('download').href)).arrayBuffer()))));
      const native = NATIVE_AUDIO.path ? nativeAudio(midi, folder) : null;
      native?.catch(() => { /* awaited below */ });
      let played = null;
      if (piece.playback) {
        // Measured from the first Play on; once it is, played from the start.
        await page.mouse.move(10, 10);
        await page.waitForFunction(() => document.getElementById('play').dataset.ready === 'yes');
        await page.click('#play');
        await until(page, 'the player was given the piece\'s loudness', () => window.measured,
          { timeout: 60000 });
        await page.click('#stop');
        await page.evaluate(() => { window.recording = true; document.getElementById('play').click(); });
        await until(page, `${PLAYED_SECONDS + 1} s of playback recorded`,
          (s) => window.recordRate && window.recorded[0].length * 4096 > (s + 1) * window.recordRate,
          { timeout: 60000 }, PLAYED_SECONDS);
        played = await page.evaluate(() => {
          window.recording = false;
          document.getElementById('stop').click();
          return { rate: window.recordRate, channels: window.recorded.map((c) => c.flat()) };
        });
      }
      await page.waitForFunction(() => !document.getElementById('export-link').hidden,
        { timeout: 120000, polling: 250 });
      await saved(folder, name);
      const file = join(folder, name);
      // It fails where the bounds are broken, after saying what it measured.
      const report = spawnSync('/usr/bin/python3', [LOUDNESS_PY, file], { encoding: 'utf8' }).stdout;
      const [, lufs, dbtp] = report.match(/: (-?[0-9.]+) LUFS integrated, true peak (-?[0-9.]+) dBTP/);
      console.log(`${piece.what}: ${report.trim()}`);
      assert.ok(Math.abs(Number(lufs) + 16) <= 0.5, `${piece.what}: ${lufs} LUFS`);
      assert.ok(Number(dbtp) <= -1, `${piece.what}: true peak ${dbtp} dBTP`);
      const audio = decoded(file);
      if (native) {
        const frames = decoded(await native).left.length;
        console.log(`${piece.what}: ${audio.left.length} frames, quindelia-audio's ${frames}`);
        assert.equal(audio.left.length, frames, `${piece.what}: not as long as quindelia-audio's file`);
        // Faded out: the last 10 ms hold next to nothing (the encoder's
        // noise), where 2 s after the last note the hall still rang.
        const peak = peakOfLast(audio, 480);
        assert.ok(peak < 1e-3, `${piece.what}: its last 10 ms peak at ${peak}`);
      }
      if (played) {
        const { left, right } = played.rate === 48000 ? audio : decoded(file, played.rate);
        const ofFile = loudnessFromFirstSound(left, right, played.rate, PLAYED_SECONDS);
        const ofPlayback = loudnessFromFirstSound(Float32Array.from(played.channels[0]),
          Float32Array.from(played.channels[1]), played.rate, PLAYED_SECONDS);
        console.log(`${piece.what}: its first ${PLAYED_SECONDS} s played at ${ofPlayback.toFixed(2)} LUFS, ` +
          `${ofFile.toFixed(2)} in the file`);
        assert.ok(Math.abs(ofPlayback - ofFile) <= 1, `played at ${ofPlayback} LUFS, the file ${ofFile}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      rmSync(folder, { recursive: true });
    }
  });
}

test('the download of a quiet and a loud piece at -16 LUFS, below -1 dBTP, as long as quindelia-audio\'s and faded, and playback at its level',
  async () => {
    requiredInCI(NATIVE_AUDIO, 'QUINDELIA_AUDIO');
    if (NATIVE_AUDIO.skip) console.log(NATIVE_AUDIO.skip);
    await Promise.all(PIECES.map(checkPiece));
  });
