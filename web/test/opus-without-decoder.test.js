// Which engines the audio worker keeps away from AudioDecoder (WebKit, where
// decoding what its encoder made kills the page), the pre-skip it reads
// from the encoder's Opus header instead, the description it gives AAC, and
// the Ogg file's end trimmed to a frame (the encoder's padding dropped).
// The modules are the built site's, where their import of Mediabunny
// resolves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { site } from './browser.js';

const { isWebKit, preSkipOf } = await import(pathToFileURL(join(site, 'opus-without-decoder.js')));

test('WebKit is told from its user agent: Safari, iOS browsers and WebKitGTK, not Chromium or Firefox', () => {
  const cases = [
    ['Safari on macOS', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Safari/605.1.15', true],
    ['Safari on an iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Mobile/15E148 Safari/604.1', true],
    ['Chrome on an iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/135.0.7049.83 Mobile/15E148 Safari/604.1', true],
    ['Firefox on an iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) FxiOS/137.0 Mobile/15E148 Safari/605.1.15', true],
    ['WebKitGTK', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/60.5 Safari/605.1.15', true],
    ['Chromium', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36', false],
    ['Chrome on Android', 'Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 Mobile Safari/537.36', false],
    ['Edge', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/135.0.0.0 Safari/537.36 Edg/135.0.0.0', false],
    ['Firefox', 'Mozilla/5.0 (X11; Linux x86_64; rv:153.0) Gecko/20100101 Firefox/153.0', false],
  ];
  for (const [what, agent, webkit] of cases) assert.equal(isWebKit(agent), webkit, what);
});

test('the pre-skip comes from the OpusHead, in any kind of buffer, and anything else is refused', () => {
  // WebKitGTK's own header: version 1, 2 channels, pre-skip 312, 48 kHz.
  const head = [79, 112, 117, 115, 72, 101, 97, 100, 1, 2, 56, 1, 128, 187, 0, 0, 0, 0, 0];
  assert.equal(preSkipOf(new Uint8Array(head)), 312);
  assert.equal(preSkipOf(new Uint8Array(head).buffer), 312);
  const inside = new Uint8Array([9, 9, 9, ...head.slice(0, 10), 0x80, 0x0f, ...head.slice(12)]);
  assert.equal(preSkipOf(inside.subarray(3)), 3968);
  assert.throws(() => preSkipOf(new Uint8Array(head.slice(0, 12))), /no OpusHead/);
  assert.throws(() => preSkipOf(new Uint8Array([...head.slice(0, 4), 0, ...head.slice(5)])), /no OpusHead/);
});

const { audioSpecificConfig } = await import(pathToFileURL(join(site, 'aac-without-decoder.js')));

test('the AAC description WebKit\'s encoder is given: AAC-LC\'s AudioSpecificConfig, and no other rate', () => {
  assert.deepEqual([...audioSpecificConfig(48000, 2)], [0x11, 0x90]);
  assert.deepEqual([...audioSpecificConfig(44100, 1)], [0x12, 0x08]);
  assert.throws(() => audioSpecificConfig(47999, 2), /no AAC configuration/);
});

const { endOggOpusAt } = await import(pathToFileURL(join(site, 'ogg-end.js')));

test('an Ogg Opus file ends at the frame asked for, in its last page or an earlier one, and is kept whole past its end', () => {
  // Three seconds of noise by Debian's opusenc, a page every 100 ms: its
  // 144,000 frames, its last page's padding trimmed by opusenc itself.
  const folder = mkdtempSync(join(tmpdir(), 'quindelia-ogg-end-'));
  try {
    const [wav, opus, trimmed] = ['noise.wav', 'noise.opus', 'trimmed.opus'].map((name) => join(folder, name));
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anoisesrc=d=3:c=pink:r=48000:a=0.3',
      '-ac', '2', wav]);
    execFileSync('opusenc', ['--quiet', '--max-delay', '100', wav, opus]);
    const file = new Uint8Array(readFileSync(opus));
    // Decoded by opusdec, which keeps a page's frames only where its
    // checksum holds: how many frames the file plays.
    const played = (bytes) => {
      writeFileSync(trimmed, bytes);
      return execFileSync('opusdec', ['--quiet', '--float', trimmed, '-'], { maxBuffer: 1 << 24 }).length / 8;
    };
    const cases = [
      ['in the last page', 143900, 143900, file.length],
      ['in an earlier page: the pages after it dropped', 100000, 100000, null],
      ['at an earlier page\'s end', 138888, 138888, null],
      ['past the end: kept whole', 150000, 144000, file.length],
    ];
    for (const [what, frames, plays, length] of cases) {
      const kept = endOggOpusAt(file.slice(), frames);
      assert.equal(played(kept), plays, what);
      if (length !== null) assert.equal(kept.length, length, what);
      else assert.ok(kept.length < file.length * (frames / 144000) + 2000, `${what}: ${kept.length} bytes kept`);
    }
    const notOgg = new Uint8Array(1000).fill(7);
    assert.equal(endOggOpusAt(notOgg, 10), notOgg);
  } finally {
    rmSync(folder, { recursive: true });
  }
});
