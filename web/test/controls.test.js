// The page plays on, in Debian's headless Chromium: the chain of pieces
// with "Keep playing", the phone's own controls (Media Session), the pieces
// heard before, Share and its fallback, and the roll's colours against its
// sheet in both colour schemes. The chain's next piece must equal the
// piece of the native piece_of_seed, which QUINDELIA_PIECE_OF_SEED names,
// or else build/tests/ holds (see native.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  sharedBrowser, withPage, open, loudestWithin, linkBytes, fileNotes, fileSeconds, playedTo, letPass, until,
  untilShown, nameOfSecond,
} from './browser.js';
import { nativeProgram, requiredInCI, nativePiece } from './native.js';

const pieceOfSeed = nativeProgram('QUINDELIA_PIECE_OF_SEED', 'piece_of_seed');
const chainOfSecond = nativeProgram('QUINDELIA_CHAIN_OF_SECOND', 'chain_of_second');
const shared = sharedBrowser();
const PIECE = 1041476645; // 3:34


// The second that follows the piece of `second`, by the chain's rule as the
// native programs apply it (tests/chain_of_second: where its sound ends,
// from its notes, and a breath).
function followingSecond(second) {
  assert.ok(chainOfSecond.path, chainOfSecond.skip);
  return Number(execFileSync(chainOfSecond.path, [String(second)], { encoding: 'utf8' }).trim().split(' ')[1]);
}

// The addresses the list of pieces heard links to, newest first.
const heardLinks = (page) => page.$$eval('#heard-list a', (links) => links.map((a) => a.getAttribute('href')));

// Moves the position slider to `seconds` as a drag does.
const slideTo = (page, seconds) => page.$eval('#position', (e, s) => {
  e.value = String(s);
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, seconds);

test('with Keep playing on, the piece that follows is the native piece of the second the chain gives, and it plays', async (t) => {
  requiredInCI(pieceOfSeed, 'QUINDELIA_PIECE_OF_SEED');
  let followed = null;
  await withPage(shared.browser, { listen: true, bypassCSP: true }, async (page, problems) => {
    await open(page, shared.server.origin, `#t=${PIECE}`);
    assert.equal(await page.title(), 'Piece_Thu_Jan_02_03_04_05_2003 · quindelia: a new piano piece');
    const next = followingSecond(PIECE);
    // What the page tells screen readers, each time it tells them.
    await page.evaluate(() => {
      window.announced = [];
      const region = document.getElementById('announce');
      new MutationObserver(() => { if (region.textContent) window.announced.push(region.textContent); })
        .observe(region, { childList: true, characterData: true, subtree: true });
    });
    await page.click('#keep-playing');
    assert.equal(await page.$eval('#keep-playing', (e) => e.getAttribute('aria-pressed')), 'true');
    // The score view open: as the next piece is shown, the score is
    // emptied, and laid out anew only once the next piece sounds, so that
    // the layout does not hold its start back.
    await page.click('#show-score');
    await until(page, 'the score was laid out', () => document.getElementById('score').dataset.ready === 'yes');
    await page.evaluate(() => {
      window.firstPage = document.querySelector('#score .page');
      const observer = new MutationObserver(() => {
        observer.disconnect();
        const score = document.getElementById('score');
        window.scoreAtSwitch = [score.dataset.pages, score.dataset.ready ?? null];
        const poll = setInterval(() => {
          if (window.peakLevel() <= 0.003) return;
          clearInterval(poll);
          window.scoreAtSound = score.dataset.ready ?? null;
        }, 10);
      });
      observer.observe(document.getElementById('name'), { childList: true, characterData: true, subtree: true });
    });
    // Near the end (the last chord), then on into the next piece.
    await slideTo(page, 206);
    await page.click('#play');
    await untilShown(page, next, 'the next piece of the chain was shown and its file offered');
    // Started, past the release (the last piece's sound fades through it).
    await playedTo(page, 0.01, 'the next piece started after the release');
    assert.ok(await loudestWithin(page, 10000, 0.003) > 0.003, 'the next piece sounds');
    await page.waitForFunction(() => window.scoreAtSound !== undefined, { timeout: 30000, polling: 100 });
    assert.deepEqual(await page.evaluate(() => [window.scoreAtSwitch, window.scoreAtSound]),
      [['0', null], null]);
    await until(page, 'the next piece\'s score was laid out', () =>
      document.getElementById('score').dataset.ready === 'yes' &&
      document.querySelector('#score .page') !== window.firstPage);
    assert.equal(await page.$eval('#play', (e) => e.textContent), 'Pause');
    const bytes = await linkBytes(page, '#download');
    assert.equal(await page.$eval('#name', (e) => e.textContent),
      await page.$eval('#download', (e) => e.getAttribute('download')));
    followed = { bytes, next };
    // The title names it, and screen readers are told of it once, in few words.
    const name = (await page.$eval('#name', (e) => e.textContent)).replace(/\.mid$/, '');
    assert.equal(await page.title(), `${name} · quindelia: a new piano piece`);
    assert.deepEqual(await page.evaluate(() => [window.announced,
      document.getElementById('announce').getAttribute('role')]), [[`Next: ${name}`], 'status']);
    // Both pieces are in the list of pieces heard, the newest first.
    assert.deepEqual(await page.$$eval('#heard-list a', (links) => links.map((a) => a.getAttribute('href'))),
      [`#t=${next}`, `#t=${PIECE}`]);
    await page.click('#stop');
    // The switch is kept for the next visit.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    assert.equal(await page.$eval('#keep-playing', (e) => e.getAttribute('aria-pressed')), 'true');
    assert.deepEqual(problems, []);
  });
  await t.test('the next piece is the native piece_of_seed\'s, byte for byte', { skip: pieceOfSeed.skip }, () => {
    assert.deepEqual(followed.bytes, nativePiece(pieceOfSeed, followed.next));
  });
});

// Run in the page before its scripts: drops the message in which the
// synthesizer's audio thread tells the page that the piece ended, as a
// stalled or throttled audio thread would not send it.
function dropWordOfEnd() {
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    get() { return onmessage.get.call(this); },
    set(handler) {
      onmessage.set.call(this, (event) => {
        if (event.data?.ended) return;
        handler(event);
      });
    },
  });
}

test('without the audio thread\'s word of the end, the chain goes on; in the release between two pieces, a seek is kept, and Keep playing switched off holds the next piece, which is not listed as heard', async () => {
  // [what is done as the next piece is shown and waits out the release]
  const cases = ['a seek to 30 s', 'Keep playing off'];
  for (const what of cases) {
    await withPage(shared.browser, {}, async (page, problems) => {
      await page.evaluateOnNewDocument(dropWordOfEnd);
      await open(page, shared.server.origin, `#t=${PIECE}`);
      await page.click('#keep-playing');
      // Done in the page as soon as the next piece's name is shown, which
      // is as it waits out the release.
      await page.evaluate((action) => {
        const name = document.getElementById('name');
        const observer = new MutationObserver(() => {
          observer.disconnect();
          if (action === 'Keep playing off') {
            document.getElementById('keep-playing').click();
          } else {
            const slider = document.getElementById('position');
            slider.value = '30';
            slider.dispatchEvent(new Event('input', { bubbles: true }));
          }
          window.standing = Number(document.getElementById('playhead').dataset.seconds);
        });
        observer.observe(name, { childList: true, characterData: true, subtree: true });
      }, what);
      await page.mouse.move(10, 10); // the player is made at once
      await until(page, 'the player was made', () => document.getElementById('play').dataset.ready === 'yes');
      await slideTo(page, 209);
      await page.click('#play');
      await page.waitForFunction(() => window.standing !== undefined, { timeout: 30000, polling: 100 });
      if (what === 'Keep playing off') {
        // Past the release, which is at most 3 s: a bound, as nothing may happen.
        await letPass(page, 4000);
        assert.deepEqual(await page.evaluate(() => [document.getElementById('play').textContent,
          navigator.mediaSession.playbackState, Number(document.getElementById('position').value)]),
        ['Play', 'paused', 0], what);
        // Held in its release, it never sounded: the list holds the piece before only.
        assert.deepEqual(await heardLinks(page), [`#t=${PIECE}`], what);
      } else {
        assert.equal(await page.evaluate(() => window.standing), 30, what);
        // Once it plays, it plays on from the seek.
        await page.waitForFunction(() => Number(document.getElementById('playhead').dataset.seconds) >
          window.standing + 0.5, { timeout: 30000, polling: 100 });
        const at = await page.$eval('#position', (e) => Number(e.value));
        assert.ok(at >= 30 && at < 40, `${what}: playing at ${at} s`);
        assert.equal((await heardLinks(page)).length, 2, `${what}: both pieces heard`);
      }
      await page.click('#stop');
      assert.deepEqual(problems, []);
    });
  }
});

// Run in the page before its scripts: keeps every Media Session action
// handler the page sets in window.mediaHandlers, and the last position
// state in window.positionState.
function recordMediaSession() {
  window.mediaHandlers = {};
  const set = navigator.mediaSession.setActionHandler.bind(navigator.mediaSession);
  navigator.mediaSession.setActionHandler = (action, handler) => {
    window.mediaHandlers[action] = handler;
    set(action, handler);
  };
  const position = navigator.mediaSession.setPositionState.bind(navigator.mediaSession);
  navigator.mediaSession.setPositionState = (state) => {
    window.positionState = state;
    position(state);
  };
}

test('the phone\'s controls: what plays, whether it plays, where it stands, and every action', async () => {
  await withPage(shared.browser, { listen: true, bypassCSP: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(recordMediaSession);
    await open(page, shared.server.origin, `#t=${PIECE}`);
    const next = followingSecond(PIECE);
    assert.deepEqual(await page.evaluate(() => Object.keys(window.mediaHandlers).sort()),
      ['nexttrack', 'pause', 'play', 'previoustrack', 'seekbackward', 'seekforward', 'seekto', 'stop']);
    // Named on the controls as it plays.
    await page.click('#play'); // the first sound needs a press on the page
    await page.waitForFunction(() => navigator.mediaSession.metadata?.artwork.length === 3,
      { timeout: 10000 });
    const metadata = await page.evaluate(async () => {
      const { title, artist, album, artwork } = navigator.mediaSession.metadata;
      const sizes = [];
      for (const art of artwork) {
        const image = await createImageBitmap(await (await fetch(art.src)).blob());
        sizes.push([art.sizes, art.type, `${image.width}x${image.height}`]);
      }
      return { title, artist, album, sizes };
    });
    assert.deepEqual(metadata, {
      title: 'Piece_Thu_Jan_02_03_04_05_2003', artist: 'By Orsenka Torvek', album: 'quindelia',
      sizes: [['96x96', 'image/png', '96x96'], ['192x192', 'image/png', '192x192'],
        ['512x512', 'image/png', '512x512']],
    });
    const call = (action, details = {}) => page.evaluate((a, d) => {
      window.mediaHandlers[a]({ action: a, ...d });
    }, action, details);
    const state = () => page.evaluate(() => ({
      playback: navigator.mediaSession.playbackState,
      position: window.positionState?.position,
      duration: window.positionState?.duration,
      rate: window.positionState?.playbackRate,
      button: document.getElementById('play').textContent,
    }));

    await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing');
    await call('pause');
    let now = await state();
    assert.deepEqual([now.playback, now.button, now.rate], ['paused', 'Play', 1]);
    assert.ok(Math.abs(now.duration - 214.34) < 0.01, `duration ${now.duration}`);
    await call('seekto', { seekTime: 100 });
    assert.equal((await state()).position, 100);
    await call('seekto'); // without a time: nothing moves
    assert.equal((await state()).position, 100);
    assert.equal(await page.$eval('#playhead', (e) => e.dataset.seconds), '100.0000');
    await call('seekforward');
    assert.equal((await state()).position, 110);
    await call('seekbackward', { seekOffset: 30 });
    assert.equal((await state()).position, 80);
    await call('play');
    assert.ok(await loudestWithin(page, 5000, 0.001) > 0.001, 'sound after play');
    now = await state();
    assert.equal(now.playback, 'playing');
    assert.ok(now.position >= 80 && now.position < 90, `at ${now.position} s`);
    await call('stop');
    now = await state();
    assert.deepEqual([now.playback, now.position], ['paused', 0]);

    // Next is the next piece of the chain; Previous the piece heard before.
    await call('play');
    await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing');
    await call('nexttrack');
    // Named on the controls, and playing on: the next piece's playhead moves.
    await untilShown(page, next);
    await until(page, 'the controls named the next piece, and it played on', (name) =>
      navigator.mediaSession.metadata?.title === name.replace(/\.mid$/, '') &&
      document.getElementById('play').textContent === 'Pause' &&
      Number(document.getElementById('playhead').dataset.seconds) > 0, {}, nameOfSecond(next));
    assert.ok(await loudestWithin(page, 8000, 0.003) > 0.003, 'the next piece plays on');
    await call('previoustrack');
    await untilShown(page, PIECE);
    await until(page, 'the controls named the piece heard before',
      () => navigator.mediaSession.metadata?.title === 'Piece_Thu_Jan_02_03_04_05_2003');
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('the position the phone\'s controls are told: at once after a seek while playing, and from the start when Play follows the end', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(recordMediaSession);
    await open(page, shared.server.origin, `#t=${PIECE}`);
    await page.click('#play');
    await playedTo(page, 0.5);
    // Read in the same task as the seek, before the audio thread answers.
    const toldAfter = (seek) => page.evaluate((how) => {
      if (how === 'slider') {
        const slider = document.getElementById('position');
        slider.value = '100';
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      } else if (how === 'seekto') {
        window.mediaHandlers.seekto({ action: 'seekto', seekTime: 100 });
      }
      return { ...window.positionState, playback: navigator.mediaSession.playbackState };
    }, seek);
    for (const seek of ['slider', 'seekto']) {
      const state = await toldAfter(seek);
      assert.ok(Math.abs(state.position - 100) < 0.5, `${seek}: told ${state.position} s`);
      assert.deepEqual([state.playback, state.playbackRate], ['playing', 1], seek);
      await page.evaluate(() => window.mediaHandlers.seekto({ action: 'seekto', seekTime: 1 }));
    }
    await slideTo(page, 212);
    // The end as the controls are told it: paused, with its position.
    await until(page, 'the piece played to its end and the controls were told it paused', () =>
      document.getElementById('play').textContent === 'Play' &&
      navigator.mediaSession.playbackState === 'paused');
    assert.ok(Math.abs((await page.evaluate(() => window.positionState.position)) - 214.34) < 0.01, 'at the end');
    // Told as it starts, and not again until something changes.
    await page.click('#play');
    await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing');
    assert.equal(await page.evaluate(() => window.positionState.position), 0, 'Play after the end');
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('the chain\'s next piece is measured while the piece before plays, and starts at its own gain', async () => {
  await withPage(shared.browser, { listen: true, bypassCSP: true }, async (page, problems) => {
    // What goes to the piano (loads, loudness, plays, in order), and how
    // many measurements the audio worker finished.
    await page.evaluateOnNewDocument(() => {
      window.toPiano = [];
      const post = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (data, ...rest) {
        if (data?.load) window.toPiano.push({ load: data.id });
        else if (data?.loudness !== undefined) window.toPiano.push({ loudness: data.id, done: data.done });
        else if (data?.play) window.toPiano.push({ play: true });
        return post.call(this, data, ...rest);
      };
      window.measurements = 0;
      const Made = window.Worker;
      window.Worker = class extends Made {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', ({ data }) => { if (data?.done) window.measurements += 1; });
        }
      };
    });
    // The shortest piece, measured soonest.
    const shortest = 65536 * 24000 - 15778 + 65536;
    await open(page, shared.server.origin, `#t=${shortest}`);
    const next = followingSecond(shortest);
    await page.click('#keep-playing');
    await page.click('#play');
    await until(page, 'the piece and the next were measured', () => window.measurements >= 2, { timeout: 60000 });
    await slideTo(page, Math.floor(fileSeconds(await linkBytes(page, '#download'))) - 2);
    await untilShown(page, next, 'the next piece of the chain was shown and its file offered');
    await playedTo(page, 0.01, 'the next piece started after the release');
    const sent = await page.evaluate(() => window.toPiano);
    const load = sent.findLastIndex((message) => message.load !== undefined);
    const play = sent.findIndex((message, i) => i > load && message.play);
    assert.ok(load !== -1 && play !== -1, JSON.stringify(sent));
    assert.ok(sent.slice(load, play).some((m) => m.loudness === sent[load].load && m.done),
      `the next piece's loudness was not given before it played: ${JSON.stringify(sent.slice(load))}`);
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('on a first visit, with nothing heard, Next makes the piece it left the one before: Previous goes back to it', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, `#t=${PIECE}`);
    const next = followingSecond(PIECE);
    const previous = () => page.$eval('#previous', (e) => !e.disabled);
    assert.equal(await previous(), false, 'nothing before the first piece');
    await page.click('#next');
    await untilShown(page, next);
    assert.equal(await previous(), true, 'after Next');
    await page.click('#previous');
    await untilShown(page, PIECE);
    assert.equal(await previous(), false, 'back at the first piece, nothing heard');
    assert.deepEqual(problems, []);
  });
});

test('after Next or Previous without playing, the lock screen names the piece shown with its length and offers previous only with a piece before; the focus stays on a control when Previous or Clear turns off', async () => {
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(recordMediaSession);
    await open(page, shared.server.origin, `#t=${PIECE}`);
    const next = followingSecond(PIECE);
    const state = () => page.evaluate(() => ({
      previous: !document.getElementById('previous').disabled,
      lockScreen: typeof window.mediaHandlers.previoustrack === 'function',
      focus: document.activeElement.id,
    }));
    assert.deepEqual(await state(), { previous: false, lockScreen: false, focus: '' });
    await page.click('#play');
    await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing');
    await page.click('#play');
    assert.deepEqual((await state()).lockScreen, false, 'the one piece heard is the one shown');
    // With the keys: Next, then Previous back to the first piece heard.
    for (const [button, second, expected] of [
      ['#next', next, { previous: true, lockScreen: true, focus: 'next' }],
      ['#previous', PIECE, { previous: false, lockScreen: false, focus: 'play' }]]) {
      await page.focus(button);
      await page.keyboard.press('Enter');
      await untilShown(page, second, `${button}: the piece of #t=${second} was shown and its file offered`);
      assert.deepEqual(await state(), expected, button);
      const seconds = fileSeconds(await linkBytes(page, '#download'));
      const told = await page.evaluate(() => ({
        title: navigator.mediaSession.metadata?.title,
        duration: window.positionState?.duration,
        name: document.getElementById('name').textContent,
      }));
      assert.equal(told.title, told.name.replace(/\.mid$/, ''), button);
      assert.ok(Math.abs(told.duration - seconds) < 0.01, `${button}: told ${told.duration} s of ${seconds}`);
    }
    await page.focus('#heard-clear');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'heard-empty', 'Clear');
    assert.deepEqual(problems, []);
  });
});

test('Pause, Stop, the space bar or the phone\'s pause right after Next or Previous hold the piece they go to', async () => {
  await withPage(shared.browser, { listen: true, bypassCSP: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(recordMediaSession);
    await open(page, shared.server.origin, `#t=${PIECE}`);
    const next = followingSecond(PIECE);
    // [what goes, what holds, whether it comes before the address changes,
    // the second of the piece it goes to]: Next to the chain's next piece,
    // Previous back to the one heard before it.
    const cases = [
      ['next', 'Pause', true, next], ['previous', 'Stop', false, PIECE], ['next', 'Space', false, next],
      ['previous', 'the phone\'s pause', true, PIECE],
    ];
    for (const [button, hold, early, second] of cases) {
      const what = `${hold} after ${button}${early ? ', before the address changes' : ''}`;
      await page.click('#play');
      await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing' &&
        document.getElementById('play').textContent === 'Pause', { timeout: 20000 });
      const meanwhile = await page.evaluate(async (go, action, first) => {
        const act = {
          Pause: () => document.getElementById('play').click(),
          Stop: () => document.getElementById('stop').click(),
          Space: () => document.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ' })),
          'the phone\'s pause': () => window.mediaHandlers.pause({ action: 'pause' }),
        }[action];
        const changed = new Promise((resolve) => { window.addEventListener('hashchange', resolve, { once: true }); });
        document.getElementById(go).click();
        if (first) {
          act();
          return null;
        }
        // The page has taken the new address and composes its piece: it
        // says that it plays on.
        await changed;
        const state = { playback: navigator.mediaSession.playbackState, button: document.getElementById('play').textContent };
        act();
        return state;
      }, button, hold, early);
      if (meanwhile) assert.deepEqual(meanwhile, { playback: 'playing', button: 'Pause' }, what);
      await untilShown(page, second, `${what}: the piece of #t=${second} was shown and its file offered`);
      // Nothing may start: a bound, as there is nothing to wait for.
      await letPass(page, 1000);
      assert.deepEqual(await page.evaluate(() => [navigator.mediaSession.playbackState,
        document.getElementById('play').textContent, Number(document.getElementById('position').value)]),
      ['paused', 'Play', 0], what);
    }
    assert.deepEqual(problems, []);
  });
});

test('the pieces heard before: listed newest first, kept across a reload, followed by Previous, cleared', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    const heard = () => page.$$eval('#heard-list li', (items) => items.map((item) => ({
      href: item.querySelector('a').getAttribute('href'),
      name: item.querySelector('a').textContent,
      when: item.querySelector('time').getAttribute('datetime'),
    })));
    await open(page, shared.server.origin, `#t=${PIECE}`);
    assert.deepEqual(await heard(), []);
    assert.equal(await page.$eval('#previous', (e) => e.disabled), true);
    for (const t of [PIECE, PIECE + 1]) {
      await open(page, shared.server.origin, `#t=${t}`);
      await page.click('#play');
      await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
      await page.click('#play');
    }
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    const list = await heard();
    assert.deepEqual(list.map((entry) => [entry.href, entry.name]), [
      [`#t=${PIECE + 1}`, 'Piece_Thu_Jan_02_03_04_06_2003.mid'],
      [`#t=${PIECE}`, 'Piece_Thu_Jan_02_03_04_05_2003.mid']]);
    for (const entry of list) assert.ok(Math.abs(Date.parse(entry.when) - Date.now()) < 120000);
    // Previous goes to the piece heard before this one.
    await page.click('#previous');
    await page.waitForFunction((hash) => location.hash === hash &&
      document.getElementById('name').textContent === 'Piece_Thu_Jan_02_03_04_05_2003.mid',
    {}, `#t=${PIECE}`);
    // A link of the list brings its piece back.
    await page.click('#heard-list li:first-child a');
    await page.waitForFunction(() => document.getElementById('name').textContent ===
      'Piece_Thu_Jan_02_03_04_06_2003.mid');
    await page.click('#heard-clear');
    assert.deepEqual(await heard(), []);
    assert.equal(await page.$eval('#previous', (e) => e.disabled), true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    assert.deepEqual(await heard(), []);
    assert.deepEqual(problems, []);
  });
});

test('Previous while playing goes on down the list, and does not go back to the piece it left', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, `#t=${PIECE}`);
    // Heard in this order: PIECE, then each second after it up to PIECE + 3.
    await page.evaluate((first) => {
      const at = Date.now();
      localStorage.setItem('quindelia-heard', JSON.stringify([3, 2, 1, 0].map((i) =>
        ({ second: first + i, name: `Piece ${i}`, at: at - 1000 * (3 - i) }))));
    }, PIECE);
    await open(page, shared.server.origin, `#t=${PIECE + 3}`);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    await page.click('#play');
    for (const back of [2, 1, 0]) {
      await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause',
        { timeout: 20000 });
      await page.click('#previous');
      await untilShown(page, PIECE + back);
      await until(page, `the piece of #t=${PIECE + back} plays on`,
        () => document.getElementById('play').textContent === 'Pause');
    }
    assert.equal(await page.$eval('#previous', (e) => e.disabled), true, 'nothing before the first');
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('a stored list is checked as it is read: entries a Date cannot hold are left out, and 100 are shown of 60,000', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, `#t=${PIECE}`);
    await page.evaluate((second) => {
      const at = Date.parse('2026-01-02T03:04:05Z');
      const many = Array.from({ length: 60000 }, (_, i) => ({ second: i, name: `Piece_${i}.mid`, at }));
      localStorage.setItem('quindelia-heard', JSON.stringify([
        { second: 1e20, name: 'too far', at }, { second: 1, name: 'beyond a Date', at: 1e20 },
        { second: 2, name: 'before any Date', at: -1e300 }, { second: 3, name: 'x'.repeat(100000), at },
        { second, name: 'Piece_Thu_Jan_02_03_04_05_2003.mid', at }, ...many]));
    }, PIECE);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden, { timeout: 10000 });
    const shown = await page.$$eval('#heard-list a', (links) => links.map((a) => a.textContent));
    assert.equal(shown.length, 100);
    assert.deepEqual(shown.slice(0, 2), ['Piece_Thu_Jan_02_03_04_05_2003.mid', 'Piece_0.mid']);
    assert.equal(shown[99], 'Piece_98.mid');
    // Previous goes to the first piece under this one, and Clear is there.
    assert.equal(await page.$eval('#previous', (e) => e.disabled), false);
    await page.click('#heard-clear');
    assert.deepEqual(await page.$$eval('#heard-list li', (items) => items.length), 0);
    assert.deepEqual(problems, []);
  });
});

test('Share: the link through the share sheet, the audio with it once made, or the link copied', async () => {
  await withPage(shared.browser, {}, async (page, problems, context) => {
    await page.evaluateOnNewDocument(() => {
      window.shared = [];
      navigator.share = async (data) => {
        window.shared.push({ ...data, files: (data.files ?? []).map((f) => [f.name, f.type, f.size]) });
      };
      navigator.canShare = (data) => Boolean(data.files?.every((f) => f.size > 0));
    });
    const shortest = 65536 * 24000 - 15778 + 65536;
    await open(page, shared.server.origin, `#t=${shortest}`);
    const url = `${shared.server.origin}/#t=${shortest}`;
    await page.click('#share');
    let sent = await page.evaluate(() => window.shared);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].url, url);
    assert.deepEqual(sent[0].files, []);
    // Once the audio is made, it goes with the link.
    await page.click('#export');
    await page.waitForFunction(() => !document.getElementById('export-link').hidden,
      { timeout: 120000, polling: 250 });
    await page.click('#share');
    sent = await page.evaluate(() => window.shared);
    assert.equal(sent.length, 2);
    const [name, type, size] = sent[1].files[0];
    assert.equal(name, (await page.$eval('#name', (e) => e.textContent)).replace(/\.mid$/, '.ogg'));
    assert.equal(type, 'audio/ogg');
    assert.ok(size > 100000, `${size} bytes`);
    assert.deepEqual(problems, []);
  });
  // Without a share sheet, the link is copied, and the page says so.
  await withPage(shared.browser, {}, async (page, problems, context) => {
    await context.overridePermissions(shared.server.origin, ['clipboard-read', 'clipboard-write',
      'clipboard-sanitized-write']);
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.share; });
    await open(page, shared.server.origin, `#t=${PIECE}`);
    await page.click('#share');
    const url = `${shared.server.origin}/#t=${PIECE}`;
    await page.waitForFunction(() => document.getElementById('share-status').textContent !== '');
    assert.equal(await page.$eval('#share-status', (e) => e.textContent),
      `The link to this piece is copied: ${url}`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
    assert.deepEqual(problems, []);
  });
});

test('Share says "copied" only when this press copied: not for a press while the sheet is open, nor after the sheet is closed', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    // A share sheet that the test opens and closes, as browsers do: a
    // second share while one is open is refused; and a clipboard of its own.
    await page.evaluateOnNewDocument(() => {
      window.copied = [];
      window.sheets = [];
      let open = false;
      navigator.share = () => {
        if (open) return Promise.reject(new DOMException('a share is open', 'InvalidStateError'));
        open = true;
        return new Promise((resolve, reject) => {
          window.sheets.push((name) => { open = false; reject(new DOMException('closed', name)); });
        });
      };
      Object.defineProperty(navigator, 'clipboard', {
        value: { writeText: async (text) => { window.copied.push(text); } },
      });
    });
    await open(page, shared.server.origin, `#t=${PIECE}`);
    const status = () => page.$eval('#share-status', (e) => e.textContent);
    // The sheet refuses: the link is copied instead, and the page says so.
    await page.click('#share');
    await page.evaluate(() => window.sheets[0]('NotAllowedError'));
    await until(page, 'the link was copied and the page said something',
      () => window.copied.length === 1 && document.getElementById('share-status').textContent !== '');
    assert.match(await status(), /^The link to this piece is copied: /);
    // The sheet opens; a second press meanwhile neither copies nor says so;
    // the visitor closes it, and no word of copying stays.
    await page.click('#share');
    assert.equal(await status(), '', 'the sheet is open');
    await page.click('#share');
    await letPass(page, 200);
    assert.deepEqual([await status(), await page.evaluate(() => window.copied.length)], ['', 1],
      'a second press while the sheet is open');
    await page.evaluate(() => window.sheets[1]('AbortError'));
    await letPass(page, 200);
    assert.deepEqual([await status(), await page.evaluate(() => window.copied.length)], ['', 1],
      'the sheet closed');
    assert.deepEqual(problems, []);
  });
});

test('every voice of the roll stands at least 3:1 against its sheet, light and dark, on the canvas\'s own pixels', async () => {
  for (const colours of ['light', 'dark']) {
    await withPage(shared.browser, { bypassCSP: true }, async (page) => {
      await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: colours }]);
      await open(page, shared.server.origin, `#t=${PIECE}`);
      // The middle of each voice's longest note, where the roll draws it:
      // time across the canvas, a row per pitch from one below the lowest
      // to one above the highest.
      const { voices } = fileNotes(await linkBytes(page, '#download'));
      const all = voices.flat();
      const end = Math.max(...all.map(([, stop]) => stop));
      const low = Math.min(...all.map(([, , pitch]) => pitch)) - 1;
      const high = Math.max(...all.map(([, , pitch]) => pitch)) + 1;
      const middles = voices.map((notes) => {
        const [start, stop, pitch] = notes.reduce((a, b) => (b[1] - b[0] > a[1] - a[0] ? b : a));
        return [(start + stop) / 2 / end, 1 - (pitch - low + 0.5) / (high - low + 1)];
      });
      const found = await page.evaluate((at) => {
        const canvas = document.getElementById('roll');
        const context = canvas.getContext('2d');
        const pixel = (x, y) => {
          const [r, g, b] = context.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
          return (r << 16) | (g << 8) | b;
        };
        return {
          sheet: pixel(0, 0), // above the highest note's row
          voices: at.map(([x, y]) => pixel(x * canvas.width, y * canvas.height)),
          css: getComputedStyle(canvas).backgroundColor,
        };
      }, middles);
      const luminance = (rgb) => {
        const linear = [16, 8, 0].map((shift) => ((rgb >> shift) & 255) / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
      };
      const ratio = (a, b) => {
        const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
        return (high + 0.05) / (low + 0.05);
      };
      // The canvas's sheet is the page's sheet.
      const [r, g, b] = found.css.match(/[0-9]+/g).map(Number);
      assert.equal(found.sheet, (r << 16) | (g << 8) | b, colours);
      assert.equal(new Set(found.voices).size, 9, `${colours}: nine voices, nine colours`);
      for (const voice of found.voices) {
        const contrast = ratio(voice, found.sheet);
        assert.ok(contrast >= 3, `${colours}: #${voice.toString(16).padStart(6, '0')} at ${contrast.toFixed(2)}:1`);
      }
    });
  }
});
