// The player: plays a piece's MIDI file as it is through spessasynth's
// AudioWorklet synthesizer with the piano font. The page makes it ahead
// (prepare), once a piece is drawn and the page has settled, with its audio
// context suspended (no sound may start before a click), and the piece is
// loaded into it paused, so that Play has only to resume the context and
// start. Presses,
// Stop and new pieces are taken in the order they came: each one counts as
// an intent, and an intent that a later one overtook while the piano was
// still loading is dropped.
const WORKLET = 'vendor/spessasynth_lib/spessasynth_processor.min.js';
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
let made = null;       // promise of the synthesizer, sequencer and gain
let parts = null;      // { synth, sequencer, gain } once made
let piece = null;      // { name, bytes, seconds } to play
let loaded = null;     // the piece that the sequencer holds
let at = 0;            // where the piece stands while not playing, in seconds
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
// Where the sequencer was last told to go while it plays, until the audio
// thread says it is there: till then the sequencer gives the time it left.
let pending = null;
let timer = 0;         // the timer that then starts it
let cancelled = () => {}; // tells playNext's caller that it did not start
// The audio thread answers each pause with a pause of its own, which the
// sequencer here takes for its state: one that came after a later play()
// left it paused here while the audio thread played on (the playhead stood
// still under Pause). So each pause is followed by a time asked of the audio
// thread that was never asked before, which it tells after its pause, and a
// start waits until it has told it.
let asked = 0;         // counts those times
let awaited = null;    // the last one asked, until the audio thread tells it
let told = () => {};   // resolves `settled` when it does
let settled = Promise.resolve();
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
// the context made later is made at once. Nothing sounds.
let warmed = false;
export function warmUp() {
  if (warmed || context) return;
  warmed = true;
  navigator.mediaDevices?.enumerateDevices?.().catch(() => {});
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
  if (!going) at = Math.min(Math.max(0, pending ?? parts.sequencer.currentTime), piece.seconds);
  cancelGoing();
  pauseSequencer();
  pending = null;
  pauseElement();
  changed();
}

// Pauses the sequencer, and asks the audio thread for a time (see `settled`):
// where the piece stands, give or take a few microseconds, within the piece
// (every start and load sets the time it plays from).
function pauseSequencer() {
  const { sequencer } = parts;
  if (sequencer.paused) return; // nothing is sent to the audio thread
  sequencer.pause();
  asked = asked % 1e6 + 1;
  awaited = Math.max(0, Math.min(at, (piece?.seconds ?? 0) - 0.01)) + asked * 2 ** -32;
  // A start still waiting on an earlier answer waits for this one, which
  // comes after it.
  const earlier = told;
  settled = new Promise((resolve) => {
    told = () => {
      earlier();
      resolve();
    };
  });
  sequencer.currentTime = awaited;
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

// Loads and makes the synthesizer, its worklet and the piano; resolves when
// Play can start at once. A failure may be retried by the next call.
export function prepare() {
  made ??= make().catch((error) => { made = null; throw error; });
  return made;
}

async function make() {
  const font = fetch(FONT).then((response) => {
    if (!response.ok) throw new Error(`the piano font answered ${response.status}`);
    return response.arrayBuffer();
  });
  const audio = audioContext();
  // Made ahead of any press, it waits suspended: nothing runs or sounds
  // until Play resumes it.
  if (!pressed) audio.suspend();
  // The worklet's script loads on the audio thread while the page's part
  // of the synthesizer loads here.
  const [{ Sequencer, WorkletSynthesizer }] = await Promise.all([
    import('spessasynth_lib'), audio.audioWorklet.addModule(WORKLET)]);
  const synth = new WorkletSynthesizer(audio);
  const gain = audio.createGain();
  gain.gain.value = volume;
  synth.connect(gain);
  gain.connect(output);
  await synth.isReady;
  await synth.soundBankManager.addSoundBank(await font, 'piano');
  // Opening rests are part of the piece: play from tick 0, not the first note.
  const sequencer = new Sequencer(synth, { skipToFirstNoteOn: false });
  // Told by the audio thread itself, so it comes with the page hidden too.
  sequencer.eventHandler.addEvent('timeChange', 'quindelia-time', (time) => {
    if (pending !== null && Math.abs(time - pending) < 0.05) pending = null;
    if (time === awaited) {
      awaited = null;
      told();
    }
  });
  sequencer.eventHandler.addEvent('songEnded', 'quindelia-ended', () => {
    if (loaded === piece) finish();
  });
  parts = { synth, sequencer, gain };
  if (piece) await load(piece);
  return parts;
}

// Puts `next` into the sequencer, paused where the next Play starts; the
// synthesizer decodes the piano's samples for its notes now rather than
// while playing. Loads run one after the other, so the last one asked for
// is the one the sequencer holds.
let loads = Promise.resolve();
function load(next) {
  loaded = next;
  loads = loads.then(() => new Promise((resolve) => {
    const { sequencer } = parts;
    sequencer.eventHandler.addEvent('songChange', 'quindelia-load', () => {
      sequencer.eventHandler.removeEvent('songChange', 'quindelia-load');
      pauseSequencer();
      sequencer.currentTime = at;
      resolve();
    });
    sequencer.loadNewSongList([{ binary: next.bytes.slice().buffer, fileName: next.name }]);
  }));
  return loads;
}

// The piece that Play plays from now on, from its start.
export function setPiece(next) {
  // The element waits a second: Next or Previous while playing goes on
  // playing the new piece without the phone seeing a pause.
  halt();
  pauseElementSoon();
  piece = next;
  if (next && parts && loaded !== next) load(next);
}

function isPlaying() {
  return going || Boolean(parts && loaded === piece && piece && !parts.sequencer.paused &&
    !parts.sequencer.isFinished && !parts.sequencer.isLoading);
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
    pauseSequencer();
    pending = null;
    pauseElement();
    changed();
    return;
  }
  const mine = ++intent;
  loading = !parts || loaded !== piece;
  changed();
  prepare().then(async () => {
    if (mine !== intent) return;
    await (loaded === piece ? loads : load(piece));
    if (mine !== intent) return;
    loading = false;
    await audio.resume();
    if (!await start(mine)) return;
    changed();
  }, (error) => {
    if (mine !== intent) return;
    loading = false;
    pauseElement();
    changed(`The piano could not be loaded (${error.message}). Press Play to try again.`);
  });
}

// Starts the sequencer where the piece stands, once the audio thread has
// answered the last pause, unless a later intent overtook intent `mine`;
// says whether it started. From its start again once it has played to its
// end. The time is set once it plays: a paused sequencer's audio thread
// moves a time it is given on to the next event, which within the last chord
// is the file's end, and its play() takes that for a finished piece and
// would start it again from 0.
async function start(mine) {
  await settled;
  if (mine !== intent) return false;
  const { sequencer } = parts;
  if (atEnd) at = 0;
  atEnd = false;
  ++plays;
  playElement();
  sequencer.play();
  sequencer.currentTime = at;
  pending = at;
  return true;
}

// The end of the piece is told by the audio thread (songEnded) and watched
// for here too, on the audio clock as the page reads it, so that Keep
// playing does not hang on a message from an audio thread that a phone
// stalled or throttled. Whichever comes first tells it, once.
function watchEnd() {
  clearTimeout(endTimer);
  if (!parts || going || !isPlaying()) return;
  const left = piece.seconds - (pending ?? parts.sequencer.currentTime);
  endTimer = setTimeout(() => {
    if (!isPlaying() || going) return;
    if (pending === null && parts.sequencer.currentTime >= piece.seconds) finish();
    else watchEnd();
  }, Math.max(100, left * 1000 + 50));
}

function finish() {
  if (toldEnd === plays) return;
  toldEnd = plays;
  // Told after the end, by as much as the sequencer has gone past it.
  endedAt = context.currentTime - Math.max(0, parts.sequencer.currentTime - piece.seconds);
  pauseSequencer();
  pending = null;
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
  return (loaded === next ? loads : load(next)).then(() => settled).then(() => new Promise((resolve) => {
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
      return started.then((yes) => {
        if (yes) changed();
        resolve(yes);
      });
    };
    wake();
  }));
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
  pending = null;
  if (parts && loaded) {
    pauseSequencer();
    parts.sequencer.currentTime = 0;
    parts.synth.stopAll(true);
  }
  changed();
}

// Moves to `seconds` into the piece, playing or not.
export function seek(seconds) {
  if (!Number.isFinite(seconds)) return;
  at = Math.min(Math.max(0, seconds), piece ? piece.seconds : 0);
  atEnd = false;
  if (parts && loaded === piece && !parts.sequencer.isLoading) {
    parts.synth.stopAll(true);
    parts.sequencer.currentTime = at;
    if (isPlaying()) pending = at;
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

function livePosition() {
  return Math.min(Math.max(0, pending ?? parts.sequencer.currentHighResolutionTime), piece.seconds);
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
