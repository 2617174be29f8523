// Reads back every one of the 65,536 pieces: the reader gives exactly the
// composer's notes; every note of every staff is shown within three ledger
// lines, with octave lines of one octave, where readers look for them, that
// begin and end only at the edges of beamed figures (where a figure's range
// allows), the lines of a staff less than two bars apart joined, and every
// clef change before the notes that need it (reading_fault); and no pitch
// class is spelt two ways at once on two staves, nor as E#, B#, Cb or Fb in
// a bar that fits a plain key, nor a black key against the only side (sharps
// or flats) of the keys that hold its harmony, unless one spelling at a time
// across the staves asks it. Every 256th piece is also scored, and every bar
// of its score must be full, every note within three ledger lines as the
// score shows it, every clef change at a bar line at the end of the bar
// before, no tie within a beat, no octave clef, no octave line beginning or
// ending inside a beam or a tie and no clef change after a note in the new
// clef's range (clef_and_line_fault), and its piano score must hold every
// note once, at most two voices a staff, no octave clef and no note beyond
// three ledger lines (piano_score_fault); CI scores all of them natively,
// pins them by one digest and checks
// every 8th against the schema. Under an emulator, where a piece costs ten
// times as long or more, the build reads back every 64th piece and scores
// every 1024th (QUINDELIA_SEED_STRIDE and QUINDELIA_SCORE_STRIDE, set in
// tests/CMakeLists.txt): the native run covers them all, and CI compares
// the emulated builds' scores with the native ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "midi_file/midi_reader.h"
#include "output/midi_encoder.h"
#include "score/clefs.h"
#include "score/musicxml_writer.h"
#include "score/note_values.h"
#include "score/piano_writer.h"
#include "score/pitch_spelling.h"
#include "piano_score_check.h"
#include "test_support.h"

#ifndef QUINDELIA_SEED_STRIDE
#define QUINDELIA_SEED_STRIDE 1
#endif
// Every this many seeds a piece's score is written and checked, the bulk
// of the test's work.
#ifndef QUINDELIA_SCORE_STRIDE
#define QUINDELIA_SCORE_STRIDE 256
#endif

namespace {

// What is wrong with the notes `read` against the composer's stream.
std::string compare_with_stream(const ReadPiece& read, const ParsedPiece& composed) {
  if (read.voices.size() != composed.voices.size()) return "voice count";
  for (size_t v = 0; v < composed.voices.size(); ++v) {
    size_t n = 0;
    int32_t t = 0;
    for (const Triple& triple : composed.voices[v].triples) {
      if (triple.velocity > 0) {
        if (n >= read.voices[v].notes.size()) return "voice " + std::to_string(v) + " ends early";
        const ReadNote& note = read.voices[v].notes[n++];
        if (note.pitch != triple.note || note.start != t || note.length != triple.delay)
          return "voice " + std::to_string(v) + " note " + std::to_string(n);
      }
      t += triple.delay;
    }
    if (n != read.voices[v].notes.size()) return "voice " + std::to_string(v) + " has more notes";
  }
  return "";
}

// The first fault in how the writer shows the notes of `read` on their
// staves, as reading_fault finds it on each.
std::string staff_fault(const ReadPiece& read, const std::vector<std::vector<SpelledPitch>>& spellings) {
  for (size_t v = 0; v < read.voices.size(); ++v) {
    const std::vector<ReadNote>& notes = read.voices[v].notes;
    std::vector<StaffNote> staff(notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
      staff[i] = {staff_step(spellings[v][i]), notes[i].start, notes[i].start + notes[i].length};
    const std::string fault = reading_fault(staff, read_staff(staff));
    if (!fault.empty()) return "voice " + std::to_string(v) + " " + fault;
  }
  return "";
}

bool is_white_key_altered(const SpelledPitch& p) {
  return (p.alter == 1 && (p.step == 'E' || p.step == 'B')) ||
         (p.alter == -1 && (p.step == 'F' || p.step == 'C'));
}

// Whether a major key of at most four sharps or flats holds every pitch
// class of `used` (a bit for each).
bool fits_a_plain_key(uint32_t used) {
  constexpr int32_t MAJOR[7] = {0, 2, 4, 5, 7, 9, 11};
  for (int32_t key = -4; key <= 4; ++key) {
    uint32_t scale = 0;
    for (const int32_t degree : MAJOR) scale |= 1u << ((7 * key + degree + 120) % 12);
    if ((used & ~scale) == 0) return true;
  }
  return false;
}

// The first fault in the spelling: one pitch class spelt two ways while both
// sound, on two staves; or an E#, B#, Cb or Fb struck in a bar whose notes,
// all those sounding in it on every staff, fit a major key of at most four
// sharps or flats.
std::string spelling_fault(const ReadPiece& read, const std::vector<std::vector<SpelledPitch>>& spelled) {
  struct Struck {
    int32_t start, end, pitch;
    SpelledPitch p;
    size_t voice;
  };
  std::vector<uint32_t> bars;  // a bit for each pitch class sounding in each bar
  for (const ReadVoice& v : read.voices)
    for (const ReadNote& n : v.notes) {
      const auto last = static_cast<size_t>((n.start + n.length - 1) / STEPS_PER_BAR);
      if (bars.size() <= last) bars.resize(last + 1, 0);
      for (auto b = static_cast<size_t>(n.start / STEPS_PER_BAR); b <= last; ++b)
        bars[b] |= 1u << (n.pitch % 12);
    }
  std::vector<Struck> all;
  for (size_t v = 0; v < read.voices.size(); ++v) {
    const std::vector<ReadNote>& notes = read.voices[v].notes;
    for (size_t i = 0; i < notes.size(); ++i) {
      const int32_t bar = notes[i].start / STEPS_PER_BAR;
      if (is_white_key_altered(spelled[v][i]) && fits_a_plain_key(bars[static_cast<size_t>(bar)]))
        return "voice " + std::to_string(v) + " bar " + std::to_string(bar + 1) +
               ": an E#, B#, Cb or Fb where a plain key fits";
      all.push_back({notes[i].start, notes[i].start + notes[i].length, notes[i].pitch, spelled[v][i], v});
    }
  }
  std::sort(all.begin(), all.end(), [](const Struck& a, const Struck& b) { return a.start < b.start; });
  for (size_t k = 0; k < all.size(); ++k)
    for (size_t j = k + 1; j < all.size() && all[j].start < all[k].end; ++j)
      if (all[j].voice != all[k].voice && all[j].pitch % 12 == all[k].pitch % 12 &&
          (all[j].p.step != all[k].p.step || all[j].p.alter != all[k].p.alter))
        return "voices " + std::to_string(all[k].voice) + " and " + std::to_string(all[j].voice) +
               " spell one pitch class two ways at step " + std::to_string(all[j].start);
  return "";
}

// The first fault in the text of `score` that a reader would see: a clef
// change at the head of a bar (after the bar line, where MuseScore draws it
// and starts a system in the old clef) rather than at the end of the bar
// before, or a tie between two notes that lie within one beat, where one
// value would do.
std::string score_fault(const std::string& score) {
  for (size_t at = score.find("<measure "); at != std::string::npos;
       at = score.find("<measure ", at + 1)) {
    const size_t end = score.find("</measure>", at);
    const size_t clef = score.find("<clef>", at);
    const size_t first_note = score.find("<note>", at);
    if (score.compare(at, 20, "<measure number=\"1\">") != 0 && clef < end && clef < first_note)
      return "a clef after the bar line at " + score.substr(at, 24);
    int32_t position = 0, tied_from = -1;  // where the note tied on from here began
    for (size_t note = first_note; note < end; note = score.find("<note>", note + 1)) {
      const size_t close = score.find("</note>", note);
      const int32_t length = std::atoi(score.c_str() + score.find("<duration>", note) + 10);
      const size_t stop = score.find("<tie type=\"stop\"/>", note);
      if (stop < close && tied_from >= 0 &&
          tied_from / STEPS_PER_BEAT == (position + length - 1) / STEPS_PER_BEAT)
        return "a tie within a beat at " + score.substr(at, 24);
      const size_t start = score.find("<tie type=\"start\"/>", note);
      tied_from = start < close ? position : -1;
      position += length;
    }
  }
  return "";
}

}  // namespace

// The seeds in four quarters, each a test of its own, so that ctest runs
// them on every core it is given.
constexpr int32_t SHARDS = 4;
constexpr int32_t SEEDS_PER_SHARD = 65536 / SHARDS;

class ScoreAllSeeds : public testing::TestWithParam<int32_t> {};

TEST_P(ScoreAllSeeds, EveryPieceReadsBackAndScoresInFullBarsWithinThreeLedgerLines) {
  int failures = 0;
  size_t largest = 0;
  const int32_t first = -32768 + GetParam() * SEEDS_PER_SHARD;
  for (int32_t seed = first; seed < first + SEEDS_PER_SHARD; seed += QUINDELIA_SEED_STRIDE) {
    compose_piece_from_seed(seed);
    const std::vector<int32_t> values = drain_stream();
    ParsedPiece composed;
    ASSERT_EQ(parse_piece(values, &composed), "");
    push_all(values);
    const Bytes file = encode_to_bytes();
    ReadPiece piece;
    std::string error;
    std::string fault;
    if (!read_midi(file.data(), file.size(), &piece, &error))
      fault = error;
    else
      fault = compare_with_stream(piece, composed);
    if (fault.empty()) {
      const std::vector<std::vector<SpelledPitch>> spelled = spell_piece(piece.voices);
      fault = staff_fault(piece, spelled);
      if (fault.empty()) fault = spelling_fault(piece, spelled);
      if (fault.empty() && count_spelling(piece.voices, spelled).against_side_alone > 0)
        fault = "a black key spelt against the side its harmony demands, no other staff's note calling for it";
    }
    if (fault.empty() && seed % QUINDELIA_SCORE_STRIDE == 0) {
      const std::string score = write_musicxml(piece);
      largest = std::max(largest, score.size());
      if (!bars_full(score)) fault = "a bar that is not full";
      else if (ledger_lines_shown(score).most > MAX_LEDGER_LINES) fault = "a note beyond three ledger lines";
      else fault = score_fault(score);
      if (fault.empty()) fault = clef_and_line_fault(score);
      // The piano score of the same piece: every note once, at most two
      // voices a staff, no octave clef, none beyond three ledger lines.
      if (fault.empty()) {
        const std::string piano = write_piano_musicxml(piece);
        fault = piano_score_fault(piano, piece);
        if (!fault.empty()) fault = "piano score: " + fault;
      }
    }
    if (!fault.empty() && ++failures <= 5) ADD_FAILURE() << "seed " << seed << ": " << fault;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LT(largest, 2000000u);
}

INSTANTIATE_TEST_SUITE_P(Quarters, ScoreAllSeeds, testing::Range(0, SHARDS));
