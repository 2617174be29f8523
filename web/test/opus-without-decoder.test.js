// Which engines the audio worker keeps away from AudioDecoder (WebKit, where
// decoding what its encoder made kills the page), the pre-skip it reads
// from the encoder's Opus header instead, and the description it gives AAC.
// The modules are the built site's, where their import of Mediabunny
// resolves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
