// The helpers that other tests rest on: the MIDI structure checker, the
// oracle of the encoder tests and of the all-pieces test, where each broken
// file must be rejected for its own reason; the ledger-line count; and the
// temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compose/event_stream.h"
#include "test_support.h"

namespace {

// One voice: note 60 at velocity 100 for one step, then its release. The
// file ends with the voice track's body 90 3C 64 30 90 3C 00 00 and its end
// of track FF 2F 00; the voice track's length field is at 176.
Bytes one_note_file() {
  push_all({1, 4, 4, 100, 0, 60, 100, 1, 60, 0, 0, END_OF_VOICE});
  return encode_to_bytes();
}

constexpr size_t VOICE_LENGTH_FIELD = 176;

// Adds `delta` to the big-endian length field at `offset`.
void change_length(Bytes& b, size_t offset, int delta) {
  const uint32_t length = read_u32(b, offset) + static_cast<uint32_t>(delta);
  for (size_t i = 0; i < 4; ++i)
    b[offset + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
}

// Removes the byte `back` places before the end, and keeps the voice
// track's length true to its bytes.
void remove_from_voice(Bytes& b, size_t back) {
  b.erase(b.end() - static_cast<long>(back));
  change_length(b, VOICE_LENGTH_FIELD, -1);
}

}  // namespace

TEST(MidiChecker, AcceptsTheEncodersFile) {
  const Bytes file = one_note_file();
  ASSERT_EQ(file.size(), 219u);
  EXPECT_EQ(check_midi_file(file, 2), "");
  EXPECT_EQ(Bytes(file.end() - 11, file.end()),
            (Bytes{0x90, 0x3C, 0x64, 0x30, 0x90, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(MidiChecker, RejectsEachKindOfBrokenFile) {
  const struct {
    const char* what;
    void (*damage)(Bytes& b);
    int tracks;
    const char* reason;
  } cases[] = {
      {"a chunk length one short",
       [](Bytes& b) { change_length(b, VOICE_LENGTH_FIELD, -1); }, 2,
       "track 1: truncated meta event"},
      {"a chunk length one long",
       [](Bytes& b) { change_length(b, VOICE_LENGTH_FIELD, 1); }, 2,
       "track 1 runs past the file"},
      {"a conductor length that swallows the next chunk",
       [](Bytes& b) { change_length(b, 18, 4); }, 2,
       "track 0: events after the end of track"},
      {"no end of track",
       [](Bytes& b) {
         for (int i = 0; i < 3; ++i) remove_from_voice(b, 1);
       },
       2, "track 1: track without end of track"},
      {"a byte after the last chunk", [](Bytes& b) { b.push_back(0); }, 2,
       "bytes after the last track"},
      {"a velocity with its top bit set", [](Bytes& b) { b[b.size() - 9] = 0xE4; },
       2, "track 1: data byte with its top bit set"},
      {"running status: the release without its status byte",
       [](Bytes& b) { remove_from_voice(b, 7); }, 2,
       "track 1: missing status byte"},
      {"a delta time cut short by the end of the track",
       [](Bytes& b) {
         for (int i = 0; i < 3; ++i) remove_from_voice(b, 1);
         b.back() = 0x81;
       },
       2, "track 1: bad delta time"},
      {"a delta time of five bytes",
       [](Bytes& b) {
         b[b.size() - 4] = 0x81;
         for (int i = 0; i < 4; ++i) {
           b.insert(b.end() - 3, 0x80);
           change_length(b, VOICE_LENGTH_FIELD, 1);
         }
       },
       2, "track 1: bad delta time"},
      {"a header counting three tracks for two", [](Bytes&) {}, 3,
       "bad track count"},
      {"a header whose count says three", [](Bytes& b) { b[11] = 3; }, 2,
       "bad track count"},
      {"a missing track", [](Bytes& b) { b[11] = 3; }, 3, "missing track 2"},
  };
  const Bytes good = one_note_file();
  for (const auto& c : cases) {
    Bytes broken = good;
    c.damage(broken);
    EXPECT_EQ(check_midi_file(broken, c.tracks), c.reason) << c.what;
  }
}

// The ledger-line count is how the scores are checked and measured: it reads
// each note where a reader sees it, by the clef in force where the note
// stands and any octave line over it.
TEST(LedgerLineCount, ReadsNotesByTheirClefAndOctaveLine) {
  auto clef = [](const char* sign, int line) {
    return std::string("<attributes><clef><sign>") + sign + "</sign><line>" +
           std::to_string(line) + "</line></clef></attributes>";
  };
  auto note = [](char step, int octave) {
    return std::string("<note><pitch><step>") + step + "</step><octave>" +
           std::to_string(octave) + "</octave></pitch><duration>4</duration></note>";
  };
  auto line = [](const char* type, int size) {
    return std::string("<direction><direction-type><octave-shift type=\"") + type +
           "\" number=\"1\" size=\"" + std::to_string(size) + "\"/></direction-type></direction>";
  };
  auto part = [](const std::string& measures) {
    return "<part id=\"P1\"><measure number=\"1\">" + measures + "</measure></part>";
  };
  struct Case {
    const char* what;
    std::string score;
    int32_t bars_over, notes_over, most;
  } const cases[] = {
      {"C4 and C6 in the treble clef", part(clef("G", 2) + note('C', 4) + note('C', 6)), 0, 0, 2},
      {"C2 in the treble clef", part(clef("G", 2) + note('C', 2)), 1, 1, 8},
      {"C2 after a bass clef within the bar",
       part(clef("G", 2) + note('C', 6) + clef("F", 4) + note('C', 2)), 0, 0, 2},
      {"C8 under 15ma, then C7 after the line stops",
       part(clef("G", 2) + line("down", 15) + note('C', 8) + line("stop", 15) + note('C', 7)), 1, 1, 5},
      {"C1 under 8vb in the bass clef", part(clef("F", 4) + line("up", 8) + note('C', 1)), 0, 0, 2},
      {"the treble clef an octave up",
       "<part id=\"P1\"><measure number=\"1\"><attributes><clef><sign>G</sign><line>2</line>"
       "<clef-octave-change>1</clef-octave-change></clef></attributes>" + note('C', 7) +
           "</measure><measure number=\"2\">" + note('C', 4) + "</measure></part>",
       1, 1, 4},
      {"a new part starts with no line", part(clef("G", 2) + line("down", 8)) + part(note('C', 7)), 1, 1, 5},
  };
  for (const Case& c : cases) {
    const LedgerLines found = ledger_lines_shown(c.score);
    EXPECT_EQ(found.bars_over, c.bars_over) << c.what;
    EXPECT_EQ(found.notes_over, c.notes_over) << c.what;
    EXPECT_EQ(found.most, c.most) << c.what;
  }
}

// The check of clefs and octave lines as written finds each fault a reader
// would meet, and none in a score that has none.
TEST(ClefAndLineFault, FindsOctaveClefsLinesInsideBeamsAndLateClefs) {
  auto clef = [](const char* sign, int line) {
    return std::string("<attributes><clef><sign>") + sign + "</sign><line>" +
           std::to_string(line) + "</line></clef></attributes>";
  };
  auto note = [](char step, int octave, const std::string& more = "") {
    return std::string("<note><pitch><step>") + step + "</step><octave>" +
           std::to_string(octave) + "</octave></pitch><duration>2</duration>" + more + "</note>";
  };
  const std::string begin = "<beam number=\"1\">begin</beam>", end = "<beam number=\"1\">end</beam>";
  const std::string tie = "<tie type=\"start\"/>";
  const std::string line = "<direction><direction-type><octave-shift type=\"down\" number=\"1\" "
                           "size=\"8\"/></direction-type></direction>";
  auto part = [](const std::string& measures) {
    return "<part id=\"P1\"><measure number=\"1\">" + measures + "</measure></part>";
  };
  struct Case {
    const char* what;
    std::string score;
    const char* fault;  // how the fault begins, "" for none
  } const cases[] = {
      {"a line between two beams, a clef after a note of the old range",
       part(clef("F", 4) + note('G', 2, begin) + note('A', 2, end) + clef("G", 2) + note('C', 6, begin) +
            note('E', 6, end) + line + note('A', 7)),
       ""},
      {"the treble clef with an 8 above",
       "<part id=\"P1\"><measure number=\"1\"><attributes><clef><sign>G</sign><line>2</line>"
       "<clef-octave-change>1</clef-octave-change></clef></attributes></measure></part>",
       "an octave clef"},
      {"a line inside a beam", part(clef("G", 2) + note('C', 6, begin) + line + note('A', 7, end)),
       "an octave line begins or ends inside"},
      {"a line inside a tie", part(clef("G", 2) + note('C', 6, tie) + line + note('C', 6)),
       "an octave line begins or ends inside"},
      {"the treble clef after two F4s above the bass staff",
       part(clef("F", 4) + note('G', 2) + note('F', 4) + note('F', 4) + clef("G", 2) + note('C', 5)),
       "a clef change after a note already"},
      {"the treble clef after an F4 and a middle C, alike in both clefs",
       part(clef("F", 4) + note('G', 2) + note('F', 4) + note('C', 4) + clef("G", 2) + note('C', 5)),
       "a clef change after a note already"},
  };
  for (const Case& c : cases) {
    const std::string fault = clef_and_line_fault(c.score);
    EXPECT_EQ(fault.substr(0, std::string(c.fault).size()), c.fault) << c.what << ": " << fault;
    EXPECT_EQ(fault.empty(), *c.fault == 0) << c.what;
  }
}

#ifndef _WIN32
namespace {

// Sets TMPDIR for the lifetime of the object.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& value) {
    const char* previous = std::getenv("TMPDIR");
    had_previous_ = previous != nullptr;
    if (had_previous_) previous_ = previous;
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_previous_)
      setenv("TMPDIR", previous_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::string previous_;
  bool had_previous_;
};

}  // namespace

// Every temporary file of the tests is made in a TempDir: it must go where
// TMPDIR says and leave nothing there, whatever was put in it.
TEST(TempDir, IsMadeInTmpdirAndTakesWhatItHoldsWithIt) {
  const TempDir outer;
  {
    const ScopedTmpdir tmpdir(outer.path());
    const TempDir inner;
    ASSERT_EQ(inner.path().rfind(outer.path() + "/", 0), 0u) << inner.path();
    EXPECT_EQ(outer.entries().size(), 1u);
    ASSERT_TRUE(write_file(inner.path() + "/file", Bytes{'x'}));
    ASSERT_EQ(make_directory(inner.path() + "/folder"), 0);
    ASSERT_TRUE(write_file(inner.path() + "/folder/file", Bytes{'y'}));
  }
  EXPECT_EQ(outer.entries(), std::vector<std::string>{});
}
#endif
