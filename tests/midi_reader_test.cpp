// Reads MIDI files back into notes: the program's own pieces, the same music
// as other software saves it, and the files it must refuse with a line that
// says what and where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "midi_file/midi_reader.h"
#include "test_support.h"

namespace {

// The notes of each voice as the composer pushed them.
std::vector<std::vector<ReadNote>> composed_notes(int32_t seed) {
  compose_piece_from_seed(seed);
  ParsedPiece parsed;
  EXPECT_EQ(parse_piece(drain_stream(), &parsed), "");
  std::vector<std::vector<ReadNote>> voices;
  for (const VoiceSection& v : parsed.voices) {
    std::vector<ReadNote> notes;
    int32_t t = 0;
    for (const Triple& triple : v.triples) {
      if (triple.velocity > 0) notes.push_back({triple.note, t, triple.delay, triple.velocity});
      t += triple.delay;
    }
    voices.push_back(notes);
  }
  return voices;
}

// Builders for small files: a header and tracks of raw event bytes.
Bytes u32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes midi_file(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks,
                int announced = -1) {
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format)};
  const int count = announced < 0 ? static_cast<int>(tracks.size()) : announced;
  file.push_back(uint8_t(count >> 8));
  file.push_back(uint8_t(count));
  file.push_back(uint8_t(division >> 8));
  file.push_back(uint8_t(division));
  for (const Bytes& t : tracks) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    const Bytes length = u32(static_cast<uint32_t>(t.size()));
    file.insert(file.end(), length.begin(), length.end());
    file.insert(file.end(), t.begin(), t.end());
  }
  return file;
}

std::string read_error(const Bytes& file) {
  ReadPiece piece;
  std::string error;
  if (read_midi(file.data(), file.size(), &piece, &error)) return "(read)";
  return error;
}

const Bytes END = {0x00, 0xFF, 0x2F, 0x00};

Bytes with_end(Bytes events) {
  events.insert(events.end(), END.begin(), END.end());
  return events;
}

}  // namespace

TEST(MidiReader, ReadsTheProgramsPiecesNoteForNote) {
  for (const int32_t seed : {0, -32768, 64, 12345}) {
    const Bytes file = piece_bytes(seed);
    ReadPiece piece;
    std::string error;
    ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &error)) << error;
    EXPECT_EQ(piece.title, "*Lirema**");
    EXPECT_EQ(piece.texts, (std::vector<std::string>{"By Orsenka Torvek",
                                                     "Velmarosse Quindelia O. Torvek  "}));
    EXPECT_EQ(piece.copyrights, (std::vector<std::string>{"Copyright (c) 2026 Orsenka Torvek.",
                                                          "Free to use & share"}));
    const auto composed = composed_notes(seed);
    ASSERT_EQ(piece.voices.size(), composed.size());
    for (size_t v = 0; v < composed.size(); ++v) {
      EXPECT_EQ(piece.voices[v].name, "Staff-" + std::to_string(v + 1));
      EXPECT_EQ(piece.voices[v].channel, static_cast<int32_t>(v));
      ASSERT_EQ(piece.voices[v].notes.size(), composed[v].size()) << "voice " << v;
      for (size_t n = 0; n < composed[v].size(); ++n) {
        EXPECT_EQ(piece.voices[v].notes[n].pitch, composed[v][n].pitch);
        EXPECT_EQ(piece.voices[v].notes[n].start, composed[v][n].start);
        EXPECT_EQ(piece.voices[v].notes[n].length, composed[v][n].length);
        EXPECT_EQ(piece.voices[v].notes[n].velocity, composed[v][n].velocity);
      }
    }
  }
  const Bytes seed0 = piece_bytes(0);
  ReadPiece piece;
  std::string error;
  ASSERT_TRUE(read_midi(seed0.data(), seed0.size(), &piece, &error));
  EXPECT_EQ(piece.microseconds_per_quarter, 759493);  // tempo 79
}

// The same music as other software saves it: format 0 with the voices on
// their channels in one track, 480 ticks per quarter, running status,
// 0x80 note-offs, a note-off written after the next note-on of the same
// tick, and events to skip (controllers, pitch bend, sysex, a foreign chunk).
TEST(MidiReader, ReadsTheSameMusicSavedByOtherSoftware) {
  const Bytes track = with_end({
      0x00, 0xFF, 0x03, 0x03, 'A', 'r', 'a',      // name
      0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8,        // 4/4
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // 500,000 us
      0x00, 0xF0, 0x02, 0x7E, 0xF7,               // sysex
      0x00, 0xB0, 0x07, 100,                      // volume
      0x00, 0x90, 60, 80,                         // ch 0: C4 on
      0x00, 0x91, 48, 70,                         // ch 1: C3 on
      0x83, 0x60, 0x80, 60, 0,                    // 480: C4 off (0x80)
      0x00, 0x90, 64, 90,                         // ch 0: E4 on
      0x00, 0x81, 48, 0,                          // ch 1: C3 off
      0x00, 0xE0, 0x00, 0x40,                     // pitch bend
      0x78, 0x90, 67, 90,                         // 600: G4 on (off of E4 follows)
      0x00, 0x80, 64, 0,                          //      E4 off, same tick
      0x81, 0x70, 67, 0,                          // 840: running status 0x80
  });
  Bytes file = midi_file(0, 480, {});
  // A chunk of another kind before the track, which readers skip.
  file.insert(file.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2});
  file[11] = 1;  // one track
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  const Bytes length = u32(static_cast<uint32_t>(track.size()));
  file.insert(file.end(), length.begin(), length.end());
  file.insert(file.end(), track.begin(), track.end());

  ReadPiece piece;
  std::string error;
  ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &error)) << error;
  EXPECT_EQ(piece.title, "Ara");
  EXPECT_EQ(piece.microseconds_per_quarter, 500000);
  ASSERT_EQ(piece.voices.size(), 2u);
  EXPECT_EQ(piece.voices[0].name, "Channel 1");
  ASSERT_EQ(piece.voices[0].notes.size(), 3u);
  const ReadNote expected[3] = {{60, 0, 4}, {64, 4, 1}, {67, 5, 2}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(piece.voices[0].notes[i].pitch, expected[i].pitch);
    EXPECT_EQ(piece.voices[0].notes[i].start, expected[i].start);
    EXPECT_EQ(piece.voices[0].notes[i].length, expected[i].length);
  }
  ASSERT_EQ(piece.voices[1].notes.size(), 1u);
  EXPECT_EQ(piece.voices[1].notes[0].length, 4);
}

Bytes from_hex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string notes_of(const ReadPiece& piece) {
  std::string text;
  for (const ReadVoice& v : piece.voices)
    for (const ReadNote& n : v.notes)
      text += std::to_string(n.pitch) + "@" + std::to_string(n.start) + "+" +
              std::to_string(n.length) + " ";
  return text;
}

// Notes, programs and tempos as the file holds them, in files of one track
// at 96 ticks a quarter (24 a step).
TEST(MidiReader, TakesNotesProgramsAndTemposAsTheFileHoldsThem) {
  struct Case {
    const char* what;
    std::string hex;
    std::string notes;
    int32_t program;
    int32_t start_tempo;
    std::vector<TempoChange> changes;
  } cases[] = {
      // C4 on and off at tick 0, a stray release of C4 at 96, D4 96 .. 192:
      // no C4 at all, not one sounding until the stray release.
      {"a note of no length, then a stray release",
       "4d546864000000060001000100604d54726b0000001800903c4000803c0060803c0000903e4060803e0000ff2f00",
       "62@4+4 ", 0, 500000, {}},
      // C4 on and off at tick 0, then D4: C4 no longer sounds when D4 starts.
      {"a note of no length before another",
       "4d546864000000060001000100604d54726b0000001400903c4000803c0060903e4060803e0000ff2f00",
       "62@4+4 ", 0, 500000, {}},
      // A note-on of the sounding pitch and its release at one tick end it.
      {"a sounding note struck again and released at once",
       "4d546864000000060001000100604d54726b0000001000903c4060903c4000803c0000ff2f00",
       "60@0+4 ", 0, 500000, {}},
      // A program change after a stray release and before the first note.
      {"a program after a stray release",
       "4d546864000000060001000100604d54726b0000001300803c0000c00500903c4060803c0000ff2f00",
       "60@0+4 ", 5, 500000, {}},
      // A program change after the first note is not the voice's.
      {"a program after a note",
       "4d546864000000060001000100604d54726b0000000f00903c4060803c0000c00500ff2f00",
       "60@0+4 ", 0, 500000, {}},
      // 120, then 240 at tick 96: both tempos.
      {"two tempos",
       "4d546864000000060001000100604d54726b0000001a00ff510307a12060ff510303d09000903c4060803c0000ff2f00",
       "60@4+4 ", 0, 500000, {{4, 250000}}},
      // The first tempo in bar 3 (tick 768): 120 until then.
      {"a first tempo in bar 3",
       "4d546864000000060001000100604d54726b0000001400903c408600ff510303d09000803c0000ff2f00",
       "60@0+32 ", 0, 500000, {{32, 250000}}},
      // Several tempos at one tick: the last holds; one equal to the tempo
      // before is no change.
      {"tempos at one tick",
       "4d546864000000060001000100604d54726b0000002100ff510303d09000ff510307a12060ff510307a12000903c4060803c0000ff2f00",
       "60@4+4 ", 0, 500000, {}},
  };
  for (const Case& c : cases) {
    const Bytes file = from_hex(c.hex);
    ReadPiece piece;
    std::string error;
    ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &error)) << c.what << ": " << error;
    EXPECT_EQ(notes_of(piece), c.notes) << c.what;
    if (!piece.voices.empty()) {
      EXPECT_EQ(piece.voices[0].program, c.program) << c.what;
    }
    EXPECT_EQ(piece.microseconds_per_quarter, c.start_tempo) << c.what;
    ASSERT_EQ(piece.tempo_changes.size(), c.changes.size()) << c.what;
    for (size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(piece.tempo_changes[i].step, c.changes[i].step) << c.what;
      EXPECT_EQ(piece.tempo_changes[i].microseconds_per_quarter,
                c.changes[i].microseconds_per_quarter) << c.what;
    }
  }
}

TEST(MidiReader, RefusesWhatItCannotReadWithOneLine) {
  const Bytes note = {0x00, 0x90, 60, 80, 0x30, 0x90, 60, 0};
  const Bytes good = midi_file(1, 192, {with_end({}), with_end(note)});
  Bytes truncated = good;
  truncated.resize(truncated.size() - 3);
  Bytes not_midi = good;
  not_midi[0] = 'R';

  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  } cases[] = {
      {"empty", {}, "not a MIDI file: it does not begin with MThd"},
      {"not MIDI", not_midi, "not a MIDI file: it does not begin with MThd"},
      {"cut in the header", Bytes(good.begin(), good.begin() + 10),
       "truncated: the file ends within its header"},
      {"cut in a track", truncated, "truncated: track 2 is 12 bytes long and 9 are left"},
      {"missing tracks", midi_file(1, 192, {with_end(note)}, 3),
       "truncated: the header announces 3 tracks and the file holds 1"},
      {"format 2", midi_file(2, 192, {with_end(note)}),
       "format 2: only formats 0 and 1 can be read"},
      {"SMPTE time", midi_file(1, 0xE728, {with_end(note)}),
       "the division counts SMPTE frames; only ticks per quarter note can be read"},
      {"division", midi_file(1, 90, {with_end(note)}),
       "the division of 90 ticks per quarter note is not a multiple of 4"},
      {"two notes at once", midi_file(1, 192, {with_end({0x00, 0x90, 60, 80, 0x30, 0x90, 64, 80,
                                                         0x30, 0x90, 60, 0, 0x00, 0x90, 64, 0})}),
       "track 1, tick 48: note 64 starts while note 60 still sounds: two notes at once in one voice"},
      {"start off the grid", midi_file(1, 192, {with_end({0x10, 0x90, 60, 80, 0x30, 0x90, 60, 0})}),
       "track 1, tick 16: note 60 starts off the sixteenth-note grid"},
      {"end off the grid", midi_file(1, 192, {with_end({0x00, 0x90, 60, 80, 0x31, 0x90, 60, 0})}),
       "track 1, tick 49: note 60 ends off the sixteenth-note grid"},
      {"3/4", midi_file(1, 192, {with_end({0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8}), with_end(note)}),
       "track 1, tick 0: the time signature is 3/4; only 4/4 can be read"},
      {"4/8", midi_file(1, 192, {with_end({0x00, 0xFF, 0x58, 0x04, 4, 3, 24, 8}), with_end(note)}),
       "track 1, tick 0: the time signature is 4/8; only 4/4 can be read"},
      {"2/4", midi_file(1, 192, {with_end({0x00, 0xFF, 0x58, 0x04, 2, 2, 24, 8}), with_end(note)}),
       "track 1, tick 0: the time signature is 2/4; only 4/4 can be read"},
      // A meta or system exclusive event cancels running status.
      {"data after a meta event", midi_file(1, 192, {with_end({0x00, 0x90, 60, 80, 0x00, 0xFF, 0x01,
                                                               0x01, 'a', 0x30, 60, 0})}),
       "track 1, tick 48: a data byte where an event should start"},
      {"data after sysex", midi_file(1, 192, {with_end({0x00, 0x90, 60, 80, 0x00, 0xF0, 0x01, 0xF7,
                                                        0x30, 60, 0})}),
       "track 1, tick 48: a data byte where an event should start"},
      {"delta past the end", midi_file(1, 192, {{0x00, 0x90, 60, 80, 0x81}}),
       "track 1, tick 0: a delta time runs past the end of the track"},
      {"delta of five bytes", midi_file(1, 192, {{0x81, 0x81, 0x81, 0x81, 0x01}}),
       "track 1, tick 0: a delta time is longer than four bytes"},
      {"meta length past the end", midi_file(1, 192, {{0x00, 0xFF, 0x01, 0x20, 'a'}}),
       "track 1, tick 0: a meta event's length runs past the end of the track"},
      {"sysex length past the end", midi_file(1, 192, {{0x00, 0xF0, 0x05, 0x7E}}),
       "track 1, tick 0: a system exclusive length runs past the end of the track"},
      {"event cut short", midi_file(1, 192, {{0x00, 0x90, 60}}),
       "track 1, tick 0: an event runs past the end of the track"},
      {"data without status", midi_file(1, 192, {with_end({0x00, 60, 80})}),
       "track 1, tick 0: a data byte where an event should start"},
      {"status as data", midi_file(1, 192, {with_end({0x00, 0x90, 0x90, 80})}),
       "track 1, tick 0: a status byte where a data byte belongs"},
      {"note never ends", midi_file(1, 192, {with_end({0x60, 0x90, 60, 80})}),
       "track 1, tick 96: note 60 never ends"},
      {"no notes", midi_file(1, 192, {with_end({})}), "the file holds no notes"},
      {"hours of silence", midi_file(1, 4, {with_end({0x8F, 0xFF, 0xFF, 0x7F, 0x90, 60, 80,
                                                      0x01, 0x90, 60, 0})}),
       "track 1, tick 33554431: note 60 starts after ten thousand bars: too long for a score"},
      {"a note held for hours", midi_file(1, 4, {with_end({0x00, 0x90, 60, 80, 0x8F, 0xFF, 0xFF, 0x7F,
                                                           0x90, 60, 0})}),
       "track 1, tick 33554431: note 60 ends after ten thousand bars: too long for a score"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.file), c.error) << c.what;
  EXPECT_EQ(read_error(good), "(read)");
}
