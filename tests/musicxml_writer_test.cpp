// The score's rules one by one: note values that show the beats, spelling by
// the key of the bar, clefs and octave lines by the range, and the score written from small
// pieces whose every bar can be checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "score/clefs.h"
#include "score/musicxml_writer.h"
#include "score/note_values.h"
#include "score/pitch_spelling.h"
#include "test_support.h"

namespace {

std::vector<int32_t> values(int32_t start, int32_t end, bool rest = false) {
  int32_t lengths[STEPS_PER_BAR];
  const int32_t n = split_into_values(start, end, rest, lengths);
  return std::vector<int32_t>(lengths, lengths + n);
}

std::string name(const SpelledPitch& p) {
  std::string s(1, p.step);
  if (p.alter == 1) s += "#";
  if (p.alter == -1) s += "b";
  return s + std::to_string(p.octave);
}

ReadVoice voice_of(std::vector<ReadNote> notes) {
  ReadVoice v;
  v.notes = std::move(notes);
  return v;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of each <measure> of each part, in order.
std::vector<std::string> measures(const std::string& score) {
  std::vector<std::string> found;
  for (size_t at = score.find("<measure "); at != std::string::npos;
       at = score.find("<measure ", at + 1))
    found.push_back(score.substr(at, score.find("</measure>", at) - at));
  return found;
}

int32_t duration_sum(const std::string& measure) {
  int32_t sum = 0;
  for (size_t at = measure.find("<duration>"); at != std::string::npos;
       at = measure.find("<duration>", at + 1))
    sum += std::stoi(measure.substr(at + 10));
  return sum;
}

ReadPiece one_voice(std::vector<ReadNote> notes) {
  ReadPiece piece;
  piece.title = "T & <t>";
  ReadVoice voice;
  voice.name = "Staff-1";
  voice.notes = std::move(notes);
  piece.voices.push_back(voice);
  return piece;
}

}  // namespace

TEST(NoteValues, SplitsSoThatTheBeatsShow) {
  struct Case {
    int32_t start, end;
    bool rest;
    std::vector<int32_t> lengths;
  } cases[] = {
      {0, 16, false, {16}},
      {0, 12, false, {12}},           // a dotted half on the first beat
      {4, 16, false, {4, 8}},         // never a dotted half from the second beat
      {4, 12, false, {4, 4}},         // no half note across the middle
      {0, 6, false, {6}},             // dotted quarter on beat one
      {8, 14, false, {6}},            // and on beat three
      {2, 8, false, {2, 4}},          // off the beat: up to the beat first
      {1, 16, false, {3, 4, 8}},      // a dotted eighth to the beat, then the beats
      {0, 3, false, {3}},             // a dotted eighth on a beat
      {1, 4, false, {3}},             // and off it, within the beat
      {1, 3, false, {2}},             // an eighth between two sixteenths
      {5, 7, false, {2}},
      {3, 6, false, {1, 2}},          // across the beat: tied over it
      {1, 4, true, {1, 2}},           // rests show the eighths of the beat
      {0, 14, false, {12, 2}},
      {0, 12, true, {8, 4}},          // rests take no dots
      {0, 6, true, {4, 2}},
      {5, 11, true, {1, 2, 2, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(values(c.start, c.end, c.rest), c.lengths) << c.start << ".." << c.end;
  // Every span of a note: within a beat, one value; across beats, a value
  // of a beat or more on a beat, no value across the middle of the bar but
  // a whole note or a dotted half from the first beat, and no two pieces
  // within one beat.
  for (int32_t start = 0; start < STEPS_PER_BAR; ++start)
    for (int32_t end = start + 1; end <= STEPS_PER_BAR; ++end) {
      const std::vector<int32_t> lengths = values(start, end, false);
      int32_t at = start, before = -1;
      for (size_t k = 0; k < lengths.size(); ++k) {
        const int32_t to = at + lengths[k];
        if (lengths[k] >= STEPS_PER_BEAT) {
          EXPECT_EQ(at % STEPS_PER_BEAT, 0) << start << ".." << end;
        }
        if (at < 8 && to > 8) {
          EXPECT_EQ(at, 0) << start << ".." << end;
        }
        if (before >= 0) {
          EXPECT_NE(before / STEPS_PER_BEAT, (to - 1) / STEPS_PER_BEAT) << start << ".." << end;
        }
        before = at;
        at = to;
      }
      EXPECT_EQ(at, end);
    }
  for (int32_t length : {1, 2, 3, 4, 6, 8, 12, 16}) EXPECT_STRNE(value_type(length), "");
  EXPECT_STREQ(value_type(12), "half");
  EXPECT_TRUE(value_dotted(12));
  EXPECT_STREQ(value_type(3), "eighth");
  EXPECT_TRUE(value_dotted(3));
  EXPECT_FALSE(value_dotted(8));
}

// The harmony of all the staves together spells each bar: a chord spelt
// the same on every staff, a lone black key by the chord around it, the key
// kept while nothing calls it away, E-sharp only where no plainer key holds
// the notes as well.
TEST(PitchSpelling, SpellsEachBarByTheHarmonyOfAllTheStaves) {
  struct Case {
    const char* what;
    std::vector<ReadVoice> voices;
    std::vector<std::vector<std::string>> spelt;  // each voice's notes
  } const cases[] = {
      // An A-flat major chord on three staves for two bars, one of them
      // playing A-flat alone: A-flat everywhere, never G-sharp.
      {"an A-flat major chord",
       {voice_of({{56, 0, 16}, {56, 16, 16}}), voice_of({{60, 0, 8}, {63, 8, 8}, {68, 16, 16}}),
        voice_of({{68, 0, 4}, {72, 4, 4}, {75, 8, 4}, {80, 12, 4}, {75, 16, 16}})},
       {{"Ab3", "Ab3"}, {"C4", "Eb4", "Ab4"}, {"Ab4", "C5", "Eb5", "Ab5", "Eb5"}}},
      // An E major chord: G-sharp and D-sharp.
      {"an E major chord",
       {voice_of({{52, 0, 16}}), voice_of({{56, 0, 8}, {59, 8, 8}}), voice_of({{63, 0, 16}})},
       {{"E3"}, {"G#3", "B3"}, {"D#4"}}},
      // A bar of C major and one of F, a B-flat among its notes: the key
      // of flats only where the B-flat calls for it, the E-flat of the bar
      // after kept in flats, where nothing calls the key away.
      {"C major, F major, then an E-flat alone",
       {voice_of({{60, 0, 16}, {65, 16, 16}, {63, 32, 16}}),
        voice_of({{64, 0, 8}, {67, 8, 8}, {69, 16, 8}, {70, 24, 8}})},
       {{"C4", "F4", "Eb4"}, {"E4", "G4", "A4", "Bb4"}}},
      // A bar that fits no key (C major against E major) is read by the
      // half bar: the E major half in sharps, the A-flat half in flats.
      {"two halves",
       {voice_of({{64, 0, 8}, {68, 8, 8}}), voice_of({{68, 0, 8}, {72, 8, 8}}),
        voice_of({{71, 0, 8}, {75, 8, 8}})},
       {{"E4", "Ab4"}, {"G#4", "C5"}, {"B4", "Eb5"}}},
      // F-sharp major with its E-sharp only where no other key holds as
      // much: an F among G-flat, B-flat and D-flat is an F.
      {"F in a bar of flats",
       {voice_of({{66, 0, 4}, {70, 4, 4}, {73, 8, 4}, {65, 12, 4}})},
       {{"Gb4", "Bb4", "Db5", "F4"}}},
      {"E-sharp in F-sharp major",
       {voice_of({{66, 0, 4}, {70, 4, 4}, {73, 8, 4}, {71, 12, 4}}), voice_of({{65, 0, 16}})},
       {{"F#4", "A#4", "C#5", "B4"}, {"E#4"}}},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<SpelledPitch>> spelled = spell_piece(c.voices);
    ASSERT_EQ(spelled.size(), c.voices.size()) << c.what;
    for (size_t v = 0; v < c.voices.size(); ++v) {
      std::vector<std::string> names;
      for (const SpelledPitch& p : spelled[v]) names.push_back(name(p));
      EXPECT_EQ(names, c.spelt[v]) << c.what << ", voice " << v;
    }
  }
  // Spans: a bar that fits a key is one; one that fits none is cut.
  const std::vector<HarmonicSpan> spans = harmonic_spans(cases[3].voices);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].end, 8);
  EXPECT_GT(spans[0].key, 0);
  EXPECT_LT(spans[1].key, 0);
  EXPECT_EQ(spans[1].side, -1);
  EXPECT_EQ(harmonic_spans(cases[0].voices).size(), 2u);
  // In a key: by its scale; outside it, a white key natural, a black key
  // sharp in a key of sharps and flat in one of flats.
  EXPECT_EQ(name(spell(68, 3)), "G#4");
  EXPECT_EQ(name(spell(63, -2)), "Eb4");
  EXPECT_EQ(name(spell(65, 6)), "E#4");  // in the octave of E
  EXPECT_EQ(name(spell(60, 0)), "C4");
  EXPECT_EQ(name(spell(59, -5)), "B3");
  EXPECT_EQ(name(spell(61, 0)), "C#4");
  // Every pitch in every key: one accidental at most, and the letter, its
  // alteration and its octave give the pitch back.
  const int32_t natural[7] = {0, 2, 4, 5, 7, 9, 11};
  const char steps[] = "CDEFGAB";
  for (int32_t key = FLATTEST_KEY; key <= SHARPEST_KEY; ++key)
    for (int32_t pitch = 0; pitch < 128; ++pitch) {
      const SpelledPitch p = spell(pitch, key);
      ASSERT_GE(p.alter, -1);
      ASSERT_LE(p.alter, 1);
      const int32_t s = static_cast<int32_t>(std::string(steps).find(p.step));
      EXPECT_EQ((p.octave + 1) * 12 + natural[s] + p.alter, pitch) << key << " " << pitch;
    }
}

// A pitch class that sounds on two staves at once is spelt one way on
// both: the sharp or the flat most of the group have, the first struck's
// between equals, and the natural over E sharp.
TEST(PitchSpelling, SpellsOnePitchClassOneWayWhileItSoundsOnSeveralStaves) {
  auto voice = [](std::vector<ReadNote> notes) {
    ReadVoice v;
    v.notes = std::move(notes);
    return v;
  };
  struct Case {
    const char* what;
    std::vector<ReadVoice> voices;
    std::vector<std::string> last_notes;  // of each voice, as spelt
  } const cases[] = {
      // An A major bar's G sharp against an A-flat major bar's A flat, both
      // struck at once: as many of each, so the first staff's, G#.
      {"G sharp against A flat",
       {voice({{64, 0, 4}, {71, 4, 4}, {68, 8, 8}}), voice({{61, 0, 4}, {53, 4, 4}, {56, 8, 8}})},
       {"G#4", "G#3"}},
      // Three flats against one sharp: all flats.
      {"the flat of the most",
       {voice({{68, 0, 16}}), voice({{61, 0, 4}, {65, 4, 4}, {56, 8, 8}}),
        voice({{49, 0, 4}, {53, 4, 4}, {44, 8, 8}}), voice({{40, 0, 4}, {43, 4, 12}})},
       {"Ab4", "Ab3", "Ab2", "G2"}},
      // An F sharp major bar's E sharp against a plain F: both F.
      {"E sharp against F",
       {voice({{66, 0, 3}, {70, 3, 3}, {73, 6, 3}, {71, 9, 3}, {65, 12, 4}}),
        voice({{53, 12, 8}})},
       {"F4", "F3"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::vector<SpelledPitch>> spelled = spell_piece(c.voices);
    ASSERT_EQ(spelled.size(), c.voices.size());
    for (size_t v = 0; v < c.voices.size(); ++v)
      EXPECT_EQ(name(spelled[v].back()), c.last_notes[v]) << c.what << ", voice " << v;
    // Every two notes of one pitch class that sound together: one spelling.
    for (size_t a = 0; a < c.voices.size(); ++a)
      for (size_t b = a + 1; b < c.voices.size(); ++b)
        for (size_t i = 0; i < c.voices[a].notes.size(); ++i)
          for (size_t j = 0; j < c.voices[b].notes.size(); ++j) {
            const ReadNote& x = c.voices[a].notes[i];
            const ReadNote& y = c.voices[b].notes[j];
            if (x.pitch % 12 == y.pitch % 12 && x.start < y.start + y.length &&
                y.start < x.start + x.length) {
              EXPECT_EQ(spelled[a][i].step, spelled[b][j].step) << c.what;
              EXPECT_EQ(spelled[a][i].alter, spelled[b][j].alter) << c.what;
            }
          }
  }
}

TEST(Clefs, CountLedgerLinesFromEachStaff) {
  EXPECT_EQ(ledger_lines(28, Clef::TREBLE), 1);  // middle C
  EXPECT_EQ(ledger_lines(28, Clef::BASS), 1);
  EXPECT_EQ(ledger_lines(42, Clef::TREBLE), 2);  // C6
  EXPECT_EQ(ledger_lines(45, Clef::TREBLE), 3);  // F6, on the third line's top
  EXPECT_EQ(ledger_lines(46, Clef::TREBLE), 4);  // G6
  EXPECT_EQ(ledger_lines(11, Clef::BASS), 3);    // G1
  EXPECT_EQ(ledger_lines(30, Clef::TREBLE), 0);  // E4, the bottom line
}

TEST(Clefs, ChangeAtTheFirstBarLineOrBeatAfterTheLastNoteOfTheOldClef) {
  struct Case {
    int32_t previous_end, start, at;
  } const cases[] = {
      {5, 20, 16},  // a bar line in the rest
      {5, 14, 8},   // the first beat in the rest
      {5, 7, 7},    // no beat: the note itself
      {16, 16, 16}, // the note starts on the bar line
      {17, 19, 19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clef_change_time(c.previous_end, c.start), c.at) << c.previous_end << " " << c.start;
}

// Staff notes from MIDI pitches spelt in C, one after the other from
// `start`, each `length` sixteenths long: quarter notes unless given.
std::vector<StaffNote> quarters(std::initializer_list<int32_t> pitches, int32_t start = 0,
                                int32_t length = 4) {
  std::vector<StaffNote> notes;
  for (const int32_t pitch : pitches) {
    notes.push_back({staff_step(spell(pitch, 0)), start, start + length});
    start += length;
  }
  return notes;
}

std::vector<StaffNote> join(std::vector<StaffNote> a, const std::vector<StaffNote>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `bar` and as many copies of it, each a bar later than the one before.
std::vector<StaffNote> repeat(const std::vector<StaffNote>& bar, int32_t times) {
  std::vector<StaffNote> notes;
  for (int32_t k = 0; k < times; ++k)
    for (StaffNote n : bar) {
      n.start += k * STEPS_PER_BAR;
      n.end += k * STEPS_PER_BAR;
      notes.push_back(n);
    }
  return notes;
}

std::vector<int32_t> join_values(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int32_t clef_changes(const std::vector<Reading>& readings) {
  int32_t n = 0;
  for (size_t i = 1; i < readings.size(); ++i) n += readings[i].clef != readings[i - 1].clef;
  return n;
}

int32_t octave_lines(const std::vector<Reading>& readings) {
  int32_t n = 0;
  for (const Reading& r : readings) n += r.line_starts;
  return n;
}

TEST(Clefs, KeepEveryNoteWithinThreeLedgerLinesAsAReaderWouldWriteIt) {
  const std::vector<StaffNote> middle = quarters({60, 64, 67, 72, 67, 64, 60, 67});  // two bars
  const std::vector<StaffNote> low_bar = quarters({48, 52, 43, 48}, 32);    // C3 E3 G2 C3
  const std::vector<StaffNote> high_bar = quarters({84, 88, 91, 84}, 32);   // C6 E6 G6 C6
  // Two bars of sixteenths A5 C6 E6 A6 in every beat: only the A6s pass F6.
  std::vector<StaffNote> climbing;
  for (int32_t beat = 0; beat < 8; ++beat)
    climbing = join(climbing, quarters({81, 84, 88, 93}, 32 + 4 * beat, 1));
  const std::vector<int32_t> under_8va(16, 1);
  const std::vector<StaffNote> to_f_sharps =
      join(join(quarters({48, 43, 45}), quarters({66, 66}, 12, 2)),
           quarters({72, 76, 79, 76, 72, 76, 79, 84}, 16));
  struct Case {
    const char* what;
    std::vector<StaffNote> notes;
    int32_t clef_changes;
    int32_t octave_lines;
    std::vector<int32_t> octaves;  // of each note from `from`, when given
    size_t from = 0;
  };
  const std::vector<Case> cases = {
      {"within the treble staff", middle, 0, 0, {}},
      {"a bar high and back: 8va over it", join(join(middle, high_bar), quarters({72, 67, 64, 60}, 48)),
       0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
      {"a bar low and back: the bass clef and back, no 8vb under the treble staff",
       join(join(middle, low_bar), quarters({72, 67, 64, 60}, 48)), 2, 0, {}},
      {"down to the bass and staying there: one clef change",
       join(middle, quarters({36, 40, 43, 48, 43, 40, 36, 43, 36, 40, 43, 48, 43, 40, 36, 43,
                              36, 40, 43, 48, 43, 40, 36, 43, 36, 40, 43, 48, 43, 40, 36, 43},
                             32)),
       1, 0, {}},
      {"F7 and down a bar: 8va, never 15ma", quarters({101, 98, 96, 91}), 0, 1, {1, 1, 1, 1}},
      {"a bar at the foot of the piano: 8vb under the bass staff",
       join(quarters({48, 43, 40, 36, 43, 40, 36, 43}), quarters({24, 28, 21, 24, 40, 43, 48, 43}, 32)),
       0, 1, {-1, -1, -1, -1, 0, 0, 0, 0}, 8},
      {"high runs two bars apart, middle C between: two lines",
       join(join(join(middle, high_bar), quarters({72, 67, 64, 60, 72, 67, 64, 60}, 48)),
            join(quarters({84, 88, 91, 84}, 80), quarters({72, 67, 64, 60}, 96))),
       0, 2, {}},
      {"high runs a bar apart, a bar of sixteenths on A4 and G4 between: one line",
       join(join(join(middle, high_bar), quarters({69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67,
                                                   69, 67, 69, 67}, 48, 1)),
            join(quarters({84, 88, 91, 84}, 64), quarters({72, 67, 64, 60}, 80))),
       0, 1, join_values(std::vector<int32_t>(24, 1), {0, 0, 0, 0}), 8},
      {"sixteenths past F6 on every beat: one line over every beamed figure",
       join(join(middle, climbing), quarters({72, 67, 64, 60}, 64)), 0, 1,
       std::vector<int32_t>(32, 1), 8},
      {"twelve bars an octave up: one 8va line, no clef change",
       join(join(middle, repeat(high_bar, 12)), quarters({72, 67, 64, 60}, 32 + 12 * 16)), 0, 1,
       under_8va, 8},
      {"twelve bars an octave down: one 8vb line",
       join(join(quarters({48, 43, 40, 36, 43, 40, 36, 43}), repeat(quarters({24, 28, 21, 24}, 32), 12)),
            quarters({40, 43, 48, 43}, 32 + 12 * 16)), 0, 1, std::vector<int32_t>(48, -1), 8},
      {"up from the bass to two F#4 eighths and the treble: the clef before the F#4s",
       to_f_sharps, 1, 0, {}},
      {"the ends of the range held within three: G0 and F7",
       quarters({19, 101, 19, 101, 19, 101, 19, 101, 19, 101, 19, 101, 19, 101, 19, 101}), -1, -1, {}},
      {"a C6 tied over, then a C2 in the same bar",
       {{42, 0, 20}, {14, 20, 32}, {14, 32, 48}}, -1, -1, {}},
      {"C3 C3 C7 C7 in one beam, too wide for one line: the line at the leap",
       join(quarters({72, 67}, 0, 8), quarters({48, 48, 96, 96}, 16, 1)), -1, 1, {0, 0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<Reading> readings = read_staff(c.notes);
    EXPECT_EQ(reading_fault(c.notes, readings), "") << c.what;
    ASSERT_EQ(readings.size(), c.notes.size()) << c.what;
    if (c.clef_changes >= 0) {
      EXPECT_EQ(clef_changes(readings), c.clef_changes) << c.what;
    }
    if (c.octave_lines >= 0) {
      EXPECT_EQ(octave_lines(readings), c.octave_lines) << c.what;
    }
    for (size_t i = 0; i < c.octaves.size(); ++i)
      EXPECT_EQ(readings[c.from + i].octaves, c.octaves[i]) << c.what << ", note " << c.from + i;
    // Every line that starts ends, with the same octaves, before the next.
    int32_t open = 0;
    for (size_t i = 0; i < readings.size(); ++i) {
      const Reading& r = readings[i];
      if (r.line_starts) {
        EXPECT_EQ(open, 0) << c.what;
        open = r.octaves;
      }
      EXPECT_EQ(r.octaves, open) << c.what;
      if (r.line_ends) open = 0;
    }
    EXPECT_EQ(open, 0) << c.what;
  }
  // The F#4s in the treble clef, which shows them on the staff.
  const std::vector<Reading> climb = read_staff(to_f_sharps);
  EXPECT_EQ(climb[2].clef, Clef::BASS);
  EXPECT_EQ(climb[3].clef, Clef::TREBLE);
}

TEST(MusicXmlWriter, ShowsEveryNoteWithinThreeLedgerLinesAtItsOwnPitch) {
  // A C6 tied over the bar line, then a C2 in the same bar; a bar up to G6
  // under an 8va whose last note, a G6, is tied into the next bar; low notes.
  const std::string score = write_musicxml(one_voice({
      {84, 0, 20}, {36, 20, 12}, {72, 32, 16},
      {84, 48, 4}, {88, 52, 4}, {91, 56, 4}, {91, 60, 8}, {72, 68, 12},
      {36, 80, 16}, {40, 96, 16}, {43, 112, 16}, {36, 128, 16}}));
  ASSERT_TRUE(bars_full(score));
  const LedgerLines shown = ledger_lines_shown(score);
  EXPECT_EQ(shown.notes_over, 0);
  EXPECT_LE(shown.most, 3);
  EXPECT_EQ(count(score, "<tied type=\"start\"/>"), count(score, "<tied type=\"stop\"/>"));
  // The pitches stay those that sound.
  EXPECT_EQ(count(score, "<octave>6</octave>"), 7u);
  EXPECT_EQ(count(score, "<octave>2</octave>"), 6u);
  // The line over the fourth bar: it opens before the first and closes after the
  // tied piece of the last, in the next bar.
  const std::vector<std::string> bars = measures(score);
  ASSERT_EQ(bars.size(), 9u);
  const size_t opens = bars[3].find("<octave-shift type=\"down\" number=\"1\" size=\"8\"/>");
  ASSERT_NE(opens, std::string::npos);
  EXPECT_LT(opens, bars[3].find("<octave>7</octave>"));
  const size_t closes = bars[4].find("<octave-shift type=\"stop\" number=\"1\" size=\"8\"/>");
  ASSERT_NE(closes, std::string::npos);
  EXPECT_GT(closes, bars[4].find("<tied type=\"stop\"/>"));
  EXPECT_LT(closes, bars[4].find("<octave>5</octave>"));
  EXPECT_EQ(count(score, "<octave-shift type=\"stop\""), count(score, "<octave-shift type=\"down\"") +
                                                            count(score, "<octave-shift type=\"up\""));
}

// Octave lines and clefs as written: no octave clef, no line that begins or
// ends inside a beam or a tie, no clef after a note already in its range.
TEST(MusicXmlWriter, WritesOctaveLinesAtTheEdgesOfBeamsAndClefsBeforeTheirNotes) {
  auto notes_of = [](std::initializer_list<int32_t> pitches, int32_t start, int32_t length) {
    std::vector<ReadNote> notes;
    for (const int32_t pitch : pitches) {
      notes.push_back({pitch, start, length});
      start += length;
    }
    return notes;
  };
  auto plus = [](std::vector<ReadNote> a, const std::vector<ReadNote>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A bar in the middle, then a bar of sixteenths that climbs past F6 in
  // every beat, then the middle again.
  std::vector<ReadNote> climbing = notes_of({60, 64, 67, 72}, 0, 4);
  for (int32_t beat = 0; beat < 4; ++beat) climbing = plus(climbing, notes_of({81, 84, 88, 93}, 16 + 4 * beat, 1));
  climbing = plus(climbing, notes_of({72, 67, 64, 60}, 32, 4));
  // A bar of G5 and C6 quarters, C3 C3 C7 C7 sixteenths in one beat (no one
  // way of reading holds them), and the bar again.
  const std::vector<ReadNote> leap =
      plus(plus(notes_of({79, 84, 79, 84}, 0, 4), notes_of({48, 48, 96, 96}, 16, 1)),
           notes_of({72, 79, 84}, 20, 4));
  // Up from the bass: C3 G2 A2 quarters, two F#4 eighths, then the treble.
  const std::vector<ReadNote> up_from_the_bass =
      plus(plus(notes_of({48, 43, 45}, 0, 4), notes_of({66, 66}, 12, 2)),
           notes_of({72, 76, 79, 76, 72, 76, 79, 84}, 16, 4));
  struct Case {
    const char* what;
    std::vector<ReadNote> notes;
    size_t lines;
    const char* before;  // what the first written bar that holds `at` shows before it
    const char* at;
    size_t bar;
  };
  const std::vector<Case> cases = {
      {"the climbing figure: one 8va from its first sixteenth", climbing, 1,
       "<octave-shift type=\"down\"", "<step>A</step>\n          <octave>5</octave>", 1},
      {"the leap in one beat: the beam broken where the 8va begins", leap, 1,
       "<beam number=\"1\">end</beam>", "<octave-shift type=\"down\"", 1},
      {"two F#4 eighths: the treble clef before them, in their bar", up_from_the_bass, 0,
       "<sign>G</sign>", "<step>F</step>\n          <alter>1</alter>", 0},
  };
  for (const Case& c : cases) {
    const std::string score = write_musicxml(one_voice(c.notes));
    ASSERT_TRUE(bars_full(score)) << c.what;
    EXPECT_EQ(ledger_lines_shown(score).notes_over, 0) << c.what;
    EXPECT_EQ(clef_and_line_fault(score), "") << c.what;
    EXPECT_EQ(count(score, "<octave-shift type=\"down\""), c.lines) << c.what;
    EXPECT_EQ(count(score, "<octave-shift type=\"stop\""), c.lines) << c.what;
    const std::string bar = measures(score)[c.bar];
    const size_t at = bar.find(c.at);
    ASSERT_NE(at, std::string::npos) << c.what;
    EXPECT_LT(bar.rfind(c.before, at), at) << c.what;
    if (c.before[1] == 'b') {
      EXPECT_EQ(count(bar, "<beam number=\"1\">begin</beam>"), 2u) << c.what;
    }
  }
}

TEST(MusicXmlWriter, ChangesClefWithinTheBarAtTheFirstBeatAfterTheLastNote) {
  // Treble for two bars, then from the third beat of bar 3 the bass, for
  // good: the clef comes at the beat after the last high note, before the rest.
  std::vector<ReadNote> notes;
  for (int32_t t = 0; t < 36; t += 4) notes.push_back({t % 8 == 0 ? 72 : 67, t, 4});
  notes.push_back({67, 36, 3});
  for (int32_t t = 44; t < 160; t += 4) notes.push_back({t % 8 == 0 ? 43 : 48, t, 4});
  const std::string score = write_musicxml(one_voice(notes));
  ASSERT_TRUE(bars_full(score));
  EXPECT_EQ(ledger_lines_shown(score).most, 0);
  EXPECT_EQ(count(score, "<clef>"), 2u);
  const std::string bar = measures(score)[2];
  const size_t clef = bar.find("<sign>F</sign>");
  ASSERT_NE(clef, std::string::npos);
  // Before it: the last G and a sixteenth rest to the beat; after it, the
  // rest of the third beat and the low E.
  EXPECT_EQ(duration_sum(bar.substr(0, clef)), 8);
  EXPECT_EQ(count(bar.substr(clef), "<rest/>"), 1u);
}

TEST(MusicXmlWriter, WritesAClefChangeAtABarLineAtTheEndOfTheBarBefore) {
  // Two bars high, then low from the third bar on, after an empty bar: the
  // bass clef closes the second bar, and the third and fourth open with notes.
  std::vector<ReadNote> notes;
  for (int32_t t = 0; t < 32; t += 4) notes.push_back({72, t, 4});
  for (int32_t t = 48; t < 160; t += 4) notes.push_back({43, t, 4});
  const std::string score = write_musicxml(one_voice(notes));
  ASSERT_TRUE(bars_full(score));
  const std::vector<std::string> bars = measures(score);
  ASSERT_EQ(count(score, "<sign>F</sign>"), 1u);
  const size_t clef = bars[1].find("<sign>F</sign>");
  ASSERT_NE(clef, std::string::npos);
  EXPECT_EQ(bars[1].find("<note>", clef), std::string::npos);
  EXPECT_EQ(duration_sum(bars[1].substr(0, clef)), 16);
  for (size_t b = 1; b < bars.size(); ++b) EXPECT_GT(bars[b].find("<attributes>"), bars[b].find("<note>")) << b;
}

TEST(MusicXmlWriter, FillsEveryBarTiesAcrossBarLinesAndRestsEmptyBars) {
  // A rest of five sixteenths, a note over the bar line, an empty bar, then
  // a note that ends the piece mid-bar.
  const std::string score = write_musicxml(one_voice({{60, 5, 20}, {62, 48, 3}}));
  const std::vector<std::string> bars = measures(score);
  ASSERT_EQ(bars.size(), 4u);
  for (const std::string& bar : bars) EXPECT_EQ(duration_sum(bar), 16) << bar;
  EXPECT_EQ(count(bars[0], "<rest/>"), 2u);  // 4 + 1: a quarter rest, then a sixteenth
  // 5 .. 16: a dotted eighth to the middle of the bar, then a half note
  // tied over the bar line.
  EXPECT_EQ(count(bars[0], "<tie type=\"start\"/>"), 2u);
  EXPECT_EQ(count(bars[0], "<dot/>"), 1u);
  // 16 .. 25: a half note tied on to a sixteenth, which ends the note.
  EXPECT_EQ(count(bars[1], "<tie type=\"stop\"/>"), 2u);
  EXPECT_EQ(count(bars[1], "<tie type=\"start\"/>"), 1u);
  EXPECT_EQ(count(bars[2], "<rest measure=\"yes\"/>"), 1u);
  EXPECT_EQ(count(bars[3], "<dot/>"), 1u);  // the dotted eighth D
  EXPECT_EQ(count(score, "<tied type=\"start\"/>"), count(score, "<tied type=\"stop\"/>"));
  EXPECT_NE(score.find("<work-title>T &amp; &lt;t&gt;</work-title>"), std::string::npos);
  EXPECT_NE(score.find("<bar-style>light-heavy</bar-style>"), std::string::npos);
  EXPECT_EQ(write_musicxml(one_voice({{60, 5, 20}, {62, 48, 3}})), score);
}

// joined_by_beam, which the octave lines keep their ends out of, says of two
// notes what the written score shows: for every note of up to 20 sixteenths
// from every sixteenth of a bar, and the next of up to a beat, a beam joins
// the first piece of the second note to the last of the first.
TEST(MusicXmlWriter, JoinsNotesByABeamWhereJoinedByBeamSays) {
  int32_t joined = 0;
  for (int32_t start = 0; start < STEPS_PER_BAR; ++start)
    for (int32_t end = start + 1; end <= start + 20; ++end)
      for (int32_t length = 1; length <= STEPS_PER_BEAT; ++length) {
        const std::string score = write_musicxml(one_voice({{60, start, end - start}, {62, end, length}}));
        const size_t second = score.find("<step>D</step>");
        const size_t beam = score.find("<beam number=\"1\">", second);
        const bool written = beam < score.find("</note>", second) &&
                             (score.compare(beam + 17, 8, "continue") == 0 || score.compare(beam + 17, 3, "end") == 0);
        EXPECT_EQ(joined_by_beam(start, end, end), written) << start << " " << end << " " << length;
        joined += written;
      }
  EXPECT_GT(joined, 0);
}

TEST(MusicXmlWriter, BeamsByTheBeatAndShowsAccidentalsByTheBar) {
  // Beat one: four sixteenths, D, F sharp, A, D; beat two: an eighth and
  // two sixteenths; then F sharp twice (no sign: the bar has shown it) and
  // F natural (a natural sign).
  const std::string score = write_musicxml(one_voice({
      {62, 0, 1}, {66, 1, 1}, {69, 2, 1}, {74, 3, 1},
      {67, 4, 2}, {69, 6, 1}, {71, 7, 1},
      {66, 8, 2}, {66, 10, 2}, {65, 12, 4}}));
  EXPECT_EQ(count(score, "<beam number=\"1\">begin</beam>"), 3u);
  EXPECT_EQ(count(score, "<beam number=\"1\">end</beam>"), 3u);
  EXPECT_EQ(count(score, "<beam number=\"2\">begin</beam>"), 2u);
  EXPECT_EQ(count(score, "<accidental>sharp</accidental>"), 1u);
  EXPECT_EQ(count(score, "<accidental>natural</accidental>"), 1u);
}

// Texts from the file always make well-formed XML: well-formed UTF-8 is
// kept; anything else is read as Windows-1252.
TEST(MusicXmlWriter, WritesEveryTextAsCharactersThatXmlAllows) {
  const struct {
    const char* what;
    std::string raw;
    std::string written;
  } cases[] = {
      {"UTF-8", "Caf\xC3\xA9 \xF0\x90\x80\x80", "Caf\xC3\xA9 \xF0\x90\x80\x80"},
      {"Latin-1", "Caf\xE9", "Caf\xC3\xA9"},
      {"Windows-1252 quotes and euro", "\x93Hi\x94 \x80", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC"},
      {"undefined in Windows-1252", "a\x81\x8D\x8F\x90\x9D" "b", "ab"},
      {"a surrogate", "\xED\xA0\x80" "abc", "\xC3\xAD\xC2\xA0\xE2\x82\xAC" "abc"},
      {"an overlong form", "\xE0\x80\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
      {"an overlong four-byte form", "\xF0\x80\x80\x80", "\xC3\xB0\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xE2\x82\xAC\xE2\x82\xAC"},
      {"U+FFFE and U+FFFF", "A\xEF\xBF\xBE" "B\xEF\xBF\xBF", "AB"},
      {"controls and markup", "\x01<a\tb> & \"c\"\xC2\x85", "&lt;ab&gt; &amp; &quot;c&quot;"},
      {"cut short", "ab\xC3", "ab\xC3\x83"},
  };
  for (const auto& c : cases) {
    ReadPiece piece = one_voice({{60, 0, 4}});
    piece.title = c.raw;
    piece.voices[0].name = c.raw;
    const std::string score = write_musicxml(piece);
    EXPECT_NE(score.find("<work-title>" + c.written + "</work-title>"), std::string::npos) << c.what;
    EXPECT_NE(score.find("<part-name>" + c.written + "</part-name>"), std::string::npos) << c.what;
  }
}

// A tempo mark where each tempo begins, in the first staff only: at a note
// or rest that begins with it, or after one, by an offset that sounds.
TEST(MusicXmlWriter, MarksEachTempoWhereItBegins) {
  ReadPiece piece = one_voice({{60, 0, 16}, {62, 16, 4}, {64, 20, 12}});
  piece.voices.push_back(piece.voices[0]);
  piece.microseconds_per_quarter = 600000;                    // 100
  piece.tempo_changes = {{16, 500000}, {26, 250000}, {40, 1000}};  // the last past the end
  const std::string score = write_musicxml(piece);
  const std::vector<std::string> bars = measures(score);
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_EQ(count(score, "<sound tempo="), 3u);
  EXPECT_NE(bars[0].find("<sound tempo=\"100\"/>"), std::string::npos);
  EXPECT_NE(bars[1].find("<per-minute>120</per-minute>"), std::string::npos);
  EXPECT_LT(bars[1].find("<sound tempo=\"120\"/>"), bars[1].find("<note>"));
  // Step 26: two sixteenths into the quarter of E from step 24.
  EXPECT_NE(bars[1].find("<offset sound=\"yes\">2</offset>\n        <sound tempo=\"240\"/>"),
            std::string::npos);
  EXPECT_EQ(count(bars[2] + bars[3], "<sound"), 0u);
}

TEST(MusicXmlWriter, KeepsTiedNotesAndRestsFreeOfSignsAndBeams) {
  // F sharp tied over the bar line: one sharp, in the bar where it is struck.
  std::string score = write_musicxml(one_voice({{66, 12, 8}, {60, 20, 12}}));
  EXPECT_EQ(count(score, "<accidental>sharp</accidental>"), 1u);
  EXPECT_LT(score.find("<accidental>"), score.find("<measure number=\"2\""));
  // A sixteenth, a sixteenth rest, two sixteenths: one beam, over the two.
  score = write_musicxml(one_voice({{60, 0, 1}, {62, 2, 1}, {64, 3, 1}, {65, 4, 12}}));
  EXPECT_EQ(count(score, "<beam number=\"1\">begin</beam>"), 1u);
  EXPECT_EQ(count(score, "<beam number=\"1\">"), 2u);
}

TEST(MusicXmlWriter, StopsAtItsBoundBeforeTheScoreGrowsPastIt) {
  // Two notes ten thousand bars apart in sixteen voices: some 20 MB of
  // empty bars from a few hundred bytes of file.
  ReadPiece piece = one_voice({{60, 0, 1}, {60, 16 * 9999, 1}});
  for (int i = 0; i < 15; ++i) piece.voices.push_back(piece.voices[0]);
  std::string score;
  EXPECT_FALSE(write_musicxml(piece, &score, 1000000));
  EXPECT_LT(score.size(), 1000000u + 4000u);  // it stopped within a bar
  const ReadPiece small = one_voice({{60, 0, 4}});
  EXPECT_TRUE(write_musicxml(small, &score, 1000000));
  EXPECT_EQ(score, write_musicxml(small));
}

TEST(MusicXmlWriter, EveryPiecesBarsAreFull) {
  for (const int32_t seed : {0, -32768, 1, 7}) {
    std::string error;
    const std::string score = score_of(piece_bytes(seed), &error);
    ASSERT_NE(score, "") << error;
    ASSERT_EQ(measures(score).size() % 9, 0u);
    ASSERT_TRUE(bars_full(score)) << seed;
    // The tracks "Staff-9" to "Staff-1" as "Voice 9" at the top down to
    // "Voice 1", "Vo. 9" to "Vo. 1" on the later systems.
    size_t at = 0;
    for (int32_t staff = 9; staff >= 1; --staff) {
      const std::string number = std::to_string(staff);
      at = score.find("<part-name>Voice " + number + "</part-name>\n      <part-abbreviation>Vo. " +
                          number + "</part-abbreviation>",
                      at);
      ASSERT_NE(at, std::string::npos) << seed << ", staff " << staff;
    }
    EXPECT_EQ(count(score, "Staff-"), 0u);
    EXPECT_EQ(count(score, "<tied type=\"start\"/>"), count(score, "<tied type=\"stop\"/>"));
    EXPECT_NE(score.find("<per-minute>"), std::string::npos);
  }
}

// Six pieces an engraver read (the smallest and the largest file, the
// shortest piece, and three others): no black key against the only side
// its bar fits, and a pitch class respelt on a staff from one bar to the
// next at most twice in a piece.
TEST(PitchSpelling, SpellsSixPiecesAsAPianistReadsThem) {
  for (const int32_t seed : {0, 12822, -19839, -15778, -4288, -17984}) {
    const Bytes file = piece_bytes(seed);
    ReadPiece piece;
    std::string error;
    ASSERT_TRUE(read_midi(file.data(), file.size(), &piece, &error)) << error;
    const SpellingCounts counts = count_spelling(piece.voices, spell_piece(piece.voices));
    EXPECT_EQ(counts.against_bar_side, 0) << seed;
    EXPECT_LE(counts.respellings, 2) << seed;
  }
}

TEST(MusicXmlWriter, LaysOutTwoSystemsOfNineStavesOfADesksSizeOnAnA4Page) {
  std::string error;
  const std::string score = score_of(piece_bytes(0), &error);
  ASSERT_NE(score, "") << error;
  auto number = [&](const std::string& tag) {
    const size_t at = score.find("<" + tag + ">");
    return at == std::string::npos ? -1.0 : std::stod(score.substr(at + tag.size() + 2));
  };
  const double mm_per_tenth = number("millimeters") / number("tenths");
  EXPECT_DOUBLE_EQ(40 * mm_per_tenth, 6.2);  // a staff, four spaces high
  EXPECT_NEAR(number("page-width") * mm_per_tenth, 210, 0.5);
  EXPECT_NEAR(number("page-height") * mm_per_tenth, 297, 0.5);
  // Two systems of nine staves four spaces high, with the staff and system
  // distances the score asks for, within the margins.
  const double system = 9 * 40 + 8 * number("staff-distance");
  // Room between the staves for a note on a ledger line of each, which
  // readers widen where more is needed.
  EXPECT_GE(number("staff-distance"), 30);
  EXPECT_LE(2 * system + number("system-distance") + number("top-system-distance"),
            number("page-height") - number("top-margin") - number("bottom-margin"));
}

// Voice 9 at the top down to Voice 1 at the foot, as a score of voices is
// read; the tempo marks stand over the top staff.
TEST(MusicXmlWriter, SetsTheStavesFromTheHighestVoiceDown) {
  ReadPiece piece = one_voice({{48, 0, 16}});
  for (const char* name : {"Staff-2", "Staff-3"}) {
    ReadVoice voice = piece.voices.back();
    voice.name = name;
    voice.notes[0].pitch += 12;
    piece.voices.push_back(voice);
  }
  const std::string score = write_musicxml(piece);
  const size_t names[3] = {score.find("<part-name>Voice 3</part-name>"),
                           score.find("<part-name>Voice 2</part-name>"),
                           score.find("<part-name>Voice 1</part-name>")};
  const size_t parts[3] = {score.find("<part id=\"P3\">"), score.find("<part id=\"P2\">"),
                           score.find("<part id=\"P1\">")};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(names[i], std::string::npos);
    ASSERT_NE(parts[i], std::string::npos);
  }
  EXPECT_LT(names[0], names[1]);
  EXPECT_LT(names[1], names[2]);
  EXPECT_LT(parts[0], parts[1]);
  EXPECT_LT(parts[1], parts[2]);
  EXPECT_NE(score.find("<octave>5</octave>", parts[0]), std::string::npos);
  EXPECT_LT(score.find("<metronome>"), parts[1]);
  EXPECT_EQ(count(score, "<metronome>"), 1u);
}

// One bracket over all the staves; each staff's name, the program's own
// tracks as the voices they are, and its short name, which later systems
// show, made from that.
TEST(MusicXmlWriter, BracketsTheStavesAndGivesEachAShortName) {
  const struct {
    const char* name;
    const char* part_name;
    const char* short_name;
  } cases[] = {
      {"Staff-9", "Voice 9", "Vo. 9"},      {"Staff-12", "Voice 12", "Vo. 12"},
      {"Voice 12", "Voice 12", "Vo. 12"},   {"Piano", "Piano", "Piano"},
      {"7", "7", "7"},                      {"-2", "-2", "-2"},
      {"Staff-", "Staff-", "Staff-"},       {"Staff-2b", "Staff-2b", "Staff-2b"},
      {"\xE9t\xE9 3", "\xC3\xA9t\xC3\xA9 3", "\xC3\xA9t\xC3\xA9 3"},
  };
  for (const auto& c : cases) {
    ReadPiece piece = one_voice({{60, 0, 4}});
    piece.voices[0].name = c.name;
    const std::string score = write_musicxml(piece);
    EXPECT_NE(score.find(std::string("<part-name>") + c.part_name + "</part-name>\n" +
                         "      <part-abbreviation>" + c.short_name + "</part-abbreviation>"),
              std::string::npos)
        << c.name;
    EXPECT_EQ(count(score, "<group-symbol>bracket</group-symbol>"), 1u);
    EXPECT_EQ(count(score, "brace"), 0u);
  }
}

// MuseScore shows only the last <rights>, sets a credit of its own level
// with the title whatever its place, and musicxml2ly reads only the first
// words of a credit: the notices go in one <rights>, a line each; the lines
// under the title are more words of the title's credit, each opening a
// line, and the movement's title, where musicxml2ly finds its subtitle; no
// credit opens with an empty line. Without a title, the lines are a credit
// of their own.
TEST(MusicXmlWriter, WritesCreditsThatEveryReaderShows) {
  ReadPiece piece = one_voice({{60, 0, 4}});
  piece.texts = {"By someone", "First line", "", "Second line"};
  piece.copyrights = {"(c) One", " ", "(c) Two"};
  std::string score = write_musicxml(piece);
  EXPECT_EQ(count(score, "<rights>"), 1u);
  EXPECT_NE(score.find("<rights>(c) One&#10;(c) Two</rights>"), std::string::npos);
  EXPECT_NE(score.find("<movement-title>First line&#10;Second line</movement-title>"),
            std::string::npos);
  EXPECT_EQ(count(score, "<credit "), 3u);  // title, composer, notices
  const size_t title = score.find("<credit-type>title</credit-type>");
  const size_t first = score.find("valign=\"top\">&#10;First line</credit-words>");
  const size_t second = score.find("valign=\"top\">&#10;Second line</credit-words>");
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(title, first);
  EXPECT_LT(first, second);
  EXPECT_LT(second, score.find("</credit>", title));
  // Each line placed under the one before, for the readers that place words.
  auto y_before = [&](size_t at) {
    const size_t y = score.rfind("default-y=\"", at);
    return std::stoi(score.substr(y + 11));
  };
  EXPECT_GT(y_before(score.find("valign", title)), y_before(first));
  EXPECT_GT(y_before(first), y_before(second));
  EXPECT_NE(score.find("<credit-type>composer</credit-type>"), std::string::npos);
  EXPECT_NE(score.find(">(c) One&#10;(c) Two</credit-words>"), std::string::npos);
  // Every credit's first words open with something to show.
  for (size_t at = score.find("<credit "); at != std::string::npos; at = score.find("<credit ", at + 1))
    EXPECT_NE(score.compare(score.find('>', score.find("<credit-words", at)) + 1, 5, "&#10;"), 0);

  piece.title = "";
  score = write_musicxml(piece);
  EXPECT_EQ(count(score, "<movement-title>"), 0u);
  EXPECT_NE(score.find("<credit-type>subtitle</credit-type>"), std::string::npos);
  const size_t alone = score.find("valign=\"top\">First line</credit-words>\n");
  ASSERT_NE(alone, std::string::npos);
  const size_t next = score.find('\n', alone) + 1;  // the words after the first line's
  EXPECT_EQ(score.compare(next, 18, "    <credit-words "), 0);
  EXPECT_LT(score.find("&#10;Second line</credit-words>", next), score.find("</credit>", next));
}
