// The piano score: every note of the piece once, by register on two staves
// (three where the range demands), chords where voices share a rhythm, at
// most two voices a staff, no octave clef and no note beyond three ledger
// lines, on small pieces made for each rule and on a sample of the
// composer's pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi_file/midi_reader.h"
#include "piano_score_check.h"
#include "score/piano_layout.h"
#include "score/piano_writer.h"
#include "test_support.h"

namespace {

// A piece of the given voices, each a list of (pitch, start, length).
ReadPiece piece_of(const std::vector<std::vector<ReadNote>>& voices) {
  ReadPiece piece;
  piece.title = "Test";
  for (const std::vector<ReadNote>& notes : voices) {
    ReadVoice v;
    v.name = "Staff-" + std::to_string(piece.voices.size() + 1);
    v.notes = notes;
    piece.voices.push_back(v);
  }
  return piece;
}

// Four notes of one pitch, each `length` long, one after another.
std::vector<ReadNote> repeated(int32_t pitch, int32_t length, int32_t count = 4) {
  std::vector<ReadNote> notes;
  for (int32_t i = 0; i < count; ++i) notes.push_back({pitch, i * length, length});
  return notes;
}

struct Case {
  const char* what;
  std::vector<std::vector<ReadNote>> voices;
  int32_t staves;         // as the score has them
  int32_t most_voices;    // on one staff
  int32_t largest_chord;  // notes
};

TEST(PianoScore, EachRuleOnSmallPieces) {
  const Case cases[] = {
      {"one voice in the right hand", {repeated(72, 4)}, 2, 1, 1},
      {"voices of one rhythm make chords", {repeated(60, 4), repeated(64, 4), repeated(67, 4)}, 2, 1, 3},
      {"a held note under moving ones: two voices",
       {{{64, 0, 16}}, repeated(72, 2, 8)}, 2, 2, 1},
      {"three rhythms in one hand stay in two voices",
       {{{64, 0, 16}}, repeated(69, 8, 2), repeated(76, 2, 8)}, 2, 2, 2},
      {"hands by register: left below middle C, right above",
       {repeated(48, 4), repeated(76, 4)}, 2, 1, 1},
      {"a chord from the bottom to the top of the keyboard",
       {{{23, 0, 16}}, {{40, 0, 16}}, {{60, 0, 16}}, {{79, 0, 16}}, {{100, 0, 16}}}, 3, 1, 2},
      {"two notes of one pitch at once, each in a hand that shows it: one a staff",
       {{{64, 0, 16}}, {{64, 4, 8}}}, 2, 1, 1},
      {"three notes of one pitch at once: one to the other hand", {{{64, 0, 16}}, {{64, 4, 8}}, {{64, 6, 2}}}, 2, 2, 1},
      {"three notes of one pitch at once, high: the left hand in the treble clef",
       {{{79, 0, 16}}, {{79, 4, 8}}, {{79, 6, 2}}}, 2, 2, 1},
      {"notes held over bar lines", {{{62, 2, 30}}, repeated(67, 6, 5), {{43, 8, 24}}}, 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadPiece piece = piece_of(c.voices);
    const std::string score = write_piano_musicxml(piece);
    PianoScoreShape shape;
    EXPECT_EQ(piano_score_fault(score, piece, &shape), "");
    EXPECT_EQ(shape.staves, c.staves);
    EXPECT_EQ(shape.most_voices, c.most_voices);
    EXPECT_EQ(shape.largest_chord, c.largest_chord);
    EXPECT_TRUE(bars_full(score) || shape.most_voices > 1 || shape.staves > 1);
    EXPECT_EQ(score.find("<clef-octave-change>"), std::string::npos);
  }
}

TEST(PianoScore, HandsSplitAroundMiddleC) {
  // C3, B3, C4 (middle C), E4 and C5 at once: the left hand takes the two
  // below middle C, the right hand the rest.
  const std::vector<PianoNote> notes = {
      {48, 21, 0, 16}, {59, 27, 0, 16}, {60, 28, 0, 16}, {64, 30, 0, 16}, {72, 35, 0, 16}};
  const PianoLayout layout = lay_out_piano(notes, 1);
  ASSERT_EQ(layout.staves, 2);
  const int32_t expected[] = {1, 1, 0, 0, 0};
  for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(layout.placements[i].staff, expected[i]) << i;
}

TEST(PianoScore, HighAndLowPassagesTakeOctaveLines) {
  // A6 and A0 a bar each: 8va over the right hand, 8vb under the left.
  const ReadPiece piece = piece_of({repeated(93, 4), {{21, 16, 16}}});
  const std::string score = write_piano_musicxml(piece);
  PianoScoreShape shape;
  EXPECT_EQ(piano_score_fault(score, piece, &shape), "");
  EXPECT_NE(score.find("<octave-shift type=\"down\""), std::string::npos);
  EXPECT_NE(score.find("<octave-shift type=\"up\""), std::string::npos);
}

TEST(PianoScore, OctaveLinesBeginAndEndWhereNoNoteIsTiedOver) {
  // An E5 held over the first bar line, and A6s in one bar that ask for
  // 8va: the line begins or ends at a bar line the E5 is not tied over.
  const std::vector<std::vector<ReadNote>> pieces[] = {
      {{{76, 8, 16}}, {{93, 16, 4}, {93, 20, 4}, {93, 24, 4}, {93, 28, 4}}},
      {{{76, 8, 16}}, repeated(93, 4)},
      {{{76, 8, 16}}, repeated(93, 4), {{93, 36, 4}, {93, 40, 4}}},
  };
  for (const auto& voices : pieces) {
    const ReadPiece piece = piece_of(voices);
    const std::string score = write_piano_musicxml(piece);
    PianoScoreShape shape;
    EXPECT_EQ(piano_score_fault(score, piece, &shape), "");
    EXPECT_NE(score.find("<octave-shift type=\"down\""), std::string::npos);
    EXPECT_EQ(shape.line_ends_in_ties, 0);
  }
  // The reader counts a line begun inside the tie: the first piece's line
  // moved from the first bar line to the second.
  const ReadPiece piece = piece_of(pieces[0]);
  std::string score = write_piano_musicxml(piece);
  const size_t line = score.find("      <direction placement=\"above\">");
  ASSERT_NE(line, std::string::npos);
  const size_t line_end = score.find("</direction>\n", line) + 13;
  const std::string direction = score.substr(line, line_end - line);
  score.erase(line, direction.size());
  const size_t second = score.find("<measure number=\"2\">\n");
  ASSERT_NE(second, std::string::npos);
  score.insert(second + 21, direction);
  PianoScoreShape shape;
  EXPECT_EQ(piano_score_fault(score, piece, &shape), "");
  EXPECT_EQ(shape.line_ends_in_ties, 1);
}

TEST(PianoScore, PiecesWhoseLinesAndClefsHadToMove) {
  // Pieces whose octave lines, as first chosen, began or ended inside a
  // tied note and whose clefs changed after notes of the new clef's range:
  // moved, they do neither.
  for (const int32_t seed : {0, 12288, 24064}) {
    SCOPED_TRACE(seed);
    const Bytes file = piece_bytes(seed);
    ReadPiece piece;
    std::string why;
    ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &why)) << why;
    PianoScoreShape shape;
    EXPECT_EQ(piano_score_fault(write_piano_musicxml(piece), piece, &shape), "");
    EXPECT_EQ(shape.line_ends_in_ties, 0);
    EXPECT_EQ(shape.late_clefs, 0);
  }
}

// A sample of the composer's pieces: every 4,096th seed and the smallest
// and largest files (the all-pieces test checks every 256th).
TEST(PianoScore, PiecesOfTheComposer) {
  std::vector<int32_t> seeds = {12822, -19839};
  for (int32_t seed = -32768; seed < 32768; seed += 4096) seeds.push_back(seed);
  for (const int32_t seed : seeds) {
    SCOPED_TRACE(seed);
    const Bytes file = piece_bytes(seed);
    ReadPiece piece;
    std::string why;
    ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &why)) << why;
    EXPECT_EQ(piano_score_fault(write_piano_musicxml(piece), piece), "");
  }
}

}  // namespace
