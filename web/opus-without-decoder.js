// Opus for Mediabunny in WebKit, where the browser's encoder works but
// decoding what it made kills the page's process (encoding an impulse and
// decoding it with AudioDecoder, which Mediabunny does first to find the
// encoder's priming, ends in "double free or corruption"). A crash cannot
// be caught, so WebKit never reaches AudioDecoder: this encoder hands
// Mediabunny the browser's own AudioEncoder, and takes the priming from the
// pre-skip that the encoder writes in its own Opus identification header,
// which is where the Ogg Opus format keeps it.
import { EncodedPacket, registerEncoder } from './vendor/mediabunny/mediabunny.min.mjs';
import { BrowserAudioEncoder } from './browser-audio-encoder.js';
import { AacWithoutDecoder } from './aac-without-decoder.js';

// WebKit, in Safari and in every browser that wraps it (all browsers on
// iOS), and WebKitGTK; Chromium names AppleWebKit in its user agent too.
export function isWebKit(userAgent = navigator.userAgent) {
  return /AppleWebKit\//.test(userAgent) && !/(Chrome|Chromium)\//.test(userAgent);
}

// Where the engine is WebKit, makes Mediabunny encode Opus with the
// encoder below, and AAC with AacWithoutDecoder, rather than find the
// priming by decoding.
export function avoidTheDecoderWhereItCrashes() {
  if (!isWebKit()) return;
  registerEncoder(OpusWithoutDecoder);
  registerEncoder(AacWithoutDecoder);
}

// The pre-skip (bytes 10 and 11, little-endian) of an OpusHead.
export function preSkipOf(description) {
  const bytes = ArrayBuffer.isView(description)
    ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength)
    : new Uint8Array(description);
  const magic = String.fromCharCode(...bytes.subarray(0, 8));
  if (magic !== 'OpusHead' || bytes.length < 19) throw new Error('the Opus encoder gave no OpusHead');
  return bytes[10] | (bytes[11] << 8);
}

class OpusWithoutDecoder extends BrowserAudioEncoder {
  static supports(codec) { return codec === 'opus' && typeof AudioEncoder !== 'undefined'; }

  setUp() {
    this.start = null;       // the first sample's time, in seconds
    this.preSkip = null;     // seconds of priming before it, from the OpusHead
    this.firstChunk = 0;     // the encoder's time of its first packet, in µs
    this.last = -Infinity;   // the latest timestamp handed on
  }

  // The first packet starts the pre-skip before the first sample, as the
  // format has it; the later ones keep their order (WebKit gives every
  // packet the time of the audio it came from, not its own). Ogg counts each
  // packet's samples from its own bytes, so only the first time places the
  // audio.
  hand(chunk, meta) {
    if (this.preSkip === null) {
      if (!meta?.decoderConfig?.description) throw new Error('the Opus encoder gave no OpusHead');
      this.preSkip = preSkipOf(meta.decoderConfig.description) / this.config.sampleRate;
      this.firstChunk = chunk.timestamp;
    }
    const since = (chunk.timestamp - this.firstChunk) / 1e6;
    const timestamp = Math.max(this.last, this.start + since - this.preSkip);
    this.last = timestamp;
    this.onPacket(EncodedPacket.fromEncodedChunk(chunk).clone({ timestamp }), meta);
  }

  before(data, sample) {
    this.start ??= sample.timestamp;
  }
}
