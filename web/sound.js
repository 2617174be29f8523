// The page's sound, for the player's audio thread and the download's
// worker alike: the room, and the sound module, quindelia_sound_web.wasm
// (src/web_sound.cpp, the program's C++, importing nothing), which
// measures loudness as BS.1770 does, gives the gain to the target and
// holds the true peaks with the native limiter, and ends and fades a
// download as quindelia-audio ends its file. Audio goes in and out as
// the synthesizer makes it: a left and a right Float32Array.
export const SOUND_MODULE = 'quindelia_sound_web.wasm';

export function soundOf(bytes) {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  const wasm = instance.exports;
  wasm._initialize();
  const frames = wasm.sound_buffer_frames();
  let planes = null;
  const buffer = () => {
    if (!planes || planes.buffer !== wasm.memory.buffer) {
      planes = new Float32Array(wasm.memory.buffer, wasm.sound_buffer(), 2 * frames);
    }
    return planes;
  };
  // `left` and `right` to `call` a buffer at a time, and `back` again.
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
    startMeasuring(sampleRate) { wasm.meter_start(sampleRate); },
    measure(left, right) { through(left, right, wasm.meter_add, false); },
    integrated() { return wasm.meter_integrated(); },
    gainFor(lufs) { return wasm.gain_to_target(lufs); },
    // The limiter, in place, `latency` frames late.
    startLimiting(gain) { wasm.limiter_start(gain); },
    setGain(gain) { wasm.limiter_set_gain(gain); },
    limit(left, right) { through(left, right, wasm.limiter_process, true); },
    // A download's frames, and the frame its fade ends at, from where the
    // piece's sound and its last note end (microseconds).
    audioFrames(sound, length) { return wasm.audio_frames(sound, length); },
    silentFrame(sound, frames) { return wasm.audio_silent_frame(sound, frames); },
    // Fades frames in place, the first of them frame `at` of the piece.
    fade(left, right, at, silent) {
      let from = at;
      through(left, right, (count) => { wasm.fade_process(count, from, silent); from += count; }, true);
    },
  };
}

// The room: spessasynth's Hall 2 with its time and level matched to the
// native hall's RT60 and dry-to-wet balance (doc/page.md), every channel's
// send (controller 91, which the pieces never set) held at 90.
export const ROOM = { character: 4, time: 64, level: 52, send: 90 };

const REVERB_CONTROLLER = 91;
const CHANNELS = 16;

// Sets up the room of `synth` (a SpessaSynthProcessor), before it plays.
export function setUpRoom(synth, room = ROOM) {
  const reverb = synth.reverbProcessor;
  reverb.character = room.character;
  reverb.time = room.time;
  reverb.level = room.level;
  // A reset of the synthesizer (a piece loaded) would set its Hall 2 anew.
  synth.setSystemParameter('reverbLock', true);
  for (let channel = 0; channel < CHANNELS; channel++) {
    const midiChannel = synth.midiChannels[channel];
    midiChannel.lockController(REVERB_CONTROLLER, false);
    midiChannel.controllerChange(REVERB_CONTROLLER, room.send);
    midiChannel.lockController(REVERB_CONTROLLER, true);
  }
}
