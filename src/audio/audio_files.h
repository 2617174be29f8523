// The name of the audio program's output: the audio beside the MIDI file
// it is made from.
#ifndef QUINDELIA_AUDIO_AUDIO_FILES_H_
#define QUINDELIA_AUDIO_AUDIO_FILES_H_

#include <string>

/// The audio's name for the MIDI file `midi_path`: its .mid or .midi
/// extension (in any case) replaced by .opus, or .opus added.
std::string audio_name_for(const std::string& midi_path);

#endif  // QUINDELIA_AUDIO_AUDIO_FILES_H_
