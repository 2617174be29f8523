#include "score/clefs.h"

#include <cstddef>

#include "score/note_values.h"

namespace {

// The ways a note can be shown: a clef, and the octaves an octave line
// takes it down (8va) or up (8vb), with what it costs to begin (a line, or
// the staff in an octave clef) and what each note costs in it. Lines go only
// where readers look for them, 8va over the treble staff and 8vb under the
// bass staff: a line in the gap on the other side would read as the
// neighbouring staff's. In the order preferred between equals.
struct Way {
  Clef clef;
  int32_t octaves;
  int32_t begin;
  int32_t per_note;
};

constexpr Way WAYS[] = {
    {Clef::TREBLE, 0, 0, 0},      {Clef::BASS, 0, 0, 0},
    {Clef::TREBLE, 1, 30, 1},     {Clef::BASS, -1, 30, 1},
    {Clef::TREBLE_8VA, 0, 60, 1}, {Clef::BASS_8VB, 0, 60, 1},
};
constexpr size_t WAY_COUNT = sizeof WAYS / sizeof WAYS[0];

// A clef change costs as much as ten notes on the third ledger line, and
// more when it falls off the bar line and more again off the beat: a voice
// changes clef where it stays in the other range for more than a bar. An
// octave line costs 30 to begin and 30 for each further bar it reaches: a
// trip of up to five bars takes a line, a longer stay an octave clef, which
// costs twice a change to a plain clef to enter (180 there and back) and a
// little for each note: readers know the plain clefs best. A staff that
// begins in an octave clef pays for it as for a change.
constexpr int64_t CLEF_CHANGE = 60;
constexpr int64_t CLEF_OFF_BAR_LINE = 10;
constexpr int64_t CLEF_OFF_BEAT = 25;
constexpr int64_t LINE_PER_BAR = 30;
// What a note costs for its ledger lines: each further line costs more, as
// it is harder to read; and each one beyond the limit, which only a pitch
// out of reach of every way can need, costs more than all the rest.
constexpr int64_t LEDGER_COST[MAX_LEDGER_LINES + 1] = {0, 1, 3, 6};
constexpr int64_t LEDGER_LINE_OVER = 1000000;
// What no path may cost: a line longer than MAX_LINE_BARS.
constexpr int64_t NEVER = INT64_MAX / 4;

// The bottom and top lines of each clef's staff as staff steps (C4 is 28),
// in the order of Clef. The octave clefs show their notes an octave from
// where the plain clef would: the treble clef with an 8 above has F6 on its
// top line.
struct Staff {
  ClefSign sign;
  int32_t bottom_line;
  int32_t top_line;
};

constexpr Staff STAVES[] = {
    {{'G', 2, 0}, 30, 38},   // E4 .. F5
    {{'F', 4, 0}, 18, 26},   // G2 .. A3
    {{'G', 2, 1}, 37, 45},   // E5 .. F6
    {{'F', 4, -1}, 11, 19},  // G1 .. A2
};

const Staff& staff_of(Clef clef) { return STAVES[static_cast<size_t>(clef)]; }

// What showing `note` in `way` costs, on its own.
int64_t note_cost(const StaffNote& note, const Way& way) {
  const int32_t lines = ledger_lines(note.step - 7 * way.octaves, way.clef);
  if (lines > MAX_LEDGER_LINES)
    return way.per_note + LEDGER_COST[MAX_LEDGER_LINES] + LEDGER_LINE_OVER * (lines - MAX_LEDGER_LINES);
  return way.per_note + LEDGER_COST[lines];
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

// The states of the search: a way with no line is one state; a way with a
// line is MAX_LINE_BARS of them, one for each bar the line has run before
// the bar where the note ends (0 for a line that began in it).
struct State {
  size_t way;
  int32_t age;
};

std::vector<State> all_states() {
  std::vector<State> states;
  for (size_t w = 0; w < WAY_COUNT; ++w)
    for (int32_t age = 0; age < (WAYS[w].octaves != 0 ? MAX_LINE_BARS : 1); ++age)
      states.push_back({w, age});
  return states;
}

// The bar in which a note that ends at `end` ends.
int32_t last_bar(int32_t end) { return (end - 1) / STEPS_PER_BAR; }

// The readings of `notes` shown in the ways `ways`: the clef, the octave
// line, and where each line starts and ends.
std::vector<Reading> readings_of_ways(const std::vector<StaffNote>& notes,
                                      const std::vector<size_t>& ways) {
  std::vector<Reading> readings(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    const Way& w = WAYS[ways[i]];
    readings[i].clef = w.clef;
    readings[i].octaves = w.octaves;
    readings[i].line_starts =
        w.octaves != 0 && (i == 0 || ways[i] != ways[i - 1] ||
                           notes[i].start - notes[i - 1].end >= STEPS_PER_BAR);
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
// at the last note.
std::vector<Reading> read_staff(const std::vector<StaffNote>& notes) {
  if (notes.empty()) return {};
  static const std::vector<State> states = all_states();
  const size_t count = states.size();
  // A note may keep the way of the one before (a line goes on, unless a
  // rest of a bar or more ends it or it would run past MAX_LINE_BARS), or
  // take another: a new line where it has one, and a clef change where its
  // clef differs. So the cheapest state before is, for each state, the one
  // its line goes on from, or the cheapest of each other way.
  std::vector<int64_t> cost(count, NEVER);
  std::vector<int64_t> next(count);
  std::vector<uint8_t> came_from(notes.size() * count);
  std::vector<size_t> cheapest_of_way(WAY_COUNT);
  auto new_line_age = [&](const StaffNote& n) {
    return last_bar(n.end) - n.start / STEPS_PER_BAR;
  };
  for (size_t s = 0; s < count; ++s) {
    const Way& way = WAYS[states[s].way];
    const bool fits = way.octaves == 0 || states[s].age == new_line_age(notes[0]);
    const int64_t octave_clef = way.clef == Clef::TREBLE_8VA || way.clef == Clef::BASS_8VB ? CLEF_CHANGE : 0;
    if (fits) cost[s] = octave_clef + way.begin + LINE_PER_BAR * states[s].age + note_cost(notes[0], way);
  }
  for (size_t i = 1; i < notes.size(); ++i) {
    const bool long_rest = notes[i].start - notes[i - 1].end >= STEPS_PER_BAR;
    const int64_t clef_change = clef_change_cost(notes[i - 1].end, notes[i].start);
    const int32_t bars_on = last_bar(notes[i].end) - last_bar(notes[i - 1].end);
    const int32_t fresh_age = new_line_age(notes[i]);
    for (size_t w = 0; w < WAY_COUNT; ++w) cheapest_of_way[w] = count;
    for (size_t s = 0; s < count; ++s) {
      size_t& c = cheapest_of_way[states[s].way];
      if (c == count || cost[s] < cost[c]) c = s;
    }
    for (size_t s = 0; s < count; ++s) {
      const State& state = states[s];
      const Way& way = WAYS[state.way];
      int64_t c = NEVER;
      size_t best = cheapest_of_way[state.way];
      if (way.octaves == 0) {
        c = cost[s];
        best = s;
      } else if (!long_rest && state.age - bars_on >= 0) {
        // The line goes on from the note before.
        best = s - static_cast<size_t>(bars_on);
        c = cost[best] + LINE_PER_BAR * bars_on;
      }
      if (way.octaves != 0 && state.age == fresh_age) {
        // A new line: after a long rest in the same way, or from another way.
        for (size_t w = 0; w < WAY_COUNT; ++w) {
          if (w == state.way && !long_rest) continue;
          const size_t from = cheapest_of_way[w];
          const int64_t change = WAYS[w].clef != way.clef ? clef_change : 0;
          const int64_t line = way.begin + LINE_PER_BAR * fresh_age;
          if (cost[from] + change + line < c) {
            c = cost[from] + change + line;
            best = from;
          }
        }
      } else if (way.octaves == 0) {
        for (size_t w = 0; w < WAY_COUNT; ++w) {
          if (w == state.way) continue;
          const size_t from = cheapest_of_way[w];
          const int64_t change = WAYS[w].clef != way.clef ? clef_change + way.begin : 0;
          if (cost[from] + change < c) {
            c = cost[from] + change;
            best = from;
          }
        }
      }
      next[s] = c >= NEVER ? NEVER : c + note_cost(notes[i], way);
      came_from[i * count + s] = static_cast<uint8_t>(best);
    }
    cost.swap(next);
  }
  size_t state = 0;
  for (size_t s = 1; s < count; ++s)
    if (cost[s] < cost[state]) state = s;
  std::vector<size_t> ways(notes.size());
  for (size_t i = notes.size(); i-- > 0;) {
    ways[i] = states[state].way;
    state = came_from[i * count + state];
  }
  return readings_of_ways(notes, ways);
}
