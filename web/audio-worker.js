// Renders a piece to audio off the page's thread: the same synthesizer
// engine (spessasynth's core, which the player's worklet runs), the same
// piano font and room (sound.js), at 48 kHz in stereo, from the piece's
// first tick (its opening rests included) to where its sound ends, as
// quindelia-audio's file does: `end` gives where the piece's sound and its
// last note end in microseconds (the chain's rule, from the composer's
// module), the sound module the frames and the fade. Two tasks:
// - { measure: midi, end }: its loudness (sound.js), { loudness, at } so far
//   every 5 s of audio from 20 s on, then { loudness, done: true }.
// - { midi, end, format, loudness }: the download at -16 LUFS, measured
//   first unless `loudness` is given, rendered again through the gain and
//   limiter, faded out, and encoded half a second at a time, so memory
//   stays small: { progress } messages, then { audio, type } or { error }.
//   With `seconds` rather than `end` (the tools' comparisons with the
//   player), the first `seconds` and 2 s of release, unfaded.
// The encoders (Mediabunny, some 190 KB) are imported for a download
// alone: a measurement, which the first Play asks for, fetches none.
import {
  BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer,
} from './vendor/spessasynth_core/index.js';
import { SOUND_MODULE, setUpRoom, soundOf } from './sound.js';
import { endOggOpusAt } from './ogg-end.js';

const RATE = 48000;
const TAIL_SECONDS = 2;
const CHUNK = RATE / 2;
const BLOCK = 128;          // the synthesizer's block, as in its worklet
const ESTIMATE_CHUNKS = 10; // the loudness so far, every 5 s of audio
// ...from 20 s on: openings are louder than the whole (by up to 4.1 LU
// after 5 s, 1.4 after 20, 0.6 after 40, on eight pieces).
const FIRST_ESTIMATE_SECONDS = 20;
const OPUS_BITRATE = 96000; // about 2.5 MB for a piece of three and a half minutes
const AAC_BITRATE = 128000; // AAC needs more than Opus for the same sound

// Each format's container and codec, from Mediabunny's module `m`.
const FORMATS = {
  ogg: (m) => ({ format: new m.OggOutputFormat(), codec: { codec: 'opus', quality: new m.Quality({ bitrate: OPUS_BITRATE }) } }),
  m4a: (m) => ({
    format: new m.Mp4OutputFormat(), codec: { codec: 'aac', quality: new m.Quality({ bitrate: AAC_BITRATE }) },
    type: 'audio/mp4', // an MP4 file of sound alone
  }),
  wav: (m) => ({ format: new m.WavOutputFormat(), codec: { codec: 'pcm-s16' } }),
};

let encoders = null; // Mediabunny, once a download is asked for
function loadEncoders() {
  encoders ??= Promise.all([
    import('./vendor/mediabunny/mediabunny.min.mjs'), import('./opus-without-decoder.js'),
  ]).then(([mediabunny, { avoidTheDecoderWhereItCrashes }]) => {
    avoidTheDecoderWhereItCrashes();
    return mediabunny;
  });
  return encoders;
}

self.onmessage = async ({ data }) => {
  try {
    if (data.measure) {
      const { next, sound } = await renderer(data.measure);
      const { frames } = extent(sound, data);
      const loudness = await measure(next, sound, frames,
        (estimate, at) => self.postMessage({ loudness: estimate, at }));
      self.postMessage({ loudness, done: true });
      return;
    }
    const { audio, type } = await render(data);
    self.postMessage({ audio, type }, [audio]);
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};

async function fetched(name) {
  const response = await fetch(name);
  if (!response.ok) throw new Error(`${name} answered ${response.status}`);
  return response.arrayBuffer();
}

let resources = null; // the font's and the sound module's bytes, fetched once
function loadResources() {
  resources ??= Promise.all([fetched('piano.sf3'), fetched(SOUND_MODULE)]);
  return resources;
}

// The piece's rendering: each call fills `left` and `right` with the next
// frames (cleared first: the synthesizer adds to what they hold).
async function renderer(midi) {
  const [font, sound] = await loadResources();
  const synth = new SpessaSynthProcessor(RATE, { eventsEnabled: false });
  synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(font), 'piano');
  await synth.processorInitialized;
  const sequencer = new SpessaSynthSequencer(synth);
  sequencer.skipToFirstNoteOn = false;
  sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(midi)]);
  setUpRoom(synth);
  sequencer.play();
  const next = (left, right) => {
    left.fill(0);
    right.fill(0);
    for (let at = 0; at < left.length; at += BLOCK) {
      sequencer.processTick();
      synth.process(left, right, at, Math.min(BLOCK, left.length - at));
    }
  };
  return { next, sound: soundOf(sound) };
}

// The frames to render and the frame at which the fade ends (sound.js):
// where the piece's sound ends, by `end`; or `seconds` and a release.
function extent(sound, { end, seconds }) {
  if (end) {
    const frames = sound.audioFrames(end.sound, end.length);
    return { frames, silent: sound.silentFrame(end.sound, frames) };
  }
  if (!Number.isFinite(seconds)) throw new Error('the piece\'s end is not known');
  const frames = Math.ceil((seconds + TAIL_SECONDS) * RATE);
  return { frames, silent: frames };
}

// The loudness of the piece's first `total` frames from `next`, with
// `estimate` told it so far and `progress` the share done.
async function measure(next, sound, total, estimate = () => {}, progress = () => {}) {
  sound.startMeasuring(RATE);
  const left = new Float32Array(CHUNK);
  const right = new Float32Array(CHUNK);
  for (let done = 0, chunks = 1; done < total; done += CHUNK, chunks++) {
    const count = Math.min(CHUNK, total - done);
    next(left.subarray(0, count), right.subarray(0, count));
    sound.measure(left.subarray(0, count), right.subarray(0, count));
    progress((done + count) / total);
    const seconds = (done + count) / RATE;
    if (chunks % ESTIMATE_CHUNKS === 0 && seconds >= FIRST_ESTIMATE_SECONDS) estimate(sound.integrated(), seconds);
    if (chunks % ESTIMATE_CHUNKS === 0) await new Promise((resolve) => { setTimeout(resolve, 0); });
  }
  return sound.integrated();
}

async function render({ midi, end, seconds, format, loudness }) {
  const mediabunny = loadEncoders();
  mediabunny.catch(() => { /* told when awaited */ });
  const measuring = loudness === undefined || loudness === null;
  const share = measuring ? 0.5 : 0; // of the progress, for the measurement
  let { next, sound } = await renderer(midi);
  const { frames: total, silent } = extent(sound, { end, seconds });
  const measured = measuring
    ? await measure(next, sound, total, undefined, (done) => self.postMessage({ progress: done * share }))
    : loudness;
  if (measuring) ({ next, sound } = await renderer(midi));
  sound.startLimiting(sound.gainFor(measured));

  const { Output, BufferTarget, AudioSampleSource, AudioSample } = await mediabunny;
  const { format: container, codec, type } = FORMATS[format](await mediabunny);
  const output = new Output({ format: container, target: new BufferTarget() });
  const source = new AudioSampleSource(codec);
  output.addAudioTrack(source);
  await output.start();
  // The limiter is `latency` frames late: the rendering runs that much
  // longer, its first frames out dropped; then the fade, on the frames of
  // the piece as they go out.
  const { latency } = sound;
  const left = new Float32Array(CHUNK);
  const right = new Float32Array(CHUNK);
  for (let rendered = 0, done = 0; done < total;) {
    const count = Math.min(CHUNK, total + latency - rendered);
    const [l, r] = [left.subarray(0, count), right.subarray(0, count)];
    next(l, r);
    sound.limit(l, r);
    sound.fade(l, r, rendered - latency, silent);
    const skip = Math.max(0, Math.min(count, latency - rendered));
    rendered += count;
    const kept = Math.min(count - skip, total - done);
    if (kept <= 0) continue;
    const planes = new Float32Array(2 * kept);
    planes.set(l.subarray(skip, skip + kept), 0);
    planes.set(r.subarray(skip, skip + kept), kept);
    const sample = new AudioSample({
      data: planes, format: 'f32-planar', numberOfChannels: 2, sampleRate: RATE, timestamp: done / RATE,
    });
    await source.add(sample);
    sample.close();
    done += kept;
    self.postMessage({ progress: share + (1 - share) * (done / total) });
  }
  source.close();
  await output.finalize();
  const audio = output.target.buffer;
  if (format === 'ogg') endOggOpusAt(new Uint8Array(audio), total);
  return { audio, type: type ?? container.mimeType };
}
