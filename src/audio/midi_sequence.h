// A MIDI file's events in the order they sound, merged from all its tracks
// as a player sends them, each with the frame at 48 kHz at which it falls
// (the file's tempos followed as they come). It works on the file's own
// bytes with one cursor per track, so that what it holds beyond the bytes
// grows with the number of tracks only, never with the number of events.
#ifndef QUINDELIA_AUDIO_MIDI_SEQUENCE_H_
#define QUINDELIA_AUDIO_MIDI_SEQUENCE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "midi_file/track_events.h"

class MidiSequence {
 public:
  /// Takes the bytes of a MIDI file of format 0 or 1 timed in ticks per
  /// quarter note. Returns false with `why` set when its chunks cannot be
  /// followed.
  bool start(std::vector<uint8_t> midi, std::string* why);

  /// The frame of the next event, or INT64_MAX when none is left.
  int64_t next_frame() const;

  /// Gives the next event and moves past it. Returns false with `why` set
  /// when an event cannot be read (never for a file that the MIDI reader
  /// has read).
  bool next(TrackEvent* event, std::string* why);

 private:
  struct Track {
    TrackCursor cursor;
    TrackEvent event;  // the next event of the track, read ahead
  };
  bool read_ahead(size_t track, std::string* why);
  bool later(size_t a, size_t b) const;
  void push(size_t track);
  size_t pop();

  std::vector<uint8_t> bytes_;
  std::vector<Track> tracks_;
  std::vector<size_t> heap_;  // tracks with an event ahead, the earliest first
  int64_t division_ = 0;
  // The time so far: at `tick`, `units` microseconds times the division, at
  // `tempo` microseconds per quarter note from there on.
  int64_t tick_ = 0;
  int64_t units_ = 0;
  int64_t tempo_ = 500000;
};

#endif  // QUINDELIA_AUDIO_MIDI_SEQUENCE_H_
