// The score view: the piece's score as the program writes it, laid out by
// Verovio in a worker the first time it is asked for, page under page; while
// the piece plays, the notes that sound are highlighted and kept in view,
// unless the visitor has scrolled the score themselves.
let worker = null;
let shown = null;        // the score (bytes) on view or being laid out
let layout = null;       // the page width it is laid out for (null: A4)
let drawn = null;        // resolves once every page of `shown` is drawn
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

// Lays out `score` (the MusicXML bytes) in `container`, for its width or,
// with `a4`, on A4 pages as it prints, unless it is there already; resolves
// when every page is drawn and the time map is in hand.
export function showScore(container, score, say, { a4 = false, again = false } = {}) {
  const width = Math.floor((container.clientWidth - 2) / PIXELS_PER_UNIT);
  const pageWidth = a4 || !(width > 0) || width >= A4_UNITS ? null : width;
  if (shown === score && layout === pageWidth) return drawn;
  clearScore(container);
  shown = score;
  layout = pageWidth;
  container.dataset.layout = pageWidth ? 'screen' : 'a4';
  worker ??= layoutWorker();
  say('Laying out the score…');
  // The worker answers every request in turn; the answers to an earlier
  // one (a piece left while its score was laid out) are dropped.
  const id = ++request;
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
      } else if (data.svg) {
        if (data.page === 1) container.replaceChildren(...headOf(data.head));
        const page = document.createElement('div');
        page.className = 'page';
        page.setAttribute('role', 'img');
        page.setAttribute('aria-label', `Page ${data.page} of ${data.count} of the score`);
        adopt(data.styles);
        page.innerHTML = data.svg;
        container.append(page);
        container.dataset.pages = String(data.page);
        if (data.page === 1) say('');
      } else {
        timemap = data.timemap;
        pitches = data.pitches;
        container.dataset.ready = 'yes';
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
        resolve(showScore(container, score, say, { a4, again: true }));
        return;
      }
      say('The score cannot be shown: its layout program did not load.');
      reject(new Error(event.message));
    };
  });
  const text = new TextDecoder().decode(score);
  worker.postMessage({ id, musicxml: text, pageWidth });
  watchScrolling(container);
  return drawn;
}

// Empties the score view: no pages, no time map, nothing highlighted; the
// answers to a layout asked for before are dropped.
export function clearScore(container) {
  ++request;
  shown = null;
  timemap = [];
  pitches = {};
  clearHighlight(container);
  container.replaceChildren();
  document.adoptedStyleSheets = [];
  sheets.clear();
  container.dataset.pages = '0';
  delete container.dataset.ready;
  delete container.dataset.preview;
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
// start) and keeps the first of them in view while following.
export function highlightAt(container, quarter) {
  if (quarter < at) clearHighlight(container);
  at = quarter;
  const changed = new Set();
  while (next < timemap.length && timemap[next].qstamp <= quarter + 1e-9) {
    for (const id of timemap[next].off ?? []) { sounding.delete(id); changed.add(id); }
    for (const id of timemap[next].on ?? []) { sounding.add(id); changed.add(id); }
    next += 1;
  }
  for (const id of changed) {
    const element = container.querySelector(`[id="${id}"]`);
    if (!element) continue;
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
  following = true;
}

// Follows the music again after the visitor scrolled away.
export function follow() { following = true; }

function keepInView(container) {
  const first = container.querySelector('.sounding');
  if (!first) return;
  const note = first.getBoundingClientRect();
  const view = container.getBoundingClientRect();
  if (note.top < view.top || note.bottom > view.bottom) {
    container.scrollTop += note.top - view.top - view.height / 3;
  }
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
