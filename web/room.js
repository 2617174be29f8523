// The room the page's piano plays in, matched to the native programs' hall
// (src/audio/room.cpp: FluidSynth's reverb, RT60 some 1.8 to 1.9 s, each
// channel's send at 90): spessasynth's own reverb, its Hall 2, with its
// time and level set so that a short note's reverberation falls 60 dB as
// long as the native one's (1.6 to 2.1 s on three notes here, 1.5 to
// 2.1 s natively, 1.9 s on average on both) and the piano stands as far
// above its reverberation (6.2 to 6.6 dB on three pieces, 6.1 to 6.7
// natively; measured with tools/sound-figures.mjs and with FluidSynth's
// own program set as the native one), and every channel's send (General
// MIDI's controller 91, which the pieces never set) held there.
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
