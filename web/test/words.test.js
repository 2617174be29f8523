// What the page says and keeps, in Debian's headless Chromium: what the
// browser or the address lacks, told once with the rest of the page still
// of use; the focus kept on the control pressed with the keyboard; Compose
// another that always composes; a cached file corrupted on the device
// found and fetched again; file names that break between their words on a
// phone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, withPage, open, until, untilShown, letPass, nameOfSecond } from './browser.js';
import { INSECURE_NAME } from '../tools/local-site.mjs';
import { WORDS } from '../capabilities.js';

const shared = sharedBrowser();
const PIECE = 1041476645;

// Run in the page before its scripts: takes away what `lacks` names.
function takeAway(lacks) {
  const gone = {
    'web-audio': () => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
      delete window.OfflineAudioContext;
    },
    worklet: () => {
      delete window.AudioWorklet;
      delete window.AudioWorkletNode;
      delete BaseAudioContext.prototype.audioWorklet;
    },
    wasm: () => { delete window.WebAssembly; },
  };
  gone[lacks]?.();
}

// In the page: what it says and offers.
const said = () => ({
  message: document.getElementById('message').textContent,
  lacks: document.getElementById('lacks').hidden ? null : document.getElementById('lacks').textContent,
  player: document.getElementById('player-status').textContent,
  play: document.getElementById('play').disabled,
  contexts: window.audioContexts?.length ?? 0,
});

test('what the browser or the address lacks is told once, in words to act on, and the piece, its score and its audio are still offered', async () => {
  const support = 'This browser cannot run the page: it lacks WebAssembly. A current Firefox, Chrome, ' +
    'Edge or Safari can.';
  // [what is missing, how the page is reached, what it says at its top]
  const cases = [
    ['web-audio', 'secure', { message: '', lacks: WORDS['web-audio'] }],
    ['worklet', 'secure', { message: '', lacks: WORDS.worklet }],
    [null, 'insecure', { message: '', lacks: WORDS.insecure }],
    ['wasm', 'secure', { message: support, lacks: null }],
  ];
  const port = new URL(shared.server.origin).port;
  for (const [lacks, address, words] of cases) {
    const what = lacks ?? 'an address over plain http';
    await withPage(shared.browser, { listen: lacks !== 'web-audio' }, async (page, problems) => {
      await page.evaluateOnNewDocument(takeAway, lacks);
      const origin = address === 'insecure' ? `http://${INSECURE_NAME}:${port}` : shared.server.origin;
      await open(page, origin, `#t=${PIECE}`);
      if (lacks === 'wasm') {
        assert.deepEqual(await page.evaluate(said), { ...words, player: '', play: false, contexts: 0 }, what);
        assert.equal(await page.$eval('#piece', (e) => e.hidden), true, what);
        assert.deepEqual(problems, [], what);
        return;
      }
      assert.equal(await page.evaluate(() => isSecureContext), address === 'secure', what);
      // The files that need no player: the piece, its score once written
      // (once the page has settled, which a pointer on it makes at once),
      // and its audio, as WAV where the address gives no encoder.
      await page.mouse.move(10, 10);
      await until(page, `${what}: the piece and its score offered`, () =>
        document.getElementById('download').hasAttribute('href') &&
        document.getElementById('download-score').hasAttribute('href'));
      const audio = await page.evaluate(() => [document.getElementById('export').textContent,
        document.getElementById('export-note').textContent]);
      if (address === 'insecure') assert.match(audio.join(' '), /\.wav Over plain http .*over https it comes as Opus\.$/, what);
      else assert.deepEqual(audio, ['Download Piece_Thu_Jan_02_03_04_05_2003.ogg', ''], what);
      // The space bar makes no sound and says nothing more.
      await page.keyboard.press('Space');
      await letPass(page, 300);
      assert.deepEqual(await page.evaluate(said), { ...words, player: '', play: true, contexts: 0 }, what);
      assert.deepEqual(problems, [], what);
    });
  }
});

// In the page: the id of the focused element.
const focused = () => document.activeElement?.id || document.activeElement?.tagName;

test('the focus stays on Next, Previous and Compose another pressed with the keyboard, and Compose another always composes a piece of its own', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    // The clock stands still within one second: every press is in it.
    const now = 1767225600;
    await page.evaluateOnNewDocument((ms) => { Date.now = () => ms; }, now * 1000 + 400);
    // Two pieces heard before, so that Previous stays on.
    await page.evaluateOnNewDocument(() => {
      if (localStorage.getItem('quindelia-heard')) return;
      localStorage.setItem('quindelia-heard', JSON.stringify([1041476646, 1041476647].map(
        (second) => ({ second, name: `Piece_${second}.mid`, at: 0 }))));
    });
    // A first visit: the piece of this second, then a piece of its own at
    // each press within it.
    await open(page, shared.server.origin, '');
    assert.equal(await page.evaluate(() => location.hash), `#t=${now}`);
    await page.focus('#another');
    for (const second of [now + 1, now + 2]) {
      await page.keyboard.press('Enter');
      await untilShown(page, second);
      assert.equal(await page.evaluate(focused), 'another', `Compose another to #t=${second}`);
    }
    await page.click('#another');
    await untilShown(page, now + 3);
    // Next twice, then Previous down the list twice: each Enter goes on.
    await page.focus('#next');
    let before = `#t=${now + 3}`;
    for (let i = 0; i < 2; ++i) {
      await page.keyboard.press('Enter');
      await until(page, 'Next went to the next piece', (hash) => location.hash !== hash, {}, before);
      before = await page.evaluate(() => location.hash);
      await untilShown(page, Number(before.slice(3)));
      assert.equal(await page.evaluate(focused), 'next', `Next ${i + 1}`);
    }
    await page.focus('#previous');
    for (const second of [1041476646, 1041476647]) {
      await page.keyboard.press('Enter');
      await untilShown(page, second);
      assert.equal(await page.evaluate(focused), second === 1041476647 ? 'play' : 'previous',
        `Previous to #t=${second} (off with no piece under it, handing the focus to Play)`);
    }
    assert.deepEqual(problems, []);
  });
});

test('the address: #t=-1, the reading of a failed clock, and #T=5 are refused with a message', async () => {
  for (const [hash, message] of [['#t=-1', /^The second -1, the last of 1969, has no piece/],
    ['#T=5', /^The address must end in #t= and a whole number of seconds/]]) {
    await withPage(shared.browser, {}, async (page, problems) => {
      await open(page, shared.server.origin, hash);
      assert.match(await page.$eval('#message', (e) => e.textContent), message, hash);
      assert.equal(await page.$eval('#piece', (e) => e.hidden), true, hash);
      assert.deepEqual(problems, [], hash);
    });
  }
});

test('a cached file corrupted on the device is found by its hash, fetched again and kept right', async () => {
  // [file, what the device's copy is turned into]
  const corrupted = [
    ['quindelia_web.wasm', 'not a module'],
    ['app.js', 'throw new Error("a corrupted copy ran");'],
  ];
  // In the page: the SHA-256 of each file as this version's cache holds it,
  // after writing over it what `write` gives for it.
  const cachedHashes = (write) => (async () => {
    const [name] = (await caches.keys()).filter((key) => key.startsWith('quindelia-'));
    const cache = await caches.open(name);
    const hashes = [];
    for (const [file, bytes] of write) {
      const kept = await cache.match(file);
      const digest = await crypto.subtle.digest('SHA-256', await kept.clone().arrayBuffer());
      hashes.push([...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''));
      if (bytes !== null) await cache.put(file, new Response(bytes, { headers: kept.headers }));
    }
    return hashes;
  })();
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, `#t=${PIECE}`);
    await page.mouse.move(10, 10); // the worker is registered once the page has settled
    await until(page, 'the service worker controls the page', () =>
      navigator.serviceWorker.controller !== null, { timeout: 60000 });
    const right = await page.evaluate(cachedHashes, corrupted);
    await page.reload({ waitUntil: 'load' });
    await untilShown(page, PIECE, 'with its module and script corrupted on the device, the piece was shown');
    assert.deepEqual(await page.evaluate(cachedHashes, corrupted.map(([file]) => [file, null])), right,
      'the cache holds the right files again');
    assert.deepEqual(problems, []);
  });
});

// In the page: for each element of `selector`, the runs of its text that
// `pattern` finds that are set on more than one line (by the tops of their
// characters' boxes), as "text: run".
function splitRuns(selector, pattern) {
  const split = [];
  for (const element of document.querySelectorAll(selector)) {
    const characters = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      for (let i = 0; i < node.textContent.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        characters.push(Math.round(range.getBoundingClientRect().top));
      }
    }
    for (const match of element.textContent.matchAll(new RegExp(pattern, 'g'))) {
      const tops = characters.slice(match.index, match.index + match[0].length);
      if (new Set(tops).size > 1) split.push(`${element.textContent}: ${match[0]}`);
    }
  }
  return split;
}

test('at 320 and 360 px the files\' names break between their words, never inside the extension; the heading\'s and the list\'s dates stay whole, with no sideways scroll; laying out the score there logs nothing', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    const logged = [];
    page.on('console', (message) => logged.push(`${message.type()}: ${message.text()}`));
    await page.setViewport({ width: 320, height: 740 });
    // A piece heard before, in 2027, in the list.
    await page.evaluateOnNewDocument((entry) => {
      if (!localStorage.getItem('quindelia-heard')) localStorage.setItem('quindelia-heard', JSON.stringify([entry]));
    }, { second: 1798761599, name: nameOfSecond(1798761599), at: Date.UTC(2027, 0, 4, 23, 59, 58) });
    await open(page, shared.server.origin, `#t=${PIECE}`);
    // The score's label is there before its file is offered.
    for (const width of [320, 340, 360]) {
      await page.setViewport({ width, height: 740 });
      // Each label's lines, by the tops of its characters' boxes: the
      // extension's characters all on one line.
      const labels = await page.evaluate(() => ['download', 'export', 'download-score'].map((id) => {
        const element = document.getElementById(id);
        const top = (node, i) => {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          return Math.round(range.getBoundingClientRect().top);
        };
        const texts = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        while (walker.nextNode()) texts.push(walker.currentNode);
        const all = texts.flatMap((node) => [...node.textContent].map((_, i) => top(node, i)));
        const last = texts.at(-1);
        const extension = [...last.textContent].map((_, i) => top(last, i))
          .slice(last.textContent.lastIndexOf('.'));
        return { id, label: element.textContent, lines: new Set(all).size, extension: new Set(extension).size };
      }));
      for (const { id, label, extension } of labels) {
        assert.equal(extension, 1, `${width} px: ${id} "${label}" breaks inside its extension`);
      }
      assert.ok(labels.some(({ lines }) => lines > 1), `${width} px: no label wraps, so this shows nothing`);
      // The name's year and extension, and the whole time it was heard.
      assert.deepEqual(await page.evaluate(splitRuns, '#name, #heard-list a', '[0-9]{4}\\.mid'), [], `${width} px`);
      assert.deepEqual(await page.evaluate(splitRuns, '#heard-list time', '.+'), [], `${width} px`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= width, `${width} px: scrolls sideways`);
    }
    // Verovio's warnings (the preview's cut ties) stay in its log.
    await page.click('#show-score');
    await until(page, 'the score was laid out', () => document.getElementById('score').dataset.ready === 'yes',
      { timeout: 60000 });
    assert.deepEqual(logged, []);
    assert.deepEqual(problems, []);
  });
});
