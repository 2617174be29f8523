// The page's sound module, quindelia_sound_web.wasm (src/web_sound.cpp):
// the program's own C++ that measures a piece's loudness as BS.1770 does,
// gives the gain to the target and holds the true peaks below the ceiling
// with the native programs' limiter. It imports nothing, so that the
// download's worker and the player's audio thread both run it from its
// bytes. Audio goes in and out as the synthesizer makes it: a left and a
// right Float32Array.
export const SOUND_MODULE = 'quindelia_sound_web.wasm';

export function soundOf(bytes) {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  const wasm = instance.exports;
  wasm._initialize();
  const frames = wasm.sound_buffer_frames();
  let planes = null;
  // The buffer, seen anew once the module's memory has grown.
  const buffer = () => {
    if (!planes || planes.buffer !== wasm.memory.buffer) {
      planes = new Float32Array(wasm.memory.buffer, wasm.sound_buffer(), 2 * frames);
    }
    return planes;
  };
  // Hands `left` and `right` to `call` a buffer at a time; `back` copies
  // what it leaves in the buffer back into them.
  const through = (left, right, call, back) => {
    for (let at = 0; at < left.length; at += frames) {
      const count = Math.min(frames, left.length - at);
      let view = buffer();
      view.set(left.subarray(at, at + count), 0);
      view.set(right.subarray(at, at + count), frames);
      call(count);
      if (!back) continue;
      view = buffer();
      left.set(view.subarray(0, count), at);
      right.set(view.subarray(frames, frames + count), at);
    }
  };
  return {
    latency: wasm.limiter_latency(),
    // Loudness: start, add audio, read the integrated loudness in LUFS.
    startMeasuring(sampleRate) { wasm.meter_start(sampleRate); },
    measure(left, right) { through(left, right, wasm.meter_add, false); },
    integrated() { return wasm.meter_integrated(); },
    // The linear gain to the target for audio of `lufs`.
    gainFor(lufs) { return wasm.gain_to_target(lufs); },
    // The limiter: start at a gain, change it in small steps, limit audio
    // in place (it comes out `latency` frames late).
    startLimiting(gain) { wasm.limiter_start(gain); },
    setGain(gain) { wasm.limiter_set_gain(gain); },
    limit(left, right) { through(left, right, wasm.limiter_process, true); },
  };
}
