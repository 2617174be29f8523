// Each piece's loudness, measured by the audio worker as it renders it, the
// latest piece asked for at a time: the player plays at its gain and the
// download takes it rather than measuring again.
import { soundEnd } from './piece.js';

const finished = new WeakMap(); // a piece's bytes: its loudness in LUFS
let running = null;             // { bytes, worker, listeners }

// Tells `listener(lufs, done)` the loudness of `piece` (see piece.js; its
// bytes not changed): the loudness so far as the measurement goes, then the
// whole piece's with `done`.
export function measureLoudness(piece, listener) {
  const { bytes } = piece;
  if (finished.has(bytes)) {
    listener(finished.get(bytes), true);
    return;
  }
  if (running?.bytes !== bytes) start(piece);
  running.listeners.add(listener);
}

// The whole piece's loudness, where it has been measured; else null.
export function measuredLoudness(bytes) { return finished.get(bytes) ?? null; }

function start(piece) {
  const { bytes } = piece;
  running?.worker.terminate();
  const worker = new Worker('audio-worker.js', { type: 'module' });
  const mine = { bytes, worker, listeners: new Set() };
  running = mine;
  worker.onmessage = ({ data }) => {
    if (data.error || data.loudness === undefined) {
      stop(mine);
      return;
    }
    if (data.done) {
      finished.set(bytes, data.loudness);
      stop(mine);
    }
    for (const listener of mine.listeners) listener(data.loudness, Boolean(data.done));
  };
  worker.onerror = () => stop(mine);
  worker.postMessage({ measure: bytes.slice().buffer, end: soundEnd(piece) });
}

// Ends a measurement; the player keeps the last figure it was told.
function stop(measurement) {
  measurement.worker.terminate();
  if (running === measurement) running = null;
}
