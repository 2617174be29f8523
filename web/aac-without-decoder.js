// AAC for Mediabunny in WebKit, where Mediabunny finds the encoder's priming
// by encoding an impulse and decoding it, and that decoding kills the page's
// process in WebKitGTK, as it does for Opus (see opus-without-decoder.js): a
// crash cannot be caught, so WebKit never reaches AudioDecoder. This encoder
// hands Mediabunny the browser's own AudioEncoder. WebKit's AAC encoder
// swallows the first 1024 samples it is given, so a block of silence goes
// first, stamped before the audio; and it gives every packet the time of
// the audio it came from, not its own, so each packet is stamped here, one
// frame of 1024 samples after the one before. The priming is left in the
// file (about a frame of silence before the first note), since only
// decoding would tell how long it is. The description is the AudioSpecificConfig of the one
// configuration the page asks for, since WebKit may give an MPEG-4 ES
// descriptor in its place.
import { EncodedPacket } from './vendor/mediabunny/mediabunny.min.mjs';
import { BrowserAudioEncoder } from './browser-audio-encoder.js';

const FRAME = 1024; // samples in an AAC-LC frame

// The AudioSpecificConfig of AAC-LC (object type 2) at `sampleRate` with
// `channels` channels: 5 bits of object type, 4 of the sample rate's index,
// 4 of the channel configuration, 3 zero bits.
const RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
export function audioSpecificConfig(sampleRate, channels) {
  const index = RATES.indexOf(sampleRate);
  if (index < 0 || channels < 1 || channels > 7) throw new Error(`no AAC configuration for ${sampleRate} Hz, ${channels} channels`);
  return new Uint8Array([(2 << 3) | (index >> 1), ((index & 1) << 7) | (channels << 3)]);
}

export class AacWithoutDecoder extends BrowserAudioEncoder {
  static supports(codec) { return codec === 'aac' && typeof AudioEncoder !== 'undefined'; }

  setUp() {
    this.start = null;  // the first sample's time, in seconds
    this.packets = 0;   // packets handed on
    this.description = audioSpecificConfig(this.config.sampleRate, this.config.numberOfChannels);
  }

  hand(chunk, meta) {
    // The first packet carries the description, whether or not the engine
    // gave a configuration with it.
    const given = meta?.decoderConfig ?? (this.packets === 0 ? {
      codec: 'mp4a.40.2', sampleRate: this.config.sampleRate, numberOfChannels: this.config.numberOfChannels,
    } : null);
    const config = given && { ...given, description: this.description };
    const frame = FRAME / this.config.sampleRate;
    const packet = EncodedPacket.fromEncodedChunk(chunk)
      .clone({ timestamp: this.start + this.packets * frame, duration: frame });
    this.packets += 1;
    this.onPacket(packet, config ? { ...meta, decoderConfig: config } : meta);
  }

  // The block of silence that WebKit's encoder swallows goes first.
  before(data, sample) {
    if (this.start !== null) return;
    this.start = sample.timestamp;
    const silence = new AudioData({
      data: new Float32Array(FRAME * data.numberOfChannels),
      format: 'f32-planar',
      numberOfChannels: data.numberOfChannels,
      numberOfFrames: FRAME,
      sampleRate: data.sampleRate,
      timestamp: Math.round(data.timestamp - (1e6 * FRAME) / data.sampleRate),
    });
    this.encoder.encode(silence);
    silence.close();
  }
}
