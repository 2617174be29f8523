// The browser's own AudioEncoder handed to Mediabunny as a custom encoder,
// for the encoders that keep WebKit away from AudioDecoder (see
// opus-without-decoder.js and aac-without-decoder.js). A subclass sets up
// its state in `setUp`, may act on each block before it is encoded in
// `before(data, sample)`, and hands each packet on in `hand(chunk, meta)`;
// a failure there or in the encoder fails the encoding once.
import { CustomAudioEncoder } from './vendor/mediabunny/mediabunny.min.mjs';

export class BrowserAudioEncoder extends CustomAudioEncoder {
  init() {
    this.failed = null;
    this.setUp();
    this.encoder = new AudioEncoder({
      output: (chunk, meta) => {
        try {
          this.hand(chunk, meta);
        } catch (error) {
          this.fail(error);
        }
      },
      error: (error) => this.fail(error),
    });
    this.encoder.configure(this.config);
  }

  fail(error) {
    this.failed ??= error;
    this.onError(error);
  }

  setUp() {}

  before() {}

  encode(sample) {
    if (this.failed) throw this.failed;
    const data = sample.toAudioData();
    this.before(data, sample);
    this.encoder.encode(data);
    data.close();
  }

  async flush() {
    await this.encoder.flush();
    if (this.failed) throw this.failed;
  }

  close() {
    if (this.encoder.state !== 'closed') this.encoder.close();
  }
}
