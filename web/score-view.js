// The score view: the piece's score as the program writes it, laid out by
// Verovio in a worker the first time it is asked for, page under page, only
// the pages near the view drawn; while the piece plays, the notes that
// sound are highlighted and kept in view, unless the visitor has scrolled
// the score themselves. Printing prints its A4 pages.
let worker = null;
let shown = null;        // the score (bytes) on view or being laid out
let layout = null;       // the page width it is laid out for (null: A4)
let drawn = null;        // resolves once every page of `shown` is in
let printed = null;      // resolves once its A4 pages are in
let pages = [];          // { element, svg, notes, drawn } for each page
let printPages = null;   // the A4 pages' SVG, once all are in
const pageOfNote = new Map();
const byElement = new WeakMap();
let nearView = null;     // the observer that draws the pages near the view
let lead = null;         // the note that began last, which the view follows
let timemap = [];        // Verovio's: { qstamp, on: [ids], off: [ids] }
let pitches = {};        // pitch of each note id
let next = 0;            // the first time-map entry not yet applied
let at = -1;             // the quarter note the highlight shows
const sounding = new Set();
let following = true;
let request = 0;          // the id of the latest layout asked of the worker
const sheets = new Map(); // the pages' style sheets, by their text

// The notes at the size of an A4 page 840 px wide: on a narrower container
// the pages are laid out as wide as the container rather than shrunk.
const A4_UNITS = 2100;
const PIXELS_PER_UNIT = 0.4;

// Lays out `score` (the MusicXML bytes) in `container` for its width, unless
// it is there already; resolves when every page is in and the time map is
// in hand. Only the pages near the view are drawn (see drawNear), so that
// following the music costs the page little; the A4 pages that print are
// kept beside them (see whenPrintable).
export function showScore(container, score, say, { again = false } = {}) {
  const width = Math.floor((container.clientWidth - 2) / PIXELS_PER_UNIT);
  const pageWidth = !(width > 0) || width >= A4_UNITS ? null : width;
  if (shown === score && layout === pageWidth) return drawn;
  clearScore(container);
  shown = score;
  layout = pageWidth;
  container.dataset.layout = pageWidth ? 'screen' : 'a4';
  worker ??= layoutWorker();
  say('Laying out the score…');
  // The worker answers the latest request alone; the answers to an earlier
  // one (a piece left while its score was laid out) are dropped.
  const id = ++request;
  let printable;
  printed = new Promise((resolve) => { printable = resolve; });
  const print = [];
  drawn = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.id !== id || id !== request) return;
      if (data.error) {
        say(`The score cannot be shown: ${data.error}`);
        reject(new Error(data.error));
      } else if (data.preview) {
        const page = document.createElement('div');
        page.className = 'page preview';
        page.setAttribute('role', 'img');
        page.setAttribute('aria-label', 'The first page of the score');
        adopt(data.styles);
        page.innerHTML = data.svg;
        container.replaceChildren(...headOf(data.head), page);
        container.dataset.preview = 'yes';
        say('');
      } else if (data.page) {
        if (data.page === 1) {
          container.replaceChildren(...headOf(data.head));
          delete container.dataset.preview;
        }
        adopt(data.styles);
        addPage(container, data);
        container.dataset.pages = String(data.page);
        if (data.page === 1) say('');
      } else if (data.printPage) {
        adopt(data.styles);
        print[data.printPage - 1] = data.svg;
      } else if (data.printed) {
        printPages = print;
        container.dataset.printable = 'yes';
        printable();
      } else {
        timemap = data.timemap;
        pitches = data.pitches;
        container.dataset.ready = 'yes';
        // Laid out on A4, the pages on the screen are the pages that print.
        if (!pageWidth) {
          printPages = pages.map((page) => page.svg);
          container.dataset.printable = 'yes';
          printable();
        }
        resolve();
      }
    };
    worker.onerror = (event) => {
      if (id !== request) return;
      // A worker that failed to load stays failed: the next layout starts a
      // new one, and this one is tried once more at once.
      worker.terminate();
      worker = null;
      shown = null;
      if (!again) {
        resolve(showScore(container, score, say, { again: true }));
        return;
      }
      say('The score cannot be shown: its layout program did not load.');
      reject(new Error(event.message));
    };
  });
  const text = new TextDecoder().decode(score);
  // The view's height, which a system of the screen's pages should fit.
  const viewHeight = parseFloat(getComputedStyle(container).maxHeight) || container.clientHeight;
  worker.postMessage({ id, musicxml: text, pageWidth, viewHeight });
  watchScrolling(container);
  watchPrinting(container);
  return drawn;
}

// Resolves once the A4 pages of the score on view are in hand: what the
// page's "Print the score" and the browser's own Print both print.
export const whenPrintable = () => printed;

// Empties the score view: no pages, no time map, nothing highlighted; the
// worker drops a layout asked for before, and its answers are dropped.
export function clearScore(container) {
  ++request;
  worker?.postMessage({ id: request, cancel: true });
  shown = null;
  timemap = [];
  pitches = {};
  clearHighlight(container);
  nearView?.disconnect();
  pages = [];
  pageOfNote.clear();
  printPages = null;
  container.replaceChildren();
  document.adoptedStyleSheets = [];
  sheets.clear();
  container.dataset.pages = '0';
  delete container.dataset.ready;
  delete container.dataset.preview;
  delete container.dataset.printable;
}

// A page of the score, in its place at its size (its SVG's aspect) and
// drawn only while near the view: the observer draws a page that comes
// within a view's height of the visible part and empties one that leaves
// it, so that the page holds a few pages' elements rather than some 50
// pages' tens of thousands, which every highlight and scroll would cost.
function addPage(container, { svg, notes, page: number, count }) {
  const element = document.createElement('div');
  element.className = 'page';
  element.setAttribute('role', 'img');
  element.setAttribute('aria-label', `Page ${number} of ${count} of the score`);
  const size = /<svg width="([0-9.]+)px" height="([0-9.]+)px"/.exec(svg);
  if (size) element.style.aspectRatio = `${size[1]} / ${size[2]}`;
  const page = { element, svg, notes, drawn: false };
  for (const id of notes) pageOfNote.set(id, page);
  pages.push(page);
  container.append(element);
  byElement.set(element, page);
  nearView ??= new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const near = byElement.get(entry.target);
      if (near) drawPage(near, entry.isIntersecting);
    }
  }, { root: container, rootMargin: '100% 0px' });
  // The first pages are drawn at once, so that the first page replaces the
  // preview without a blank frame; the observer takes it from there.
  if (number <= 1 || element.getBoundingClientRect().top < container.getBoundingClientRect().bottom) {
    drawPage(page, true);
  }
  nearView.observe(element);
}

function drawPage(page, near) {
  if (near === page.drawn) return;
  page.drawn = near;
  if (!near) {
    page.element.replaceChildren();
    return;
  }
  page.element.innerHTML = page.svg;
  for (const id of page.notes) {
    if (!sounding.has(id)) continue;
    const note = document.getElementById(id);
    note?.classList.add('sounding');
    if (note) note.dataset.pitch = String(pitches[id]);
  }
}

// The score's title and composer, as lines of the page above a score laid
// out for the screen (whose pages have no head of their own); none on A4.
function headOf(head) {
  if (!head) return [];
  const lines = document.createElement('div');
  lines.className = 'score-head';
  for (const [kind, text] of [['title', head.title], ['composer', head.composer]]) {
    if (!text) continue;
    const line = document.createElement('p');
    line.className = kind;
    line.textContent = text;
    lines.append(line);
  }
  return [lines];
}

const layoutWorker = () => new Worker('score-worker.js', { type: 'module' });

// Starts the layout worker, which loads and starts Verovio, ahead of the
// first score asked for, so that its first page comes sooner.
export function startLayout() {
  if (worker) return;
  const started = layoutWorker();
  worker = started;
  // One that fails to load before any score is asked of it is dropped, so
  // that the first score starts a new one rather than wait on it.
  started.onerror = () => {
    started.terminate();
    if (worker === started) worker = null;
  };
}

// Adopts a page's styles (Verovio's music font and a few rules, which it
// writes as <style> elements that the page's policy would refuse) as style
// sheets, each once.
function adopt(styles) {
  for (const css of styles) {
    if (sheets.has(css)) continue;
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(css);
    sheets.set(css, sheet);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }
}

// Highlights the notes that sound at `quarter` (quarter notes from the
// start) and keeps the note that began last in view while following. Each
// note is found by its id, among the pages drawn.
export function highlightAt(container, quarter) {
  if (quarter < at) clearHighlight(container);
  at = quarter;
  const changed = new Set();
  while (next < timemap.length && timemap[next].qstamp <= quarter + 1e-9) {
    for (const id of timemap[next].off ?? []) { sounding.delete(id); changed.add(id); }
    for (const id of timemap[next].on ?? []) { sounding.add(id); changed.add(id); lead = id; }
    next += 1;
  }
  for (const id of changed) {
    const element = document.getElementById(id);
    if (!element || !container.contains(element)) continue;
    element.classList.toggle('sounding', sounding.has(id));
    if (sounding.has(id)) element.dataset.pitch = String(pitches[id]);
  }
  if (following && changed.size > 0) keepInView(container);
}

// Takes every highlight away, as Stop does; the view follows again.
export function clearHighlight(container) {
  for (const element of container.querySelectorAll('.sounding')) element.classList.remove('sounding');
  sounding.clear();
  next = 0;
  at = -1;
  lead = null;
  following = true;
}

// Follows the music again after the visitor scrolled away.
export function follow() { following = true; }

// Scrolls the note that began last into the upper third of the view when
// it is out of it; a note on a page not drawn brings its page to the top of
// the view, which draws it.
function keepInView(container) {
  if (!sounding.has(lead)) return;
  const note = document.getElementById(lead);
  const target = note && container.contains(note) ? note : pageOfNote.get(lead)?.element;
  if (!target) return;
  const box = target.getBoundingClientRect();
  const view = container.getBoundingClientRect();
  if (box.top < view.top || box.bottom > view.bottom) {
    container.scrollTop += box.top - view.top - (target === note ? view.height / 3 : 0);
  }
}

// The browser's Print (its menu, a shortcut, or the page's button) prints
// the A4 pages, drawn for it alone in a part of the view that only print
// shows, and emptied after; before they are in, the pages on view.
function watchPrinting(container) {
  if (container.dataset.printing) return;
  container.dataset.printing = 'yes';
  const area = document.createElement('div');
  area.id = 'score-print';
  container.after(area);
  addEventListener('beforeprint', () => {
    const svgs = printPages ?? pages.map((page) => page.svg);
    area.replaceChildren(...svgs.map((svg) => {
      const page = document.createElement('div');
      page.className = 'page';
      page.innerHTML = svg;
      return page;
    }));
  });
  addEventListener('afterprint', () => area.replaceChildren());
}

// A scroll the visitor makes (wheel, touch, keys, the scroll bar) stops the
// following; the page's own scrolling does not.
function watchScrolling(container) {
  if (container.dataset.watched) return;
  container.dataset.watched = 'yes';
  const away = () => { following = false; };
  for (const type of ['wheel', 'touchmove', 'pointerdown']) {
    container.addEventListener(type, away, { passive: true });
  }
  container.addEventListener('keydown', (event) => {
    if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'].includes(event.key)) away();
  });
}
