// The piece's position on the page: a slider of whole seconds, whose value
// is spoken as "1 minute 12 seconds of 3 minutes 34 seconds", and the
// playhead over the roll. The slider's keys (arrows, Home, End) and a click
// on the roll ask to move there.
import { spokenLength } from './piece.js';
import { fractionAt } from './roll.js';

let elements = null; // { slider, playhead, roll }
let total = 0;       // the piece's length in seconds

// Takes the elements and the function `seek(seconds)` that moves the player.
export function setUpPosition(found, seek) {
  elements = found;
  // The last step of the slider is the piece's very end.
  elements.slider.addEventListener('input', () => {
    const { value, max } = elements.slider;
    if (total > 0) seek(Number(value) >= Number(max) ? total : Number(value));
  });
  elements.roll.addEventListener('click', (event) => {
    if (total > 0) seek(fractionAt(elements.roll, event.clientX) * total);
  });
}

export function setLength(seconds) { total = seconds; }

// Shows `seconds` into the piece.
export function showPosition(seconds) {
  const { slider, playhead } = elements;
  slider.max = String(Math.max(1, Math.round(total)));
  slider.value = String(Math.round(seconds));
  slider.setAttribute('aria-valuetext', `${spokenLength(seconds)} of ${spokenLength(total)}`);
  const at = total > 0 ? Math.min(1, seconds / total) : 0;
  playhead.style.left = `${at * 100}%`;
  playhead.dataset.at = at.toFixed(4);
  playhead.dataset.seconds = seconds.toFixed(4);
}
