// The piano that sounds a piece: FluidSynth's own MIDI player on the file's
// bytes, so that velocities, volume and pan sound as the file has them,
// rendered at 48 kHz in stereo as fast as the processor allows.
#ifndef QUINDELIA_AUDIO_PIANO_SYNTH_H_
#define QUINDELIA_AUDIO_PIANO_SYNTH_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr int SAMPLE_RATE = 48000;
constexpr int CHANNELS = 2;

/// Frames at SAMPLE_RATE for `microseconds`, rounded up.
int64_t frames_of_microseconds(int64_t microseconds);

class PianoSynth {
 public:
  PianoSynth();
  ~PianoSynth();
  PianoSynth(const PianoSynth&) = delete;
  PianoSynth& operator=(const PianoSynth&) = delete;
  PianoSynth(PianoSynth&&) = delete;
  PianoSynth& operator=(PianoSynth&&) = delete;

  /// Loads the sound font and starts the player on the MIDI file `midi`
  /// from its first tick. Returns false with `why` set when it cannot.
  bool start(const std::string& font, const std::vector<uint8_t>& midi, std::string* why);

  /// Renders the next `frames` frames into `interleaved` (left, right, ...).
  void render(float* interleaved, int frames);

 private:
  struct Parts;
  Parts* parts_;
};

#endif  // QUINDELIA_AUDIO_PIANO_SYNTH_H_
