// The pieces heard on this device: the last 100 that played, newest first,
// kept in localStorage, shown as a list of links (name and when), which the
// visitor can clear. Previous follows it back from the piece on the page.
const KEY = 'quindelia-heard';
const KEEP = 100;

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
export function heard() {
  try {
    const kept = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    return Array.isArray(kept) ? kept.filter((entry) => Number.isSafeInteger(entry?.second) &&
      typeof entry.name === 'string' && Number.isFinite(entry.at)) : [];
  } catch {
    return [];
  }
}

function save(entries) {
  try { localStorage.setItem(KEY, JSON.stringify(entries.slice(0, KEEP))); } catch { /* not kept */ }
}

// Notes that `piece` (see piece.js) plays now; a piece heard again moves to
// the top.
export function remember(piece) {
  const entries = heard().filter((entry) => entry.second !== piece.second);
  save([{ second: piece.second, name: piece.name, at: Date.now() }, ...entries]);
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
    link.textContent = entry.name;
    const time = document.createElement('time');
    time.dateTime = new Date(entry.at).toISOString();
    time.textContent = new Date(entry.at).toLocaleString();
    item.append(link, ', heard ', time);
    return item;
  }));
  empty.hidden = entries.length > 0;
  clear.hidden = entries.length === 0;
  changed();
}
