// The page's sound measured in node, with the page's own engine, font,
// room and sound module: for each MIDI file, the integrated loudness of
// its rendering as it comes from the synthesizer, and after the page's
// gain and limiter, their true peak (taken by the limiter's own
// oversampling: the largest of four points per sample); the piano's energy
// over that of the reverberation alone; and the RT60 of the reverberation
// after its last note (Schroeder's backward integral, from -5 to -25 dB).
// Usage: node tools/sound-figures.mjs [--time T --level L --send S] FILE.mid...
import { readFileSync, writeFileSync } from 'node:fs';
import {
  BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer,
} from 'spessasynth_core';
import { ROOM, setUpRoom, soundOf } from '../sound.js';

const RATE = 48000;
const TAIL_SECONDS = 4;
const BLOCK = 128;
const here = (path) => new URL(path, import.meta.url);
const bytesOf = (path) => {
  const b = readFileSync(path);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
};

export async function renderPiece(midi, font, { effects = true, room = ROOM, tail = TAIL_SECONDS } = {}) {
  const synth = new SpessaSynthProcessor(RATE, { eventsEnabled: false, effectsEnabled: effects });
  synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(font), 'piano');
  await synth.processorInitialized;
  const sequencer = new SpessaSynthSequencer(synth);
  sequencer.skipToFirstNoteOn = false;
  sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(midi)]);
  setUpRoom(synth, room);
  sequencer.play();
  const frames = Math.ceil((sequencer.duration + tail) * RATE);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let at = 0; at < frames; at += BLOCK) {
    sequencer.processTick();
    synth.process(left, right, at, Math.min(BLOCK, frames - at));
  }
  return { left, right, end: sequencer.duration };
}

function truePeakDb(left, right) {
  let peak = 0;
  for (const x of [left, right]) {
    for (let i = 6; i < x.length - 6; i++) {
      peak = Math.max(peak, Math.abs(x[i]));
      for (const p of [0.25, 0.5, 0.75]) {
        let sum = 0;
        for (let t = -5; t <= 6; t++) {
          const at = p - t;
          const sinc = Math.sin(Math.PI * at) / (Math.PI * at);
          sum += sinc * 0.5 * (1 + Math.cos(Math.PI * at / 6)) * x[i + t];
        }
        peak = Math.max(peak, Math.abs(sum));
      }
    }
  }
  return 20 * Math.log10(peak);
}

// RT60 of the reverberation alone (the wet minus the dry) from `from` s on.
function rt60(wetLeft, dryLeft, from) {
  const start = Math.floor(from * RATE);
  const energy = [];
  for (let i = start; i < wetLeft.length; i++) energy.push((wetLeft[i] - dryLeft[i]) ** 2);
  const schroeder = new Float64Array(energy.length);
  let sum = 0;
  for (let i = energy.length - 1; i >= 0; i--) schroeder[i] = sum += energy[i];
  const db = (i) => 10 * Math.log10(schroeder[i] / schroeder[0]);
  let a = 0;
  while (a < energy.length && db(a) > -5) a++;
  let b = a;
  while (b < energy.length && db(b) > -25) b++;
  return b >= energy.length ? NaN : 3 * (b - a) / RATE;
}

function energyOf(...planes) {
  let sum = 0;
  for (const p of planes) for (const x of p) sum += x * x;
  return sum;
}

export function loudness(sound, left, right) {
  sound.startMeasuring(RATE);
  sound.measure(left, right);
  return sound.integrated();
}

async function main() {
  const args = process.argv.slice(2);
  const room = { ...ROOM };
  const files = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i].startsWith('--')) room[args[i].slice(2)] = Number(args[++i]);
    else files.push(args[i]);
  }
  const font = bytesOf(here('../piano.sf3'));
  const sound = soundOf(readFileSync(process.env.SOUND_MODULE ?? here('../../build-wasm/quindelia_sound_web.wasm')));
  console.log('room', JSON.stringify(room));
  for (const file of files) {
    const midi = bytesOf(file);
    const wet = await renderPiece(midi, font, { room });
    const dry = await renderPiece(midi, font, { effects: false, room });
    if (process.env.DUMP) {  // the rendering, as 32-bit floats, left and right in turn
      const frames = new Float32Array(2 * wet.left.length);
      wet.left.forEach((x, i) => { frames[2 * i] = x; frames[2 * i + 1] = wet.right[i]; });
      writeFileSync(`${file}.page.f32`, frames);
    }
    const lufs = loudness(sound, wet.left, wet.right);
    const reverb = [wet.left.map((x, i) => x - dry.left[i]), wet.right.map((x, i) => x - dry.right[i])];
    const ratio = 10 * Math.log10(energyOf(dry.left, dry.right) / energyOf(...reverb));
    const gain = sound.gainFor(lufs);
    sound.startLimiting(gain);
    const [left, right] = [wet.left.slice(), wet.right.slice()];
    sound.limit(left, right);
    const after = loudness(sound, left, right);
    console.log(`${file}: ${lufs.toFixed(2)} LUFS as rendered, gain ${(20 * Math.log10(gain)).toFixed(2)} dB, ` +
      `then ${after.toFixed(2)} LUFS, true peak ${truePeakDb(left, right).toFixed(2)} dBTP; ` +
      `piano over reverberation ${ratio.toFixed(1)} dB; RT60 after the last note ${rt60(wet.left, dry.left, wet.end + 0.3).toFixed(2)} s`);
  }
}

if (import.meta.url === `file://${process.argv[1]}`) await main();
