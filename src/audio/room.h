// The room the piano plays in: FluidSynth's own reverb set as a hall, its
// reverberation falling 60 dB in some 1.8 to 1.9 s (RT60, measured on the
// reverberation alone of a short note), and the share of each channel sent
// to it.
#ifndef QUINDELIA_AUDIO_ROOM_H_
#define QUINDELIA_AUDIO_ROOM_H_

#include <fluidsynth.h>

/// Sets the reverb's room in `settings`, before the synthesizer is made.
void set_up_room(fluid_settings_t* settings);

/// Sends every channel of `synth` to the room at the chosen level; after
/// each reset of the channels, which takes the send back to nothing.
void send_to_room(fluid_synth_t* synth);

#endif  // QUINDELIA_AUDIO_ROOM_H_
