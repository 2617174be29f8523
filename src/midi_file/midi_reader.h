// Reads a Standard MIDI File back into notes on the sixteenth-note grid:
// the program's own files, and the same music saved again by other software.
#ifndef QUINDELIA_MIDI_FILE_MIDI_READER_H_
#define QUINDELIA_MIDI_FILE_MIDI_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One note, timed in steps (sixteenth notes) from the start of the piece.
struct ReadNote {
  int32_t pitch = 0;
  int32_t start = 0;
  int32_t length = 0;
  int32_t velocity = 127;  // its note-on's, 1 .. 127: how long it rings
};

/// A monophonic line: the notes of one channel of one track, in time order.
struct ReadVoice {
  std::string name;
  int32_t channel = 0;  // 0 .. 15
  int32_t program = 0;  // 0 .. 127, the last program change before a note
  std::vector<ReadNote> notes;
};

/// A change of tempo after the start of the piece.
struct TempoChange {
  int32_t step;  // sixteenths from the start: the step in which it falls
  int32_t microseconds_per_quarter;
};

struct ReadPiece {
  std::string title;                    // the first track's name
  std::vector<std::string> texts;       // the first track's text events
  std::vector<std::string> copyrights;  // copyright notices, in file order
  // The tempo at the start: the file's at tick 0, or MIDI's 120 quarter
  // notes a minute when its first tempo comes later.
  int32_t microseconds_per_quarter = 500000;
  // Later tempos in time order, each unlike the one before; within one
  // step the last in the file holds.
  std::vector<TempoChange> tempo_changes;
  std::vector<ReadVoice> voices;        // by track, then channel
};

/// Reads the `size` bytes at `data`. Returns true and fills `piece`, or
/// returns false and puts into `error` one line that says what is wrong and
/// where (track and tick). It never reads outside the bytes given, and what
/// it allocates grows only with them.
bool read_midi(const uint8_t* data, size_t size, ReadPiece* piece,
               std::string* error);

#endif  // QUINDELIA_MIDI_FILE_MIDI_READER_H_
