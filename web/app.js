// The page: one clock reading composes a piece with the program's own code
// (quindelia.js); the page shows its name, tempo, length and piano roll,
// plays the file as it is through a SoundFont synthesizer and offers it.
// The address carries the second (#t=...), so a link brings the same piece
// back.
import { loadComposer } from './quindelia.js';

const $ = (id) => document.getElementById(id);
const VOICE_COLOURS = ['#8e2c48', '#b4553a', '#c48a2c', '#6f8f3a', '#2f8a6e',
  '#2d7396', '#4a5aa8', '#7550a0', '#9a4a8a'];

const composerReady = loadComposer(fetch('quindelia_web.wasm'));
let shown = null; // { name, bytes, piece } of the piece on the page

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
  const run = (await composerReady)(t);
  if (run.status !== 0) {
    $('message').textContent = 'No piece can be named for that second: names ' +
      'carry a local year from 1000 to 9999.';
    return;
  }
  $('message').textContent = '';
  history.replaceState(null, '', `#t=${t}`);
  const piece = readPiece(run.bytes);
  shown = { name: run.name, bytes: run.bytes, piece };
  $('name').textContent = run.name;
  $('tempo').textContent = String(piece.tempo);
  $('length').textContent = formatLength(piece.seconds);
  const link = $('download');
  URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([run.bytes], { type: 'audio/midi' }));
  link.download = run.name;
  link.textContent = `Download ${run.name}`;
  drawRoll($('roll'), piece);
  $('piece').hidden = false;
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
  showPlayhead(0);
  $('play').textContent = 'Play';
}

// Moves the playhead with the music while it plays.
function followPlayhead() {
  const playing = player && player.loaded && !player.sequencer.paused &&
    !player.sequencer.isFinished;
  $('play').textContent = playing ? 'Pause' : 'Play';
  if (!playing) return;
  showPlayhead(player.sequencer.currentTime / shown.piece.seconds);
  requestAnimationFrame(followPlayhead);
}

function showPlayhead(fraction) {
  const at = Math.min(1, Math.max(0, fraction));
  $('playhead').style.left = `${at * 100}%`;
  $('playhead').dataset.at = at.toFixed(4);
}

// Reads what the page shows from the file: the tempo and, per voice, its
// notes as [start tick, end tick, pitch]. Only a reader: the file itself
// comes from the program's encoder.
export function readPiece(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const ticksPerQuarter = view.getUint16(12);
  let at = 14;
  let microseconds = 500000;
  const voices = [];
  while (at + 8 <= bytes.length) {
    const end = at + 8 + view.getUint32(at + 4);
    const notes = [];
    const sounding = new Map();
    let tick = 0;
    let status = 0;
    for (let i = at + 8; i < end;) {
      let delta = 0;
      do { delta = (delta << 7) | (bytes[i] & 0x7f); } while (bytes[i++] & 0x80);
      tick += delta;
      if (bytes[i] & 0x80) status = bytes[i++];
      if (status === 0xff) {
        const type = bytes[i];
        const length = bytes[i + 1];
        if (type === 0x51) microseconds = (bytes[i + 2] << 16) | (bytes[i + 3] << 8) | bytes[i + 4];
        i += 2 + length;
      } else if ((status & 0xf0) === 0x90) {
        const [pitch, velocity] = [bytes[i], bytes[i + 1]];
        i += 2;
        if (sounding.has(pitch)) notes.push([sounding.get(pitch), tick, pitch]);
        sounding.delete(pitch);
        if (velocity > 0) sounding.set(pitch, tick);
      } else {
        i += (status & 0xf0) === 0xc0 ? 1 : 2;
      }
    }
    if (at > 14) voices.push(notes);
    at = end;
  }
  const lastTick = Math.max(0, ...voices.flat().map((note) => note[1]));
  return {
    voices,
    lastTick,
    tempo: Math.round(60e6 / microseconds),
    seconds: (lastTick / ticksPerQuarter) * (microseconds / 1e6),
  };
}

function formatLength(seconds) {
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

function drawRoll(canvas, piece) {
  const context = canvas.getContext('2d');
  const pitches = piece.voices.flat().map((note) => note[2]);
  const low = Math.min(...pitches) - 1;
  const high = Math.max(...pitches) + 1;
  const x = (tick) => (tick / piece.lastTick) * canvas.width;
  const rowHeight = canvas.height / (high - low + 1);
  context.clearRect(0, 0, canvas.width, canvas.height);
  let drawn = 0;
  piece.voices.forEach((notes, voice) => {
    context.fillStyle = VOICE_COLOURS[voice % VOICE_COLOURS.length];
    for (const [start, end, pitch] of notes) {
      const y = canvas.height - (pitch - low + 1) * rowHeight;
      context.fillRect(x(start), y, Math.max(1, x(end) - x(start) - 1), Math.max(1, rowHeight - 1));
      drawn += 1;
    }
  });
  canvas.dataset.notes = String(drawn);
}

$('play').addEventListener('click', playOrPause);
$('stop').addEventListener('click', stop);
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
