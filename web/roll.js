// The piano roll: every note of every voice as a bar on a canvas, one
// colour per voice, time across and pitch up. The canvas says in words what
// it shows, and a click on it names the moment under the pointer.

// The sheet of each colour scheme (style.css's --sheet), and one colour per
// voice, each at least 3:1 against its sheet, so that every voice can be
// told from the sheet.
const SHEETS = { light: '#ffffff', dark: '#2a2622' };
const VOICE_COLOURS = {
  light: ['#8e2c48', '#b4553a', '#a87520', '#6f8f3a', '#2f8a6e',
    '#2d7396', '#4a5aa8', '#7550a0', '#9a4a8a'],
  dark: ['#e07a95', '#e8906f', '#e0b050', '#a8c46a', '#5fc4a0',
    '#6ab4dc', '#9aa6ec', '#b896e0', '#e08ed0'],
};

// The colour scheme the page shows.
export function scheme() {
  return window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

// Draws `piece` (see piece.js) on `canvas` in the colours of `colours` (a
// scheme), labels it with the piece's description and records how many
// notes it drew.
export function drawRoll(canvas, piece, colours = scheme()) {
  const { voices, end } = piece;
  const palette = VOICE_COLOURS[colours];
  const context = canvas.getContext('2d');
  const pitches = voices.flat().map((note) => note.pitch);
  const low = Math.min(...pitches) - 1;
  const high = Math.max(...pitches) + 1;
  const x = (step) => (step / end) * canvas.width;
  const rowHeight = canvas.height / (high - low + 1);
  context.fillStyle = SHEETS[colours];
  context.fillRect(0, 0, canvas.width, canvas.height);
  let drawn = 0;
  voices.forEach((notes, voice) => {
    context.fillStyle = palette[voice % palette.length];
    for (const { pitch, start, length } of notes) {
      const y = canvas.height - (pitch - low + 1) * rowHeight;
      context.fillRect(x(start), y, Math.max(1, x(start + length) - x(start) - 1),
        Math.max(1, rowHeight - 1));
      drawn += 1;
    }
  });
  canvas.setAttribute('aria-label', piece.description);
  canvas.dataset.notes = String(drawn);
}

// The fraction of the piece (0 to 1) at the horizontal position `clientX`
// of a pointer on `canvas`.
export function fractionAt(canvas, clientX) {
  const box = canvas.getBoundingClientRect();
  return Math.min(1, Math.max(0, (clientX - box.left) / box.width));
}
