// The page: one clock reading composes a piece with the program's own code
// (quindelia.js); the page shows its name, tempo, length and piano roll or
// its score, plays the file as it is through a SoundFont synthesizer and
// offers the file and the score. The address carries the second (#t=...),
// so a link brings the same piece back.
import { loadComposer } from './quindelia.js';
import { drawRoll } from './roll.js';
import { showScore, highlightAt, clearHighlight, follow } from './score-view.js';

const $ = (id) => document.getElementById(id);

const composerReady = loadComposer(fetch('quindelia_web.wasm'));
let shown = null; // { name, bytes, piece, composer, score } of the piece on the page

// The second the address asks for, the current one when it asks for none,
// or null when it asks for something that is not a whole number of seconds.
function requestedSecond() {
  const match = /^#t=(.*)$/.exec(location.hash);
  if (!match) return Math.floor(Date.now() / 1000);
  return /^-?[0-9]{1,15}$/.test(match[1]) ? Number(match[1]) : null;
}

async function show() {
  const t = requestedSecond();
  stop();
  shown = null;
  $('piece').hidden = true;
  if (t === null) {
    $('message').textContent = 'The address must end in #t= and a whole number ' +
      'of seconds since 1970, for example #t=1041476645.';
    return;
  }
  const composer = await composerReady;
  const run = composer(t);
  if (run.status !== 0) {
    $('message').textContent = 'No piece can be named for that second: names ' +
      'carry a local year from 1000 to 9999.';
    return;
  }
  $('message').textContent = '';
  history.replaceState(null, '', `#t=${t}`);
  const read = composer.notesOf(run.bytes);
  const end = Math.max(...read.voices.flat().map((note) => note.start + note.length));
  const piece = {
    voices: read.voices,
    microsecondsPerQuarter: read.microsecondsPerQuarter,
    tempo: Math.round(60e6 / read.microsecondsPerQuarter),
    seconds: (end / 4) * (read.microsecondsPerQuarter / 1e6),
    end,
  };
  shown = { name: run.name, bytes: run.bytes, piece, composer, score: null };
  $('name').textContent = run.name;
  $('tempo').textContent = String(piece.tempo);
  $('length').textContent = formatLength(piece.seconds);
  offer($('download'), run.name, run.bytes, 'audio/midi');
  drawRoll($('roll'), piece.voices, piece.end);
  $('piece').hidden = false;
  // The score is written once the piece is on the page, so that it never
  // delays the drawing.
  const scoreLink = $('download-score');
  URL.revokeObjectURL(scoreLink.href);
  scoreLink.removeAttribute('href');
  scoreLink.textContent = `Download ${run.name.replace(/\.mid$/, '.musicxml')}`;
  if (!$('score-view').hidden) openScore();
  else setTimeout(() => scoreOf(shown), 0);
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

// The synthesizer and its piano are loaded and made at the first press of
// Play: a browser lets an audio context start only after a click, and the
// piece is drawn sooner without them.
let player = null;
let playerReady = null;
function getPlayer() {
  playerReady ??= makePlayer();
  return playerReady;
}

async function makePlayer() {
  const { Sequencer, WorkletSynthesizer } = await import('spessasynth_lib');
  const context = new AudioContext();
  await context.audioWorklet.addModule('vendor/spessasynth_lib/spessasynth_processor.min.js');
  const synth = new WorkletSynthesizer(context);
  synth.connect(context.destination);
  await synth.isReady;
  const font = await (await fetch('piano.sf3')).arrayBuffer();
  await synth.soundBankManager.addSoundBank(font, 'piano');
  // Opening rests are part of the piece: play from tick 0, not the first note.
  const sequencer = new Sequencer(synth, { skipToFirstNoteOn: false });
  player = { context, synth, sequencer, loaded: null };
  return player;
}

async function playOrPause() {
  if (!shown) return;
  const p = await getPlayer();
  await p.context.resume();
  if (p.loaded !== shown.name) {
    p.sequencer.loadNewSongList([{ binary: shown.bytes.slice().buffer, fileName: shown.name }]);
    p.loaded = shown.name;
    p.sequencer.play();
  } else if (p.sequencer.isFinished) {
    p.sequencer.currentTime = 0;
    p.sequencer.play();
  } else if (p.sequencer.paused) {
    p.sequencer.play();
    follow();
  } else {
    p.sequencer.pause();
  }
  followPlayhead();
}

function stop() {
  if (player && player.loaded) {
    player.sequencer.pause();
    player.sequencer.currentTime = 0;
    player.synth.stopAll(true);
  }
  clearHighlight($('score'));
  showPlayhead(0);
  $('play').textContent = 'Play';
}

// Moves the playhead with the music while it plays.
function followPlayhead() {
  const playing = player && player.loaded && !player.sequencer.paused &&
    !player.sequencer.isFinished;
  $('play').textContent = playing ? 'Pause' : 'Play';
  if (!playing) return;
  const seconds = player.sequencer.currentTime;
  showPlayhead(seconds / shown.piece.seconds);
  $('playhead').dataset.seconds = seconds.toFixed(4);
  highlightAt($('score'), (seconds * 1e6) / shown.piece.microsecondsPerQuarter);
  requestAnimationFrame(followPlayhead);
}

function showPlayhead(fraction) {
  const at = Math.min(1, Math.max(0, fraction));
  $('playhead').style.left = `${at * 100}%`;
  $('playhead').dataset.at = at.toFixed(4);
}

function formatLength(seconds) {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

$('play').addEventListener('click', playOrPause);
$('stop').addEventListener('click', stop);
$('show-roll').addEventListener('click', () => showView(false));
$('show-score').addEventListener('click', () => showView(true));
$('print-score').addEventListener('click', printScore);
document.addEventListener('keydown', (event) => {
  if (event.code !== 'Space' || event.target.closest('button, a')) return;
  event.preventDefault();
  playOrPause();
});
$('another').addEventListener('click', () => {
  location.hash = `#t=${Math.floor(Date.now() / 1000)}`;
});
window.addEventListener('hashchange', show);
show();
