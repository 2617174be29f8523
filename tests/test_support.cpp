/*
 * Runs the composer and its writers for the tests and checks the results with readers of its own.
 * A seed becomes a piece, then MIDI bytes in memory; those can be checked as a file or read back
 * and written as a score, whose text is scanned tag by tag. The checks that return text give ""
 * for no fault and otherwise name the first one found. Other helpers change the surroundings of
 * the whole process (standard output, working folder, time zone) and put them back, so tests on
 * parallel threads cannot share them. The piece passes from composer to encoder without an
 * argument, so composing must come before encoding.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <stdio_ext.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "compose/random_source.h"
#include "midi_file/midi_reader.h"
#include "output/midi_encoder.h"
#include "score/clefs.h"
#include "score/musicxml_writer.h"
#include "score/piano_writer.h"
#include "score/note_values.h"

// Empties the stream as it reads, so a second call gives nothing until something is pushed again.
// The STREAM_EMPTY that ends the loop is not among the values.
std::vector<int32_t> drain_stream() {
  std::vector<int32_t> values;
  for (int32_t v = stream_pop(); v != STREAM_EMPTY; v = stream_pop())
    values.push_back(v);
  return values;
}

void push_all(const std::vector<int32_t>& values) {
  for (const int32_t v : values) stream_push(v);
}

// Reads four header values, the first being the number of voices, then for each voice a program,
// its triples and END_OF_VOICE. Returns "" only when the values are used up exactly; after a
// fault, `out` holds the header and voices finished before it.
std::string parse_piece(const std::vector<int32_t>& values, ParsedPiece* out) {
  *out = ParsedPiece{};
  if (values.size() < 4) return "stream shorter than its header";
  for (size_t i = 0; i < 4; ++i) out->header[i] = values[i];
  size_t at = 4;
  for (int32_t voice = 0; voice < out->header[0]; ++voice) {
    if (at >= values.size()) return "stream ends before its voices";
    VoiceSection section;
    section.program = values[at++];
    for (;;) {
      if (at >= values.size()) return "voice without END_OF_VOICE";
      // The mark is looked for only where a triple would begin; one that turns up later in a
      // triple is caught below by its negative value.
      if (values[at] == END_OF_VOICE) {
        ++at;
        break;
      }
      // All three values must be there before they are read. With two left, at + 3 is one more
      // than the size.
      if (at + 3 > values.size()) return "voice ends inside a triple";
      const Triple t{values[at], values[at + 1], values[at + 2]};
      if (t.velocity < 0 || t.delay < 0) return "END_OF_VOICE inside a triple";
      section.triples.push_back(t);
      at += 3;
    }
    out->voices.push_back(section);
  }
  // Catches a header that announces fewer voices than the stream holds.
  if (at != values.size()) return "values after the last voice";
  return "";
}

// The voice's length is the sum of its delays, so a voice without triples has length 0.
int32_t voice_length(const VoiceSection& voice) {
  int32_t length = 0;
  for (const Triple& t : voice.triples) length += t.delay;
  return length;
}

// Steps a copy of the generator from `seed` until it meets the current state, and returns the
// number of steps. From seed 0 the first step gives 13849, so that state returns 1. The formula
// must stay the same as the random source's.
int draws_since(int32_t seed) {
  uint32_t state = static_cast<uint32_t>(seed);
  for (int draws = 0; draws < 100000; ++draws) {
    if (state == random_state()) return draws;
    // Unsigned, so that the product wraps at 32 bits; signed overflow would be undefined.
    state = state * 5377u + 13849u;
  }
  // Not met within 100000 tries: the state did not come from this seed, or lies further on.
  return -1;
}

#ifdef _WIN32
// Windows has no memory files: one temporary file serves every encoding. The
// encoder writes from offset 0 and ends at the end of what it wrote, so the
// bytes of an earlier, longer file beyond that are never read.
Bytes encode_to_bytes(bool* encoded) {
  // Made at the first call and kept open until the program ends. If it could not be made, later
  // calls return no bytes either.
  static FILE* file = std::tmpfile();
  if (file == nullptr) return {};
  std::rewind(file);
  const bool result = encode_midi(file);
  if (encoded != nullptr) *encoded = result;
  const long end = std::ftell(file);
  // Going from writing to reading on one stream needs a repositioning between them, apart from the
  // need to start at the first byte.
  std::rewind(file);
  Bytes bytes(static_cast<size_t>(end));
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return {};
  return bytes;
}
#else
// Encodes into a memory file, opened for update because the encoder seeks back to patch lengths.
// The buffer of 1 MiB is static, so it takes no stack and is shared by all calls: two threads may
// not encode at once.
Bytes encode_to_bytes(bool* encoded) {
  static char buffer[1 << 20];
  FILE* file = fmemopen(buffer, sizeof buffer, "w+b");
  if (file == nullptr) return {};
#ifdef __GLIBC__
  // The encoder writes a byte at a time; a stream that only this thread uses
  // need not lock for each, which under an emulator costs most of the time.
  __fsetlocking(file, FSETLOCKING_BYCALLER);
#endif
  const bool result = encode_midi(file);
  if (encoded != nullptr) *encoded = result;
  // The position must be taken before the close, and the bytes copied after it, since closing
  // flushes what the stream still holds into the buffer.
  const long end = std::ftell(file);
  std::fclose(file);
  return Bytes(buffer, buffer + end);
}
#endif

// The same seed is meant to give the same bytes. The encoder's own verdict is dropped here; a test
// that needs it calls encode_to_bytes itself.
Bytes piece_bytes(int32_t seed) {
  compose_piece_from_seed(seed);
  return encode_to_bytes();
}

// Folds a text into a running digest, so that many texts can be chained into one number. Eight
// bytes go in at a time, then the rest singly: 11 bytes make one word and three single steps.
// Expected digests depend on each constant and shift here.
uint64_t add_to_digest(uint64_t digest, const std::string& text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    // Built by shifts, lowest byte first, so that the byte order of the machine does not matter.
    // The cast to uint8_t keeps a char above 127 from filling the higher bits with its sign.
    for (size_t k = 0; k < 8; ++k) word |= uint64_t{static_cast<uint8_t>(text[i + k])} << (8 * k);
    digest = (digest ^ word) * 0x9E3779B97F4A7C15u;
    digest ^= digest >> 29;
  }
  for (; i < text.size(); ++i) {
    digest = (digest ^ static_cast<uint8_t>(text[i])) * 0x100000001B3u;
    digest ^= digest >> 29;
  }
  // The length goes in last, so that where one text ends and the next begins counts too: "ab" then
  // "c" is not folded like "a" then "bc".
  return (digest ^ text.size()) * 0x9E3779B97F4A7C15u;
}

// Returns "" for a file that cannot be read and puts the reason in `error`, which may be null.
// After a success `error` is left as it was, so test the score, not the reason.
std::string score_of(const Bytes& file, std::string* error) {
  ReadPiece piece;
  std::string why;
  if (!read_midi(file.data(), file.size(), &piece, &why)) {
    if (error) *error = why;
    return "";
  }
  return write_musicxml(piece);
}

// Fails in the same way as score_of; only the writer differs.
std::string piano_score_of(const Bytes& file, std::string* error) {
  ReadPiece piece;
  std::string why;
  if (!read_midi(file.data(), file.size(), &piece, &why)) {
    if (error) *error = why;
    return "";
  }
  return write_piano_musicxml(piece);
}

// Whether the durations in each measure add up to 16. All <duration> tags count alike, so this
// suits bars written as one line of notes and rests, without chords or <backup>.
bool bars_full(const std::string& score) {
  // -1 until the first measure opens, so that there is no bar before it to check, and a score
  // without measures is not full.
  int32_t sum = -1;
  for (size_t at = score.find('<'); at != std::string::npos; at = score.find('<', at + 1)) {
    if (score.compare(at, 9, "<measure ") == 0) {
      if (sum != -1 && sum != 16) return false;
      sum = 0;
    } else if (score.compare(at, 10, "<duration>") == 0) {
      sum += std::atoi(score.c_str() + at + 10);
    }
  }
  // No further <measure follows the last bar, so it is checked here.
  return sum == 16;
}

namespace {

// The number that follows the tag at `at`.
int32_t number_after(const std::string& score, size_t at, size_t tag_length) {
  // atoi stops at the '<' of the closing tag, so the number need not be cut out first.
  return std::atoi(score.c_str() + at + tag_length);
}

// The value of the attribute `name` within the tag at `at`, or "".
std::string attribute(const std::string& score, size_t at, const std::string& name) {
  const size_t end = score.find('>', at);
  // The space before the name keeps "size" from matching the end of a longer name such as
  // "font-size".
  const size_t a = score.find(" " + name + "=\"", at);
  // The search may run on into a later tag; a match beyond this tag's '>' is not its attribute.
  if (a == std::string::npos || a > end) return "";
  // Three more than the name: the space, the equals sign and the opening quote. For "type" the
  // value begins 7 characters after `a`.
  const size_t from = a + name.size() + 3;
  return score.substr(from, score.find('"', from) - from);
}

}  // namespace

// Scans the score once, keeping the clef and octave line in force, and measures each note against
// them. Pitches are staff steps, 7 * octave + letter with C as 0, so E4 is 4 * 7 + 2 = 30. One
// clef is kept at a time, so each part must have a single staff.
LedgerLines ledger_lines_shown(const std::string& score, int32_t limit) {
  LedgerLines found;
  static const std::string STEPS = "CDEFGAB";
  int32_t bottom_line = 30;  // the staff step of the bottom line: E4 in the treble clef
  char sign = 'G';
  int32_t clef_line = 2, octave_change = 0;
  int32_t shift = 0;  // steps the notes show below their pitch under an octave line
  int32_t step = 0;
  // Set by the first note over the limit, so that a bar counts once however many such notes it
  // has.
  bool bar_over = false;
  auto end_bar = [&]() {
    if (bar_over) ++found.bars_over;
    bar_over = false;
  };
  for (size_t at = score.find('<'); at != std::string::npos; at = score.find('<', at + 1)) {
    const char* tag = score.c_str() + at;
    if (std::strncmp(tag, "<measure ", 9) == 0) {
      end_bar();
    } else if (std::strncmp(tag, "<part ", 6) == 0) {
      end_bar();
      sign = 'G', clef_line = 2, octave_change = 0, shift = 0;
    } else if (std::strncmp(tag, "<sign>", 6) == 0) {
      sign = tag[6];
      // The octave change is optional in a clef, so the one from an earlier clef must not live on
      // into this one.
      octave_change = 0;
    } else if (std::strncmp(tag, "<line>", 6) == 0) {
      clef_line = number_after(score, at, 6);
    } else if (std::strncmp(tag, "<clef-octave-change>", 20) == 0) {
      octave_change = number_after(score, at, 20);
    } else if (std::strncmp(tag, "</clef>", 7) == 0) {
      // The line of the clef's note, less two steps for each line below it.
      const int32_t note_step = sign == 'G' ? 32 : sign == 'F' ? 24 : 28;
      bottom_line = note_step - 2 * (clef_line - 1) + 7 * octave_change;
    } else if (std::strncmp(tag, "<octave-shift ", 14) == 0) {
      const std::string type = attribute(score, at, "type");
      const int32_t size = std::atoi(attribute(score, at, "size").c_str());
      // Sizes 15 and 22 are two and three octaves; 8, or a tag without a size, is one.
      const int32_t octaves = size == 15 ? 2 : size == 22 ? 3 : 1;
      // "down": the notes show lower than they sound, as under 8va.
      shift = type == "down" ? 7 * octaves : type == "up" ? -7 * octaves : type == "stop" ? 0 : shift;
    } else if (std::strncmp(tag, "<step>", 6) == 0) {
      step = static_cast<int32_t>(STEPS.find(tag[6]));
    } else if (std::strncmp(tag, "<octave>", 8) == 0) {
      // The step comes before the octave within a pitch, so the note is complete here. Under 8va,
      // F7 is 52 - 7 = 45 and shows as F6.
      const int32_t shown = number_after(score, at, 8) * 7 + step - shift;
      const int32_t top_line = bottom_line + 8;
      // Two steps to a ledger line, rounded down, as a note in the space beyond a line needs no
      // further one. With the top line at 38, step 45 needs 3 lines and 46 needs 4; a note one
      // step off the staff needs none.
      const int32_t lines = shown > top_line      ? (shown - top_line) / 2
                            : shown < bottom_line ? (bottom_line - shown) / 2
                                                  : 0;
      found.most = std::max(found.most, lines);
      if (lines > limit) {
        ++found.notes_over;
        bar_over = true;
      }
    }
  }
  // The last bar has no tag after it that would close it.
  end_bar();
  return found;
}

namespace {

// Ledger lines of a note shown at `shown` on a staff whose bottom line is
// the staff step `bottom_line`.
int32_t ledger_lines_from(int32_t shown, int32_t bottom_line) {
  const int32_t top_line = bottom_line + 8;
  return shown > top_line ? (shown - top_line) / 2 : shown < bottom_line ? (bottom_line - shown) / 2 : 0;
}

// Whether a change from the clef of bottom line `old_bottom` to that of
// `new_bottom` comes late after the notes `run` shown since the clef before:
// the last of them that the two clefs show differently shows with fewer
// ledger lines in the new one.
bool late_clef_change(const std::vector<int32_t>& run, int32_t old_bottom, int32_t new_bottom) {
  // Searched from the newest note back. From treble to bass, C4 (28) takes one ledger line in both
  // clefs and is passed over; G2 (18) takes 6 before and 0 after, so the change is late; E5 (37)
  // takes 0 before and 5 after, so it is not.
  for (size_t i = run.size(); i-- > 0;) {
    const int32_t before = ledger_lines_from(run[i], old_bottom), after = ledger_lines_from(run[i], new_bottom);
    if (before != after) return after < before;
  }
  // No note tells the clefs apart, or there was none: the change cannot be late.
  return false;
}

// E4 and G2, the bottom lines of the two clefs as staff steps.
constexpr int32_t TREBLE_BOTTOM = 30, BASS_BOTTOM = 18;

int32_t bottom_of(Clef clef) { return clef == Clef::TREBLE ? TREBLE_BOTTOM : BASS_BOTTOM; }

}  // namespace

// Checks the clef and octave line chosen for each note and returns the first fault, with notes
// counted from 1. The notes must be in order of time, since the clef run, the ends of octave lines
// and the beams are all followed from one note to the next.
std::string reading_fault(const std::vector<StaffNote>& notes, const std::vector<Reading>& readings) {
  if (readings.size() != notes.size()) return "a reading for each note";
  std::vector<int32_t> run;  // shown steps since the clef last changed
  int32_t ended[2] = {-1, -1};  // where the last 8va and 8vb ended, or -1
  bool fit_since[2] = {true, true};  // every note since fits under that line
  for (size_t i = 0; i < notes.size(); ++i) {
    const std::string where = "note " + std::to_string(i + 1);
    const Reading& r = readings[i];
    // A line of one octave up shows the note seven steps lower; one down, seven steps higher.
    const int32_t shown = notes[i].step - 7 * r.octaves;
    if (ledger_lines(shown, r.clef) > MAX_LEDGER_LINES) return where + " beyond three ledger lines";
    // An 8va goes only with the treble clef and an 8vb only with the bass, one octave each.
    if (r.octaves != 0 && r.octaves != (r.clef == Clef::TREBLE ? 1 : -1))
      return where + " under a line of " + std::to_string(r.octaves) + " octaves";
    if (i > 0 && r.clef != readings[i - 1].clef) {
      if (late_clef_change(run, bottom_of(readings[i - 1].clef), bottom_of(r.clef)))
        return where + ": a clef change after a note already in the new clef's range";
      // Cleared before this note is added, so that the new run begins with the first note in the
      // new clef.
      run.clear();
    }
    run.push_back(shown);
    // A line's edge lies between the note before and this one, whether a line starts here or one
    // ended there.
    const bool edge = i > 0 && (r.line_starts || readings[i - 1].line_ends);
    if (edge && joined_by_beam(notes[i - 1].start, notes[i - 1].end, notes[i].start)) {
      // The notes that beams join to these, one after the other.
      size_t first = i - 1, last = i;
      while (first > 0 && joined_by_beam(notes[first - 1].start, notes[first - 1].end, notes[first].start))
        --first;
      while (last + 1 < notes.size() && joined_by_beam(notes[last].start, notes[last].end, notes[last + 1].start))
        ++last;
      // The range of the whole beamed group decides. If no single clef or line could hold it, an
      // edge inside the beam cannot be avoided and is no fault.
      int32_t low = notes[first].step, high = low;
      for (size_t k = first; k <= last; ++k) {
        low = std::min(low, notes[k].step);
        high = std::max(high, notes[k].step);
      }
      // G1 to F6 in the plain clefs, E4 to F7 under 8va, G0 to B3 under 8vb.
      if ((low >= 11 && high <= 45) || (low >= 30 && high <= 52) || (low >= 4 && high <= 26))
        return where + ": an octave line begins or ends inside a beam";
    }
    if (r.line_starts) {
      const size_t kind = r.octaves > 0 ? 0 : 1;
      // Two lines of one kind should have been one when the gap is under two bars and the notes in
      // it would all have fitted under the line. -1 means that no such line has ended yet.
      if (ended[kind] >= 0 && notes[i].start - ended[kind] < 2 * STEPS_PER_BAR && fit_since[kind])
        return where + ": an octave line less than two bars after one of its kind";
    }
    // Done after the checks above, so that a note that starts and ends a line is compared with the
    // earlier line, not with itself.
    for (size_t kind = 0; kind < 2; ++kind) {
      const Clef clef = kind == 0 ? Clef::TREBLE : Clef::BASS;
      const int32_t octaves = kind == 0 ? 1 : -1;
      if (r.octaves == octaves && r.line_ends) {
        ended[kind] = notes[i].end;
        // A new gap starts here, and nothing in it has failed to fit so far.
        fit_since[kind] = true;
      } else if (r.octaves != octaves) {
        // Once false it stays so until the next line of this kind ends. A note in the other clef
        // also makes it false, as the line could not have run on through it.
        fit_since[kind] = fit_since[kind] && r.clef == clef &&
                          ledger_lines(notes[i].step - 7 * octaves, clef) <= MAX_LEDGER_LINES;
      }
    }
  }
  return "";
}

// Looks for faults of the same sort in the written score, where only the tags tell what was
// chosen. The number in a message is the place in the text, not a note or bar. An octave line's
// edge inside a beam is a fault at any range here, without the allowance that reading_fault makes.
std::string clef_and_line_fault(const std::string& score) {
  static const std::string STEPS = "CDEFGAB";
  int32_t bottom_line = TREBLE_BOTTOM;
  char sign = 'G';
  int32_t clef_line = 2, shift = 0, step = 0;
  bool open = false;  // the note before goes on, by a beam or a tie, to the next
  std::vector<int32_t> run;
  for (size_t at = score.find('<'); at != std::string::npos; at = score.find('<', at + 1)) {
    const char* tag = score.c_str() + at;
    if (std::strncmp(tag, "<part ", 6) == 0) {
      bottom_line = TREBLE_BOTTOM, shift = 0, open = false;
      run.clear();
    } else if (std::strncmp(tag, "<clef-octave-change>", 20) == 0) {
      // Refused outright, which is why the bottom line below is worked out without an octave term.
      return "an octave clef";
    } else if (std::strncmp(tag, "<sign>", 6) == 0) {
      sign = tag[6];
    } else if (std::strncmp(tag, "<line>", 6) == 0) {
      clef_line = number_after(score, at, 6);
    } else if (std::strncmp(tag, "</clef>", 7) == 0) {
      const int32_t note_step = sign == 'G' ? 32 : sign == 'F' ? 24 : 28;
      const int32_t bottom = note_step - 2 * (clef_line - 1);
      // A clef that repeats the one in force is no change: it is not tested, and the run goes on
      // through it.
      if (bottom != bottom_line && late_clef_change(run, bottom_line, bottom))
        return "a clef change after a note already in the new clef's range, at " + std::to_string(at);
      if (bottom != bottom_line) run.clear();
      bottom_line = bottom;
    } else if (std::strncmp(tag, "<octave-shift ", 14) == 0) {
      // Octave lines are written between notes, so `open` still speaks of the note before this
      // tag.
      if (open) return "an octave line begins or ends inside a beam or a tie, at " + std::to_string(at);
      const std::string type = attribute(score, at, "type");
      shift = type == "down" ? 7 : type == "up" ? -7 : 0;
    } else if (std::strncmp(tag, "<note>", 6) == 0) {
      const size_t close = score.find("</note>", at);
      static const std::string BEAM = "<beam number=\"1\">";
      const size_t beam = score.find(BEAM, at);
      const size_t tie = score.find("<tie type=\"start\"/>", at);
      // A tag that is not found gives npos, which is never less than `close`, so one test covers
      // both "absent" and "in a later note". Only the first beam counts, since the smaller ones
      // may break inside a group. A beam's "end" leaves the note closed.
      open = (tie < close) || (beam < close && (score.compare(beam + BEAM.size(), 5, "begin") == 0 ||
                                                score.compare(beam + BEAM.size(), 8, "continue") == 0));
    } else if (std::strncmp(tag, "<step>", 6) == 0) {
      step = static_cast<int32_t>(STEPS.find(tag[6]));
    } else if (std::strncmp(tag, "<octave>", 8) == 0) {
      run.push_back(number_after(score, at, 8) * 7 + step - shift);
    }
  }
  return "";
}

std::string expected_report(const std::string& name) {
  return "Velmarosse Quindelia - a computer program that composes romantic "
         "piano music.\n"
         "Written by Orsenka Torvek.\n"
         "My new piano piece is in the file " + name + ".\n"
         "I hope you'll like it.\n";
}

// Reads four bytes, highest first, as MIDI stores its lengths: 00 00 01 02 is 258. The caller must
// know that all four exist. Each byte is widened before the shift, so the top one cannot land in
// an int's sign bit.
uint32_t read_u32(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) << 24 |
         static_cast<uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

namespace {

// Reads a variable-length quantity; false when it runs past `end`.
bool read_varlen(const Bytes& b, size_t& at, size_t end, uint32_t* value) {
  *value = 0;
  // Seven bits to a byte, highest first, with the top bit set on all but the last: 81 48 is 1 *
  // 128 + 72 = 200. A fourth byte that still asks for more is an error.
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const uint8_t byte = b[at++];
    *value = (*value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// Walks the events from `start` and must land on `end` exactly. Each event needs a status byte of
// its own, so running status, which MIDI itself allows, is a fault here, and so are system
// exclusive events.
std::string check_track(const Bytes& b, size_t start, size_t end) {
  size_t at = start;
  while (at < end) {
    uint32_t delta = 0;
    if (!read_varlen(b, at, end, &delta)) return "bad delta time";
    if (at >= end) return "track without end of track";
    const uint8_t status = b[at++];
    if (status == 0xFF) {
      if (at >= end) return "truncated meta event";
      const uint8_t type = b[at++];
      uint32_t length = 0;
      if (!read_varlen(b, at, end, &length)) return "truncated meta event";
      // Tested before the skip, so that `at` never leaves the track.
      if (at + length > end) return "meta event runs past its track";
      at += length;
      if (type == 0x2F) {
        if (length != 0) return "end of track with data";
        // The end of track must be the last event, not merely present.
        return at == end ? "" : "events after the end of track";
      }
    } else if (status >= 0x80 && status < 0xF0) {
      // Program change (C0) and channel pressure (D0) carry one data byte; the other channel
      // events carry two.
      const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      for (int i = 0; i < data; ++i) {
        if (at >= end) return "truncated channel event";
        if (b[at++] & 0x80) return "data byte with its top bit set";
      }
    } else {
      return "missing status byte";
    }
  }
  // The bytes ran out between two events; an empty track ends up here too.
  return "track without end of track";
}

}  // namespace

// Accepts a format 1 file with exactly `tracks` tracks and nothing after them. The count is
// compared with the low byte alone, so it can be 255 at most.
std::string check_midi_file(const Bytes& b, int tracks) {
  if (b.size() < 14) return "shorter than a header chunk";
  const Bytes head = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  if (!std::equal(head.begin(), head.end(), b.begin())) return "bad header";
  if (b[10] != 0 || b[11] != tracks) return "bad track count";
  // 00 C0 is 192 ticks to a quarter note.
  if (b[12] != 0 || b[13] != 0xC0) return "bad division";
  size_t at = 14;
  for (int track = 0; track < tracks; ++track) {
    // Eight bytes for the chunk's type and length must be there before either is read.
    if (at + 8 > b.size()) return "missing track " + std::to_string(track);
    if (b[at] != 'M' || b[at + 1] != 'T' || b[at + 2] != 'r' || b[at + 3] != 'k')
      return "bad chunk type of track " + std::to_string(track);
    const uint32_t length = read_u32(b, at + 4);
    // This keeps check_track inside the file, as it trusts the end it is given.
    if (at + 8 + length > b.size())
      return "track " + std::to_string(track) + " runs past the file";
    const std::string error = check_track(b, at + 8, at + 8 + length);
    if (!error.empty()) return "track " + std::to_string(track) + ": " + error;
    at += 8 + length;
  }
  if (at != b.size()) return "bytes after the last track";
  return "";
}

#ifdef _WIN32
int make_directory(const std::string& path) { return _mkdir(path.c_str()); }
#else
int make_directory(const std::string& path) { return mkdir(path.c_str(), 0755); }

// /dev/full can be opened, but writes to it fail as on a full disk, so the error comes after the
// opening.
int link_to_full_device(const std::string& path) {
  return symlink("/dev/full", path.c_str());
}
#endif

// Each case makes something at the output's path that the program cannot write to, with the
// message it must then print. The functions that make them return 0 when they worked.
std::vector<FailureCase> failure_cases(const std::string& name) {
  std::vector<FailureCase> cases = {
      {"a directory in the way", make_directory, 1,
       "Error opening file " + name + ".\n"},
  };
#ifndef _WIN32
  cases.push_back({"a full device", link_to_full_device, -1,
                   "Error writing file " + name + ".\n"});
  // A pipe takes the bytes but cannot seek back to patch a length.
  cases.push_back({"a pipe",
                   [](const std::string& path) { return mkfifo(path.c_str(), 0644); },
                   -1, "Error writing file " + name + ".\n"});
#endif
  return cases;
}

namespace {

#ifdef _WIN32
int remove_directory(const std::string& path) { return _rmdir(path.c_str()); }
#else
int remove_directory(const std::string& path) { return rmdir(path.c_str()); }
#endif

// Removes `path` and, when it is a directory, everything in it.
void remove_tree(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Without this test the walk would enter the same folder again through "." and climb out
        // of it through "..".
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    // A folder can be removed only once it is empty, hence after its entries. Failures are printed
    // and not thrown, since a destructor calls this.
    if (remove_directory(path) != 0) std::perror(path.c_str());
  } else if (std::remove(path.c_str()) != 0) {
    std::perror(path.c_str());
  }
}

}  // namespace

namespace {

// The folder that temporary folders go in: the variable's, or the
// platform's usual one where it is unset or empty.
std::string temporary_base() {
#ifdef _WIN32
  const char* base = std::getenv("TEMP");
  return base != nullptr && *base != '\0' ? base : ".";
#else
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
#endif
}

}  // namespace

TempDir::TempDir() {
#ifdef _WIN32
  // _mktemp_s only finds a free name; another process may take it before the folder is made, so a
  // failure leads to a new name, up to 100 times.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string candidate = temporary_base() + "\\quindelia-test-XXXXXX";
    if (_mktemp_s(&candidate[0], candidate.size() + 1) == 0 &&
        make_directory(candidate) == 0)
      path_ = candidate;
  }
#else
  std::string pattern = temporary_base() + "/quindelia-test-XXXXXX";
  // mkdtemp makes the folder itself and writes its name over the X's, so the pattern must be a
  // string that can be changed.
  const char* made = mkdtemp(&pattern[0]);
  path_ = made != nullptr ? made : "";
#endif
  // Without its folder a test would write where its paths lead from "":
  // the root, or the working folder.
  if (path_.empty()) {
    std::fprintf(stderr, "cannot make a temporary folder in %s: %s\n", temporary_base().c_str(),
                 std::strerror(errno));
    std::abort();
  }
}

TempDir::~TempDir() { remove_tree(path_); }

// The names come in the folder's own order, so sort them before comparing more than one. A folder
// that cannot be opened also gives an empty list.
std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Runs `body` with descriptor 1 led to a file, which also catches writes that go past stdio, and
// returns what was written.
std::string standard_output_of(const std::function<void()>& body) {
  const TempDir dir;
  const std::string name = dir.path() + "/standard output";
  // Text still buffered from before would otherwise land in the file.
  std::fflush(stdout);
  const int saved = dup(1);
  const int file = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || file < 0 || dup2(file, 1) < 0) {
    std::perror(name.c_str());
    std::abort();
  }
  close(file);
  body();
  // Must come before descriptor 1 is put back, or the last of the body's text would go to the real
  // output.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  // Read as text, as it was written: on Windows a line ends in CR LF there.
  std::ifstream in(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that cannot be opened gives no bytes, just as an empty one does.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, since an error may show only when the buffer is flushed.
  out.close();
  return !out.fail();
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

#ifndef _WIN32
// Runs the program through the shell from inside `dir`. `before`, `arguments` and `after` are
// shell text: `before` stands in front of the program, and `after` may hold a pipe, whose last
// command then gives the status and output. Paths stand in single quotes, so they may not contain
// one.
ProgramRun run_program(const std::string& program, const TempDir& dir,
                       const std::string& arguments, const std::string& before,
                       const std::string& after) {
  // Beside the folder, not in it, so that dir.entries() shows only what the program made.
  const std::string out = dir.path() + ".out", err = dir.path() + ".err";
  const std::string command = "cd '" + dir.path() + "' && (" + before + " '" + program + "' " +
                              arguments + " 2>'" + err + "' </dev/null " + after + " >'" + out +
                              "')";
  const int raw = std::system(command.c_str());
  ProgramRun run;
  // -1 when the shell itself did not exit normally.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = text_of(read_file(out));
  run.errors = text_of(read_file(err));
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}
#endif

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir) {
  char buffer[4096];
  // Saved before the change, as the destructor has no other way to know where to return.
  if (getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
  if (chdir(dir.c_str()) != 0) std::perror("chdir");
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  if (chdir(previous_.c_str()) != 0) std::perror("chdir");
}

#ifdef _WIN32
// The C runtime keeps its own copy of the environment; _putenv_s changes it,
// and an empty value removes the variable.
namespace {
void set_tz(const char* tz) { _putenv_s("TZ", tz); }
void unset_tz() { _putenv_s("TZ", ""); }
void reread_tz() { _tzset(); }
}  // namespace
#else
namespace {
void set_tz(const char* tz) { setenv("TZ", tz, 1); }
void unset_tz() { unsetenv("TZ"); }
// The C library keeps the zone it has worked out, so a changed TZ is read again explicitly.
void reread_tz() { tzset(); }
}  // namespace
#endif

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  const char* previous = std::getenv("TZ");
  // Kept apart from the value, because an unset TZ and an empty one differ on POSIX systems.
  had_previous_ = previous != nullptr;
  // Copied before set_tz, since a change to the environment may invalidate the pointer from
  // getenv.
  if (had_previous_) previous_ = previous;
  set_tz(tz);
  reread_tz();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_previous_)
    set_tz(previous_.c_str());
  else
    unset_tz();
  reread_tz();
}

namespace {

// A bit for each pitch class that sounds in each beat, on any staff.
std::vector<uint32_t> beat_harmonies(const std::vector<ReadVoice>& voices) {
  std::vector<uint32_t> beats;
  for (const ReadVoice& v : voices)
    for (const ReadNote& n : v.notes) {
      // Rounded up to whole bars, so the list holds a multiple of four beats, which demanded_sides
      // relies on. A note that ends on a bar line adds no further bar.
      const auto bars = static_cast<size_t>((n.start + n.length + STEPS_PER_BAR - 1) / STEPS_PER_BAR);
      if (beats.size() < 4 * bars) beats.resize(4 * bars, 0);
      // The last step of a note is start + length - 1, so one that ends just as a beat begins does
      // not sound in that beat.
      for (int32_t b = n.start / STEPS_PER_BEAT; b <= (n.start + n.length - 1) / STEPS_PER_BEAT; ++b)
        beats[static_cast<size_t>(b)] |= 1u << (n.pitch % 12);
    }
  return beats;
}

// The beats from `from` to from + count - 1 must exist; nothing is checked here.
uint32_t beats_harmony(const std::vector<uint32_t>& beats, size_t from, size_t count) {
  uint32_t used = 0;
  for (size_t b = from; b < from + count; ++b) used |= beats[b];
  return used;
}

// The pitch classes of the major keys of six flats to six sharps, a bit
// each.
struct MajorScales {
  // Indexed by key + 6, where the key is its number of sharps, or of flats when negative.
  uint32_t of[13];
};
constexpr MajorScales major_scales() {
  MajorScales scales{};
  constexpr int32_t MAJOR[7] = {0, 2, 4, 5, 7, 9, 11};
  // Each sharp moves the tonic up a fifth, 7 semitones, and 120 keeps the remainder positive. For
  // key 1 the degree 11 gives 7 + 11 + 120 = 138, which is 6 mod 12: the F sharp of G major.
  for (int32_t key = -6; key <= 6; ++key)
    for (const int32_t degree : MAJOR) scales.of[key + 6] |= 1u << ((7 * key + degree + 120) % 12);
  return scales;
}
constexpr MajorScales SCALES = major_scales();

// The side of the keys that hold every pitch class of `used`: 1 where all
// are keys of sharps, -1 where all are of flats, else 0 (none, or both).
int32_t only_side(uint32_t used, bool* fits = nullptr) {
  // D, F sharp and A fit G, D and A major, all sharp keys, and give 1. C, E and G fit F, C and G
  // major, so both sides occur and give 0. C major itself counts as a fit but for neither side.
  bool sharp = false, flat = false, any = false;
  for (int32_t key = -6; key <= 6; ++key) {
    if ((used & ~SCALES.of[key + 6]) != 0) continue;
    any = true;
    if (key > 0) sharp = true;
    if (key < 0) flat = true;
  }
  // Tells the caller which 0 it has: no key at all, or keys of both sides.
  if (fits) *fits = any;
  return sharp == flat ? 0 : sharp ? 1 : -1;
}

// The side that the harmony of each beat demands: that of its bar's notes
// where a key holds them all, else that of its half bar's where one holds
// those, else that of its beat's.
std::vector<int32_t> demanded_sides(const std::vector<uint32_t>& beats) {
  std::vector<int32_t> sides(beats.size());
  for (size_t bar = 0; bar < beats.size(); bar += 4) {
    // A bar that fits some key is settled by it, even when its side is 0; the half bars and beats
    // are asked only when none fits.
    bool fits = false;
    const int32_t bar_side = only_side(beats_harmony(beats, bar, 4), &fits);
    for (size_t half = bar; half < bar + 4; half += 2) {
      bool half_fits = false;
      const int32_t half_side = only_side(beats_harmony(beats, half, 2), &half_fits);
      for (size_t b = half; b < half + 2; ++b)
        sides[b] = fits ? bar_side : half_fits ? half_side : only_side(beats[b]);
    }
  }
  return sides;
}

bool is_black(int32_t pitch) {
  const int32_t pc = pitch % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

}  // namespace

// Finds the note that stands for the group, the one that is its own parent. Each step also links a
// note to its grandparent, which shortens later searches.
size_t group_of(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// Counts black keys spelled against the harmony, then spellings that change from one bar to the
// next on a staff. spelled[v][i] must belong to voices[v].notes[i].
SpellingCounts count_spelling(const std::vector<ReadVoice>& voices,
                              const std::vector<std::vector<SpelledPitch>>& spelled) {
  SpellingCounts counts;
  const std::vector<uint32_t> beats = beat_harmonies(voices);
  const std::vector<int32_t> sides = demanded_sides(beats);
  // Every note with the side its harmony demands; the notes of one pitch class
  // that sound together on two staves, and those that sound with them,
  // joined in one group.
  struct Note {
    size_t voice, index;
    // `demand` comes from the beat in which the note starts, `bar_side` from the notes of its
    // whole bar, however the beat's own demand was found.
    int32_t start, end, demand, bar_side;
  };
  std::vector<Note> all;
  for (size_t v = 0; v < voices.size(); ++v)
    for (size_t i = 0; i < voices[v].notes.size(); ++i) {
      const ReadNote& n = voices[v].notes[i];
      all.push_back({v, i, n.start, n.start + n.length,
                     sides[static_cast<size_t>(n.start / STEPS_PER_BEAT)],
                     only_side(beats_harmony(beats, static_cast<size_t>(n.start / STEPS_PER_BAR * 4), 4))});
    }
  // Ordered by start, so that the search for overlaps below can stop at the first note that starts
  // after the current one has ended.
  std::sort(all.begin(), all.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
  std::vector<size_t> parent(all.size());
  for (size_t k = 0; k < all.size(); ++k) parent[k] = k;
  auto pitch = [&](const Note& n) { return voices[n.voice].notes[n.index].pitch; };
  for (size_t k = 0; k < all.size(); ++k)
    for (size_t j = k + 1; j < all.size() && all[j].start < all[k].end; ++j)
      if (all[j].voice != all[k].voice && pitch(all[j]) % 12 == pitch(all[k]) % 12)
        parent[group_of(parent, j)] = group_of(parent, k);
  // Only the entries of the notes that stand for a group are used.
  std::vector<bool> demands_flat(all.size(), false), demands_sharp(all.size(), false);
  for (size_t k = 0; k < all.size(); ++k) {
    const size_t g = group_of(parent, k);
    if (all[k].demand < 0) demands_flat[g] = true;
    if (all[k].demand > 0) demands_sharp[g] = true;
  }
  for (size_t k = 0; k < all.size(); ++k) {
    const SpelledPitch& p = spelled[all[k].voice][all[k].index];
    // Counted before the next test can skip the note, so the two counts do not depend on each
    // other.
    if (is_black(pitch(all[k])) && all[k].bar_side != 0 && p.alter != all[k].bar_side)
      ++counts.against_bar_side;
    if (!is_black(pitch(all[k])) || all[k].demand == 0 || p.alter == all[k].demand) continue;
    ++counts.against_side;
    const size_t g = group_of(parent, k);
    // Left out where another note of the group demands the other side, since one spelling could
    // not then satisfy both.
    if (!(all[k].demand < 0 ? demands_sharp[g] : demands_flat[g])) ++counts.against_side_alone;
  }

  for (size_t v = 0; v < voices.size(); ++v) {
    const std::vector<ReadNote>& notes = voices[v].notes;
    // The bar (from 1; -1 for none) where each pitch class was last struck
    // on this staff, and its spelling there.
    int32_t last_bar[12];
    std::fill(last_bar, last_bar + 12, -1);
    SpelledPitch last[12] = {};
    int32_t on_staff = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
      const int32_t bar = notes[i].start / STEPS_PER_BAR + 1;
      const int32_t pc = notes[i].pitch % 12;
      const SpelledPitch& p = spelled[v][i];
      // Only a pitch class last struck in the bar just before counts. Bars start at 1, so bar - 1
      // is never the -1 for "none". Once struck in this bar it is not tested again there, so it
      // counts at most once a bar.
      if (last_bar[pc] == bar - 1 && (last[pc].step != p.step || last[pc].alter != p.alter)) {
        ++counts.respellings;
        ++on_staff;
        bool fits = false;
        // The eight beats of the bar before and this one: for bar 3 they begin at beat 4 and end
        // with beat 11.
        only_side(beats_harmony(beats, static_cast<size_t>(4 * (bar - 2)), 8), &fits);
        // One key holds both bars, so the harmony gave no cause for the new spelling.
        if (fits) ++counts.unmoved;
      }
      last_bar[pc] = bar;
      last[pc] = p;
    }
    counts.most_on_a_staff = std::max(counts.most_on_a_staff, on_staff);
  }
  return counts;
}
