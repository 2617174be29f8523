// libFuzzer target: any bytes that the MIDI reader accepts are played on the
// piano, as quindelia-audio and the radio play them. Playing must not crash,
// read outside the file or invoke undefined behaviour; every event of a file
// the reader accepted must be read in time order; the audio must be finite;
// and what playing holds in memory must stay within a bound in proportion
// to the file (the sanitizer's count of allocated bytes, checked after each
// slice). libFuzzer's own memory limits catch a larger blow-up anywhere.
#include <sanitizer/allocator_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "audio/midi_sequence.h"
#include "audio/piano_synth.h"
#include "midi_file/midi_reader.h"

namespace {

// Audio rendered of each input: half a second, in slices of 20 ms.
constexpr int SLICE_FRAMES = 960;
constexpr int SLICES = 25;
// What playing a file may hold beyond its piano: a copy of its bytes, and
// for each track (8 bytes of file at least) a cursor, its next event and a
// place in the heap, 72 bytes: within 10 bytes per byte. The synthesizer's
// own work (system exclusive messages, tuning tables) stays within 64 KB;
// FluidSynth's own MIDI player, some 60 bytes for each event of 3 or 4
// bytes, would pass the bound.
constexpr size_t BYTES_PER_BYTE = 10;
constexpr size_t ALLOWANCE = size_t{64} << 10;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The piano, loaded once: loading the sound font takes a third of a second.
PianoSynth& piano() {
  static PianoSynth* const piano = [] {
    auto* made = new PianoSynth;
    std::string why;
    const std::vector<uint8_t> silence = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 4};
    if (!made->start(QUINDELIA_PIANO, silence, &why)) fail(why.c_str());
    return made;
  }();
  return *piano;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PianoSynth& synth = piano();
  ReadPiece piece;
  std::string why;
  if (!read_midi(data, size, &piece, &why)) return 0;
  const std::vector<uint8_t> file(data, data + size);

  // Every event in time order, to the last.
  MidiSequence sequence;
  if (!sequence.start(file, &why)) fail("a file the reader read cannot be sequenced");
  int64_t last = 0;
  while (sequence.next_frame() != std::numeric_limits<int64_t>::max()) {
    if (sequence.next_frame() < last) fail("an event before the one before it");
    last = sequence.next_frame();
    TrackEvent event;
    if (!sequence.next(&event, &why)) fail("an event of a file the reader read cannot be read");
  }

  const size_t before = __sanitizer_get_current_allocated_bytes();
  if (!synth.play(file, &why)) fail("a file the reader read cannot be played");
  std::vector<float> audio(static_cast<size_t>(SLICE_FRAMES) * CHANNELS);
  for (int slice = 0; slice < SLICES; ++slice) {
    if (!synth.render(audio.data(), SLICE_FRAMES, &why)) fail("a slice of a file the reader read");
    for (const float sample : audio)
      if (!std::isfinite(sample)) fail("a sample that is not a number");
    const size_t now = __sanitizer_get_current_allocated_bytes();
    if (now > before && now - before > BYTES_PER_BYTE * size + ALLOWANCE)
      fail("playing holds memory out of proportion to the file");
  }
  return 0;
}
