// The piano roll: every note of every voice as a bar on a canvas, one
// colour per voice, time across and pitch up. The canvas says in words what
// it shows, and a click on it names the moment under the pointer.
const VOICE_COLOURS = ['#8e2c48', '#b4553a', '#c48a2c', '#6f8f3a', '#2f8a6e',
  '#2d7396', '#4a5aa8', '#7550a0', '#9a4a8a'];

// Draws `piece` (see piece.js) on `canvas`, labels it with the piece's
// description and records how many notes it drew.
export function drawRoll(canvas, piece) {
  const { voices, end } = piece;
  const context = canvas.getContext('2d');
  const pitches = voices.flat().map((note) => note.pitch);
  const low = Math.min(...pitches) - 1;
  const high = Math.max(...pitches) + 1;
  const x = (step) => (step / end) * canvas.width;
  const rowHeight = canvas.height / (high - low + 1);
  context.clearRect(0, 0, canvas.width, canvas.height);
  let drawn = 0;
  voices.forEach((notes, voice) => {
    context.fillStyle = VOICE_COLOURS[voice % VOICE_COLOURS.length];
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
