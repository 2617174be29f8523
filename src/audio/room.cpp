#include "audio/room.h"

namespace {

// FluidSynth's reverb is a network of delays whose decay follows the room
// size: 0.2 (its default) leaves a short note's reverberation 0.9 s long,
// 0.5 some 1.7 s, 0.6 some 2.2 s; 0.55 gives 1.8 s in the bass and 1.9 s
// in the treble.
constexpr double ROOM_SIZE = 0.55;
// Damping takes the highest frequencies out of the tail sooner, as the air
// and the seats of a hall do.
constexpr double DAMPING = 0.3;
// The reverb's send (General MIDI's controller 91, "effects 1 depth"),
// which the pieces never set. Measured on three pieces as the energy of the
// piano over that of the reverberation alone: 15 dB with FluidSynth's
// defaults (a dry room), 9 to 10 dB with a send of 64, 7 to 8 dB with 90,
// 5 to 6 dB with 127 (on the font before its repair; 6 to 7 dB with 90 on
// the mended one). 90 puts the listener a few metres from the piano,
// where the hall is plainly heard and fast notes stay clear.
constexpr int REVERB_CONTROLLER = 91;
constexpr int SEND = 90;
constexpr int MIDI_CHANNELS = 16;

}  // namespace

void set_up_room(fluid_settings_t* settings) {
  fluid_settings_setint(settings, "synth.reverb.active", 1);
  fluid_settings_setnum(settings, "synth.reverb.room-size", ROOM_SIZE);
  fluid_settings_setnum(settings, "synth.reverb.damp", DAMPING);
}

void send_to_room(fluid_synth_t* synth) {
  for (int channel = 0; channel < MIDI_CHANNELS; ++channel)
    fluid_synth_cc(synth, channel, REVERB_CONTROLLER, SEND);
}
