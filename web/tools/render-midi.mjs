// Renders a MIDI file dry (no reverb, no chorus) with the page's engine,
// spessasynth's core, and the piano font, at 48 kHz in 16-bit stereo WAV, as
// the page's player and audio export play it, to the end of the file and 2 s
// of release: tools/piano_evenness.py measures the font so.
//   node web/tools/render-midi.mjs FONT.sf3 PIECE.mid OUT.wav
import { readFileSync, writeFileSync } from 'node:fs';
import {
  BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer, audioToWav,
} from 'spessasynth_core';

const RATE = 48000;
const BLOCK = 128;
const TAIL_SECONDS = 2;

const [font, piece, out] = process.argv.slice(2);
if (!out) throw new Error('usage: node web/tools/render-midi.mjs FONT.sf3 PIECE.mid OUT.wav');
// The file's own bytes (node pools a small file's buffer with others').
const bytesOf = (file) => {
  const bytes = readFileSync(file);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
};
const synth = new SpessaSynthProcessor(RATE, { eventsEnabled: false, effectsEnabled: false });
synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(bytesOf(font)), 'piano');
await synth.processorInitialized;
const sequencer = new SpessaSynthSequencer(synth);
sequencer.skipToFirstNoteOn = false;
sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(bytesOf(piece))]);
sequencer.play();
const total = Math.ceil((sequencer.duration + TAIL_SECONDS) * RATE / BLOCK) * BLOCK;
const left = new Float32Array(total);
const right = new Float32Array(total);
for (let at = 0; at < total; at += BLOCK) {
  sequencer.processTick();
  synth.process(left, right, at, BLOCK);
}
writeFileSync(out, new Uint8Array(audioToWav([left, right], RATE, { normalizeAudio: false })));
