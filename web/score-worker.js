// Lays out a MusicXML score with Verovio off the page's thread, so that the
// page never freezes: answers each { musicxml } with a first page drawn from
// the score's opening bars alone (a preview: laying out the whole score takes
// seconds the first time), then the score's pages as SVG, first page first,
// then the time map that says which notes sound when, and the pitch of each
// note.
import createVerovioModule from './vendor/verovio/verovio-module.mjs';
import { VerovioToolkit } from './vendor/verovio/verovio.mjs';

// A4 pages at 10 units to the millimetre, the notes at 40 % of Verovio's
// size: the pages that print.
const OPTIONS = { pageWidth: 2100, pageHeight: 2970, scale: 40, footer: 'none' };

// More bars than a first page holds.
const PREVIEW_BARS = 8;

const toolkit = createVerovioModule().then((module) => new VerovioToolkit(module));

// The score cut after its first `bars` bars in every part.
function openingBars(musicxml, bars) {
  const later = new RegExp(`\\s*<measure number="${bars + 1}">[\\s\\S]*?(?=\\s*</part>)`, 'g');
  return musicxml.replace(later, '');
}

self.onmessage = async ({ data: { musicxml } }) => {
  try {
    const verovio = await toolkit;
    verovio.setOptions(OPTIONS);
    if (verovio.loadData(openingBars(musicxml, PREVIEW_BARS))) {
      self.postMessage({ preview: true, svg: verovio.renderToSVG(1) });
    }
    if (!verovio.loadData(musicxml)) throw new Error(verovio.getLog() || 'Verovio cannot read the score');
    const count = verovio.getPageCount();
    for (let page = 1; page <= count; ++page) {
      self.postMessage({ page, count, svg: verovio.renderToSVG(page) });
    }
    const timemap = verovio.renderToTimemap({ includeMeasures: false, includeRests: false });
    const pitches = {};
    for (const entry of timemap) {
      for (const id of entry.on ?? []) pitches[id] = verovio.getMIDIValuesForElement(id).pitch;
    }
    self.postMessage({ timemap, pitches });
  } catch (error) {
    self.postMessage({ error: String(error.message ?? error) });
  }
};
