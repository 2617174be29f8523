// The player in Debian's headless Chromium: sound only after a press,
// Play, Pause, Stop and the space bar; presses, Stop and new addresses in
// the order they came while the piano loads; what the page says when a file
// it needs fails; the position slider and the volume; on a phone, the
// media element the piece plays through. What only the player's states and
// transitions decide is tested in node (player-state.test.js); these tests
// hear the sound and watch the page.
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serveSite } from '../tools/local-site.mjs';
import {
  site, sharedBrowser, withPage, open, loudestWithin, loudestOver, until, audioTime, audioTimePasses, playedTo, letPass,
  untilShown,
} from './browser.js';

const shared = sharedBrowser();
const PIECE = '#t=1041476645'; // its first notes sound within a second, loud

const state = (page) => page.evaluate(() => ({
  button: document.getElementById('play').textContent,
  playhead: Number(document.getElementById('playhead').dataset.at),
}));

test('sound starts only on Play; the space bar plays and pauses wherever the focus is; Stop silences', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await open(page, shared.server.origin, PIECE);
    // The player is made ahead, but nothing runs before a press.
    await until(page, 'the player was made ahead of a press',
      () => document.getElementById('play').dataset.ready === 'yes');
    assert.deepEqual(await page.evaluate(() =>
      window.audioContexts.filter((c) => c.state === 'running').length), 0);

    await page.click('#play');
    // Even through one channel's output the first notes peak above 0.003
    // (-50 dBFS), where silence is 0.
    const loudest = await loudestWithin(page, 8000, 0.003);
    assert.ok(loudest > 0.003, `peak ${loudest} while playing`);
    assert.equal((await state(page)).button, 'Pause');
    // Straight to the speakers, not through a media element as on a phone.
    assert.equal(await page.evaluate(() => document.querySelectorAll('audio').length), 0);
    // The playhead follows on the next animation frames.
    await until(page, 'the playhead moved',
      () => Number(document.getElementById('playhead').dataset.at) > 0);

    // Play keeps the focus: the space bar pauses once, as the button would.
    await page.keyboard.press('Space');
    await until(page, 'the space bar paused the piece',
      () => document.getElementById('play').textContent === 'Play');
    const paused = await state(page);
    // Half a second of the audio clock that the player follows, and as many
    // frames as the playhead would move in: the playhead must not move.
    await audioTimePasses(page, 0.5);
    await letPass(page, 500);
    assert.equal((await state(page)).playhead, paused.playhead, 'a paused playhead stays');

    // With the focus on "Compose another" the space bar plays, and composes
    // nothing; a held space bar acts once.
    await page.focus('#another');
    const hash = await page.evaluate(() => location.hash);
    await page.keyboard.down('Space');
    for (let repeat = 0; repeat < 5; ++repeat) {
      await page.keyboard.down('Space'); // auto-repeat
    }
    await page.keyboard.up('Space');
    await until(page, 'the held space bar played the piece',
      () => document.getElementById('play').textContent === 'Pause');
    assert.equal((await state(page)).button, 'Pause');
    assert.equal(await page.evaluate(() => location.hash), hash);

    // With the focus on Stop, the space bar pauses and does not stop.
    await page.focus('#stop');
    await page.keyboard.press('Space');
    await until(page, 'the space bar on Stop paused the piece',
      () => document.getElementById('play').textContent === 'Play');
    const pausedAgain = await state(page);
    assert.equal(pausedAgain.button, 'Play');
    assert.ok(pausedAgain.playhead > 0);
    await page.keyboard.press('Space');
    // Playing again, and on from where it paused, so that Stop has voices to cut.
    await until(page, 'the space bar on Stop played the piece on', (from) =>
      document.getElementById('play').textContent === 'Pause' &&
      Number(document.getElementById('playhead').dataset.at) > from, {}, pausedAgain.playhead);

    // Pause and Play pressed at once (one task, before the audio thread has
    // answered the pause): the piece plays on and the playhead follows.
    const beforeDouble = await page.evaluate(() =>
      Number(document.getElementById('playhead').dataset.seconds));
    await page.evaluate(() => {
      document.getElementById('play').click();
      document.getElementById('play').click();
    });
    await until(page, 'a pause and a play at once played the piece on', (from) =>
      document.getElementById('play').textContent === 'Pause' &&
      Number(document.getElementById('playhead').dataset.seconds) > from + 0.5, {}, beforeDouble);

    // Stop cuts every voice; the reverberation fades below 0.0001 (-80 dBFS)
    // within two seconds of the audio clock.
    await page.click('#stop');
    await audioTimePasses(page, 2);
    const after = await page.evaluate(() => window.peakLevel());
    assert.ok(after < 0.0001, `peak ${after} after Stop`);
    assert.deepEqual(await state(page), { button: 'Play', playhead: 0 });
    assert.deepEqual(problems, []);
  });
});

test('a context the browser stops while the piece plays shows the piece paused where it stood, and Play resumes it there; the storage is asked to be kept once the visitor has played', async () => {
  // [what stops the context, how to undo it as far as the test can]
  const cases = [
    ['suspended by the browser', () => window.audioContexts.at(-1).suspend(), () => {}],
    // iOS's state for a call or Siri, which Chromium lacks: the state is told
    // as iOS would tell it.
    ['interrupted', () => {
      const context = window.audioContexts.at(-1);
      Object.defineProperty(context, 'state', { get: () => 'interrupted', configurable: true });
      context.dispatchEvent(new Event('statechange'));
    }, () => { delete window.audioContexts.at(-1).state; }],
  ];
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await page.evaluateOnNewDocument(() => {
      window.persistAsked = 0;
      Object.defineProperty(navigator, 'storage', {
        value: { persist: async () => { window.persistAsked += 1; return true; } },
      });
    });
    await open(page, shared.server.origin, PIECE);
    assert.equal(await page.evaluate(() => window.persistAsked), 0, 'before Play');
    await page.click('#play');
    let from = 1.5;
    for (const [what, stop, undo] of cases) {
      await playedTo(page, from);
      await page.evaluate(stop);
      await until(page, `${what}: the page shows the piece paused`, () =>
        document.getElementById('play').textContent === 'Play' &&
        navigator.mediaSession.playbackState === 'paused');
      const stood = Number(await page.$eval('#playhead', (e) => e.dataset.seconds));
      assert.ok(stood >= from && stood < from + 10, `${what}: stood at ${stood} s`);
      await page.evaluate(undo);
      await page.click('#play');
      assert.ok(await loudestWithin(page, 8000, 0.001) > 0.001, `${what}: sound after Play`);
      const now = Number(await page.$eval('#playhead', (e) => e.dataset.seconds));
      assert.ok(now >= stood && now < stood + 8, `${what}: playing at ${now} s from ${stood} s`);
      from = now + 0.5;
    }
    assert.equal(await page.evaluate(() => window.persistAsked), 1, 'asked once');
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

// Holds back the piano font's answer until the returned function is
// called, so that a press of Play finds the player still loading however
// slowly the test runs.
async function holdPiano(page) {
  let held = null;
  let released = false;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (!request.url().endsWith('/piano.sf3') || released) request.continue();
    else held = request;
  });
  return () => {
    released = true;
    held?.continue();
  };
}

test('while the piano loads, Stop, a new address and an address without a second win over an earlier Play', async () => {
  // [what comes, how, the address then, what the page shows once it has
  // taken it]
  const cases = [
    ['Stop', (page) => page.click('#stop'), PIECE, async () => {}],
    ['a new address', (page) => page.evaluate(() => { location.hash = '#t=1041476646'; }), '#t=1041476646',
      (page) => untilShown(page, 1041476646)],
    ['#t=abc', (page) => page.evaluate(() => { location.hash = '#t=abc'; }), '#t=abc',
      (page) => until(page, 'the page said that #t=abc names no second',
        () => document.getElementById('message').textContent !== '')],
  ];
  for (const [what, act, hash, taken] of cases) {
    await withPage(shared.browser, { listen: true }, async (page, problems) => {
      const release = await holdPiano(page);
      await open(page, shared.server.origin, PIECE);
      await page.click('#play');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('play').textContent,
        document.getElementById('player-status').textContent]),
      ['Loading…', 'Loading the piano… Press again to cancel.'], what);
      await act(page);
      await taken(page);
      // The piano arrives; nothing may sound, nobody having pressed Play since.
      release();
      await until(page, `${what}: the piano arrived and the player was made`,
        () => document.getElementById('play').dataset.ready === 'yes');
      const loudest = await loudestOver(page, 3);
      assert.equal(loudest, 0, `${what}: sound`);
      assert.equal(await page.evaluate(() => location.hash), hash);
      assert.equal((await state(page)).button, 'Play', what);
      assert.equal(await page.$eval('#player-status', (e) => e.textContent), '', what);
      assert.deepEqual(problems, [], what);
    });
  }
});

test('while the piano\'s font comes, Play says how much has come, and a second press calls the start off', async () => {
  // Half of the font comes at once (the first floor(size / 2) bytes), the
  // rest when the test says, as on a slow network.
  const server = await serveSite(site, { hold: '/piano.sf3' });
  const size = statSync(join(site, 'piano.sf3')).size;
  const percent = Math.floor((Math.floor(size / 2) / size) * 100);
  try {
    await withPage(shared.browser, { listen: true }, async (page, problems) => {
      await open(page, server.origin, PIECE);
      await page.click('#play');
      await until(page, 'Play told that half of the piano had come', (told) =>
        document.getElementById('play').textContent === told, {}, `Loading ${percent} %`);
      assert.equal(await page.$eval('#player-status', (e) => e.textContent),
        `Loading the piano: ${Math.floor(percent / 10) * 10} % of ${(size / 1e6).toFixed(1)} MB. ` +
        'Press again to cancel.');
      await page.click('#play');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('play').textContent,
        document.getElementById('player-status').textContent]), ['Play', '']);
      // The rest comes and the piano is made: nothing may sound, the start
      // having been called off.
      server.release();
      await until(page, 'the piano arrived and the player was made',
        () => document.getElementById('play').dataset.ready === 'yes');
      assert.equal(await loudestOver(page, 2), 0, 'sound after the start was called off');
      assert.equal((await state(page)).button, 'Play');
      // Pressed again, it plays.
      await page.click('#play');
      assert.ok(await loudestWithin(page, 8000, 0.003) > 0.003, 'no sound after Play');
      assert.equal((await state(page)).button, 'Pause');
      await page.click('#stop');
      assert.deepEqual(problems, []);
    });
  } finally {
    server.close();
  }
});

test('a file the page needs that fails is named on the page', async () => {
  // Each case answers one file as `answer` does and expects the message.
  const refuse = (status) => (request) => request.respond({ status, body: '' });
  const cases = [
    ['the module missing', 'quindelia_web.wasm', refuse(404), '#message',
      /^The composer could not be loaded \(quindelia_web.wasm answered 404\)/],
    ['the module broken', 'quindelia_web.wasm',
      (request) => request.respond({ status: 200, contentType: 'application/wasm', body: 'not wasm' }),
      '#message', /^The composer could not be loaded/],
    ['the piano missing', 'piano.sf3', refuse(404), '#player-status',
      /^The piano could not be loaded \(the piano font answered 404\)\. Press Play to try again\.$/],
    ['the synthesizer missing', 'piano-processor.js', refuse(404), '#player-status',
      /^The piano could not be loaded/],
  ];
  for (const [what, file, answer, where, message] of cases) {
    await withPage(shared.browser, {}, async (page) => {
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        if (new URL(request.url()).pathname.endsWith(file)) answer(request);
        else request.continue();
      });
      await open(page, shared.server.origin, PIECE);
      if (where === '#player-status') {
        await page.click('#play');
        await page.waitForFunction((w) => document.querySelector(w).textContent.startsWith('The'),
          { timeout: 10000 }, where);
        assert.equal((await state(page)).button, 'Play', what);
      }
      assert.match(await page.$eval(where, (e) => e.textContent), message, what);
    });
  }
  // A host that serves the module without its type still gets a piece.
  await withPage(shared.browser, {}, async (page, problems) => {
    await page.setRequestInterception(true);
    page.on('request', async (request) => {
      if (!request.url().endsWith('/quindelia_web.wasm')) { request.continue(); return; }
      const body = Buffer.from(await (await fetch(request.url())).arrayBuffer());
      request.respond({ status: 200, contentType: 'application/octet-stream', body });
    });
    await open(page, shared.server.origin, PIECE);
    assert.equal(await page.$eval('#piece', (e) => e.hidden), false);
    assert.equal(await page.$eval('#message', (e) => e.textContent), '');
    assert.deepEqual(problems.filter((p) => !/MIME type/.test(p)), []);
  });
});

test('the position is a slider the keys and the roll move, and Play starts where it stands', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await open(page, shared.server.origin, PIECE); // 3:34
    const slider = () => page.$eval('#position', (e) => ({
      value: Number(e.value), max: Number(e.max), text: e.getAttribute('aria-valuetext'),
      at: Number(document.getElementById('playhead').dataset.at),
    }));
    assert.deepEqual(await slider(),
      { value: 0, max: 214, text: '0 seconds of 3 minutes 34 seconds', at: 0 });
    await page.focus('#position');
    await page.keyboard.press('End');
    assert.deepEqual(await slider(),
      { value: 214, max: 214, text: '3 minutes 34 seconds of 3 minutes 34 seconds', at: 1 });
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    assert.equal((await slider()).text, '1 second of 3 minutes 34 seconds');
    for (let i = 0; i < 71; ++i) await page.keyboard.press('ArrowRight');
    assert.equal((await slider()).text, '1 minute 12 seconds of 3 minutes 34 seconds');

    // A click on the roll at three quarters of its width goes there.
    const box = await (await page.$('#roll')).boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    const clicked = await slider();
    assert.ok(Math.abs(clicked.value - 160.5) <= 1, `at ${clicked.value} s`);

    await page.click('#play');
    assert.ok(await loudestWithin(page, 5000, 0.001) > 0.001, 'sound from the middle');
    const playing = await slider();
    assert.ok(playing.value >= 160 && playing.value < 170, `playing at ${playing.value} s`);
    await page.click('#stop');
    assert.equal((await slider()).value, 0);

    // The End key while it plays takes it to its very end, which ends it;
    // Play then plays it again from its start.
    await page.click('#play');
    assert.ok(await loudestWithin(page, 5000, 0.001) > 0.001, 'sound from the start');
    await page.focus('#position');
    await page.keyboard.press('End');
    await until(page, 'the piece ended at the End key',
      () => document.getElementById('play').textContent === 'Play');
    assert.equal((await slider()).value, 214);
    await page.click('#play');
    assert.ok(await loudestWithin(page, 5000, 0.001) > 0.001, 'sound again after the end');
    assert.ok((await slider()).value < 10, 'played again from the start');
    assert.equal(await page.$eval('#player-status', (e) => e.textContent), '');
    assert.deepEqual(problems, []);
  });
});

test('the volume sets the loudness and is kept for the next visit', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await open(page, shared.server.origin, PIECE);
    await page.focus('#volume');
    await page.keyboard.press('Home'); // silent
    await page.click('#play');
    // Past the first notes, which sound within a second.
    await playedTo(page, 2.5);
    assert.equal((await state(page)).button, 'Pause');
    assert.equal(await page.evaluate(() => window.peakLevel()), 0, 'silent at volume 0');
    await page.focus('#volume');
    await page.keyboard.press('End');
    assert.ok(await loudestWithin(page, 3000, 0.003) > 0.003, 'loud at volume 100');
    await page.click('#stop');
    await page.focus('#volume');
    await page.keyboard.press('ArrowLeft');
    await open(page, shared.server.origin, '#t=1041476646');
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    assert.equal(await page.$eval('#volume', (e) => e.value), '95');
    assert.deepEqual(problems, []);
  });
});

// Moves the position slider to `seconds` as a drag does.
const slideTo = (page, seconds) => page.$eval('#position', (e, s) => {
  e.value = String(s);
  e.dispatchEvent(new Event('input', { bubbles: true }));
}, seconds);
const sliderValue = (page) => page.$eval('#position', (e) => Number(e.value));

test('once a piece has played to its end, Stop goes back to its start, a seek stays, and Play starts from the seek', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await open(page, shared.server.origin, PIECE); // 3:34
    // Within the last chord, after its last note starts (where the next
    // event is the file's end), before the first Play.
    await slideTo(page, 212);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Play',
      { timeout: 20000, polling: 100 });
    assert.equal(await sliderValue(page), 214, 'at the end');
    await page.click('#stop');
    assert.equal(await sliderValue(page), 0, 'Stop');
    await slideTo(page, 100);
    // Nothing is waited for: the seek must stay while the page goes on.
    await letPass(page, 300);
    assert.equal(await sliderValue(page), 100, 'a seek');
    await page.click('#play');
    assert.ok(await loudestWithin(page, 5000, 0.001) > 0.001, 'sound from the seek');
    const playing = await sliderValue(page);
    assert.ok(playing >= 100 && playing < 108, `playing at ${playing} s`);
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('seeking while playing keeps one animation loop', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await page.evaluateOnNewDocument(() => {
      window.frameCallbacks = 0;
      const request = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => request((time) => {
        window.frameCallbacks += 1;
        callback(time);
      });
      // The frames themselves, counted by a loop of the test's own that the
      // count above does not see.
      window.framesDrawn = 0;
      const count = () => { window.framesDrawn += 1; request(count); };
      request(count);
    });
    await open(page, shared.server.origin, PIECE);
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause');
    for (let i = 0; i < 30; ++i) await slideTo(page, 20 + i);
    // Counted over 60 frames (a second at 60 a second) however long they
    // take: a busy machine draws fewer frames in a second, which would hide
    // a second loop in a count over a fixed time.
    const from = await page.evaluate(() => ({ callbacks: window.frameCallbacks, frames: window.framesDrawn }));
    await until(page, '60 animation frames were drawn', (f) => window.framesDrawn - f >= 60,
      { timeout: 60000 }, from.frames);
    const counted = await page.evaluate((f) => window.frameCallbacks - f, from.callbacks);
    // One loop gets at most a callback a frame.
    assert.ok(counted <= 75, `${counted} animation-frame callbacks in 60 frames`);
    await page.click('#stop');
    assert.deepEqual(problems, []);
  });
});

test('on a phone the piece plays through a media element, which pauses and plays with it and plays on through Next; paused by the phone, the piece pauses where it stands', async () => {
  await withPage(shared.browser, { listen: true }, async (page, problems) => {
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await open(page, shared.server.origin, PIECE);
    const element = () => page.evaluate(() => {
      const audio = document.querySelectorAll('audio');
      return audio.length === 1 && {
        paused: audio[0].paused, stream: audio[0].srcObject instanceof MediaStream, hidden: audio[0].hidden,
      };
    });
    await page.tap('#play');
    const loudest = await loudestWithin(page, 8000, 0.003);
    assert.ok(loudest > 0.003, `peak ${loudest} through the stream`);
    assert.deepEqual(await element(), { paused: false, stream: true, hidden: true });
    await page.tap('#play');
    await until(page, 'Pause paused the element', () => document.querySelector('audio').paused);
    await page.tap('#play');
    await until(page, 'Play played the element', () => !document.querySelector('audio').paused);
    await playedTo(page, 1.5);
    // The phone pauses the element (its lock screen, a call): the page shows
    // the piece paused where it stood, and Play goes on from there.
    await page.evaluate(() => document.querySelector('audio').pause());
    await until(page, 'the page showed the piece paused', () =>
      document.getElementById('play').textContent === 'Play');
    const stood = Number(await page.$eval('#playhead', (e) => e.dataset.seconds));
    assert.ok(stood >= 1.5, `paused at ${stood} s`);
    await page.tap('#play');
    await until(page, 'Play went on from where it stood', (from) =>
      !document.querySelector('audio').paused &&
      Number(document.getElementById('playhead').dataset.seconds) > from + 0.5, {}, stood);
    // Next while playing: the next piece plays on with no pause the phone
    // would see.
    const hash = await page.evaluate(() => {
      window.elementPauses = 0;
      document.querySelector('audio').addEventListener('pause', () => { window.elementPauses += 1; });
      return location.hash;
    });
    await page.tap('#next');
    // The second Next goes to is read from the address; then the piece of
    // that second, by its name, must be shown and play.
    await until(page, 'Next took a new address', (before) => location.hash !== before, {}, hash);
    const second = Number(/^#t=(-?[0-9]+)$/.exec(await page.evaluate(() => location.hash))[1]);
    await untilShown(page, second);
    await until(page, 'the next piece played', () =>
      document.getElementById('play').textContent === 'Pause' &&
      Number(document.getElementById('playhead').dataset.seconds) > 0.5);
    assert.equal(await page.evaluate(() => window.elementPauses), 0);
    await page.tap('#stop');
    await until(page, 'Stop paused the element', () => document.querySelector('audio').paused);
    assert.deepEqual(problems, []);
  });
});
