// Makes web/piano.sf3, the page's piano: only the acoustic grand piano (bank
// 0, program 0) of Debian's FluidR3_GM sound font (package
// fluid-soundfont-gm, MIT licence), mended with spessasynth_core's own
// editing functions, written as SoundFont 2 and compressed with Debian's
// sf3convert (package sf3convert): 0.6 MB instead of 148 MB.
//   node web/tools/make-piano-font.mjs [FluidR3_GM.sf2] [piano.sf3]
//
// The mending, each checked by tools/piano_evenness.py:
// - One channel of each stereo pair (the left) in both: the pairs are
//   opposed in 500 Hz-2 kHz, so that left plus right (a phone, one speaker)
//   lost 4 dB of the melody's range. Each zone leans a little by its keys,
//   the bass to the left, as a player hears the instrument.
// - A low shelf on every sample: a quarter of a piece's power (-5 to -7 dB)
//   lay under 100 Hz.
// - Each zone's level and decay set so that neighbouring keys match: the
//   recordings' levels and decays differ from one sample to the next (the
//   table below, which tools/fit_piano_zones.py fits).
// - A filter that the velocity opens: the velocity changed only the level.
// - Every loop within its sample, with the frames after its end that
//   interpolation reads.
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  GeneratorTypes, Modulator, ModulatorSource, SampleTypes, SoundBankLoader, SpessaSynthProcessor,
} from 'spessasynth_core';

// The loudest sample's peak, below 1 to leave the compression some room.
const FULL_SCALE = 0.98;
// Frames kept after each loop's end, a copy of those after its start.
const LOOP_TAIL = 64;
// The low shelf: its corner and its gain below it.
const SHELF_HZ = 120;
const SHELF_DB = -10;
// How far the side away from a zone's place on the keyboard is pulled toward
// it, for the lowest and highest zones (in 0.1 % of the way across).
const PAN_LEAN = 200;
// The filter's cutoff at full velocity, and how far it closes at velocity 0
// (absolute cents: 13500 is some 20 kHz; the font's modulation envelope
// takes 1000 cents off while a key is held, so that velocity 50 has 2.1 kHz,
// 120 has 9.6 kHz, where FluidR3 had 6.5 kHz for all).
const FILTER_CENTS = 13500;
const VELOCITY_TO_FILTER_CENTS = -4800;
// Each zone, by its lowest key: the gain of its sample (in dB), how long its
// volume envelope holds and how long it takes to decay (in timecents), and
// how much shorter the decay is for each key higher (timecents a key; below
// 0, longer: a sample played higher decays faster by itself), fitted by
// tools/fit_piano_zones.py to match their neighbours.
const ZONES = new Map([
  [0, [0.5, -12000, 600, 150]],
  [27, [0.0, -1200, 4200, -25]],
  [31, [1.5, -1200, 5150, -50]],
  [35, [0.2, -1200, 8000, -150]],
  [39, [1.3, -1200, 7900, -175]],
  [43, [-0.4, -1200, 7850, -50]],
  [47, [-0.5, -1200, 7750, -225]],
  [51, [-2.5, -1200, 4650, -50]],
  [55, [-0.8, -1200, 6300, -175]],
  [59, [-0.1, -1200, 3300, 150]],
  [63, [1.1, -1200, 3050, 50]],
  [67, [-1.6, -1200, 2250, 200]],
  [71, [0.8, -1200, 7800, 300]],
  [75, [6.4, -12000, 5050, 100]],
  [79, [4.1, -12000, 7500, 200]],
  [85, [1.8, -12000, 7050, 150]],
  [91, [-2.1, -1200, 600, -200]],
  [95, [0.2, -12000, 4650, 50]],
  [100, [0.2, -12000, 7450, 125]],
  [105, [0.6, -12000, 2800, 25]],
]);

const source = process.argv[2] ?? '/usr/share/sounds/sf2/FluidR3_GM.sf2';
const target = process.argv[3] ?? fileURLToPath(new URL('../piano.sf3', import.meta.url));

const bank = SoundBankLoader.fromArrayBuffer(readFileSync(source).buffer);
for (const preset of [...bank.presets]) {
  const grandPiano = preset.program === 0 && preset.bankMSB === 0 &&
    preset.bankLSB === 0 && !preset.isGMGSDrum;
  if (!grandPiano) bank.deletePreset(preset);
}
bank.removeUnusedElements();
if (bank.presets.length !== 1) throw new Error(`${source} has no single grand piano`);
const instruments = new Set(bank.presets[0].zones.map((zone) => zone.instrument));
if (instruments.size !== 1) throw new Error(`${source}: the grand piano has more than one instrument`);
const [piano] = instruments;

// A low shelf (the audio EQ cookbook's, slope 1) over a whole sample.
function lowShelf(data, rate) {
  const gain = 10 ** (SHELF_DB / 40);
  const w = 2 * Math.PI * SHELF_HZ / rate;
  const alpha = Math.sin(w) / 2 * Math.SQRT2;
  const cos = Math.cos(w);
  const root = 2 * Math.sqrt(gain) * alpha;
  const a0 = (gain + 1) + (gain - 1) * cos + root;
  const b = [gain * ((gain + 1) - (gain - 1) * cos + root), 2 * gain * ((gain - 1) - (gain + 1) * cos),
    gain * ((gain + 1) - (gain - 1) * cos - root)].map((value) => value / a0);
  const a = [-2 * ((gain - 1) + (gain + 1) * cos), (gain + 1) + (gain - 1) * cos - root].map((value) => value / a0);
  const out = new Float32Array(data.length);
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (let i = 0; i < data.length; i++) {
    const y = b[0] * data[i] + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
    x2 = x1; x1 = data[i]; y2 = y1; y1 = y;
    out[i] = y;
  }
  return out;
}

// Each zone's pair, by its keys: the left (panned to the left) and the right.
const pairs = new Map();
for (const zone of piano.zones) {
  const keys = `${zone.keyRange.min}-${zone.keyRange.max}`;
  const pair = pairs.get(keys) ?? {};
  pair[zone.getGenerator(GeneratorTypes.pan, 0) < 0 ? 'left' : 'right'] = zone;
  pairs.set(keys, pair);
}
// The sample to its loop's end and then LOOP_TAIL frames of the loop's
// start: what a synthesizer interpolating past the end of the loop would
// read (the SoundFont format asks for 8 at least; FluidR3's piano has 3 to 6,
// and compression trims a few).
function withLoopTail(data, sample) {
  if (sample.loopEnd > data.length || sample.loopEnd - sample.loopStart < LOOP_TAIL) {
    throw new Error(`${source}: ${sample.name}: its loop is not within it`);
  }
  const out = new Float32Array(sample.loopEnd + LOOP_TAIL);
  out.set(data.subarray(0, sample.loopEnd));
  out.set(data.subarray(sample.loopStart, sample.loopStart + LOOP_TAIL), sample.loopEnd);
  return out;
}

for (const { left, right } of pairs.values()) {
  if (!left || !right) throw new Error(`${source}: a zone of the piano without its other side`);
  const tuning = ZONES.get(left.keyRange.min);
  if (!tuning) throw new Error(`${source}: a zone from key ${left.keyRange.min} that the table lacks`);
  const [gain, hold, decay, decayByKey] = tuning;
  const { sample } = left;
  sample.setAudioData(withLoopTail(lowShelf(sample.getAudioData(), sample.sampleRate), sample)
    .map((value) => value * 10 ** (gain / 20)), sample.sampleRate);
  // Both sides play the left sample: the same sound in both channels, each
  // side pulled a little toward the other by the zone's place on the
  // keyboard, so that the bass leans left and the treble right.
  right.sample = sample;
  const place = (Math.max(left.keyRange.min, 21) + Math.min(left.keyRange.max, 108)) / 2;
  const lean = Math.round((place - 64.5) / 43.5 * PAN_LEAN);
  left.setGenerator(GeneratorTypes.pan, -500 + Math.max(0, lean));
  right.setGenerator(GeneratorTypes.pan, 500 + Math.min(0, lean));
  for (const zone of [left, right]) {
    zone.setGenerator(GeneratorTypes.holdVolEnv, hold);
    zone.setGenerator(GeneratorTypes.decayVolEnv, decay);
    zone.setGenerator(GeneratorTypes.keyNumToVolEnvDecay, decayByKey === 0 ? null : decayByKey);
  }
}
bank.removeUnusedElements();

// The samples as loud as they can be: the loudest peak at full scale.
const peak = Math.max(...bank.samples.map((sample) => sample.getAudioData().reduce(
  (largest, value) => Math.max(largest, Math.abs(value)), 0)));
for (const sample of bank.samples) {
  sample.setAudioData(sample.getAudioData().map((value) => value / peak * FULL_SCALE), sample.sampleRate);
}

piano.globalZone.setGenerator(GeneratorTypes.initialFilterFc, FILTER_CENTS);
// The velocity, linear, unipolar, from 1 at 0 to 0 at 127 (the SoundFont
// format's source index 2, negative): the filter's cutoff falls as the touch
// softens.
const softerVelocity = ModulatorSource.fromSourceEnum(0x0102);
const nothing = ModulatorSource.fromSourceEnum(0x0000);
piano.globalZone.addModulators(new Modulator(softerVelocity, nothing, GeneratorTypes.initialFilterFc,
  VELOCITY_TO_FILTER_CENTS, 0));

const scratch = mkdtempSync(join(tmpdir(), 'quindelia-font-'));
try {
  writeFileSync(join(scratch, 'piano.sf2'), new Uint8Array(bank.writeSF2()));
  // -a 0: sf3convert's own gain, -1 dB by default, lost a decibel; -q 0.5
  // rather than its 0.3: the one channel left room for a finer sound; -S 1:
  // the compressed streams' serial number said, not drawn, so that the
  // script makes the same bytes every time.
  execFileSync('sf3convert', ['-z', '-a', '0', '-q', '0.5', '-S', '1', join(scratch, 'piano.sf2'), target], { stdio: 'ignore' });
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

// Every loop within its sample as the compressed font decodes, with room
// after its end.
const decoder = new SpessaSynthProcessor(48000, { eventsEnabled: false });
await decoder.processorInitialized;
for (const sample of SoundBankLoader.fromArrayBuffer(readFileSync(target).buffer).samples) {
  if (sample.loopEnd + 8 > sample.getAudioData().length) {
    throw new Error(`${target}: ${sample.name}: its loop ends ${sample.getAudioData().length - sample.loopEnd} frames before its end`);
  }
}
console.log(`${target}: ${bank.presets[0].name}, ${bank.samples.length} samples`);
