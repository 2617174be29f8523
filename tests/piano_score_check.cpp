/*
 * Checks a MusicXML score against the piece it should show, by scanning its text for tags rather
 * than parsing it. One pass in document order keeps a running time, the clef and octave line of
 * each staff, and the ties still open, and joins tied pieces into whole notes. Rules on bars,
 * ties, ledger lines and voices are tested on the way, and the first one broken ends the check
 * with a message. The notes read are compared with the piece's last; an empty string means that no
 * fault was found.
 */
#include "piano_score_check.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

// The text between <name> and </name> in `block` from `from`, or "".
std::string element_text(const std::string& block, const std::string& name, size_t from = 0) {
  // The tag must match exactly: an element written with attributes is not found and reads as "".
  const std::string open = "<" + name + ">";
  const size_t at = block.find(open, from);
  if (at == std::string::npos) return "";
  const size_t end = block.find("</" + name + ">", at);
  return end == std::string::npos ? "" : block.substr(at + open.size(), end - at - open.size());
}

int32_t number_in(const std::string& block, const std::string& name, int32_t otherwise) {
  const std::string text = element_text(block, name);
  // A missing or empty element gives `otherwise`; text that does not begin with a number gives 0.
  return text.empty() ? otherwise : std::atoi(text.c_str());
}

bool has(const std::string& block, const std::string& text) {
  return block.find(text) != std::string::npos;
}

// A staff's clef and octave line: the step of its bottom line (C4 is 28)
// and the steps its notes show below their pitch.
struct StaffState {
  int32_t bottom_line = 30;
  int32_t shift = 0;
  std::vector<int32_t> shown;  // the steps its notes showed since its last clef
};

// Ledger lines needed by a shown step. Staff lines lie two steps apart, so the top line is 8 steps
// above the bottom one. With the bottom line at 30, step 28 (C4) needs (30 - 28) / 2 = 1, while
// step 29 hangs just below the staff and rounds down to 0.
int32_t lines_of(int32_t shown, int32_t bottom_line) {
  const int32_t top_line = bottom_line + 8;
  return shown > top_line ? (shown - top_line) / 2 : shown < bottom_line ? (bottom_line - shown) / 2 : 0;
}

// Whether a change from the clef of bottom line `from` to that of `to`
// comes late: the last of `shown` that either clef shows better, the new
// shows better.
bool late_clef(const std::vector<int32_t>& shown, int32_t from, int32_t to) {
  // Goes back from the latest note past those both clefs show equally well. From 30 to 18, step 28
  // needs one line either way and is skipped; step 26 needs two before and none after, so the
  // change is late.
  for (auto s = shown.rbegin(); s != shown.rend(); ++s) {
    const int32_t before = lines_of(*s, from), after = lines_of(*s, to);
    if (before != after) return after < before;
  }
  return false;
}

using Note = std::tuple<int32_t, int32_t, int32_t>;  // pitch, start, length

// A tied piece of a bar: its staff, voice, pitch and onset.
struct TiedPiece {
  int32_t staff, voice, pitch, onset;
};

}  // namespace

std::string piano_score_fault(const std::string& score, const ReadPiece& piece,
                              PianoScoreShape* shape) {
  static const std::string STEPS = "CDEFGAB";
  constexpr int32_t SEMITONES[7] = {0, 2, 4, 5, 7, 9, 11};
  PianoScoreShape found;
  std::map<int32_t, StaffState> staves;
  std::map<int32_t, std::set<int32_t>> voices;
  // The value is the start of the whole note, not of its latest piece, so a chain of ties over
  // several bars ends as one note.
  std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> open_ties;  // staff, voice, pitch
  std::vector<Note> read;
  int32_t t = 0, measure_start = 0, last_start = 0, measure = 0, chord = 0, part = 0;
  // A staff by its part and its number within it.
  auto staff_of = [&](const std::string& block, int32_t number) {
    // Keeps staves of different parts apart: staff 1 of part 2 is 21. This holds while staff
    // numbers stay below 10.
    return 10 * part + number_in(block, "staff", number);
  };
  // Each voice of a staff fills each bar: its elements' lengths in the bar.
  std::map<std::pair<int32_t, int32_t>, int32_t> filled;
  // A voice with no element in the bar has no entry and is not tested. Clearing on success starts
  // the next bar's sums from nothing.
  auto stream_full = [&]() {
    for (const auto& f : filled)
      if (f.second != 16) return false;
    filled.clear();
    return true;
  };
  // The bar's pieces tied on from before, and those tied over its end: no
  // piece tied over may begin before one of its pitch tied on in the
  // staff's other voice (Verovio joins the tie to that one).
  std::vector<TiedPiece> tied_on, tied_over;
  auto tie_over_misread = [&]() {
    bool misread = false;
    for (const TiedPiece& over : tied_over)
      for (const TiedPiece& on : tied_on)
        misread = misread || (on.staff == over.staff && on.voice != over.voice &&
                              on.pitch == over.pitch && on.onset > over.onset);
    tied_on.clear();
    tied_over.clear();
    return misread;
  };
  const std::string tie_over_fault =
      ": a tie over the bar line from a piece begun before one of its pitch tied on in the "
      "staff's other voice";
  const std::string where_prefix = "bar ";
  for (size_t at = score.find('<'); at != std::string::npos; at = score.find('<', at + 1)) {
    const std::string where = where_prefix + std::to_string(measure);
    // The text from the current tag up to `close`, or to the end of the score if that is not
    // found.
    auto block_of = [&](const char* close) {
      const size_t end = score.find(close, at);
      return score.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    // The space in the pattern keeps <part-list> and <part-name> out. The previous part's last bar
    // must be tested before the counters restart at 0.
    if (score.compare(at, 6, "<part ") == 0) {
      if (measure > 0 && !stream_full()) return where + ": a voice does not fill the bar";
      if (tie_over_misread()) return where + tie_over_fault;
      ++part;
      t = measure_start = measure = 0;
    } else if (score.compare(at, 9, "<measure ") == 0) {
      if (measure > 0 && !stream_full()) return where + ": a voice does not fill the bar";
      if (tie_over_misread()) return where + tie_over_fault;
      // The first bar starts at 0 and the third at 32. `where` was built before this increment, so
      // the faults above name the bar just ended.
      measure_start = t = 16 * measure++;
    } else if (score.compare(at, 8, "<backup>") == 0) {
      t -= number_in(block_of("</backup>"), "duration", 0);
      if (t < measure_start) return where + ": a step back past the bar line";
    } else if (score.compare(at, 6, "<clef ") == 0 || score.compare(at, 6, "<clef>") == 0) {
      const std::string clef = block_of("</clef>");
      // The bottom line is worked out from sign and line alone, so an octave clef would put the
      // shown steps 7 off.
      if (has(clef, "<clef-octave-change>")) return where + ": an octave clef";
      const size_t number_at = clef.find("number=\"");
      const int32_t staff =
          10 * part + (number_at == std::string::npos ? 1 : std::atoi(clef.c_str() + number_at + 8));
      const std::string sign = element_text(clef, "sign");
      const int32_t line = number_in(clef, "line", 2);
      const int32_t note_step = sign == "G" ? 32 : sign == "F" ? 24 : 28;
      StaffState& state = staves[staff];
      const int32_t bottom_line = note_step - 2 * (line - 1);
      // Must come before the state is overwritten, as it weighs the old clef against the new one
      // by the notes shown under the old.
      if (late_clef(state.shown, state.bottom_line, bottom_line)) ++found.late_clefs;
      state.bottom_line = bottom_line;
      state.shown.clear();
    } else if (score.compare(at, 11, "<direction ") == 0) {
      const std::string direction = block_of("</direction>");
      const size_t shift_at = direction.find("<octave-shift type=\"");
      if (shift_at == std::string::npos) continue;
      const size_t type_at = shift_at + 20;
      const std::string type = direction.substr(type_at, direction.find('"', type_at) - type_at);
      // "down": the notes show lower than they sound, as under 8va.
      const int32_t staff = staff_of(direction, 1);
      staves[staff].shift = type == "down" ? 7 : type == "up" ? -7 : 0;
      // Counts a direction once, however many ties are open in its staff.
      if (std::any_of(open_ties.begin(), open_ties.end(),
                      [&](const auto& tie) { return std::get<0>(tie.first) == staff; }))
        ++found.line_ends_in_ties;
    } else if (score.compare(at, 6, "<note>") == 0) {
      const std::string note = block_of("</note>");
      const int32_t duration = number_in(note, "duration", 0);
      const int32_t staff = staff_of(note, 1);
      const int32_t voice = number_in(note, "voice", 1);
      // Rests count too, so a voice holding nothing but rests still goes towards the limit of two.
      voices[staff].insert(voice);
      if (has(note, "<chord/>")) {
        // The chord's first note has already moved the time on, so step back to its start; adding
        // the duration below moves on again. The length is left out of `filled`, which would
        // otherwise count it twice.
        t = last_start;
        ++chord;
      } else {
        chord = 1;
        filled[{staff, voice}] += duration;
      }
      found.largest_chord = std::max(found.largest_chord, chord);
      last_start = t;
      if (!has(note, "<rest")) {
        const int32_t step = static_cast<int32_t>(STEPS.find(element_text(note, "step")[0]));
        const int32_t octave = number_in(note, "octave", 0);
        // MIDI numbering: C4 is 12 * 5 = 60, and B flat 3 is 48 + 11 - 1 = 58.
        const int32_t pitch = 12 * (octave + 1) + SEMITONES[step] + number_in(note, "alter", 0);
        StaffState& state = staves[staff];
        // C6 is step 42, two ledger lines above a treble staff; under a "down" shift it shows at
        // 35, inside the staff.
        const int32_t shown = 7 * octave + step - state.shift;
        state.shown.push_back(shown);
        const int32_t lines = lines_of(shown, state.bottom_line);
        found.most_ledger_lines = std::max(found.most_ledger_lines, lines);
        if (lines > 3) return where + ": a note beyond three ledger lines";
        const auto key = std::make_tuple(staff, voice, pitch);
        int32_t start = t;
        if (has(note, "<tie type=\"stop\"/>")) {
          const auto tied = open_ties.find(key);
          if (tied == open_ties.end()) return where + ": a tie that nothing begins";
          start = tied->second;
          // Erased before the start tag is looked at, so that a middle piece, with both tags,
          // opens the tie again with the first start.
          open_ties.erase(tied);
          tied_on.push_back({staff, voice, pitch, t});
        } else if (open_ties.count(key) != 0) {
          return where + ": a note struck where its pitch is tied on in its voice";
        }
        if (has(note, "<tie type=\"start\"/>") && t + duration == measure_start + 16)
          tied_over.push_back({staff, voice, pitch, t});
        // A note is recorded at its last piece. One begun at 12 and tied to a piece at 16 of
        // length 8 gives length 16 + 8 - 12 = 12.
        if (has(note, "<tie type=\"start\"/>"))
          open_ties[key] = start;
        else
          read.emplace_back(pitch, start, t + duration - start);
      }
      t += duration;
    }
  }
  // No tag follows the last bar to set off its tests, so they are made here.
  if (measure > 0 && !stream_full()) return "the last bar: a voice does not fill it";
  if (tie_over_misread()) return "the last bar" + tie_over_fault;
  if (!open_ties.empty()) return "a tie left open";
  for (const auto& staff : voices) {
    found.most_voices = std::max(found.most_voices, static_cast<int32_t>(staff.second.size()));
    if (staff.second.size() > 2) return "a staff with more than two voices";
  }
  found.staves = static_cast<int32_t>(voices.size());
  // Filled in once the rules above hold, even if the notes then differ; after an earlier return
  // the caller's shape is untouched.
  if (shape) *shape = found;
  std::vector<Note> expected;
  for (const ReadVoice& v : piece.voices)
    for (const ReadNote& n : v.notes) expected.emplace_back(n.pitch, n.start, n.length);
  // Sorting makes the order of writing irrelevant, while a doubled note must still appear twice.
  // set_difference below also needs both lists sorted.
  std::sort(expected.begin(), expected.end());
  std::sort(read.begin(), read.end());
  if (expected != read) {
    std::vector<Note> missing, extra;
    std::set_difference(expected.begin(), expected.end(), read.begin(), read.end(),
                        std::back_inserter(missing));
    std::set_difference(read.begin(), read.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    auto text = [](const std::vector<Note>& notes) {
      if (notes.empty()) return std::string("none");
      const Note& n = notes[0];
      return std::to_string(notes.size()) + " (first: pitch " + std::to_string(std::get<0>(n)) +
             " at " + std::to_string(std::get<1>(n)) + " for " + std::to_string(std::get<2>(n)) + ")";
    };
    return "notes missing " + text(missing) + ", notes not in the piece " + text(extra);
  }
  return "";
}
