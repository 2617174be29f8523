// Lays out a MusicXML score with Verovio off the page's thread, so that the
// page never freezes: answers each { musicxml } with a first page drawn from
// the score's opening bars alone (a preview: laying out the whole score takes
// seconds the first time), then the score's pages as SVG, first page first,
// then the time map that says which notes sound when, and the pitch of each
// note.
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

self.onmessage = async ({ data: { id, musicxml, pageWidth } }) => {
  try {
    const verovio = await toolkit;
    verovio.setOptions(pageWidth ? { ...OPTIONS, ...SCREEN, pageWidth } : OPTIONS);
    // The lines of Verovio's head, for a page laid out without it.
    const head = pageWidth ? {
      title: textOf(musicxml, 'work-title'),
      composer: textOf(musicxml, 'creator', ' type="composer"'),
    } : null;
    if (verovio.loadData(openingBars(musicxml, PREVIEW_BARS))) {
      self.postMessage({ id, preview: true, head, ...page(verovio.renderToSVG(1)) });
    }
    if (!verovio.loadData(musicxml)) throw new Error(verovio.getLog() || 'Verovio cannot read the score');
    const count = verovio.getPageCount();
    for (let number = 1; number <= count; ++number) {
      self.postMessage({ id, page: number, count, head, ...page(verovio.renderToSVG(number)) });
    }
    const timemap = verovio.renderToTimemap({ includeMeasures: false, includeRests: false });
    const pitches = {};
    for (const entry of timemap) {
      for (const id of entry.on ?? []) pitches[id] = verovio.getMIDIValuesForElement(id).pitch;
    }
    self.postMessage({ id, timemap, pitches });
  } catch (error) {
    self.postMessage({ id, error: String(error.message ?? error) });
  }
};
