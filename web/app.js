// The page: one clock reading composes a piece with the program's own code
// (quindelia.js); the page shows its name, tempo, length and piano roll or
// its score, plays it, and offers the file, its score and its audio. The
// address carries the second (#t=...), so a link brings the same piece back.
// This module only wires the others to the page's elements.
import { loadComposer } from './quindelia.js';
import { describePiece, formatLength } from './piece.js';
import { drawRoll } from './roll.js';
import * as player from './player.js';
import { setUpPosition, setLength, showPosition } from './position.js';
import { onSpace } from './shortcuts.js';
import { nextTask, whenIdle, whenSettled } from './idle.js';
import { setUpAudioExport, offerAudio } from './audio-export.js';
import { showScore, highlightAt, clearHighlight, follow } from './score-view.js';
import { keepOffline } from './offline.js';
import { offer, withdraw } from './downloads.js';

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
  setLength(0);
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
  setLength(piece.seconds);
  showPosition(0);
  $('piece').hidden = false;
  offerAudio(piece);
  // The player is made ready and the score written once the piece is on
  // the page and the page has settled, so that neither delays the drawing.
  withdraw($('download-score'), `Download ${piece.name.replace(/\.mid$/, '.musicxml')}`);
  if (!$('score-view').hidden) openScore();
  whenSettled(() => {
    player.prepare().then(() => { $('play').dataset.ready = 'yes'; },
      () => { /* said when Play is pressed */ })
      .finally(() => whenIdle(() => scoreOf(piece)));
  });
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
  // Paused, the score shows what sounds where the piece stands.
  const seconds = player.position();
  if (!playing && seconds === 0) clearHighlight($('score'));
  else if (!playing && shown) highlightAt($('score'), (seconds * 1e6) / shown.microsecondsPerQuarter);
  showPosition(seconds);
  if (playing) {
    follow();
    requestAnimationFrame(followPlayer);
  }
});

// Moves the position and the score's highlight with the music while it plays.
function followPlayer() {
  const seconds = player.position();
  showPosition(seconds);
  if (!player.playing()) {
    $('play').textContent = 'Play';
    return;
  }
  highlightAt($('score'), (seconds * 1e6) / shown.microsecondsPerQuarter);
  requestAnimationFrame(followPlayer);
}

function seekTo(seconds) {
  clearHighlight($('score'));
  player.seek(seconds);
}

$('play').addEventListener('click', () => player.playOrPause());
$('stop').addEventListener('click', () => player.stop());
setUpPosition({ slider: $('position'), playhead: $('playhead'), roll: $('roll') }, seekTo);
$('volume').value = String(Math.round(player.getVolume() * 100));
$('volume').addEventListener('input', (event) => player.setVolume(Number(event.target.value) / 100));
$('show-roll').addEventListener('click', () => showView(false));
$('show-score').addEventListener('click', () => showView(true));
$('print-score').addEventListener('click', printScore);
onSpace(() => player.playOrPause());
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
