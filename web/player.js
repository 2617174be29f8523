// The player: plays a piece's MIDI file as it is through spessasynth's
// synthesizer with the piano font, all of it on the audio thread (see
// piano-processor.js): the page's part is this module and a few small
// messages, so that making the player ahead never holds the page. The page
// makes it (prepare) as soon as a piece is drawn, with its audio context
// suspended (no sound may start before a click), and the piece is loaded
// into it paused, so that Play has only to resume the context and start.
// What the player does with each press, word from the piano and timer is
// decided by player-state.js; this module holds its one state, turns the
// page's calls, the piano's messages, the audio context's and the media
// element's events and its own timers into events for it, and carries out
// the effects it returns: the audio context, the piano, the element, the
// timers and the listeners.
import { whenIdle } from './idle.js';
import { measureLoudness } from './loudness.js';
import {
  initial, transition, isPlaying, isSounding, status as statusOf, position as positionOf,
} from './player-state.js';

const PROCESSOR = 'piano-processor.js';
const FONT = 'piano.sf3';
const SOUND_MODULE = 'quindelia_sound_web.wasm'; // see sound.js
const VOLUME_KEY = 'quindelia-volume';
const ELEMENT_WAIT_MS = 1000; // the media element waits this long after a new piece or an end

let state = initial;
let context = null;    // the AudioContext, made at the first need
// On a phone (a coarse pointer) the piece plays through a media element,
// the synthesizer's output as its stream, so that the phone treats the page
// as media: it may play on with the screen locked and shows its controls
// there. Elsewhere it goes straight to the speakers, with less delay.
const THROUGH_MEDIA = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
let output = null;     // where the synthesizer's sound goes: the speakers or the stream
let element = null;    // the <audio> element that plays the stream, on a phone
let pausedHere = 0;    // pauses of the element asked here, not yet seen as events
let parts = null;      // { node, gain, port } of the piano being made or made
let made = [];         // what prepare() returned, waiting for the piano: { resolve, reject }
// The piece the piano holds; its loudness is measured from its first Play
// on (a first visit fetches no more than it uses), and its gain follows.
let inPiano = null;    // { piece, id, port, asked }
let endTimer = 0;      // the page's own watch on the end
let wakeTimer = 0;     // wakes the page for the chain's next piece
const going = new Map(); // each playNext's number, and how to tell whether it started
let goings = 0;
let volume = readVolume();
const listeners = new Set();
const endListeners = new Set();

// Calls `listener` whenever the player starts, pauses, stops, loads (and as
// the piano's font comes while Play waits) or fails; it receives status().
export function onChange(listener) { listeners.add(listener); }

// Calls `listener` when the piece has played to its end by itself.
export function onEnded(listener) { endListeners.add(listener); }

// Hands `event` to the state, with the audio clock, and carries out the
// effects, in order. An event raised while effects are carried out (a
// listener that calls the player) is taken after them.
const queue = [];
let dispatching = false;
function dispatch(event) {
  queue.push(event);
  if (dispatching) return;
  dispatching = true;
  try {
    while (queue.length > 0) {
      const next = queue.shift();
      const result = transition(state, { ...next, now: context?.currentTime ?? 0 });
      state = result.state;
      for (const effect of result.effects) carryOut(effect);
      settlePrepared();
    }
  } finally {
    dispatching = false;
  }
}

function carryOut(effect) {
  switch (effect.type) {
    case 'resume': audioContext().resume().catch(() => {}); break;
    case 'make': make(); break;
    case 'send':
      // A loudness already known reaches the piano before Play, which then
      // starts at it rather than gliding to it.
      if ('play' in effect.message) measureHeld();
      parts.port.postMessage(effect.message);
      break;
    case 'load': {
      const bytes = effect.piece.bytes.slice().buffer;
      parts.port.postMessage({ load: bytes, id: effect.id, seq: effect.seq }, [bytes]);
      inPiano = { piece: effect.piece, id: effect.id, port: parts.port, asked: false };
      break;
    }
    case 'play-element': playElement(); break;
    case 'pause-element': pauseElement(); break;
    case 'pause-element-soon': {
      const { intent } = effect;
      setTimeout(() => dispatch({ type: 'element-due', intent }), ELEMENT_WAIT_MS);
      break;
    }
    case 'when-running': {
      const { intent } = effect;
      audioContext().resume().then(() => dispatch({ type: 'running', intent }),
        (error) => dispatch({ type: 'start-failed', intent, error: error.message }));
      break;
    }
    case 'wake-in':
      clearTimeout(wakeTimer);
      wakeTimer = setTimeout(() => dispatch({ type: 'wake' }), effect.ms);
      break;
    case 'watch-end':
      clearTimeout(endTimer);
      if (effect.ms !== null) endTimer = setTimeout(() => dispatch({ type: 'end-due' }), effect.ms);
      break;
    case 'changed': {
      const told = statusOf(state);
      for (const listener of listeners) listener(told);
      break;
    }
    case 'ended': for (const listener of endListeners) listener(effect.piece); break;
    case 'went':
      clearTimeout(wakeTimer);
      going.get(effect.id)?.(effect.started);
      going.delete(effect.id);
      break;
    case 'discard': discard(new Error(effect.error)); break;
    default: throw new Error(`the player has no effect ${effect.type}`);
  }
}

// The first audio context a browser makes waits for its audio service to
// start (in Chromium 230 to 320 ms, the page's thread held all along, and
// the first Play with it). Asking for the list of audio devices starts that
// service without holding the page or asking the visitor anything, so that
// the context made later is made at once. Nothing sounds. Resolves once
// the service has answered.
let warmed = null;
export function warmUp() {
  warmed ??= context ? Promise.resolve()
    : Promise.resolve(navigator.mediaDevices?.enumerateDevices?.()).catch(() => {});
  return warmed;
}

// The audio context, made at the first need. On iOS the playback audio
// session keeps the piece sounding when the silent switch is on.
function audioContext() {
  if (!context) {
    if (navigator.audioSession) navigator.audioSession.type = 'playback';
    context = new AudioContext();
    output = context.destination;
    if (THROUGH_MEDIA && context.createMediaStreamDestination) {
      output = context.createMediaStreamDestination();
      element = document.createElement('audio');
      element.hidden = true;
      element.srcObject = output.stream;
      document.body.append(element);
      // Paused by the phone (its lock screen, a call, headphones taken out):
      // the piece pauses where it stands, as for an interrupted context, and
      // a start still under way (the piano loading) is called off.
      element.addEventListener('pause', () => {
        if (pausedHere > 0) --pausedHere;
        else dispatch({ type: 'element-paused' });
      });
    }
    context.addEventListener('statechange', interrupted);
    // Some browsers stop the context of a hidden page without a word.
    document.addEventListener('visibilitychange', interrupted);
  }
  return context;
}

// A context that stops while the piece plays (a phone call, Siri, a locked
// screen, the browser's own doing: "interrupted", or "suspended" when the
// page did not ask) leaves the piece paused where it stood, so that the
// button says Play and Play resumes the context and the piece.
function interrupted() {
  if (context.state !== 'running') dispatch({ type: 'interrupted' });
}

// The media element plays from Play on, through the chain's releases, until
// a pause, a stop, an interruption or an end with no piece after it, so
// that the phone shows what the page does.
function playElement() {
  if (element?.paused) element.play().catch(() => {});
}

function pauseElement() {
  if (!element || element.paused) return;
  ++pausedHere;
  element.pause();
}

// Makes the piano: its processor on the audio thread and the font in it;
// resolves when Play can start at once. A failure may be retried by the
// next call.
export function prepare() {
  return new Promise((resolve, reject) => {
    made.push({ resolve, reject });
    dispatch({ type: 'prepare' });
  });
}

// What prepare() returned is settled once the piano is made and holds the
// piece, or fails (see discard).
function settlePrepared() {
  if (made.length === 0 || state.piano !== 'ready' || (state.held && !state.held.done)) return;
  for (const { resolve } of made) resolve();
  made = [];
}

// The piano failed while it was made: it is made anew at the next need.
function discard(error) {
  parts?.node?.disconnect();
  parts = null;
  for (const { reject } of made) reject(error);
  made = [];
}

// Made ahead of a press, the piano is made a step at a time, each in a
// moment when the browser is idle, so that none holds the page for long;
// once Play is pressed, at once.
const step = () => (state.pressed ? undefined : new Promise((resolve) => { whenIdle(resolve); }));

async function make() {
  const mine = {};
  parts = mine;
  try {
    await step();
    const audio = audioContext();
    // Made ahead of any press, it waits suspended: nothing runs or sounds
    // until Play resumes it.
    if (!state.pressed) audio.suspend();
    // The font, the largest part, is fetched from the first step on, beside
    // the synthesizer's module, and its progress told.
    const font = fetchFont(mine);
    font.done.catch(() => { /* told below */ });
    await step();
    await audio.audioWorklet.addModule(PROCESSOR);
    await step();
    const node = new AudioWorkletNode(audio, 'quindelia-piano',
      { numberOfInputs: 0, outputChannelCount: [2] });
    const gain = audio.createGain();
    gain.gain.value = volume;
    node.connect(gain);
    gain.connect(output);
    Object.assign(mine, { node, gain, port: node.port });
    // Only this piano's words count: a piano that failed may still speak.
    node.port.onmessage = ({ data }) => {
      if (parts === mine) dispatch({ type: 'message', data, sampleRate: audio.sampleRate });
    };
    // The sound module (gain and limiter) goes whole; without it the piano
    // plays as the synthesizer makes it.
    fetch(SOUND_MODULE).then((response) => (response.ok ? response.arrayBuffer() : null))
      .catch(() => null).then((sound) => node.port.postMessage({ sound }, sound ? [sound] : []));
    // The piano says that it is ready once it holds the font and the
    // decoder of its samples is ready.
    font.to(node.port);
    await font.done;
    node.port.postMessage({ fontEnd: true });
  } catch (error) {
    if (parts === mine) dispatch({ type: 'make-failed', error: error.message });
  }
}

function measureHeld() {
  if (!inPiano || inPiano.asked) return;
  const { id, port } = inPiano;
  inPiano.asked = true;
  measureLoudness(inPiano.piece, (loudness, done) => port.postMessage({ loudness, done, id }));
}

// Fetches the font for the piano `mine`, telling how much of it has come.
// Its parts go to the piano's port as they come once `to` has given it,
// and are kept until then: taking in the whole megabyte at once would hold
// the page's thread. `done` resolves once every part went to the port.
function fetchFont(mine) {
  let port = null;
  const kept = [];
  const send = (part) => port.postMessage({ fontPiece: part }, [part.buffer]);
  let arrived;
  const all = new Promise((resolve) => { arrived = resolve; });
  const fetched = (async () => {
    const response = await fetch(FONT);
    if (!response.ok) throw new Error(`the piano font answered ${response.status}`);
    // The length of what comes, where it is the length of the font itself.
    const total = response.headers.has('Content-Encoding') ? 0
      : Number(response.headers.get('Content-Length')) || 0;
    const reader = response.body.getReader();
    let received = 0;
    for (let read = await reader.read(); !read.done; read = await reader.read()) {
      received += read.value.length;
      if (port) send(read.value);
      else kept.push(read.value);
      if (parts === mine) dispatch({ type: 'font-progress', received, total });
    }
  })();
  return {
    to(given) {
      port = given;
      for (const part of kept.splice(0)) send(part);
      arrived();
    },
    done: Promise.all([fetched, all]),
  };
}

// The piece that Play plays from now on, from its start.
export function setPiece(next) { dispatch({ type: 'piece', piece: next }); }

// Whether the player plays: the piano plays, or the next piece waits out
// the release of the one before.
export function playing() { return isPlaying(state); }

// Whether the piano sounds the piece, as opposed to waiting out a release.
export function sounding() { return isSounding(state); }

// Whether it plays, whether Play waits for the piano, how much of the
// piano's font has come while it does, and what failed, as the last change
// told it: { playing, loading, download, error }.
export function status() { return statusOf(state); }

// Play or Pause, as pressed. Call it from the click or key handler itself:
// Safari lets an audio context start only there, before any await.
export function playOrPause() { dispatch({ type: 'play-or-pause' }); }

// Plays `next` from its start `release` seconds after the end of the piece
// that just ended, on the audio clock (which a busy machine's audio thread
// may run behind the page's): loaded at once, so that it starts on time.
// Play, Pause, Stop or another piece in between cancel it. Resolves to
// whether it started.
export function playNext(next, release) {
  const id = goings = goings % 1e9 + 1;
  const started = new Promise((resolve) => { going.set(id, resolve); });
  dispatch({ type: 'next', piece: next, release, id });
  return started;
}

// Holds the piece that playNext would start, if it waits out a release.
export function holdNext() { dispatch({ type: 'hold-next' }); }

// Stops the piece and goes back to its start.
export function stop() { dispatch({ type: 'stop' }); }

// Moves to `seconds` into the piece, playing or not.
export function seek(seconds) { dispatch({ type: 'seek', seconds }); }

// Where the piece is, in seconds: at its end once it has finished.
export function position() { return positionOf(state, context?.currentTime ?? 0); }

// The volume, 0 to 1, kept for the next visit: at 1, the default, the
// download's level.
export function getVolume() { return volume; }
export function setVolume(value) {
  volume = Math.min(1, Math.max(0, value));
  if (parts?.gain) parts.gain.gain.value = volume;
  try { localStorage.setItem(VOLUME_KEY, String(volume)); } catch { /* not kept */ }
}

function readVolume() {
  try {
    const kept = Number(localStorage.getItem(VOLUME_KEY) ?? 'NaN');
    return Number.isFinite(kept) && kept >= 0 && kept <= 1 ? kept : 1;
  } catch {
    return 1;
  }
}
