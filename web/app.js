// The page: one clock reading composes a piece with the program's own code
// (quindelia.js); the page shows its name, tempo, length and piano roll or
// its score, plays it, and offers the file, its score and its audio. The
// address carries the second (#t=...), so a link brings the same piece back.
// This module only wires the others to the page's elements.
import { loadComposer } from './quindelia.js';
import { describePiece, formatLength, spokenLength } from './piece.js';
import { drawRoll, fractionAt } from './roll.js';
import * as player from './player.js';
import { setUpAudioExport, offerAudio } from './audio-export.js';
import { showScore, highlightAt, clearHighlight, follow } from './score-view.js';
import { keepOffline } from './offline.js';

const $ = (id) => document.getElementById(id);

const composerReady = loadComposer(fetch('quindelia_web.wasm'));
let shown = null; // the piece on the page (see piece.js), with its composer and score

// The second the address asks for, the current one when it asks for none,
// or null when it asks for something that is not a whole number of seconds.
function requestedSecond() {
  const match = /^#t=(.*)$/.exec(location.hash);
  if (!match) return Math.floor(Date.now() / 1000);
  return /^-?[0-9]{1,15}$/.test(match[1]) ? Number(match[1]) : null;
}

async function show() {
  const t = requestedSecond();
  shown = null;
  player.setPiece(null);
  clearHighlight($('score'));
  $('piece').hidden = true;
  if (t === null) {
    say('The address must end in #t= and a whole number of seconds since 1970, ' +
      'for example #t=1041476645.');
    return;
  }
  let composer;
  try {
    composer = await composerReady;
  } catch (error) {
    say(`The composer could not be loaded (${error.message}). Reload the page to try again.`);
    return;
  }
  if (requestedSecond() !== t) return; // a newer address is on its way
  // Composing, reading the notes back and drawing them run as tasks of
  // their own, so that the page stays responsive between them.
  let run;
  let read;
  try {
    run = composer(t);
    if (run.status === 0) {
      await nextTask();
      read = composer.notesOf(run.bytes);
      await nextTask();
    }
  } catch (error) {
    say(`The composer stopped with an error (${error.message}). Reload the page to try again.`);
    return;
  }
  if (requestedSecond() !== t) return;
  if (run.status !== 0) {
    say('No piece can be named for that second: names carry a local year from 1000 to 9999.');
    return;
  }
  say('');
  history.replaceState(null, '', `#t=${t}`);
  const piece = { ...describePiece(run, read), composer, score: null };
  shown = piece;
  $('name').textContent = piece.name;
  $('tempo').textContent = String(piece.tempo);
  $('length').textContent = formatLength(piece.seconds);
  offer($('download'), piece.name, piece.bytes, 'audio/midi');
  drawRoll($('roll'), piece);
  player.setPiece(piece);
  showPosition();
  $('piece').hidden = false;
  offerAudio(piece);
  // The player is made ready and the score written once the piece is on
  // the page and the page has settled, so that neither delays the drawing.
  const scoreLink = $('download-score');
  URL.revokeObjectURL(scoreLink.href);
  scoreLink.removeAttribute('href');
  scoreLink.textContent = `Download ${piece.name.replace(/\.mid$/, '.musicxml')}`;
  if (!$('score-view').hidden) openScore();
  whenSettled(() => {
    player.prepare().then(() => { $('play').dataset.ready = 'yes'; },
      () => { /* said when Play is pressed */ })
      .finally(() => whenIdle(() => scoreOf(piece)));
  });
}

const nextTask = () => new Promise((resolve) => { setTimeout(resolve, 0); });

// Runs `work` once, when the visitor first shows a sign of using the page
// (a pointer or finger on it, a key, a scroll) or the browser has been idle
// for a while after the piece appeared, whichever comes first.
const SIGNS = ['pointermove', 'pointerdown', 'touchstart', 'keydown', 'focusin', 'wheel', 'scroll'];
let settled = null;
function whenSettled(work) {
  if (settled) { work(); return; }
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    settled = true;
    for (const type of SIGNS) window.removeEventListener(type, go, true);
    work();
  };
  for (const type of SIGNS) window.addEventListener(type, go, { capture: true, passive: true });
  setTimeout(() => whenIdle(go), SETTLE_MS);
}
const SETTLE_MS = 3000;

function say(text) { $('message').textContent = text; }

function whenIdle(work) {
  if (window.requestIdleCallback) requestIdleCallback(work, { timeout: 2000 });
  else setTimeout(work, 200);
}

// The score of the piece `of`, written by the module that composed it when
// first needed, and then offered for download.
function scoreOf(of) {
  if (of !== shown || of.score) return of.score;
  of.score = of.composer.scoreOf(of.bytes);
  offer($('download-score'), of.name.replace(/\.mid$/, '.musicxml'), of.score,
    'application/vnd.recordare.musicxml+xml');
  return of.score;
}

// Offers `bytes` for download as `name` through the link `link`.
function offer(link, name, bytes, type) {
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  link.textContent = `Download ${name}`;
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

function openScore() {
  if (!shown) return Promise.resolve();
  return showScore($('score'), scoreOf(shown), (text) => { $('score-status').textContent = text; })
    .catch(() => {});
}

async function printScore() {
  showView(true);
  await openScore();
  window.print();
}

// The player's state on the page: the button, a word while the piano
// loads or when it fails, and the position while it plays.
player.onChange(({ playing, loading, error }) => {
  $('play').textContent = playing ? 'Pause' : 'Play';
  $('player-status').textContent = error ?? (loading ? 'Loading the piano…' : '');
  if (!playing && player.position() === 0) clearHighlight($('score'));
  showPosition();
  if (playing) {
    follow();
    requestAnimationFrame(followPlayer);
  }
});

// Moves the position and the score's highlight with the music while it plays.
function followPlayer() {
  showPosition();
  if (!player.playing()) {
    $('play').textContent = 'Play';
    return;
  }
  const seconds = player.position();
  $('playhead').dataset.seconds = seconds.toFixed(4);
  highlightAt($('score'), (seconds * 1e6) / shown.microsecondsPerQuarter);
  requestAnimationFrame(followPlayer);
}

function showPosition() {
  const total = shown ? shown.seconds : 0;
  const seconds = player.position();
  const slider = $('position');
  slider.max = String(Math.max(1, Math.round(total)));
  slider.value = String(Math.round(seconds));
  slider.setAttribute('aria-valuetext', `${spokenLength(seconds)} of ${spokenLength(total)}`);
  const at = total > 0 ? Math.min(1, seconds / total) : 0;
  $('playhead').style.left = `${at * 100}%`;
  $('playhead').dataset.at = at.toFixed(4);
}

function seekTo(seconds) {
  clearHighlight($('score'));
  player.seek(seconds);
}

// A shortcut acts only where no text is being typed; a held key acts once.
function typing(target) {
  return target instanceof Element &&
    target.closest('textarea, select, [contenteditable], input:not([type="range"])') !== null;
}

$('play').addEventListener('click', () => player.playOrPause());
$('stop').addEventListener('click', () => player.stop());
// The slider counts whole seconds; its last step is the piece's very end.
$('position').addEventListener('input', (event) => {
  const { value, max } = event.target;
  if (shown) seekTo(Number(value) >= Number(max) ? shown.seconds : Number(value));
});
$('roll').addEventListener('click', (event) => {
  if (shown) seekTo(fractionAt($('roll'), event.clientX) * shown.seconds);
});
$('volume').value = String(Math.round(player.getVolume() * 100));
$('volume').addEventListener('input', (event) => player.setVolume(Number(event.target.value) / 100));
$('show-roll').addEventListener('click', () => showView(false));
$('show-score').addEventListener('click', () => showView(true));
$('print-score').addEventListener('click', printScore);
document.addEventListener('keydown', (event) => {
  if (event.code !== 'Space' || typing(event.target) || event.ctrlKey || event.altKey ||
    event.metaKey) return;
  event.preventDefault(); // not the focused button's own action
  if (!event.repeat) player.playOrPause();
});
// The focused button would act on the key's release too.
document.addEventListener('keyup', (event) => {
  if (event.code === 'Space' && !typing(event.target)) event.preventDefault();
});
$('another').addEventListener('click', () => {
  location.hash = `#t=${Math.floor(Date.now() / 1000)}`;
});
setUpAudioExport({
  start: $('export'), progress: $('export-progress'), cancel: $('export-cancel'),
  link: $('export-link'), note: $('export-note'), status: $('export-status'),
});
keepOffline((takeOver) => {
  $('update').hidden = false;
  $('take-update').onclick = takeOver;
});
window.addEventListener('hashchange', show);
show();
