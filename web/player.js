// The player: plays a piece's MIDI file as it is through spessasynth's
// synthesizer with the piano font, all of it on the audio thread (see
// piano-processor.js): the page's part is this module and a few small
// messages, so that making the player ahead never holds the page. The page
// makes it (prepare) as soon as a piece is drawn, with its audio context
// suspended (no sound may start before a click), and the piece is loaded
// into it paused, so that Play has only to resume the context and start.
// Presses, Stop and new pieces are taken in the order they came: each one
// counts as an intent, and an intent that a later one overtook while the
// piano was still loading is dropped.
import { whenIdle } from './idle.js';

const PROCESSOR = 'piano-processor.js';
const FONT = 'piano.sf3';
const VOLUME_KEY = 'quindelia-volume';

let context = null;    // the AudioContext, made at the first need
// On a phone (a coarse pointer) the piece plays through a media element,
// the synthesizer's output as its stream, so that the phone treats the page
// as media: it may play on with the screen locked and shows its controls
// there. Elsewhere it goes straight to the speakers, with less delay.
const THROUGH_MEDIA = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
let output = null;     // where the synthesizer's sound goes: the speakers or the stream
let element = null;    // the <audio> element that plays the stream, on a phone
let pausedHere = 0;    // pauses of the element asked here, not yet seen as events
let made = null;       // promise of the piano, made and holding the font
let parts = null;      // { node, gain } once made and holding the font
let port = null;       // the piano's message port
let piece = null;      // { name, bytes, seconds } to play
let loaded = null;     // the piece last sent to the piano to hold
let at = 0;            // where the piece stands while not playing, or where it was last sent to
let intent = 0;        // counts presses, stops and pieces; the latest one wins
let loading = false;   // a press waits for the piano
let pressed = false;   // Play was pressed at least once
// The piece has played to its end, and stands there until Play starts it
// again from its start, or a Stop or a seek moves it.
let atEnd = false;
let plays = 0;         // counts starts, so that each end is told once
let toldEnd = 0;       // the start whose end was told
let endTimer = 0;      // the page's own watch on the end (see watchEnd)
let going = false;     // the next piece waits out the release of the one before
let endedAt = 0;       // when the last piece ended, on the audio clock (seconds)
let timer = 0;         // the timer that then starts it
let cancelled = () => {}; // tells playNext's caller that it did not start
// The piano plays when the page has told it to and it has not been told
// otherwise nor played to the end. Each command to it carries a number; a
// report of where the piece stands counts only if it answers the latest
// command, so that a report sent before a seek never moves the playhead
// back.
let sounding = false;
let sent = 0;          // commands sent to the piano
let heard = null;      // { time, when }: the piece stood at `time` at `when` on the audio clock
const waiting = new Map(); // what waits for the piano's answer: 'ready' and each load's number
let loads = 0;         // counts loads
let volume = readVolume();
const listeners = new Set();
const endListeners = new Set();

// Calls `listener` whenever the player starts, pauses, stops, loads or fails;
// it receives { playing, loading, error }.
export function onChange(listener) { listeners.add(listener); }

// Calls `listener` when the piece has played to its end by itself.
export function onEnded(listener) { endListeners.add(listener); }

function changed(error = null) {
  watchEnd();
  for (const listener of listeners) listener({ playing: isPlaying(), loading, error });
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
        if (pausedHere > 0) {
          --pausedHere;
        } else if (isPlaying()) {
          pauseWhereItStands();
        } else {
          ++intent;
          cancelGoing();
          loading = false;
          changed();
        }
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
  if (context.state !== 'running') pauseWhereItStands();
}

function pauseWhereItStands() {
  if (!isPlaying()) return;
  ++intent;
  if (!going) at = livePosition();
  cancelGoing();
  pausePiano();
  pauseElement();
  changed();
}

// Sends `command` to the piano, numbered.
function send(command, transfer = []) {
  sent = sent % 1e9 + 1;
  port.postMessage({ ...command, seq: sent }, transfer);
}

function pausePiano() {
  if (!sounding) return;
  sounding = false;
  send({ pause: true });
}

// What the piano says: that it is ready or holds a piece, where the piece
// stands, that it played to the end, or what failed.
function hear({ data }) {
  if (data.error !== undefined) {
    // What waits for an answer fails with it; a piece that was playing
    // stops where it stood, and Play tries again.
    const error = new Error(data.error);
    for (const [, { reject }] of waiting) reject(error);
    waiting.clear();
    if (sounding) {
      at = livePosition();
      sounding = false;
      loaded = null;
      pauseElement();
      changed(`The piano stopped (${error.message}). Press Play to try again.`);
    }
  } else if (data.ready) {
    waiting.get('ready')?.resolve();
    waiting.delete('ready');
  } else if (data.loaded !== undefined) {
    waiting.get(data.loaded)?.resolve();
    waiting.delete(data.loaded);
  } else if (data.seq === sent && sounding) {
    const when = data.frame / context.sampleRate;
    if (data.ended || !data.playing) {
      // Played to its end: the piano stops there by itself.
      endedAt = when;
      finish();
    } else {
      heard = { time: data.time, when };
    }
  }
}

// Asks the piano for something and waits for its answer under `key`.
function ask(key, command, transfer) {
  return new Promise((resolve, reject) => {
    waiting.set(key, { resolve, reject });
    send(command, transfer);
  });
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

// Pauses the element in a second unless something started or was asked
// for meanwhile: a new piece to play, the chain going on.
function pauseElementSoon() {
  const mine = intent;
  setTimeout(() => { if (mine === intent && !isPlaying() && !going) pauseElement(); }, 1000);
}

// Makes the piano: its processor on the audio thread and the font in it;
// resolves when Play can start at once. A failure may be retried by the
// next call.
export function prepare() {
  made ??= make().catch((error) => { made = null; parts = null; throw error; });
  return made;
}

// Made ahead of a press, the piano is made a step at a time, each in a
// moment when the browser is idle, so that none holds the page for long;
// once Play is pressed, at once.
const step = () => (pressed ? undefined : new Promise((resolve) => { whenIdle(resolve); }));

async function make() {
  await step();
  const audio = audioContext();
  // Made ahead of any press, it waits suspended: nothing runs or sounds
  // until Play resumes it.
  if (!pressed) audio.suspend();
  await step();
  await audio.audioWorklet.addModule(PROCESSOR);
  await step();
  const node = new AudioWorkletNode(audio, 'quindelia-piano',
    { numberOfInputs: 0, outputChannelCount: [2] });
  const gain = audio.createGain();
  gain.gain.value = volume;
  node.connect(gain);
  gain.connect(output);
  ({ port } = node);
  port.onmessage = hear;
  // The font goes to the piano as it comes, a part at a time: taking in
  // the whole megabyte at once would hold the page's thread. The piano is
  // sent a piece to hold only once it holds the font and the decoder of its
  // samples is ready.
  const response = await fetch(FONT);
  if (!response.ok) throw new Error(`the piano font answered ${response.status}`);
  const reader = response.body.getReader();
  for (let read = await reader.read(); !read.done; read = await reader.read()) {
    send({ fontPiece: read.value }, [read.value.buffer]);
  }
  await ask('ready', { fontEnd: true });
  parts = { node, gain };
  loaded = null;
  if (piece) await load(piece);
  return parts;
}

// Sends `next` to the piano to hold, paused at its start; the piano decodes
// its samples for the piece's notes now rather than while playing. The
// piano takes its messages in order, so the last piece sent is the one it
// holds; resolves when it holds `next`.
let holding = Promise.resolve();
function load(next) {
  loaded = next;
  sounding = false;
  const bytes = next.bytes.slice().buffer;
  // A load that failed is made again at the next need.
  holding = ask(loads = loads % 1e9 + 1, { load: bytes, id: loads }, [bytes]).catch((error) => {
    if (loaded === next) loaded = null;
    throw error;
  });
  return holding;
}

// The piece that Play plays from now on, from its start.
export function setPiece(next) {
  // The element waits a second: Next or Previous while playing goes on
  // playing the new piece without the phone seeing a pause.
  halt();
  pauseElementSoon();
  piece = next;
  if (next && parts && loaded !== next) load(next).catch(() => {});
}

function isPlaying() {
  return going || Boolean(parts && piece && loaded === piece && sounding);
}
export { isPlaying as playing };

// Play or Pause, as pressed. Call it from the click or key handler itself:
// Safari lets an audio context start only there, before any await.
export function playOrPause() {
  if (!piece) return;
  pressed = true;
  const audio = audioContext();
  audio.resume();
  // Within the press, which a phone asks for before a media element plays.
  if (!isPlaying()) playElement();
  if (isPlaying()) {
    ++intent;
    at = going ? 0 : livePosition();
    cancelGoing();
    pausePiano();
    pauseElement();
    changed();
    return;
  }
  const mine = ++intent;
  loading = !parts || loaded !== piece;
  changed();
  prepare().then(async () => {
    if (mine !== intent) return;
    await (loaded === piece ? holding : load(piece));
    if (mine !== intent) return;
    loading = false;
    await audio.resume();
    if (!start(mine)) return;
    changed();
  }).catch((error) => {
    if (mine !== intent) return;
    loading = false;
    pauseElement();
    changed(`The piano could not be loaded (${error.message}). Press Play to try again.`);
  });
}

// Starts the piece where it stands, unless a later intent overtook intent
// `mine`; says whether it started. From its start again once it has played
// to its end.
function start(mine) {
  if (mine !== intent) return false;
  if (atEnd) at = 0;
  atEnd = false;
  ++plays;
  playElement();
  sounding = true;
  heard = null;
  send({ play: true, at });
  return true;
}

// The end of the piece is told by the audio thread and watched for here
// too, on the audio clock as the page reads it, so that Keep playing does
// not hang on a message from an audio thread that a phone stalled or
// throttled. Whichever comes first tells it, once.
function watchEnd() {
  clearTimeout(endTimer);
  if (!parts || going || !isPlaying()) return;
  const left = piece.seconds - songTime();
  endTimer = setTimeout(() => {
    if (!isPlaying() || going) return;
    const past = songTime() - piece.seconds;
    if (heard && past >= 0) {
      endedAt = context.currentTime - past;
      finish();
    } else {
      watchEnd();
    }
  }, Math.max(100, left * 1000 + 50));
}

function finish() {
  if (toldEnd === plays) return;
  toldEnd = plays;
  pausePiano();
  atEnd = true;
  pauseElementSoon(); // a second for the chain to go on
  changed();
  for (const listener of endListeners) listener(piece);
}

// Plays `next` from its start `release` seconds after the end of the piece
// that just ended, on the audio clock (which a busy machine's audio thread
// may run behind the page's): loaded at once, so that it starts on time.
// Play, Pause, Stop or another piece in between cancel it. Resolves to
// whether it started.
export function playNext(next, release) {
  halt();
  piece = next;
  const mine = intent;
  const due = endedAt + release;
  going = true;
  changed();
  return (loaded === next ? holding : load(next)).then(() => new Promise((resolve) => {
    cancelled = () => resolve(false);
    // A timer wakes the page; the audio clock says whether it is time.
    const wake = () => {
      if (mine !== intent) return resolve(false);
      const left = due - context.currentTime;
      if (left > 0.002) {
        timer = setTimeout(wake, left * 1000);
        return undefined;
      }
      // From its start, or where a seek in the release moved it.
      const started = start(mine);
      going = false;
      if (started) changed();
      return resolve(started);
    };
    wake();
  }), () => {
    // The next piece could not be loaded: nothing plays.
    if (mine === intent) {
      going = false;
      changed();
    }
    return false;
  });
}

function cancelGoing() {
  clearTimeout(timer);
  going = false;
  cancelled();
}

// Holds the piece that playNext would start, if it waits out a release.
export function holdNext() {
  if (!going) return;
  ++intent;
  cancelGoing();
  pauseElement();
  changed();
}

// Stops the piece and goes back to its start.
export function stop() {
  halt();
  pauseElement();
}

function halt() {
  ++intent;
  cancelGoing();
  loading = false;
  at = 0;
  atEnd = false;
  if (parts && loaded) {
    sounding = false;
    send({ stop: true });
  }
  changed();
}

// Moves to `seconds` into the piece, playing or not.
export function seek(seconds) {
  if (!Number.isFinite(seconds)) return;
  at = Math.min(Math.max(0, seconds), piece ? piece.seconds : 0);
  atEnd = false;
  if (parts && loaded === piece) {
    heard = null;
    send({ seek: at });
  }
  changed();
}

// Where the piece is, in seconds: at its end once it has finished.
export function position() {
  if (going) return at;
  if (isPlaying()) return livePosition();
  if (atEnd) return piece.seconds;
  return at;
}

// Where the playing piece stands: where the piano last said it stood, moved
// on by the audio clock since; until it answers the latest start or seek,
// where that sent it.
function songTime() {
  if (!heard) return at;
  return heard.time + Math.max(0, context.currentTime - heard.when);
}

function livePosition() {
  return Math.min(Math.max(0, songTime()), piece.seconds);
}

// The volume, 0 to 1, kept for the next visit.
export function getVolume() { return volume; }
export function setVolume(value) {
  volume = Math.min(1, Math.max(0, value));
  if (parts) parts.gain.gain.value = volume;
  try { localStorage.setItem(VOLUME_KEY, String(volume)); } catch { /* not kept */ }
}

function readVolume() {
  try {
    const kept = Number(localStorage.getItem(VOLUME_KEY) ?? 'NaN');
    return Number.isFinite(kept) && kept >= 0 && kept <= 1 ? kept : 0.8;
  } catch {
    return 0.8;
  }
}
