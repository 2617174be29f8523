// Lays out a MusicXML score with Verovio off the page's thread, so that the
// page never freezes: answers each { musicxml } with a first page drawn from
// the score's opening bars alone (a preview: laying out the whole score takes
// seconds the first time), then the score's pages as SVG, first page first,
// then the time map that says which notes sound when, and the pitch of each
// note; and, for pages narrower than A4, then the A4 pages that print and
// `printed` (on A4 the pages on the screen are the pages that print). Each
// message names its request (`id`) and the latest request the worker had
// seen when it posted it (`latest`): a stale layout posts nothing once a
// newer request is seen.
import createVerovioModule from './vendor/verovio/verovio-module.mjs';
import { VerovioToolkit, enableLogToBuffer } from './vendor/verovio/verovio.mjs';

// A4 pages at 10 units to the millimetre, the notes at 40 % of Verovio's
// size: the pages that print, the title and composer at their head. A
// request may ask for narrower pages (a phone's screen) at the same size of
// notes: each as high as its systems, so that no screenful is blank, and
// without Verovio's head, whose centred title and right-hand composer share
// one line and overlap there; the page shows the two lines itself.
// Verovio keeps options from one call to the next, so each layout sets all
// that differ.
const OPTIONS = {
  pageWidth: 2100, pageHeight: 2970, scale: 40, footer: 'none', header: 'auto', adjustPageHeight: false,
};
const SCREEN = { header: 'none', adjustPageHeight: true };

// More bars than a first page holds.
const PREVIEW_BARS = 8;
// Where a system at that size is taller than the view (a phone's: nine
// staves), the notes are made smaller until one fits, down to this share.
const SMALLEST = 0.6;

// Verovio's words go to its log, which a failure reads, not to the console
// (the preview's cut ties warned at every layout).
const toolkit = createVerovioModule().then((module) => {
  enableLogToBuffer(true, module);
  return new VerovioToolkit(module);
});

// The score cut after its first `bars` bars in every part.
function openingBars(musicxml, bars) {
  const later = new RegExp(`\\s*<measure number="${bars + 1}">[\\s\\S]*?(?=\\s*</part>)`, 'g');
  return musicxml.replace(later, '');
}

// A page's SVG with its <style> elements (the music font and a few rules)
// taken out: the page adopts them as style sheets, since its policy allows
// no style written into the document.
function page(svg) {
  const styles = [];
  const rest = svg.replace(/<style[^>]*>([\s\S]*?)<\/style>/g, (element, css) => {
    styles.push(css);
    return '';
  });
  return { svg: rest, styles };
}

// The text of the score's first `element` (with `attributes` as written),
// its character references read; empty where it has none.
function textOf(musicxml, element, attributes = '') {
  const match = new RegExp(`<${element}${attributes}>([^<]*)</${element}>`).exec(musicxml);
  const named = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
  return (match?.[1] ?? '').replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, name) => {
    if (name[0] !== '#') return named[name] ?? whole;
    const code = name[1] === 'x' ? parseInt(name.slice(2), 16) : Number(name.slice(1));
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// The latest request: a newer one (or a cancel) makes every earlier layout
// stop at its next step, so that the latest score is laid out next rather
// than after every score asked for before it.
let latest = 0;
const stale = (id) => id !== latest;
const post = (message) => self.postMessage({ ...message, latest });
// Lets the worker take the messages that came meanwhile: a task of its own
// (a timer's would wait 4 ms once nested).
const turns = new MessageChannel();
const waiting = [];
turns.port1.onmessage = () => waiting.shift()();
const turn = () => new Promise((resolve) => { waiting.push(resolve); turns.port2.postMessage(0); });

// The share of the notes' size at which a system of the page `svg` fits in
// `viewHeight` pixels, between SMALLEST and 1.
function fitting(svg, viewHeight) {
  const height = Number(/<svg width="[0-9.]+px" height="([0-9.]+)px"/.exec(svg)?.[1]);
  const systems = (svg.match(/class="system"/g) ?? []).length;
  if (!(viewHeight > 0) || !(height > 0) || systems === 0) return 1;
  return Math.min(1, Math.max(SMALLEST, (0.95 * viewHeight * systems) / height));
}

// The ids of the notes drawn on a page's SVG.
const notesOf = (svg) => Array.from(svg.matchAll(/<g id="([^"]+)" class="note"/g), (match) => match[1]);

// Lays out `musicxml` with `options` and posts each page as `kind`, first
// page first; false if a newer request came meanwhile.
async function pages(verovio, id, musicxml, options, kind, extra = {}) {
  verovio.setOptions(options);
  if (!verovio.loadData(musicxml)) throw new Error(verovio.getLog() || 'Verovio cannot read the score');
  const count = verovio.getPageCount();
  for (let number = 1; number <= count; ++number) {
    await turn();
    if (stale(id)) return false;
    const drawn = page(verovio.renderToSVG(number));
    post({ id, [kind]: number, count, ...extra, ...drawn, notes: notesOf(drawn.svg) });
  }
  return true;
}

self.onmessage = async ({ data: { id, musicxml, pageWidth, viewHeight, cancel } }) => {
  latest = id;
  if (cancel) return;
  try {
    const verovio = await toolkit;
    await turn();
    if (stale(id)) return;
    let options = pageWidth ? { ...OPTIONS, ...SCREEN, pageWidth } : OPTIONS;
    verovio.setOptions(options);
    const preview = openingBars(musicxml, PREVIEW_BARS);
    // The lines of Verovio's head, for a page laid out without it.
    const head = pageWidth ? {
      title: textOf(musicxml, 'work-title'),
      composer: textOf(musicxml, 'creator', ' type="composer"'),
    } : null;
    if (verovio.loadData(preview)) {
      let first = verovio.renderToSVG(1);
      // On the screen, smaller notes where a system would not fit the view:
      // a page as much wider, drawn as wide as the screen.
      const share = pageWidth ? fitting(first, viewHeight) : 1;
      if (share < 1) {
        options = { ...options, scale: OPTIONS.scale * share, pageWidth: Math.round(pageWidth / share) };
        verovio.setOptions(options);
        if (verovio.loadData(preview)) first = verovio.renderToSVG(1);
      }
      post({ id, preview: true, head, ...page(first) });
    }
    await turn();
    if (stale(id)) return;
    if (!await pages(verovio, id, musicxml, options, 'page', { head })) return;
    await turn();
    if (stale(id)) return;
    const timemap = verovio.renderToTimemap({ includeMeasures: false, includeRests: false });
    const pitches = {};
    for (const entry of timemap) {
      for (const id of entry.on ?? []) pitches[id] = verovio.getMIDIValuesForElement(id).pitch;
    }
    post({ id, timemap, pitches });
    // The A4 pages that print, where the screen's are narrower: the browser's
    // own Print gives the same pages as the page's button. On A4 the view
    // prints the pages it has, and is told nothing more.
    if (!pageWidth || !await pages(verovio, id, musicxml, OPTIONS, 'printPage')) return;
    if (!stale(id)) post({ id, printed: true });
  } catch (error) {
    post({ id, error: String(error.message ?? error) });
  }
};
