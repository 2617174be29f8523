// The page: one clock reading composes a piece with the program's own code
// (quindelia.js); the page shows its name, tempo, length and piano roll or
// its score, plays it, and offers the file, its score and its audio. The
// address carries the second (#t=...), so a link brings the same piece back.
// With "Keep playing" on, the piece that follows in the chain of pieces
// plays when one ends. This module only wires the others to the page's
// elements.
import { loadComposer } from './quindelia.js';
import { describePiece, formatLength } from './piece.js';
import { drawRoll, scheme } from './roll.js';
import * as player from './player.js';
import { setUpPosition, setLength, showPosition } from './position.js';
import { onSpace } from './shortcuts.js';
import { nextTask, whenIdle, whenSettled } from './idle.js';
import { setUpAudioExport, offerAudio, dropAudio, madeAudio } from './audio-export.js';
import {
  showScore, clearScore, highlightAt, clearHighlight, follow, startLayout, whenPrintable,
} from './score-view.js';
import { keepOffline, used, kept } from './offline.js';
import { offer, withdraw, label } from './downloads.js';
import { measureLoudness } from './loudness.js';
import { setUpMediaSession, describe, showState, canGoBack } from './media-session.js';
import { setUpHeard, remember, heard, heardBefore } from './heard.js';
import { share } from './share.js';
import { playerLacks, hasWebAssembly, WORDS } from './capabilities.js';

const $ = (id) => document.getElementById(id);

const KEEP_PLAYING_KEY = 'quindelia-keep-playing';
// The next piece of the chain is composed this long before the one playing
// ends.
const AHEAD_SECONDS = 15;

// What keeps Play from sounding here, if anything (see capabilities.js).
const cannotPlay = playerLacks(window);
// Without WebAssembly nothing composes, and support.js says why.
const composerReady = hasWebAssembly(window) ? loadComposer(fetch('quindelia_web.wasm')) : null;
const SITE_TITLE = document.title;
let shown = null; // the piece on the page (see piece.js), with its composer and score
let heardOf = null; // the piece last noted as heard
// Previous or Next pressed while a piece played: the piece they go to
// plays once it is shown, unless Pause or Stop comes first.
let playWhenShown = false;
let wentBackTo = null; // the second that Previous went to
// The pieces that Next left on this visit, the latest last: while no piece
// has been heard (a first visit), Previous goes back along them, so that a
// piece left by Next is before the one shown though it never played.
let left = [];
let leaving = null; // the second that Next left, until the next piece shows
// Resolves once the page's first downloads are done: the composer, and the
// piano made or failed (or no piece to play), after which the offline copy
// is made from what they brought.
let firstLoadsDone;
const firstLoads = new Promise((resolve) => { firstLoadsDone = resolve; });
// The control of the piece that had the focus when its piece was taken off
// the page: hidden, it loses the focus (Firefox gives it to the body, where
// the next Enter does nothing), and it gets it back with the next piece.
let focusBack = null;
let latestFromClock = -Infinity; // the latest second taken from the clock

// The second of a new piece from the clock: the current one, or one later
// than any taken before, so that a first visit and each press of Compose
// another, however quick, have a piece of their own.
function clockSecond() {
  latestFromClock = Math.max(Math.floor(Date.now() / 1000), latestFromClock + 1);
  return latestFromClock;
}

// The one second the program refuses, whose piece the module would compose:
// -1, the reading of a clock that could not be read.
const FAILED_CLOCK = -1;

// The second the address asks for, the current one when it asks for none,
// or null when it asks for something that is not #t= and a whole number of
// seconds (#T=5 among them).
function requestedSecond() {
  if (location.hash === '') return Math.floor(Date.now() / 1000);
  const match = /^#t=(.*)$/.exec(location.hash);
  if (!match) return null;
  return /^-?[0-9]{1,15}$/.test(match[1]) ? Number(match[1]) : null;
}

async function show() {
  // Without WebAssembly nothing composes: support.js says why.
  if (!composerReady) return;
  // A first visit's second goes into the address at once, so that the
  // clock's next second does not overtake it while the piece is composed.
  if (location.hash === '') history.replaceState(null, '', `#t=${clockSecond()}`);
  const t = requestedSecond();
  focusBack = $('piece').contains(document.activeElement) ? document.activeElement : null;
  shown = null;
  player.setPiece(null);
  dropAudio();
  setLength(0);
  clearHighlight($('score'));
  $('piece').hidden = true;
  document.title = SITE_TITLE;
  $('announce').textContent = '';
  if (t === null) {
    firstLoadsDone();
    dontPlayWhenShown();
    say('The address must end in #t= and a whole number of seconds since 1970, ' +
      'for example #t=1041476645.');
    return;
  }
  if (t === FAILED_CLOCK) {
    firstLoadsDone();
    dontPlayWhenShown();
    say('The second -1, the last of 1969, has no piece: the program takes it for a clock ' +
      'that could not be read. Choose another second, for example #t=1041476645.');
    return;
  }
  const made = await pieceOf(t, () => requestedSecond() !== t);
  if (!made) return; // a newer address is on its way
  if (made.message) {
    firstLoadsDone();
    dontPlayWhenShown();
    say(made.message);
    return;
  }
  say('');
  made.piece.wentBack = t === wentBackTo;
  if (t === wentBackTo) {
    const at = left.lastIndexOf(t);
    if (at !== -1) left.length = at; // gone back along the way that Next went
  } else if (leaving !== null) left.push(leaving);
  else left = []; // an address of its own: a new way
  wentBackTo = null;
  leaving = null;
  display(made.piece);
  player.setPiece(made.piece);
  if (playWhenShown) player.playOrPause();
  playWhenShown = false;
  // The player is made ready as soon as the piece is on the page and the
  // browser is idle: its heavy part loads on the audio thread, so Play,
  // however early, has only to start it. The audio service is started
  // first (warmUp), so that making the audio context does not hold the
  // page. The score is written once the page has settled, so that it
  // delays neither the drawing nor the piano; Verovio is started then too,
  // but only on a page that the offline copy served: its files are then on
  // this device (the offline copy keeps it once the score was shown), and
  // a visit fetches no more than it needs.
  const piece = made.piece;
  if (cannotPlay) firstLoadsDone();
  else whenIdle(() => player.warmUp().then(() => whenIdle(() => {
    player.prepare().then(() => { $('play').dataset.ready = 'yes'; },
      () => { /* said when Play is pressed */ }).finally(firstLoadsDone);
  })));
  whenSettled(() => whenIdle(() => {
    scoreOf(piece);
    kept('score').then((yes) => { if (yes) startLayout(); });
  }));
}

// Composes the piece of the second `t` and reads its notes back; resolves to
// { piece } or to { message } when there is none, or to null once
// `overtaken()` says the piece is no longer wanted. The drawing that follows
// runs as a task of its own, so that the page stays responsive in between.
async function pieceOf(t, overtaken = () => false) {
  let composer;
  try {
    composer = await composerReady;
  } catch (error) {
    return { message: `The composer could not be loaded (${error.message}). Reload the page to try again.` };
  }
  if (overtaken()) return null;
  let run;
  let read;
  try {
    run = composer(t);
    if (run.status === 0) {
      read = composer.notesOf(run.bytes);
      await nextTask();
    }
  } catch (error) {
    return { message: `The composer stopped with an error (${error.message}). Reload the page to try again.` };
  }
  if (overtaken()) return null;
  if (run.status !== 0) {
    return { message: 'No piece can be named for that second: names carry a local year from 1000 to 9999.' };
  }
  const piece = { ...describePiece(run, read), second: t, composer, score: null };
  // The piece ends as it plays where the chain's next piece begins, when
  // that comes before the end of its last note: its sound has ended there.
  const next = nextOf(piece);
  if (next !== null) piece.ends = Math.min(piece.seconds, next - t);
  return { piece };
}

// The second of the piece that follows `piece` in the chain, found when
// first needed.
function nextOf(piece) {
  piece.next ??= piece.composer.nextSecond(piece.bytes, piece.second);
  return piece.next;
}

// Puts `piece` on the page: its name, facts, roll, address, downloads and
// score.
// With `scoreLater`, an open score view is emptied rather than laid out:
// the caller lays it out when it is time.
function display(piece, { scoreLater = false } = {}) {
  shown = piece;
  history.replaceState(null, '', `#t=${piece.second}`);
  document.title = `${piece.name.replace(/\.mid$/, '')} · ${SITE_TITLE}`;
  label($('name'), piece.name);
  $('tempo').textContent = String(piece.tempo);
  $('length').textContent = formatLength(piece.seconds);
  // The file itself is offered a task later: making its link's address
  // would otherwise hold the drawing back.
  withdraw($('download'), `Download ${piece.name}`);
  nextTask().then(() => { if (shown === piece) offer($('download'), piece.name, piece.bytes, 'audio/midi'); });
  drawRoll($('roll'), piece);
  setLength(piece.seconds);
  showPosition(0);
  clearHighlight($('score'));
  $('piece').hidden = false;
  // Given back only where it went nowhere, not where the visitor moved it.
  const lost = !document.activeElement || document.activeElement === document.body;
  if (focusBack && lost) focusBack.focus({ preventScroll: true });
  focusBack = null;
  offerAudio(piece);
  withdraw($('download-score'), `Download ${piece.name.replace(/\.mid$/, '.musicxml')}`);
  $('share-status').textContent = '';
  offerPrevious();
  describe(piece, (canvas) => drawRoll(canvas, piece, 'light'), { shown: true });
  if ($('score-view').hidden) return;
  if (!scoreLater) openScore();
  else {
    clearScore($('score'));
    $('score-status').textContent = 'Laying out the score…';
  }
}

// Previous and Next (on the page and on the phone's controls): the piece
// heard before this one, and the next piece of the chain; playing on if a
// piece played.
function goTo(second) {
  if (second === null || !shown) return;
  playWhenShown = playing();
  location.hash = `#t=${second}`;
}
const before = (second) => heardBefore(second) ??
  (heard().length === 0 ? left.findLast((s) => s !== second) ?? null : null);
function previous() {
  wentBackTo = shown && before(shown.second);
  goTo(wentBackTo);
}
function next() {
  leaving = shown?.second ?? null;
  goTo(shown && nextOf(shown));
}

// Previous, on the page and on the phone's controls, only where a piece was
// heard before the one shown, or, with none heard, Next left one. A focused Previous that turns off hands the
// focus to Play rather than to nowhere.
function offerPrevious() {
  const none = !shown || before(shown.second) === null;
  if (none && document.activeElement === $('previous')) $('play').focus();
  $('previous').disabled = none;
  canGoBack(!none);
}

// The chain: with "Keep playing" on, the piece that follows `of`, composed
// once, ahead of its need.
function following(of) {
  of.following ??= pieceOf(nextOf(of)).then((made) => made?.piece ?? null);
  return of.following;
}

// Composed AHEAD_SECONDS before the piece playing ends, or once its own
// loudness is measured, whichever comes first: the following piece is then
// measured too (one measurement at a time), so that it starts at its own
// gain rather than at the median's and gliding to its own.
let ahead = 0;
function composeAhead() {
  clearTimeout(ahead);
  const piece = shown;
  if (!piece || !keepPlaying() || piece.following) return;
  const compose = () => {
    if (piece !== shown || !keepPlaying() || piece.following) return;
    clearTimeout(ahead);
    following(piece).then((next) => { if (next && piece === shown) measureLoudness(next, () => {}); });
  };
  const wait = Math.max(0, (piece.seconds - player.position() - AHEAD_SECONDS) * 1000);
  ahead = setTimeout(compose, wait);
  if (!piece.askedAhead) measureLoudness(piece, (lufs, done) => { if (done) compose(); });
  piece.askedAhead = true;
}

// When a piece has played to its end, the next one starts where the chain
// puts it: at the second of the one before plus where its sound ends and a
// breath, rounded up to a second (its end as it plays, or after it).
// Its score is written and laid out once its first notes sound, so that
// that work does not hold the start back.
player.onEnded(async (ended) => {
  if (ended !== shown || !keepPlaying()) return;
  const next = await following(ended);
  if (!next || ended !== shown || !keepPlaying()) return;
  display(next, { scoreLater: true });
  const started = player.playNext(next, nextOf(ended) - ended.second - (ended.ends ?? ended.seconds));
  // Told once to screen readers, which the new name on the page is not.
  $('announce').textContent = `Next: ${next.name.replace(/\.mid$/, '')}`;
  const opening = Math.min(...next.voices.flat().map((note) => note.start)) / 4 *
    (next.microsecondsPerQuarter / 1e6);
  setTimeout(() => {
    if (next !== shown) return;
    if (!$('score-view').hidden) openScore();
    whenIdle(() => scoreOf(next));
  }, (await started) ? opening * 1000 + 100 : 0);
});

function keepPlaying() { return $('keep-playing').getAttribute('aria-pressed') === 'true'; }

function setKeepPlaying(on) {
  $('keep-playing').setAttribute('aria-pressed', String(on));
  try { localStorage.setItem(KEEP_PLAYING_KEY, on ? 'yes' : 'no'); } catch { /* not kept */ }
  if (on && player.playing()) composeAhead();
  // Switched off between two pieces, the next one does not start.
  if (!on) player.holdNext();
}

function say(text) { $('message').textContent = text; }

// The score of the piece `of`, written by the module that composed it when
// first needed, and then offered for download.
function scoreOf(of) {
  if (of !== shown || of.score) return of.score;
  of.score = of.composer.scoreOf(of.bytes);
  offer($('download-score'), of.name.replace(/\.mid$/, '.musicxml'), of.score,
    'application/vnd.recordare.musicxml+xml');
  return of.score;
}

// Shows the piano roll or the score; Verovio is fetched when the score is
// first asked for.
function showView(score) {
  $('roll-view').hidden = score;
  $('score-view').hidden = !score;
  $('show-roll').setAttribute('aria-pressed', String(!score));
  $('show-score').setAttribute('aria-pressed', String(score));
  if (score) openScore();
}

// Shows the score, laid out for the screen's width; once shown, the
// offline copy keeps what laid it out.
function openScore() {
  if (!shown) return Promise.resolve();
  return showScore($('score'), scoreOf(shown), (text) => { $('score-status').textContent = text; })
    .then(() => used('score'), () => {});
}

// Prints the score's A4 pages, once they are laid out: the same pages as
// the browser's own Print.
async function printScore() {
  showView(true);
  const piece = shown;
  await openScore();
  await whenPrintable();
  if (piece === shown) window.print();
}

// Whether the page plays: a piece plays, or one that Previous or Next
// went to will play once shown.
const playing = () => player.playing() || playWhenShown;

// Play or Pause, as pressed; a Pause while Previous or Next is on its way
// holds the piece it goes to.
function playOrPause() {
  if (cannotPlay) return;
  if (!playWhenShown) {
    player.playOrPause();
    return;
  }
  dontPlayWhenShown();
  if (player.playing()) player.playOrPause();
}

function stop() {
  dontPlayWhenShown();
  player.stop();
}

function dontPlayWhenShown() {
  if (!playWhenShown) return;
  playWhenShown = false;
  showPlayer();
}

// The player's state on the page: the button, a word while the piano
// loads or when it fails, and the position while it plays, each asked of
// the player whenever it changes.
let followingPlayer = false; // one animation loop at most, however often this runs
let askedToKeep = false; // the browser was asked to keep the site's storage
player.onChange(() => showPlayer());

function showPlayer() {
  const { playing: piecePlays, loading, download, error } = player.status();
  const playing = piecePlays || playWhenShown;
  const words = loadingWords(download);
  $('play').textContent = playing ? 'Pause' : loading ? words.button : 'Play';
  // Taking a new version of the page reloads it: said while music plays.
  $('update-stops').hidden = !playing;
  $('player-status').textContent = error ?? (loading ? words.status : '');
  // Paused, the score shows what sounds where the piece stands.
  const seconds = player.position();
  if (!playing && seconds === 0) clearHighlight($('score'));
  else if (!playing && shown) highlightAt($('score'), (seconds * 1e6) / shown.microsecondsPerQuarter);
  showPosition(seconds);
  showState(playing, seconds, shown?.seconds);
  if (piecePlays && !askedToKeep) {
    // Safari deletes a site's storage (the offline copy, the list, the
    // settings) after some seven days without a visit, unless it is
    // persisted; asked once the visitor has played, which is when a
    // browser that weighs the visitor's use of the site may grant it.
    askedToKeep = true;
    navigator.storage?.persist?.().catch(() => { /* kept as before */ });
  }
  // Heard once it sounds: the chain's next piece waiting out its release
  // is not yet heard, and may never be (Stop, or Keep playing switched off).
  if (player.sounding() && shown && heardOf !== shown) {
    heardOf = shown;
    remember(shown, { inPlace: shown.wentBack });
    const piece = shown;
    describe(piece, (canvas) => drawRoll(canvas, piece, 'light'));
  }
  if (piecePlays) {
    follow();
    composeAhead();
    if (!followingPlayer) {
      followingPlayer = true;
      requestAnimationFrame(followPlayer);
    }
  }
}

// What Play and the words under it say while Play waits for the piano:
// that it loads, how much of the piano's font has come where that is known
// (the words, which screen readers read out, by tenths), and that a second
// press calls it off.
function loadingWords(download) {
  const cancel = 'Press again to cancel.';
  if (!download?.received) return { button: 'Loading…', status: `Loading the piano… ${cancel}` };
  const { received, total } = download;
  const mb = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
  if (!(total >= received)) return { button: 'Loading…', status: `Loading the piano: ${mb(received)}. ${cancel}` };
  const percent = Math.floor((received / total) * 100);
  return {
    button: `Loading ${percent} %`,
    status: `Loading the piano: ${Math.floor(percent / 10) * 10} % of ${mb(total)}. ${cancel}`,
  };
}

// Moves the position and the score's highlight with the music while it plays.
function followPlayer() {
  const seconds = player.position();
  showPosition(seconds);
  if (!player.playing() || !shown) {
    followingPlayer = false;
    if (!playWhenShown) $('play').textContent = 'Play';
    return;
  }
  highlightAt($('score'), (seconds * 1e6) / shown.microsecondsPerQuarter);
  requestAnimationFrame(followPlayer);
}

function seekTo(seconds) {
  clearHighlight($('score'));
  player.seek(seconds);
}

// What keeps Play from sounding, said once, with the controls that would
// sound turned off; the rest of the page works as before.
if (cannotPlay) {
  $('lacks').textContent = WORDS[cannotPlay];
  $('lacks').hidden = false;
  for (const id of ['play', 'stop', 'keep-playing']) $(id).disabled = true;
}

// The phone's controls say what they want; Play and Pause only when it
// changes something.
if (!cannotPlay) setUpMediaSession({
  play: () => { if (!playing()) playOrPause(); },
  pause: () => { if (playing()) playOrPause(); },
  stop,
  seek: seekTo,
  position: () => player.position(),
  previous,
  next,
});

$('play').addEventListener('click', playOrPause);
$('stop').addEventListener('click', stop);
$('previous').addEventListener('click', previous);
$('next').addEventListener('click', next);
$('share').addEventListener('click', () => {
  if (shown) share(shown, madeAudio(shown), (text) => { $('share-status').textContent = text; });
});
setUpHeard({ list: $('heard-list'), empty: $('heard-empty'), clear: $('heard-clear') }, offerPrevious);
try { setKeepPlaying(localStorage.getItem(KEEP_PLAYING_KEY) === 'yes'); } catch { /* off */ }
$('keep-playing').addEventListener('click', () => setKeepPlaying(!keepPlaying()));
setUpPosition({ slider: $('position'), playhead: $('playhead'), roll: $('roll') }, seekTo);
$('volume').value = String(Math.round(player.getVolume() * 100));
$('volume').addEventListener('input', (event) => player.setVolume(Number(event.target.value) / 100));
$('show-roll').addEventListener('click', () => showView(false));
$('show-score').addEventListener('click', () => showView(true));
$('print-score').addEventListener('click', printScore);
onSpace(playOrPause);
$('another').addEventListener('click', () => {
  let t = clockSecond();
  if (t === requestedSecond()) t = clockSecond();
  location.hash = `#t=${t}`;
});
setUpAudioExport({
  start: $('export'), progress: $('export-progress'), cancel: $('export-cancel'),
  link: $('export-link'), note: $('export-note'), status: $('export-status'),
});
keepOffline((takeOver) => {
  $('update').hidden = false;
  $('take-update').onclick = takeOver;
}, firstLoads);
window.addEventListener('hashchange', show);
// The roll takes the colours of the scheme the visitor switches to.
window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  if (shown) drawRoll($('roll'), shown, scheme());
});
show();
