// Renders a piece to audio off the page's thread and encodes it: the same
// synthesizer engine (spessasynth's core, which the player's worklet runs)
// and the same piano font, at 48 kHz in stereo, from the piece's first tick
// (its opening rests included) to its end and a release tail of 2 s. The
// audio goes to the encoder half a second at a time, so memory stays small
// and the progress covers both. Answers { midi, seconds, format } with
// { progress } messages, then { audio, type } or { error }.
import {
  BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer,
} from './vendor/spessasynth_core/index.js';
import {
  Output, OggOutputFormat, Mp4OutputFormat, WavOutputFormat, BufferTarget, AudioSampleSource, AudioSample,
  Quality,
} from './vendor/mediabunny/mediabunny.min.mjs';
import { avoidTheDecoderWhereItCrashes } from './opus-without-decoder.js';

const RATE = 48000;
const TAIL_SECONDS = 2;
const CHUNK = RATE / 2;
const BLOCK = 128;          // the synthesizer's block, as in its worklet
const OPUS_BITRATE = 96000; // about 2.5 MB for a piece of three and a half minutes
const AAC_BITRATE = 128000; // AAC needs more than Opus for the same sound

const FORMATS = {
  ogg: () => ({ format: new OggOutputFormat(), codec: { codec: 'opus', quality: new Quality({ bitrate: OPUS_BITRATE }) } }),
  m4a: () => ({
    format: new Mp4OutputFormat(), codec: { codec: 'aac', quality: new Quality({ bitrate: AAC_BITRATE }) },
    type: 'audio/mp4', // an MP4 file of sound alone
  }),
  wav: () => ({ format: new WavOutputFormat(), codec: { codec: 'pcm-s16' } }),
};

avoidTheDecoderWhereItCrashes();

self.onmessage = async ({ data }) => {
  try {
    const { audio, type } = await render(data);
    self.postMessage({ audio, type }, [audio]);
  } catch (error) {
    self.postMessage({ error: error.message });
  }
};

async function render({ midi, seconds, format }) {
  const response = await fetch('piano.sf3');
  if (!response.ok) throw new Error(`the piano font answered ${response.status}`);
  const synth = new SpessaSynthProcessor(RATE, { eventsEnabled: false });
  synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(await response.arrayBuffer()), 'piano');
  await synth.processorInitialized;
  const sequencer = new SpessaSynthSequencer(synth);
  sequencer.skipToFirstNoteOn = false;
  sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(midi)]);
  sequencer.play();

  const { format: container, codec, type } = FORMATS[format]();
  const output = new Output({ format: container, target: new BufferTarget() });
  const source = new AudioSampleSource(codec);
  output.addAudioTrack(source);
  await output.start();
  const total = Math.ceil((seconds + TAIL_SECONDS) * RATE);
  for (let done = 0; done < total;) {
    const count = Math.min(CHUNK, total - done);
    const planes = new Float32Array(2 * count);
    const left = planes.subarray(0, count);
    const right = planes.subarray(count);
    for (let at = 0; at < count; at += BLOCK) {
      sequencer.processTick();
      synth.process(left, right, at, Math.min(BLOCK, count - at));
    }
    const sample = new AudioSample({
      data: planes, format: 'f32-planar', numberOfChannels: 2, sampleRate: RATE, timestamp: done / RATE,
    });
    await source.add(sample);
    sample.close();
    done += count;
    self.postMessage({ progress: done / total });
  }
  source.close();
  await output.finalize();
  return { audio: output.target.buffer, type: type ?? container.mimeType };
}
