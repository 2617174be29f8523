// The piano that sounds a piece: FluidSynth's synthesizer played by the
// project's own sequence of the file's events (not FluidSynth's MIDI player,
// whose reading of a file differs from the project's reader: it loads no
// file of 128 tracks or more, with a longer header or with another chunk
// before the first track, and plays silence instead; and it holds every
// event in memory, some 60 bytes each). Velocities, controllers (volume,
// pan, pedal), programs, pitch bend and system exclusive messages sound as
// the file has them, rendered at 48 kHz in stereo as fast as the processor
// allows.
#ifndef QUINDELIA_AUDIO_PIANO_SYNTH_H_
#define QUINDELIA_AUDIO_PIANO_SYNTH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "audio/midi_sequence.h"
#include "audio/piece_end.h"

class PianoSynth {
 public:
  PianoSynth();
  ~PianoSynth();
  PianoSynth(const PianoSynth&) = delete;
  PianoSynth& operator=(const PianoSynth&) = delete;
  PianoSynth(PianoSynth&&) = delete;
  PianoSynth& operator=(PianoSynth&&) = delete;

  /// Loads the sound font and starts the MIDI file `midi` from its first
  /// tick. Returns false with `why` set when it cannot.
  bool start(const std::string& font, std::vector<uint8_t> midi, std::string* why);

  /// Starts another MIDI file from its first tick on the piano started
  /// before, every sound of the one before cut and every channel reset,
  /// without loading the sound font again.
  bool play(std::vector<uint8_t> midi, std::string* why);

  /// Renders the next `frames` frames into `interleaved` (left, right, ...),
  /// each event from the file at its frame. Returns false with `why` set
  /// when an event cannot be read (never for a file the MIDI reader read).
  bool render(float* interleaved, int frames, std::string* why);

 private:
  void send(const TrackEvent& event);
  struct Parts;
  Parts* parts_;
  MidiSequence sequence_;
  int64_t rendered_ = 0;
  bool started_ = false;
};

#endif  // QUINDELIA_AUDIO_PIANO_SYNTH_H_
