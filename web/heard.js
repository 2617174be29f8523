// The pieces heard on this device: the last 100 that played, newest first,
// kept in localStorage, shown as a list of links (name and when), which the
// visitor can clear. Previous follows it back from the piece on the page.
import { label } from './downloads.js';

const KEY = 'quindelia-heard';
const KEEP = 100;
// The instants a Date can hold: ±100,000,000 days from 1970, in ms.
const LATEST = 8.64e15;
// Longer than any piece's name (Piece_Thu_Jan_02_03_04_05_2003.mid).
const LONGEST_NAME = 64;

let list = null; // the <ol> that shows them
let empty = null; // the words shown when there are none
let clear = null; // the Clear button
let changed = () => {};

// Takes the list's elements and `onChange`, called when the list changes.
export function setUpHeard(elements, onChange) {
  ({ list, empty, clear } = elements);
  changed = onChange;
  clear.addEventListener('click', () => {
    save([]);
    render();
  });
  window.addEventListener('storage', (event) => { if (event.key === KEY) render(); });
  render();
}

// The pieces heard, newest first: [{ second, name, at (ms since 1970) }].
// What the storage holds is checked as it is read, since another version
// of the page or the visitor may have written it: entries that a Date
// cannot show are left out, and no more than the list keeps are read.
export function heard() {
  try {
    const kept = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    return Array.isArray(kept) ? kept.filter((entry) => Number.isSafeInteger(entry?.second) &&
      typeof entry.name === 'string' && entry.name.length <= LONGEST_NAME &&
      typeof entry.at === 'number' && Math.abs(entry.at) <= LATEST).slice(0, KEEP) : [];
  } catch {
    return [];
  }
}

function save(entries) {
  try { localStorage.setItem(KEY, JSON.stringify(entries.slice(0, KEEP))); } catch { /* not kept */ }
}

// Notes that `piece` (see piece.js) plays now; a piece heard again moves to
// the top, except with `inPlace` (a piece that Previous went back to), so
// that Previous goes on down the list rather than back to the piece it left.
export function remember(piece, { inPlace = false } = {}) {
  const entries = heard();
  if (inPlace && entries.some((entry) => entry.second === piece.second)) return;
  save([{ second: piece.second, name: piece.name, at: Date.now() },
    ...entries.filter((entry) => entry.second !== piece.second)]);
  render();
}

// The second of the piece heard before the piece of `second`: the one under
// it in the list, or the newest one when it is not in the list; null when
// there is none.
export function heardBefore(second) {
  const entries = heard();
  const at = entries.findIndex((entry) => entry.second === second);
  const before = at === -1 ? entries[0] : entries[at + 1];
  return before && before.second !== second ? before.second : null;
}

function render() {
  const entries = heard();
  list.replaceChildren(...entries.map((entry) => {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = `#t=${entry.second}`;
    label(link, entry.name); // broken after its underscores, as the heading is
    const time = document.createElement('time');
    time.dateTime = new Date(entry.at).toISOString();
    time.textContent = new Date(entry.at).toLocaleString();
    item.append(link, ', heard ', time);
    return item;
  }));
  empty.hidden = entries.length > 0;
  // A focused Clear that hides hands the focus to the words that say the
  // list is empty, rather than to nowhere.
  if (entries.length === 0 && document.activeElement === clear) empty.focus();
  clear.hidden = entries.length === 0;
  changed();
}
