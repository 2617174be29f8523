#include "score/clefs.h"

#include <cstddef>

#include "score/note_values.h"

namespace {

// The ways a note can be shown: a clef, and the octaves an octave line
// takes it down (8va) or up (8vb). Lines go only where readers look for
// them, 8va over the treble staff and 8vb under the bass staff: a line in
// the gap on the other side would read as the neighbouring staff's. In the
// order preferred between equals.
struct Way {
  Clef clef;
  int32_t octaves;
};

constexpr Way WAYS[] = {
    {Clef::TREBLE, 0},
    {Clef::BASS, 0},
    {Clef::TREBLE, 1},
    {Clef::BASS, -1},
};
constexpr size_t WAY_COUNT = sizeof WAYS / sizeof WAYS[0];

// A clef change costs as much as ten notes on the third ledger line, and
// more when it falls off the bar line and more again off the beat: a voice
// changes clef where it stays in the other range for more than a bar. An
// octave line costs half a change to begin and a little for each note
// under it, so that a passage on the second or third ledger line for a bar
// or more takes one, and a line runs on as long as its passage does.
constexpr int64_t CLEF_CHANGE = 60;
constexpr int64_t CLEF_OFF_BAR_LINE = 10;
constexpr int64_t CLEF_OFF_BEAT = 25;
constexpr int64_t LINE_BEGIN = 30;
constexpr int64_t LINE_PER_NOTE = 1;
// What a note costs for its ledger lines: each further line costs more, as
// it is harder to read; and each one beyond the limit, which only a pitch
// out of reach of every way can need, costs more than all the rest.
constexpr int64_t LEDGER_COST[MAX_LEDGER_LINES + 1] = {0, 1, 3, 6};
constexpr int64_t LEDGER_LINE_OVER = 1000000;
// What breaking a rule of reading costs: a line that begins or ends between
// two notes of one beam, or a clef change after a note that the new clef
// shows with fewer ledger lines than the old. More than any score that
// keeps the rules could cost there, less than a note beyond the limit: a
// leap within a beam further than one way holds breaks one.
constexpr int64_t RULE_BROKEN = 100000;

// The bottom and top lines of each clef's staff as staff steps (C4 is 28),
// in the order of Clef.
struct Staff {
  ClefSign sign;
  int32_t bottom_line;
  int32_t top_line;
};

constexpr Staff STAVES[] = {
    {{'G', 2}, 30, 38},  // E4 .. F5
    {{'F', 4}, 18, 26},  // G2 .. A3
};

const Staff& staff_of(Clef clef) { return STAVES[static_cast<size_t>(clef)]; }

Clef other_clef(Clef clef) { return clef == Clef::TREBLE ? Clef::BASS : Clef::TREBLE; }

// The staff step at which `note` shows in `way`.
int32_t shown_step(const StaffNote& note, const Way& way) { return note.step - 7 * way.octaves; }

// What showing `note` in `way` costs, on its own.
int64_t note_cost(const StaffNote& note, const Way& way) {
  const int32_t lines = ledger_lines(shown_step(note, way), way.clef);
  const int64_t line = way.octaves != 0 ? LINE_PER_NOTE : 0;
  if (lines > MAX_LEDGER_LINES)
    return line + LEDGER_COST[MAX_LEDGER_LINES] + LEDGER_LINE_OVER * (lines - MAX_LEDGER_LINES);
  return line + LEDGER_COST[lines];
}

// Which clef a note shown as in `way` asks for: 1 where the other clef
// shows it with fewer ledger lines, -1 where its own does, 0 where both
// show it alike (middle C).
int32_t leaning(const StaffNote& note, const Way& way) {
  const int32_t step = shown_step(note, way);
  const int32_t own = ledger_lines(step, way.clef), other = ledger_lines(step, other_clef(way.clef));
  return other < own ? 1 : other > own ? -1 : 0;
}

// What a clef change costs between a note that ends at `previous_end` and
// one that starts at `start`, by where it falls.
int64_t clef_change_cost(int32_t previous_end, int32_t start) {
  const int32_t at = clef_change_time(previous_end, start);
  int64_t cost = CLEF_CHANGE;
  if (at % STEPS_PER_BAR != 0) cost += CLEF_OFF_BAR_LINE;
  if (at % STEPS_PER_BEAT != 0) cost += CLEF_OFF_BEAT;
  return cost;
}

}  // namespace

ClefSign clef_sign(Clef clef) { return staff_of(clef).sign; }

int32_t ledger_lines(int32_t step, Clef clef) {
  const Staff& s = staff_of(clef);
  if (step > s.top_line) return (step - s.top_line) / 2;
  if (step < s.bottom_line) return (s.bottom_line - step) / 2;
  return 0;
}

int32_t clef_change_time(int32_t previous_end, int32_t start) {
  for (const int32_t unit : {STEPS_PER_BAR, STEPS_PER_BEAT}) {
    const int32_t at = (previous_end + unit - 1) / unit * unit;
    if (at <= start) return at;
  }
  return start;
}

namespace {

// The states of the search: a way, and whether the notes since the clef
// last changed ask for the other clef (the last of them that the two clefs
// show differently shows with fewer ledger lines in the other), so that a
// change to it now would come after a note already in its range.
constexpr size_t STATE_COUNT = 2 * WAY_COUNT;

size_t state_of(size_t way, bool asks_other) { return 2 * way + (asks_other ? 1 : 0); }

// Whether a line begins at note `i` of `notes` shown in `way`, the note
// before shown in `before`: where the line differs, or after a rest that
// ends a line.
bool line_begins(const std::vector<StaffNote>& notes, size_t i, size_t before, size_t way) {
  if (WAYS[way].octaves == 0) return false;
  return i == 0 || WAYS[before].octaves != WAYS[way].octaves ||
         notes[i].start - notes[i - 1].end >= LINE_GAP;
}

// Whether an octave line begins or ends between notes i - 1 and i.
bool line_edge(const std::vector<StaffNote>& notes, size_t i, size_t before, size_t way) {
  return WAYS[before].octaves != WAYS[way].octaves || line_begins(notes, i, before, way);
}

// Lines of one kind less than LINE_GAP apart become one, where every note
// between them is in the line's clef and fits under it.
void join_close_lines(const std::vector<StaffNote>& notes, std::vector<size_t>* ways) {
  std::vector<size_t>& w = *ways;
  size_t last_in_line = notes.size();  // the last note under a line so far
  for (size_t i = 0; i < notes.size(); ++i) {
    if (WAYS[w[i]].octaves == 0) continue;
    if (last_in_line < notes.size() && last_in_line + 1 < i && w[last_in_line] == w[i] &&
        notes[i].start - notes[last_in_line].end < LINE_GAP) {
      bool fits = true;
      for (size_t k = last_in_line + 1; k < i && fits; ++k)
        fits = WAYS[w[k]].clef == WAYS[w[i]].clef &&
               ledger_lines(shown_step(notes[k], WAYS[w[i]]), WAYS[w[i]].clef) <= MAX_LEDGER_LINES;
      if (fits)
        for (size_t k = last_in_line + 1; k < i; ++k) w[k] = w[i];
    }
    last_in_line = i;
  }
}

// The readings of `notes` shown in the ways `ways`: the clef, the octave
// line, and where each line starts and ends.
std::vector<Reading> readings_of_ways(const std::vector<StaffNote>& notes,
                                      const std::vector<size_t>& ways) {
  std::vector<Reading> readings(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const Way& w = WAYS[ways[i]];
    readings[i].clef = w.clef;
    readings[i].octaves = w.octaves;
    readings[i].line_starts = line_begins(notes, i, i > 0 ? ways[i - 1] : 0, ways[i]);
    if (i > 0 && readings[i - 1].octaves != 0 && (readings[i].line_starts || w.octaves == 0))
      readings[i - 1].line_ends = true;
  }
  if (readings.back().octaves != 0) readings.back().line_ends = true;
  return readings;
}

}  // namespace

// A dynamic-programming search over the ways of showing each note (the
// Viterbi algorithm): for each note in turn and each state, the cost of the
// cheapest showing of the notes so far that ends in that state, built from
// the costs at the note before; then the path back from the cheapest state
// at the last note; then close lines joined.
std::vector<Reading> read_staff(const std::vector<StaffNote>& notes) {
  if (notes.empty()) return {};
  constexpr int64_t NONE = -1;
  std::vector<int64_t> cost(STATE_COUNT, NONE);
  std::vector<int64_t> next(STATE_COUNT);
  std::vector<uint8_t> came_from(notes.size() * STATE_COUNT);
  for (size_t w = 0; w < WAY_COUNT; ++w)
    cost[state_of(w, leaning(notes[0], WAYS[w]) > 0)] =
        (WAYS[w].octaves != 0 ? LINE_BEGIN : 0) + note_cost(notes[0], WAYS[w]);
  for (size_t i = 1; i < notes.size(); ++i) {
    const int64_t clef_change = clef_change_cost(notes[i - 1].end, notes[i].start);
    const bool beamed = joined_by_beam(notes[i - 1].start, notes[i - 1].end, notes[i].start);
    next.assign(STATE_COUNT, NONE);
    for (size_t from = 0; from < STATE_COUNT; ++from) {
      if (cost[from] == NONE) continue;
      const size_t before = from / 2;
      const bool asked_other = from % 2 != 0;
      for (size_t w = 0; w < WAY_COUNT; ++w) {
        const Way& way = WAYS[w];
        int64_t c = cost[from] + note_cost(notes[i], way);
        const bool changes_clef = WAYS[before].clef != way.clef;
        if (changes_clef) c += clef_change + (asked_other ? RULE_BROKEN : 0);
        if (line_begins(notes, i, before, w)) c += LINE_BEGIN;
        if (beamed && line_edge(notes, i, before, w)) c += RULE_BROKEN;
        const int32_t lean = leaning(notes[i], way);
        const bool asks_other = lean > 0 || (lean == 0 && !changes_clef && asked_other);
        const size_t to = state_of(w, asks_other);
        if (next[to] == NONE || c < next[to]) {
          next[to] = c;
          came_from[i * STATE_COUNT + to] = static_cast<uint8_t>(from);
        }
      }
    }
    cost.swap(next);
  }
  size_t state = 0;
  for (size_t s = 0; s < STATE_COUNT; ++s)
    if (cost[s] != NONE && (cost[state] == NONE || cost[s] < cost[state])) state = s;
  std::vector<size_t> ways(notes.size());
  for (size_t i = notes.size(); i-- > 0;) {
    ways[i] = state / 2;
    state = came_from[i * STATE_COUNT + state];
  }
  join_close_lines(notes, &ways);
  return readings_of_ways(notes, ways);
}
