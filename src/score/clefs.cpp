#include "score/clefs.h"

#include <cstddef>

#include "score/note_values.h"

namespace {

// The ways a note can be shown: a clef and the octaves its line takes it
// down (8va, 15ma) or up (8vb, 15mb), with what it costs to start such a
// line and to keep a note under it. Lines over the treble staff and under
// the bass staff are the usual ones; 8vb under the treble and 8va over the
// bass serve short trips out of the staff and cost more. In the order
// preferred between equals.
struct Way {
  Clef clef;
  int32_t octaves;
  int32_t line_start;
  int32_t per_note;
};

constexpr Way WAYS[] = {
    {Clef::TREBLE, 0, 0, 0}, {Clef::BASS, 0, 0, 0},
    {Clef::TREBLE, 1, 30, 1}, {Clef::BASS, -1, 30, 1},
    {Clef::TREBLE, 2, 40, 2}, {Clef::BASS, -2, 40, 2},
    {Clef::TREBLE, -1, 45, 10}, {Clef::BASS, 1, 45, 10},
};
constexpr size_t WAY_COUNT = sizeof WAYS / sizeof WAYS[0];

// A clef change costs as much as ten notes on the third ledger line, and
// more when it falls off the bar line and more again off the beat: a voice
// changes clef where it stays in the other range for more than a bar.
constexpr int64_t CLEF_CHANGE = 60;
constexpr int64_t CLEF_OFF_BAR_LINE = 10;
constexpr int64_t CLEF_OFF_BEAT = 25;
// What a note costs for its ledger lines: each further line costs more, as
// it is harder to read; and each one beyond the limit, which only a pitch
// out of reach of every way can need, costs more than all the rest.
constexpr int64_t LEDGER_COST[MAX_LEDGER_LINES + 1] = {0, 1, 3, 6};
constexpr int64_t LEDGER_LINE_OVER = 1000000;

// The bottom and top lines of each clef's staff as staff steps (C4 is 28):
// the treble's and the bass's, in the order of Clef.
struct Staff {
  ClefSign sign;
  int32_t bottom_line;
  int32_t top_line;
};

constexpr Staff STAVES[] = {
    {{'G', 2}, 30, 38},  // E4 .. F5
    {{'F', 4}, 18, 26},  // G2 .. A3
};

const Staff& staff_of(Clef clef) { return clef == Clef::BASS ? STAVES[1] : STAVES[0]; }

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

// The two cheapest ways of each clef (treble, then bass) by `cost`, the
// first found first between equals; WAY_COUNT while a clef has fewer.
void two_cheapest_of_each_clef(const std::vector<int64_t>& cost, size_t least[2][2]) {
  for (size_t w = 0; w < WAY_COUNT; ++w) {
    size_t* l = least[WAYS[w].clef == Clef::BASS];
    if (l[0] == WAY_COUNT || cost[w] < cost[l[0]]) {
      l[1] = l[0];
      l[0] = w;
    } else if (l[1] == WAY_COUNT || cost[w] < cost[l[1]]) {
      l[1] = w;
    }
  }
}

// The way of each of `count` notes along the cheapest path: from the
// cheapest way of the last note (by `cost`), back through `came_from`.
std::vector<size_t> cheapest_ways(const std::vector<int64_t>& cost,
                                  const std::vector<uint8_t>& came_from, size_t count) {
  size_t way = 0;
  for (size_t w = 1; w < WAY_COUNT; ++w)
    if (cost[w] < cost[way]) way = w;
  std::vector<size_t> ways(count);
  for (size_t i = count; i-- > 0;) {
    ways[i] = way;
    way = came_from[i * WAY_COUNT + way];
  }
  return ways;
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
// Viterbi algorithm): for each note in turn and each way, the cost of the
// cheapest showing of the notes so far that ends in that way, built from
// the costs at the note before; then the path back from the cheapest way
// at the last note.
std::vector<Reading> read_staff(const std::vector<StaffNote>& notes) {
  if (notes.empty()) return {};
  // The cheapest way to show the notes so far that ends in each way, and
  // the way of the note before along it. A note may keep the way of the one
  // before (a line goes on, unless a rest of a bar or more ends it), or take
  // another: a new line where it has one, and a clef change where its clef
  // differs. So the cheapest way before is, for each way, itself or the
  // cheapest other of each clef.
  std::vector<int64_t> cost(WAY_COUNT);
  std::vector<int64_t> next(WAY_COUNT);
  std::vector<uint8_t> came_from(notes.size() * WAY_COUNT);
  for (size_t w = 0; w < WAY_COUNT; ++w) cost[w] = WAYS[w].line_start + note_cost(notes[0], WAYS[w]);
  for (size_t i = 1; i < notes.size(); ++i) {
    const bool long_rest = notes[i].start - notes[i - 1].end >= STEPS_PER_BAR;
    const int64_t clef_change = clef_change_cost(notes[i - 1].end, notes[i].start);
    size_t least[2][2] = {{WAY_COUNT, WAY_COUNT}, {WAY_COUNT, WAY_COUNT}};
    two_cheapest_of_each_clef(cost, least);
    for (size_t w = 0; w < WAY_COUNT; ++w) {
      const Way& way = WAYS[w];
      const int64_t line_start = way.octaves != 0 ? way.line_start : 0;
      size_t best = w;
      int64_t c = cost[w] + (long_rest ? line_start : 0);
      const size_t* same = least[way.clef == Clef::BASS];
      const size_t* other = least[way.clef != Clef::BASS];
      const size_t b = same[0] != w ? same[0] : same[1];
      if (cost[b] + line_start < c) {
        c = cost[b] + line_start;
        best = b;
      }
      if (cost[other[0]] + clef_change + line_start < c) {
        c = cost[other[0]] + clef_change + line_start;
        best = other[0];
      }
      next[w] = c + note_cost(notes[i], way);
      came_from[i * WAY_COUNT + w] = static_cast<uint8_t>(best);
    }
    cost.swap(next);
  }
  return readings_of_ways(notes, cheapest_ways(cost, came_from, notes.size()));
}
