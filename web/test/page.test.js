// The page in Debian's Chromium, headless, driven by puppeteer-core, against
// the built site served on 127.0.0.1: the piece, its name, its roll and its
// score. The page's download must equal the bytes of the native
// piece_of_seed, and the score's download the score of the native
// score_of_seed: QUINDELIA_PIECE_OF_SEED and QUINDELIA_SCORE_OF_SEED name
// them, or else they are taken from build/tests/ (see native.js). CI must
// have both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  sharedBrowser, withPage, open, linkBytes, fileNotes, site, until,
} from './browser.js';
import { serveSite } from '../tools/local-site.mjs';
import { nativeProgram, requiredInCI, nativePiece, seedOfSecond } from './native.js';

const pieceOfSeed = nativeProgram('QUINDELIA_PIECE_OF_SEED', 'piece_of_seed');
const scoreOfSeed = nativeProgram('QUINDELIA_SCORE_OF_SEED', 'score_of_seed');
const shared = sharedBrowser();

// Returns what the page shows for `hash`, the bytes its download link
// offers, and the console errors and failed requests seen.
async function visit(hash, zone = 'UTC') {
  return withPage(shared.browser, { zone, bypassCSP: true }, async (page, problems) => {
    await open(page, shared.server.origin, hash);
    const shown = await page.evaluate(() => {
      const link = document.getElementById('download');
      const roll = document.getElementById('roll');
      return {
        hidden: document.getElementById('piece').hidden,
        message: document.getElementById('message').textContent,
        name: document.getElementById('name').textContent,
        download: link.getAttribute('download'),
        linkText: link.textContent,
        offered: link.hasAttribute('href'),
        notes: Number(roll.dataset.notes ?? -1),
        label: roll.getAttribute('aria-label'),
        tempo: document.getElementById('tempo').textContent,
        length: document.getElementById('length').textContent,
        hash: location.hash,
        composing: getComputedStyle(document.getElementById('composing')).display !== 'none',
      };
    });
    const bytes = shown.hidden || !shown.offered ? null : await linkBytes(page, '#download');
    return { ...shown, bytes, problems };
  });
}



test('the download is the native piece, byte for byte, and the roll draws every note', async (t) => {
  requiredInCI(pieceOfSeed, 'QUINDELIA_PIECE_OF_SEED');
  const offered = new Map();
  // 2003; the shortest and the longest piece; a first voice that opens with
  // a rest (seed 0); past 2038; before 1970 (-1, the reading of a failed
  // clock, is refused as the program refuses it: see words.test.js).
  for (const t of [1041476645, 65536 * 24000 - 15778 + 65536, 65536 * 24000 + 10383,
    65536 * 24000, 4102444800, -2]) {
    const shown = await visit(`#t=${t}`);
    assert.deepEqual(shown.problems, [], `#t=${t}`);
    assert.equal(shown.hidden, false);
    assert.equal(shown.download, shown.name);
    assert.equal(shown.linkText, `Download ${shown.name}`);
    assert.equal(shown.hash, `#t=${t}`);
    assert.match(shown.tempo, /^(7[0-9]|8[0-9]|9[0-9]|10[0-9])$/);
    assert.match(shown.length, /^[23]:[0-5][0-9]$/);
    assert.equal(shown.notes, fileNotes(shown.bytes).voices.flat().length);
    assert.match(shown.label, new RegExp(`^Piano roll: 9 voices, ${shown.notes} notes from ` +
      '[A-G][a-z ]* -?[0-9] to [A-G][a-z ]* [0-9], over [23] minutes [0-9]+ seconds?\\.$'));
    offered.set(t, shown.bytes);
  }
  await t.test('each download is the native piece_of_seed\'s, byte for byte', { skip: pieceOfSeed.skip }, () => {
    for (const [second, bytes] of offered) {
      assert.deepEqual(bytes, nativePiece(pieceOfSeed, second), `#t=${second}`);
    }
  });
});

test('the name is the one the program gives in the browser\'s time zone', async () => {
  const cases = [
    ['UTC', 1041476645, 'Piece_Thu_Jan_02_03_04_05_2003.mid'],
    ['America/New_York', 1041476645, 'Piece_Wed_Jan_01_22_04_05_2003.mid'],
    ['Europe/Berlin', 1774746000, 'Piece_Sun_Mar_29_03_00_00_2026.mid'],
  ];
  for (const [zone, t, name] of cases) {
    const shown = await visit(`#t=${t}`, zone);
    assert.equal(shown.name, name, zone);
    assert.deepEqual(shown.problems, []);
  }
});

// What the composing sign shows: its words, and whether anything of it is
// seen (the piece's section around it is unseen until the piece comes).
const sign = () => {
  const composing = document.getElementById('composing');
  const style = getComputedStyle(composing);
  return {
    seen: style.display !== 'none' && style.visibility === 'visible' && composing.getBoundingClientRect().height > 0,
    words: composing.textContent,
    piece: document.getElementById('piece').hidden,
  };
};

test('while the composer loads, a composing sign stands in the piece\'s place; it goes when the piece comes, and shows nowhere without scripts', async () => {
  // Half of the composer's module comes at once, the rest when the test
  // says, as on a slow network.
  const server = await serveSite(site, { hold: '/quindelia_web.wasm' });
  try {
    await withPage(shared.browser, {}, async (page, problems) => {
      // Seen as soon as the document is: the page's HTML and style alone.
      await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'domcontentloaded' });
      assert.deepEqual(await page.evaluate(sign),
        { seen: true, words: 'Composing the piece of this second…', piece: true });
      server.release();
      await until(page, 'the piece was shown', () => !document.getElementById('piece').hidden);
      assert.equal((await page.evaluate(sign)).seen, false, 'the sign with the piece');
      assert.deepEqual(problems, []);
    });
    await withPage(shared.browser, {}, async (page) => {
      await page.setJavaScriptEnabled(false);
      await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'load' });
      assert.equal((await page.evaluate(sign)).seen, false, 'the sign without scripts');
    });
  } finally {
    server.close();
  }
});

test('an address without a nameable second shows a message and offers no file', async () => {
  for (const hash of ['#t=abc', '#t=1.5', '#t=', '#t=253402300800', '#t=-30610224001']) {
    const shown = await visit(hash);
    assert.equal(shown.hidden, true, hash);
    assert.notEqual(shown.message, '', hash);
    assert.equal(shown.composing, false, `${hash}: the composing sign beside the message`);
    assert.equal(shown.bytes, null, hash);
    assert.deepEqual(shown.problems, [], hash);
  }
});

function nativeScore(seed) {
  const dir = mkdtempSync(join(tmpdir(), 'quindelia-native-'));
  execFileSync(scoreOfSeed.path, [String(seed), String(seed), dir]);
  const bytes = readFileSync(join(dir, `${seed}.musicxml`));
  rmSync(dir, { recursive: true });
  return new Uint8Array(bytes);
}

async function openScore(page) {
  await page.click('#show-score');
  await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
    { timeout: 60000 });
}

test('the score view shows the score, and its download is the command\'s score', async (t) => {
  requiredInCI(scoreOfSeed, 'QUINDELIA_SCORE_OF_SEED');
  let offered = null;
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    await open(page, shared.server.origin, '#t=1041476645');
    // Verovio comes only with the score view.
    const verovioLoaded = () => page.evaluate(() => performance.getEntriesByType('resource')
      .some((entry) => entry.name.includes('verovio')));
    assert.equal(await verovioLoaded(), false);
    await openScore(page);
    assert.equal(await verovioLoaded(), true);
    const shown = await page.evaluate(async () => {
      const link = document.getElementById('download-score');
      return {
        pages: Number(document.getElementById('score').dataset.pages),
        placed: document.querySelectorAll('#score .page').length,
        svgs: document.querySelectorAll('#score .page > svg').length,
        notes: document.querySelectorAll('#score g.note').length,
        rollHidden: document.getElementById('roll-view').hidden,
        download: link.getAttribute('download'),
        text: link.textContent,
      };
    });
    shown.bytes = await linkBytes(page, '#download-score');
    // Every page in its place, and only those near the view drawn.
    assert.ok(shown.pages >= 5, `${shown.pages} pages`);
    assert.equal(shown.placed, shown.pages);
    assert.ok(shown.svgs >= 1 && shown.svgs <= 3, `${shown.svgs} pages drawn`);
    assert.ok(shown.notes > 30, `${shown.notes} notes`);
    assert.equal(shown.rollHidden, true);
    assert.equal(shown.download, 'Piece_Thu_Jan_02_03_04_05_2003.musicxml');
    assert.equal(shown.text, 'Download Piece_Thu_Jan_02_03_04_05_2003.musicxml');
    const text = new TextDecoder().decode(shown.bytes);
    assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"/);
    offered = shown.bytes;
    // Scrolled to its end, the score draws its last page and lets the first go.
    await page.$eval('#score', (e) => { e.scrollTop = e.scrollHeight; });
    await until(page, 'the last page was drawn and the first emptied', () => {
      const placed = document.querySelectorAll('#score .page');
      return placed[placed.length - 1].querySelector('svg') !== null && placed[0].querySelector('svg') === null;
    });
    assert.ok(await page.$$eval('#score .page > svg', (drawn) => drawn.length) <= 3);
    assert.deepEqual(problems, []);
  });
  await t.test('the download is the native score_of_seed\'s, byte for byte', { skip: scoreOfSeed.skip }, () => {
    assert.deepEqual(offered, nativeScore(seedOfSecond(1041476645)));
  });
});

test('while the piece plays, the highlighted notes are the notes that sound', async () => {
  await withPage(shared.browser, { bypassCSP: true }, async (page, problems) => {
    await open(page, shared.server.origin, '#t=1041476645');
    await openScore(page);
    const { voices, microseconds } = fileNotes(await linkBytes(page, '#download'));
    await page.click('#play');
    // Pauses at a few moments, each away from the sixteenth-note grid so
    // that no note is just starting or ending, and compares the pitches.
    // Each moment is some 0.7 s of the piece after the one before.
    let compared = 0;
    let last = 0;
    for (let tries = 0; tries < 12 && compared < 3; ++tries) {
      await until(page, `the piece played on from ${last} s`, (from) =>
        document.getElementById('play').textContent === 'Pause' &&
        Number(document.getElementById('playhead').dataset.seconds) >= from + 0.7,
      { timeout: 60000 }, last);
      await page.click('#play');
      await until(page, 'Play paused the piece',
        () => document.getElementById('play').textContent === 'Play');
      const moment = await page.evaluate(() => ({
        seconds: Number(document.getElementById('playhead').dataset.seconds),
        button: document.getElementById('play').textContent,
        lit: [...document.querySelectorAll('#score .sounding')].map((e) => Number(e.dataset.pitch)),
      }));
      assert.equal(moment.button, 'Play');
      last = moment.seconds;
      const tick = (moment.seconds * 1e6 / microseconds) * 192;
      if (tick % 48 > 4 && tick % 48 < 44) {
        const sounding = voices.flat().filter(([start, end]) => start <= tick && tick < end)
          .map(([, , pitch]) => pitch);
        assert.deepEqual([...moment.lit].sort(), [...sounding].sort(), `at ${moment.seconds} s`);
        assert.ok(sounding.length > 0);
        compared += 1;
      }
      await page.click('#play');
    }
    assert.equal(compared, 3);
    // Stop takes every highlight away.
    await page.click('#stop');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#score .sounding').length), 0);
    assert.deepEqual(problems, []);
  });
});

// A layout worker that fails to load (a host that failed once, a dropped
// connection) is replaced: the score still comes.
test('a layout program that fails to load once is loaded again, and the score comes', async () => {
  const failing = await serveSite(site, { failFirst: '/score-worker.js' });
  try {
    await withPage(shared.browser, {}, async (page, problems) => {
      await open(page, failing.origin, '#t=1041476645');
      await page.click('#show-score');
      await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
        { timeout: 60000 });
      assert.equal(await page.$eval('#score-status', (e) => e.textContent), '');
      assert.ok(await page.$eval('#score', (e) => e.querySelectorAll('svg').length) >= 1);
      // The one failure, told as a refused and a failed request.
      assert.deepEqual(problems, [`503: ${failing.origin}/score-worker.js`,
        `failed: ${failing.origin}/score-worker.js`]);
    });
  } finally {
    failing.close();
  }
});

test('a new piece while the old one\'s score is laid out shows the new score only', async () => {
  const notesOf = (page) => page.evaluate(() => ({
    pages: Number(document.getElementById('score').dataset.pages),
    notes: document.querySelectorAll('#score g.note').length,
  }));
  const direct = await withPage(shared.browser, {}, async (page) => {
    await open(page, shared.server.origin, '#t=1041476646');
    await openScore(page);
    return notesOf(page);
  });
  await withPage(shared.browser, {}, async (page, problems) => {
    await open(page, shared.server.origin, '#t=1041476645');
    await page.click('#show-score');
    await page.waitForFunction(() => document.getElementById('score-status').textContent !== '');
    await page.evaluate(() => { location.hash = '#t=1041476646'; });
    // A score laid out while the new piece is named: the old one's could
    // be ready before the page has taken the new address.
    await until(page, 'the new piece was named and a score laid out', () =>
      document.getElementById('name').textContent === 'Piece_Thu_Jan_02_03_04_06_2003.mid' &&
      document.getElementById('score').dataset.ready === 'yes', { timeout: 60000 });
    assert.deepEqual(await notesOf(page), direct);
    assert.deepEqual(problems, []);
  });
});

// Run in the page before its scripts: what each layout worker answers,
// counted by request: window.layouts[id] = { pages, timemap, late }, where
// `late` counts the messages posted once the worker had seen a newer
// request (each message names the latest it had seen).
function countLayouts() {
  window.layouts = {};
  const Worker = window.Worker;
  window.Worker = class extends Worker {
    constructor(...options) {
      super(...options);
      // The score's worker alone: the page has others (the loudness's).
      if (!String(options[0]).includes('score-worker')) return;
      this.addEventListener('message', ({ data }) => {
        const counted = (window.layouts[data.id] ??= { pages: 0, timemap: 0, late: 0 });
        if (data.page) counted.pages += 1;
        if (data.timemap) counted.timemap += 1;
        if (data.latest !== data.id) counted.late += 1;
      });
    }
  };
}

test('ten pieces in turn while the score is open: the worker leaves each stale layout at once and lays out the last', async () => {
  await withPage(shared.browser, {}, async (page, problems) => {
    await page.evaluateOnNewDocument(countLayouts);
    await open(page, shared.server.origin, '#t=1041476645');
    await openScore(page);
    // Next, ten times: pressed as soon as the piece it went to is named,
    // or, every third time, once that piece's score has its first page (the
    // page names a piece and empties the score at once), so that layouts
    // are left both before their pages and among them.
    for (let press = 0; press < 10; ++press) {
      const before = await page.$eval('#name', (e) => e.textContent);
      await page.click('#next');
      await until(page, `Next ${press + 1} named its piece`,
        (name) => document.getElementById('name').textContent !== name, {}, before);
      if (press % 3 === 1) {
        await until(page, `the score of Next ${press + 1} has a page`,
          () => Number(document.getElementById('score').dataset.pages) >= 1, { timeout: 60000 });
      }
    }
    const last = await page.$eval('#name', (e) => e.textContent);
    await until(page, 'the last piece\'s score was laid out', (name) =>
      document.getElementById('name').textContent === name &&
      document.getElementById('score').dataset.ready === 'yes', { timeout: 60000 }, last);
    const layouts = await page.evaluate(() => window.layouts);
    const ids = Object.keys(layouts).map(Number).sort((a, b) => a - b);
    const stale = ids.slice(1, -1).map((id) => layouts[id]);
    const latest = layouts[ids.at(-1)];
    // The first score whole; of the nine between, none posted a message
    // once the worker had seen a newer request, however far each got
    // before it (a busy machine's worker may lay out a whole score between
    // two presses); the last whole, once.
    assert.equal(layouts[ids[0]].timemap, 1);
    assert.deepEqual(stale.filter((layout) => layout.late > 0), [], JSON.stringify(layouts));
    const pages = await page.$eval('#score', (e) => Number(e.dataset.pages));
    assert.ok(pages >= 5 && latest.pages === pages && latest.timemap === 1, JSON.stringify(latest));
    assert.deepEqual(problems, []);
  });
});

// In the page: the boxes of the score's head lines (the page's own, or the
// texts of Verovio's head on the first page) that overlap another, and the
// drawn pages with more than a tenth of their height blank below their last
// system.
function scoreOnAScreen() {
  const score = document.getElementById('score');
  const boxes = [...score.querySelectorAll('.score-head p, .page:first-of-type svg .pgHead text')]
    .map((element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return { text: element.textContent.trim(), box: range.getBoundingClientRect() };
    });
  const overlapping = [];
  for (const [i, a] of boxes.entries()) {
    for (const b of boxes.slice(i + 1)) {
      if (a.box.left < b.box.right && b.box.left < a.box.right &&
          a.box.top < b.box.bottom && b.box.top < a.box.bottom) overlapping.push(`${a.text} / ${b.text}`);
    }
  }
  const inside = boxes.every(({ box }) => box.left >= score.getBoundingClientRect().left &&
    box.right <= score.getBoundingClientRect().right);
  const blank = [...score.querySelectorAll('.page:not(.preview)')].filter((page) => page.querySelector('svg'))
    .map((page, number) => {
    const bottom = Math.max(...[...page.querySelectorAll('g.system')].map((s) => s.getBoundingClientRect().bottom));
    const box = page.getBoundingClientRect();
    return { number: number + 1, blank: (box.bottom - bottom) / box.height };
  }).filter(({ blank }) => blank > 0.1);
  // The drawn systems taller than the view.
  const view = score.clientHeight;
  const tall = [...score.querySelectorAll('.page:not(.preview) g.system')]
    .map((system) => Math.round(system.getBoundingClientRect().height)).filter((height) => height > view);
  return { lines: boxes.map(({ text }) => text), overlapping, inside, blank, tall };
}

test('on phones from 320 to 414 px the score\'s title lines do not overlap, its pages are as high as their systems and a system fits the view', async () => {
  for (const [width, height] of [[320, 800], [360, 640], [414, 800]]) {
    await withPage(shared.browser, {}, async (page, problems) => {
      await page.setViewport({ width, height, isMobile: true, hasTouch: true });
      await open(page, shared.server.origin, '#t=1041476645');
      await page.click('#show-score');
      // A few pages are enough to see their height.
      await page.waitForFunction(() => Number(document.getElementById('score').dataset.pages) >= 3,
        { timeout: 60000, polling: 100 });
      const shown = await page.evaluate(scoreOnAScreen);
      assert.deepEqual(shown.lines, ['*Lirema**', 'By Orsenka Torvek'], `${width} px`);
      assert.deepEqual(shown.overlapping, [], `${width} px`);
      assert.equal(shown.inside, true, `${width} px: a title line reaches past the score`);
      assert.deepEqual(shown.blank, [], `${width} px: pages more than a tenth blank`);
      // Nine staves at once: every voice of a bar in sight.
      assert.deepEqual(shown.tall, [], `${width} × ${height} px: systems taller than the view`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
      assert.deepEqual(problems, []);
    });
  }
});

test('on a phone the score is laid out for the screen at the size of notes of an A4 page, and prints its A4 pages from the button and the browser\'s menu alike; at a desk the menu prints every A4 page', async () => {
  // How the first page of the score is shown: the layout, its own width in
  // pixels (Verovio's) and the width it is drawn at.
  const firstPage = (page) => page.evaluate(() => {
    const svg = document.querySelector('#score .page > svg');
    return {
      layout: document.getElementById('score').dataset.layout,
      natural: parseFloat(svg.getAttribute('width')),
      drawn: svg.getBoundingClientRect().width,
    };
  });
  await withPage(shared.browser, {}, async (page, problems) => {
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    // The browser's Print, as the button asks for it: what its pages show.
    await page.evaluateOnNewDocument(() => {
      window.print = () => {
        dispatchEvent(new Event('beforeprint'));
        const svgs = [...document.querySelectorAll('#score-print .page > svg')];
        window.printed = { pages: svgs.length,
          sizes: [...new Set(svgs.map((svg) => `${svg.getAttribute('width')} ${svg.getAttribute('height')}`))],
          heads: document.querySelectorAll('#score-print .score-head').length,
          verovioHead: Boolean(svgs[0]?.querySelector('.pgHead text')) };
        dispatchEvent(new Event('afterprint'));
      };
    });
    await open(page, shared.server.origin, '#t=1041476645');
    await openScore(page);
    const phone = await firstPage(page);
    assert.equal(phone.layout, 'screen');
    // Drawn at least at 90 % of its own size: not shrunk to fit.
    assert.ok(phone.drawn >= 0.9 * phone.natural && phone.drawn <= 390,
      `${phone.drawn} px wide for ${phone.natural} px`);
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= 390), true);
    await page.click('#print-score');
    await page.waitForFunction(() => window.printed, { timeout: 60000 });
    // A4: 210 mm at 10 units to the millimetre and 0.4 px to the unit, and
    // 297 mm high, with Verovio's own head and none of the page's; fewer
    // pages than the screen's, and emptied once printed.
    const printed = await page.evaluate(() => window.printed);
    const screenPages = await page.$eval('#score', (e) => Number(e.dataset.pages));
    assert.deepEqual({ ...printed, pages: 0 }, { pages: 0, sizes: ['840px 1188px'], heads: 0, verovioHead: true });
    assert.ok(printed.pages >= 5 && printed.pages < screenPages, `${printed.pages} A4 pages, ${screenPages} on the screen`);
    assert.equal(await page.$$eval('#score-print *', (all) => all.length), 0);
    // The browser's own Print (its menu) at 360 px prints those A4 pages, a
    // page of the score to each A4 sheet, and nothing else.
    await page.setViewport({ width: 360, height: 640, isMobile: true, hasTouch: true });
    const pdf = Buffer.from(await page.pdf({ preferCSSPageSize: true })).toString('latin1');
    const sheets = pdf.match(/\/Type\s*\/Page\b(?!s)/g).length;
    const boxes = new Set(pdf.match(/\/MediaBox\s*\[[^\]]*\]/g).map((box) => box.replace(/\s+/g, ' ')));
    assert.equal(sheets, printed.pages, 'sheets printed from the menu');
    assert.deepEqual([...boxes], ['/MediaBox [0 0 594.95996 841.91998]'], 'A4 sheets');
    assert.deepEqual(problems, []);
  });
  // At a desk the score is A4 as before, and the browser's own Print (its
  // menu) prints each of its pages, drawn or not, a page to each sheet:
  // what the print area holds as the PDF is made.
  await withPage(shared.browser, {}, async (page, problems) => {
    await page.setViewport({ width: 1280, height: 900 });
    await open(page, shared.server.origin, '#t=1041476645');
    await openScore(page);
    const desk = await firstPage(page);
    assert.deepEqual([desk.layout, desk.natural], ['a4', 840]);
    // Heard after the page's own listener, which fills the print area.
    await page.evaluate(() => addEventListener('beforeprint', () => {
      const svgs = [...document.querySelectorAll('#score-print .page > svg')];
      window.printed = { pages: svgs.length, withNotes: svgs.filter((svg) => svg.querySelector('g.note')).length };
    }));
    const pdf = Buffer.from(await page.pdf({ preferCSSPageSize: true })).toString('latin1');
    const sheets = pdf.match(/\/Type\s*\/Page\b(?!s)/g).length;
    const printed = await page.evaluate(() => window.printed);
    const pages = await page.$eval('#score', (e) => Number(e.dataset.pages));
    assert.ok(pages >= 5, `${pages} pages`);
    assert.deepEqual({ sheets, ...printed }, { sheets: pages, pages, withNotes: pages });
    assert.equal(await page.$$eval('#score-print *', (all) => all.length), 0);
    assert.deepEqual(problems, []);
  });
});
