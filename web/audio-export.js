// The piece as audio a phone can keep: "Download Piece_….ogg" renders the
// piece in a worker (audio-worker.js), with progress and Cancel, and then
// offers and saves the file. Opus in Ogg where the browser can encode Opus,
// else AAC in MP4 (.m4a) where it can encode that (Safari), else WAV; the
// page says when it is not Opus. It comes at -16 LUFS, as the player plays
// it, and ends where its sound does, in a short fade, as quindelia-audio's
// file. Nothing leaves the browser.
import { offer, withdraw, label } from './downloads.js';
import { measuredLoudness } from './loudness.js';
import { used } from './offline.js';
import { soundEnd } from './piece.js';

const OPUS = { codec: 'opus', sampleRate: 48000, numberOfChannels: 2, bitrate: 96000 };
const AAC = { codec: 'mp4a.40.2', sampleRate: 48000, numberOfChannels: 2, bitrate: 128000 };
const NOTES = {
  ogg: '',
  m4a: 'This browser cannot encode Opus, so the audio comes as AAC (.m4a).',
  wav: 'This browser cannot encode Opus, so the audio comes as WAV, about ten times larger.',
  // Browsers give a page over plain http no audio encoder at all.
  insecure: 'Over plain http the browser gives the page no audio encoder, so the audio ' +
    'comes as WAV, about ten times larger; over https it comes as Opus.',
};

let elements = null; // { start, progress, cancel, link, note, status }
let piece = null;    // the piece on offer
let worker = null;   // the worker rendering it, while it does
let format = null;   // promise of 'ogg', 'm4a' or 'wav'
let made = null;     // { of, name, bytes, type }: the audio made for the piece on offer

// Takes the page's elements and wires their buttons.
export function setUpAudioExport(found) {
  elements = found;
  elements.start.addEventListener('click', start);
  elements.cancel.addEventListener('click', cancel);
  format = chooseFormat();
}

async function chooseFormat() {
  if (await encodes(OPUS)) return 'ogg';
  if (await encodes(AAC)) return 'm4a';
  return 'wav';
}

async function encodes(config) {
  try {
    return Boolean(globalThis.AudioEncoder &&
      (await AudioEncoder.isConfigSupported(config)).supported);
  } catch {
    return false;
  }
}

// Drops the piece on offer: a rendering under way ends, and no file comes.
export function dropAudio() {
  piece = null;
  made = null;
  cancel();
}

// Offers the audio of `next` (see piece.js), dropping any other.
export async function offerAudio(next) {
  cancel();
  elements.status.textContent = '';
  piece = next;
  made = null;
  withdraw(elements.link, 'Download the audio');
  elements.link.hidden = true;
  const kind = await format;
  if (piece !== next) return;
  label(elements.start, `Download ${audioName(next, kind)}`);
  elements.start.hidden = false;
  elements.note.textContent = kind === 'wav' && globalThis.isSecureContext === false
    ? NOTES.insecure : NOTES[kind];
}

// The audio made for `of`, or null.
export function madeAudio(of) { return made?.of === of && of === piece ? made : null; }

function audioName(of, kind) { return of.name.replace(/\.mid$/, `.${kind}`); }

async function start() {
  const of = piece;
  const kind = await format;
  if (!of || worker || of !== piece) return;
  const { progress, cancel: cancelButton, status } = elements;
  elements.start.hidden = true;
  progress.value = 0;
  progress.hidden = false;
  cancelButton.hidden = false;
  status.textContent = 'Making the audio: 0 %';
  worker = new Worker('audio-worker.js', { type: 'module' });
  const mine = worker;
  const began = performance.now();
  worker.onmessage = ({ data }) => {
    if (worker !== mine) return;
    if (data.progress !== undefined) {
      // The worker and the encoder have loaded: the offline copy keeps them.
      used('audio');
      progress.value = data.progress;
      const percent = Math.floor(data.progress * 100);
      progress.textContent = `${percent} %`;
      // Said every tenth, so that a screen reader is not kept talking.
      if (percent % 10 === 0) status.textContent = `Making the audio: ${percent} %`;
      return;
    }
    finish();
    if (data.error) {
      status.textContent = `The audio could not be made: ${data.error}`;
      elements.start.hidden = false;
      return;
    }
    const name = audioName(of, kind);
    const { link } = elements;
    offer(link, name, data.audio, data.type);
    made = { of, name, bytes: data.audio, type: data.type };
    link.dataset.milliseconds = String(Math.round(performance.now() - began));
    link.hidden = false;
    status.textContent = `${name} is ready (${(data.audio.byteLength / 1e6).toFixed(1)} MB).`;
    link.click();
  };
  worker.onerror = (event) => {
    if (worker !== mine) return;
    finish();
    status.textContent = `The audio could not be made: ${event.message ?? 'its worker did not load'}`;
    elements.start.hidden = false;
  };
  // The player's measurement, if done; else the worker measures first.
  worker.postMessage({
    midi: of.bytes.slice().buffer, end: soundEnd(of), format: kind, loudness: measuredLoudness(of.bytes),
  });
}

// Ends the rendering, if any, and leaves no file behind.
function cancel() {
  if (!worker) return;
  finish();
  elements.status.textContent = 'The audio was not made.';
  elements.start.hidden = false;
}

function finish() {
  worker?.terminate();
  worker = null;
  elements.progress.hidden = true;
  elements.cancel.hidden = true;
}
