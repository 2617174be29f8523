/*
 * Names the audio file by giving the MIDI path an .opus extension.
 */
#include "audio/audio_files.h"

#include "files/input_file.h"

std::string audio_name_for(const std::string& midi_path) {
  return name_beside(midi_path, ".opus");
}
