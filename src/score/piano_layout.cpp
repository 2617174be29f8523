#include "score/piano_layout.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "score/note_values.h"

namespace {

// Middle C's staff step: the hands part around it.
constexpr int32_t MIDDLE_C = 28;
// What a bar's choice costs: a note beyond the ledger lines costs more than
// all the rest together; a note on the other side of middle C from its
// hand's, a little for each step; a note on the middle staff, somewhat;
// a reading other than the bar before's, as much as a few notes astray;
// an octave line a little for each bar, and more over a bar in which its
// staff has no notes, so that a rest ends it.
constexpr int64_t UNCOVERED = 1000000;
constexpr int64_t ASTRAY_PER_STEP = 1;
constexpr int64_t ON_MIDDLE_STAFF = 8;
constexpr int64_t READING_CHANGE = 20;
constexpr int64_t LINE_PER_BAR = 3;
constexpr int64_t LINE_OVER_EMPTY_BAR = 40;

// The readings each staff may take, the first preferred between equals:
// 8va only over the top staff, 8vb only under the bottom one (a line
// between two staves would read as the neighbour's), and a middle staff in
// either clef.
constexpr StaffWay TOP_WAYS[] = {{Clef::TREBLE, 0}, {Clef::TREBLE, 1}};
constexpr StaffWay MIDDLE_WAYS[] = {{Clef::TREBLE, 0}, {Clef::BASS, 0}};
constexpr StaffWay BOTTOM_WAYS[] = {{Clef::BASS, 0}, {Clef::BASS, -1}};

// A staff step and how many of a bar's notes stand on it.
struct StepCount {
  int32_t step;
  int64_t count;
};

// The lowest and the highest staff step that a staff read in `way` shows
// within MAX_LEDGER_LINES.
struct Span {
  int32_t low;
  int32_t high;
};

Span span_of(const StaffWay& way) {
  Span s = {1000, -1000};
  for (int32_t step = -70; step < 140; ++step)
    if (ledger_lines(step - 7 * way.octaves, way.clef) <= MAX_LEDGER_LINES) {
      s.low = std::min(s.low, step);
      s.high = std::max(s.high, step);
    }
  return s;
}

std::vector<StaffWay> ways_of(int32_t staff, int32_t staves) {
  if (staff == 0) return {std::begin(TOP_WAYS), std::end(TOP_WAYS)};
  if (staff == staves - 1) return {std::begin(BOTTOM_WAYS), std::end(BOTTOM_WAYS)};
  return {std::begin(MIDDLE_WAYS), std::end(MIDDLE_WAYS)};
}

bool same_way(const StaffWay& a, const StaffWay& b) {
  return a.clef == b.clef && a.octaves == b.octaves;
}

// What staff `staff` of `staves` costs in a bar with the steps [from, to)
// of `steps` (highest first), read in `way` after `before`.
int64_t staff_cost(int32_t staff, int32_t staves, const StaffWay& way, const StaffWay& before,
                   const std::vector<StepCount>& steps, size_t from, size_t to) {
  const Span span = span_of(way);
  int64_t cost = 0;
  for (size_t i = from; i < to; ++i) {
    const StepCount& s = steps[i];
    if (s.step < span.low || s.step > span.high) cost += UNCOVERED * s.count;
    if (staff == 0 && s.step < MIDDLE_C) cost += ASTRAY_PER_STEP * (MIDDLE_C - s.step) * s.count;
    if (staff == staves - 1 && s.step >= MIDDLE_C)
      cost += ASTRAY_PER_STEP * (s.step - MIDDLE_C + 1) * s.count;
    if (staff > 0 && staff < staves - 1) cost += ON_MIDDLE_STAFF * s.count;
  }
  if (!same_way(way, before)) cost += READING_CHANGE;
  if (way.octaves != 0) cost += to > from ? LINE_PER_BAR : LINE_OVER_EMPTY_BAR;
  return cost;
}

// The best reading of one staff for its notes of a bar, and what it costs.
std::pair<int64_t, StaffWay> best_way(int32_t staff, int32_t staves, const StaffWay& before,
                                      const std::vector<StepCount>& steps, size_t from,
                                      size_t to) {
  std::pair<int64_t, StaffWay> best = {INT64_MAX, before};
  for (const StaffWay& way : ways_of(staff, staves)) {
    const int64_t cost = staff_cost(staff, staves, way, before, steps, from, to);
    if (cost < best.first) best = {cost, way};
  }
  return best;
}

// Whether staff `staff` shows `note` within the ledger lines in every bar
// it sounds in.
bool covers(const PianoLayout& layout, int32_t staff, const PianoNote& note) {
  for (int32_t bar = note.start / STEPS_PER_BAR; bar <= (note.end - 1) / STEPS_PER_BAR; ++bar) {
    const Span span = span_of(layout.ways[staff][bar]);
    if (note.step < span.low || note.step > span.high) return false;
  }
  return true;
}

// Staves for every note and readings for every bar, `staves` staves;
// returns the total cost. First each bar is split, with its readings, as
// if all the notes sounding in it began there; then each note goes to the
// staff that bar's split gives it where that staff shows it in every bar
// it sounds in, else to the nearest staff that does.
int64_t assign_staves(const std::vector<PianoNote>& notes, int32_t bars, int32_t staves,
                      PianoLayout* layout) {
  layout->staves = staves;
  layout->placements.assign(notes.size(), {0, 0});
  layout->ways.assign(static_cast<size_t>(staves), std::vector<StaffWay>());
  for (int32_t s = 0; s < staves; ++s)
    layout->ways[s].assign(static_cast<size_t>(bars), ways_of(s, staves)[0]);
  std::vector<size_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return notes[a].start < notes[b].start; });
  // The lowest step of the top staff and of the middle one in each bar.
  std::vector<int32_t> top_low(static_cast<size_t>(bars), 1000), middle_low = top_low;
  int64_t total = 0;
  size_t next = 0;
  std::vector<size_t> sounding;
  for (int32_t bar = 0; bar < bars; ++bar) {
    const int32_t bar_start = bar * STEPS_PER_BAR, bar_end = bar_start + STEPS_PER_BAR;
    std::vector<size_t> still;
    for (const size_t i : sounding)
      if (notes[i].end > bar_start) still.push_back(i);
    sounding.swap(still);
    for (; next < order.size() && notes[order[next]].start < bar_end; ++next)
      sounding.push_back(order[next]);
    std::map<int32_t, int64_t, std::greater<int32_t>> counts;
    for (const size_t i : sounding) ++counts[notes[i].step];
    std::vector<StepCount> steps;
    steps.reserve(counts.size());
    for (const auto& c : counts) steps.push_back({c.first, c.second});
    const size_t n = steps.size();
    std::vector<StaffWay> before(static_cast<size_t>(staves));
    for (int32_t s = 0; s < staves; ++s)
      before[s] = layout->ways[s][bar > 0 ? bar - 1 : 0];

    // Every split of the steps, highest first: [0, a) on the top staff,
    // [a, b) on the middle one where there are three, [b, n) at the bottom.
    int64_t best = INT64_MAX;
    size_t best_a = 0, best_b = 0;
    std::vector<StaffWay> best_ways = before;
    for (size_t a = 0; a <= n; ++a)
      for (size_t b = a; b <= (staves == 2 ? a : n); ++b) {
        const size_t bounds[4] = {0, a, b, n};
        int64_t cost = 0;
        std::vector<StaffWay> ways = before;
        for (int32_t s = 0; s < staves; ++s) {
          // Two staves: [0, a) and [a, n); three: [0, a), [a, b), [b, n).
          const size_t from = bounds[s == staves - 1 ? 2 : s];
          const size_t to = bounds[s == staves - 1 ? 3 : s + 1];
          const auto r = best_way(s, staves, before[s], steps, from, to);
          cost += r.first;
          ways[s] = r.second;
        }
        if (cost < best) {
          best = cost;
          best_a = a;
          best_b = b;
          best_ways = ways;
        }
      }
    total += best;
    for (int32_t s = 0; s < staves; ++s) layout->ways[s][bar] = best_ways[s];
    if (best_a > 0) top_low[bar] = steps[best_a - 1].step;
    if (best_b > 0) middle_low[bar] = steps[best_b - 1].step;
  }
  for (size_t i = 0; i < notes.size(); ++i) {
    const int32_t bar = notes[i].start / STEPS_PER_BAR, step = notes[i].step;
    const int32_t staff = step >= top_low[bar] ? 0 : step >= middle_low[bar] ? 1 : staves - 1;
    int32_t placed = -1;
    for (int32_t d = 0; d < staves && placed < 0; ++d)
      for (const int32_t t : {staff - d, staff + d})
        if (placed < 0 && t >= 0 && t < staves && covers(*layout, t, notes[i])) placed = t;
    if (placed < 0) total += UNCOVERED;
    layout->placements[i].staff = placed < 0 ? staff : placed;
  }
  return total;
}

// How many notes of `staff` of the pitch of note `i` sound with it, and
// began before it or with it, earlier in the notes' order.
int32_t unisons_before(const std::vector<PianoNote>& notes, const PianoLayout& layout,
                       int32_t staff, size_t i) {
  const PianoNote& note = notes[i];
  int32_t count = 0;
  for (size_t j = 0; j < notes.size(); ++j) {
    const PianoNote& other = notes[j];
    const bool earlier = other.start < note.start || (other.start == note.start && j < i);
    if (earlier && layout.placements[j].staff == staff && other.pitch == note.pitch &&
        other.end > note.start)
      ++count;
  }
  return count;
}

// How many notes of `staff` of the pitch of note `i` sound while it does.
int32_t unisons_during(const std::vector<PianoNote>& notes, const PianoLayout& layout,
                       int32_t staff, size_t i) {
  int32_t count = 0;
  for (size_t j = 0; j < notes.size(); ++j)
    if (j != i && layout.placements[j].staff == staff && notes[j].pitch == notes[i].pitch &&
        notes[j].start < notes[i].end && notes[j].end > notes[i].start)
      ++count;
  return count;
}

// Turns staff `staff` to the other clef, with no octave line, in the bars
// where it does not show note `k`, where the other clef shows it and the
// staff's notes there (a hand in the other hand's clef, as pianists read
// where both hands play high or low); returns whether it then shows `k`.
bool turn_staff(const std::vector<PianoNote>& notes, PianoLayout* layout, int32_t staff,
                size_t k) {
  const int32_t first = notes[k].start / STEPS_PER_BAR, last = (notes[k].end - 1) / STEPS_PER_BAR;
  std::vector<StaffWay> ways(layout->ways[staff].begin() + first,
                             layout->ways[staff].begin() + last + 1);
  for (int32_t bar = first; bar <= last; ++bar) {
    StaffWay& way = ways[static_cast<size_t>(bar - first)];
    Span span = span_of(way);
    if (notes[k].step >= span.low && notes[k].step <= span.high) continue;
    way = {way.clef == Clef::TREBLE ? Clef::BASS : Clef::TREBLE, 0};
    span = span_of(way);
    if (notes[k].step < span.low || notes[k].step > span.high) return false;
    for (size_t j = 0; j < notes.size(); ++j)
      if (layout->placements[j].staff == staff && notes[j].start < (bar + 1) * STEPS_PER_BAR &&
          notes[j].end > bar * STEPS_PER_BAR &&
          (notes[j].step < span.low || notes[j].step > span.high))
        return false;
  }
  std::copy(ways.begin(), ways.end(), layout->ways[staff].begin() + first);
  return true;
}

// A staff holds at most `most` notes of a pitch at once (as a hand holds a
// key, one; two voices of a staff hold two at most, or their tied pieces
// would be read as one note's; and readers that take a tie to the first
// open one of its pitch on the staff, Verovio, join two held at once
// wrongly). A note that sounds with `most` others of its pitch on its
// staff goes to the nearest staff that shows it and holds fewer then
// (turning that staff to the other clef where that shows it), or one of
// those it sounds with does. Returns how many stay with the others.
int32_t share_unisons(const std::vector<PianoNote>& notes, int32_t most, PianoLayout* layout) {
  int32_t left = 0;
  std::map<int32_t, std::vector<size_t>> by_step;
  for (size_t i = 0; i < notes.size(); ++i) by_step[notes[i].pitch].push_back(i);
  for (const auto& group : by_step) {
    if (group.second.size() <= static_cast<size_t>(most)) continue;
    for (const size_t i : group.second) {
      const int32_t staff = layout->placements[i].staff;
      if (unisons_before(notes, *layout, staff, i) < most) continue;
      // The note, or one of those it sounds with, moves to a staff that
      // shows it and holds at most one other of its pitch while it sounds.
      std::vector<size_t> candidates = {i};
      for (const size_t j : group.second)
        if (j != i && layout->placements[j].staff == staff && notes[j].start < notes[i].end &&
            notes[j].end > notes[i].start)
          candidates.push_back(j);
      bool moved = false;
      for (const size_t k : candidates)
        for (int32_t d = 1; d < layout->staves && !moved; ++d)
          for (const int32_t t : {staff - d, staff + d})
            if (!moved && t >= 0 && t < layout->staves &&
                unisons_during(notes, *layout, t, k) < most &&
                (covers(*layout, t, notes[k]) || turn_staff(notes, layout, t, k))) {
              layout->placements[k].staff = t;
              moved = true;
            }
      if (!moved) ++left;
    }
  }
  return left;
}

// Whether every note of `staff` sounding in `bar` is within the ledger
// lines when the staff is read there in `way`.
bool bar_shows(const std::vector<PianoNote>& notes, const PianoLayout& layout, int32_t staff,
               int32_t bar, const StaffWay& way) {
  const Span span = span_of(way);
  for (size_t i = 0; i < notes.size(); ++i)
    if (layout.placements[i].staff == staff && notes[i].start < (bar + 1) * STEPS_PER_BAR &&
        notes[i].end > bar * STEPS_PER_BAR && (notes[i].step < span.low || notes[i].step > span.high))
      return false;
  return true;
}

// Whether a note of staff `staff` is tied over the bar line before `bar`.
bool tied_over(const std::vector<PianoNote>& notes, const PianoLayout& layout, int32_t staff,
               int32_t bar) {
  const int32_t line = bar * STEPS_PER_BAR;
  for (size_t i = 0; i < notes.size(); ++i)
    if (layout.placements[i].staff == staff && notes[i].start < line && notes[i].end > line)
      return true;
  return false;
}

// Whether the octave line of `staff` begins or ends inside a tied note
// somewhere from `first` to `last` (bar lines before those bars).
bool line_ends_in_ties(const std::vector<PianoNote>& notes, const PianoLayout& layout,
                       int32_t staff, int32_t first, int32_t last) {
  const std::vector<StaffWay>& ways = layout.ways[staff];
  for (int32_t bar = std::max(first, 1); bar <= last && bar < static_cast<int32_t>(ways.size());
       ++bar)
    if (ways[bar].octaves != ways[bar - 1].octaves && tied_over(notes, layout, staff, bar))
      return true;
  return false;
}

// The bars from `bar` on (`direction` 1) or back from it (-1) that must
// take `octaves` for the line's end to fall at a bar line no note of the
// staff is tied over, each then still showing its notes; 0 where none do
// within the piece.
int32_t bars_to_free_line(const std::vector<PianoNote>& notes, const PianoLayout& layout,
                          int32_t staff, int32_t bar, int32_t direction, int32_t octaves) {
  const std::vector<StaffWay>& ways = layout.ways[staff];
  const int32_t bars = static_cast<int32_t>(ways.size());
  for (int32_t count = 1;; ++count) {
    const int32_t b = bar + direction * (count - 1);
    if (b < 0 || b >= bars || !bar_shows(notes, layout, staff, b, {ways[b].clef, octaves}))
      return 0;
    // The bar line past the bars taken: where the line now ends.
    const int32_t next = b + direction;
    if (next < 0 || next >= bars || ways[next].octaves == octaves) return count;
    if (!tied_over(notes, layout, staff, direction > 0 ? next : b)) return count;
  }
}

// Moves note `i` from `staff` to the nearest other staff that shows it in
// every bar it sounds in (turned to the other clef where that shows it),
// holds no note of its pitch meanwhile (else, where `unisons` is 1 and no
// staff does, the nearest that holds one, in its other voice) and has no
// line end inside a tie then; returns whether it moved (else the layout is
// as it was).
bool move_note(const std::vector<PianoNote>& notes, int32_t staff, size_t i, int32_t unisons,
               PianoLayout* layout) {
  for (int32_t most = 0; most <= unisons; ++most)
    for (int32_t d = 1; d < layout->staves; ++d)
      for (const int32_t t : {staff - d, staff + d}) {
        if (t < 0 || t >= layout->staves || unisons_during(notes, *layout, t, i) > most) continue;
        const PianoLayout kept = *layout;
        if (!covers(*layout, t, notes[i]) && !turn_staff(notes, layout, t, i)) continue;
        layout->placements[i].staff = t;
        const int32_t first = notes[i].start / STEPS_PER_BAR;
        const int32_t last = (notes[i].end - 1) / STEPS_PER_BAR + 1;
        if (!line_ends_in_ties(notes, *layout, t, first, last)) return true;
        *layout = kept;
      }
  return false;
}

// Moves each note of `staff` tied over the bar line before `bar` to
// another staff (move_note, one of its pitch there at most: a note held
// twice on a staff reads better than a tie cut by a line); returns
// whether all moved (else none does).
bool move_tied_notes(const std::vector<PianoNote>& notes, int32_t staff, int32_t bar,
                     PianoLayout* layout) {
  const int32_t line = bar * STEPS_PER_BAR;
  PianoLayout moved = *layout;
  for (size_t i = 0; i < notes.size(); ++i)
    if (moved.placements[i].staff == staff && notes[i].start < line && notes[i].end > line &&
        !move_note(notes, staff, i, 1, &moved))
      return false;
  *layout = moved;
  return true;
}

// Carries `octaves` over the bars of `staff` from `bar` on (`direction` 1)
// or back from it (-1) as far as a bar line no note of the staff is tied
// over, each note that a bar then does not show going to another staff
// (move_note, one of its pitch there at most); returns whether that holds (else the layout is as it was).
bool carry_line_moving_notes(const std::vector<PianoNote>& notes, int32_t staff, int32_t bar,
                             int32_t direction, int32_t octaves, PianoLayout* layout) {
  PianoLayout tried = *layout;
  const int32_t bars = static_cast<int32_t>(tried.ways[staff].size());
  for (int32_t b = bar; b >= 0 && b < bars; b += direction) {
    tried.ways[staff][b].octaves = octaves;
    const Span span = span_of(tried.ways[staff][b]);
    for (size_t i = 0; i < notes.size(); ++i)
      if (tried.placements[i].staff == staff && notes[i].start < (b + 1) * STEPS_PER_BAR &&
          notes[i].end > b * STEPS_PER_BAR &&
          (notes[i].step < span.low || notes[i].step > span.high) &&
          !move_note(notes, staff, i, 1, &tried))
        return false;
    const int32_t next = b + direction;
    if (next < 0 || next >= bars || tried.ways[staff][next].octaves == octaves ||
        !tied_over(notes, tried, staff, direction > 0 ? next : b)) {
      *layout = tried;
      return true;
    }
  }
  return false;
}

// An octave line begins or ends at a bar line only where no note of its
// staff is tied over it (readers, MuseScore among them, break a tie between
// notes on either side of a line's end, the written pitches an octave
// apart, and strike the note again): a line that would is carried on over
// the bars after, or begun over the bars before, as far as the next bar
// line no note is tied over, the fewer bars of the two, where that keeps
// the notes within the ledger lines; else the notes tied over it go to
// another staff that shows them; else the line is carried so, the notes it
// would not show going to another staff. A few rounds, as each move may meet
// another tie.
void keep_lines_off_ties(const std::vector<PianoNote>& notes, PianoLayout* layout) {
  const int32_t bars = layout->ways.empty() ? 0 : static_cast<int32_t>(layout->ways[0].size());
  for (int32_t round = 0; round < 8; ++round) {
    bool moved = false;
    for (int32_t staff = 0; staff < layout->staves; ++staff) {
      std::vector<StaffWay>& ways = layout->ways[staff];
      for (int32_t bar = 1; bar < bars; ++bar) {
        if (ways[bar].octaves == ways[bar - 1].octaves || !tied_over(notes, *layout, staff, bar))
          continue;
        const int32_t on = bars_to_free_line(notes, *layout, staff, bar, 1, ways[bar - 1].octaves);
        const int32_t back = bars_to_free_line(notes, *layout, staff, bar - 1, -1, ways[bar].octaves);
        if (on > 0 && (back == 0 || on <= back)) {
          for (int32_t b = bar; b < bar + on; ++b) ways[b].octaves = ways[bar - 1].octaves;
        } else if (back > 0) {
          for (int32_t b = bar - 1; b > bar - 1 - back; --b) ways[b].octaves = ways[bar].octaves;
        } else if (!move_tied_notes(notes, staff, bar, layout) &&
                   !carry_line_moving_notes(notes, staff, bar, 1, ways[bar - 1].octaves, layout) &&
                   !carry_line_moving_notes(notes, staff, bar - 1, -1, ways[bar].octaves, layout)) {
          continue;
        }
        moved = true;
      }
    }
    if (!moved) break;
  }
}

// Which of two clefs a note of `staff` sounding in `bar` is shown with
// fewer ledger lines by, read with the bar's octave line: 1 for `to`, -1
// for `from`, 0 for neither.
int32_t clef_favoured(const PianoNote& note, int32_t octaves, Clef from, Clef to) {
  const int32_t shown = note.step - 7 * octaves;
  const int32_t a = ledger_lines(shown, from), b = ledger_lines(shown, to);
  return b < a ? 1 : a < b ? -1 : 0;
}

// Whether the notes of `staff` in `bar` hold one that clef `to` shows with
// fewer ledger lines than `from` (`side` 1) or the other way (-1).
bool bar_favours(const std::vector<PianoNote>& notes, const PianoLayout& layout, int32_t staff,
                 int32_t bar, Clef from, Clef to, int32_t side) {
  const int32_t octaves = layout.ways[staff][bar].octaves;
  for (size_t i = 0; i < notes.size(); ++i)
    if (layout.placements[i].staff == staff && notes[i].start < (bar + 1) * STEPS_PER_BAR &&
        notes[i].end > bar * STEPS_PER_BAR && clef_favoured(notes[i], octaves, from, to) == side)
      return true;
  return false;
}

// Clefs before the notes that need them: a staff's change of clef at a bar
// line comes after no note that the new clef shows with fewer ledger lines
// than the old, in the last bar before it whose notes either clef shows
// better. Where one does, the change moves back to that bar where the new
// clef shows its notes (and no octave line is over it), else the notes
// the old clef shows worse go to another staff holding none of their pitch
// then (move_note). A few rounds, as each move may meet another change.
void put_clefs_before_notes(const std::vector<PianoNote>& notes, PianoLayout* layout) {
  const int32_t bars = layout->ways.empty() ? 0 : static_cast<int32_t>(layout->ways[0].size());
  for (int32_t round = 0; round < 8; ++round) {
    bool moved = false;
    for (int32_t staff = 0; staff < layout->staves; ++staff)
      for (int32_t bar = 1; bar < bars; ++bar) {
        std::vector<StaffWay>& ways = layout->ways[staff];
        const Clef from = ways[bar - 1].clef, to = ways[bar].clef;
        if (from == to) continue;
        // The last bar in the old clef whose notes either clef shows better.
        int32_t k = bar - 1;
        while (k > 0 && ways[k - 1].clef == from &&
               !bar_favours(notes, *layout, staff, k, from, to, 1) &&
               !bar_favours(notes, *layout, staff, k, from, to, -1))
          --k;
        if (!bar_favours(notes, *layout, staff, k, from, to, 1)) continue;
        bool shows = true;
        for (int32_t b = k; b < bar && shows; ++b)
          shows = ways[b].octaves == 0 && bar_shows(notes, *layout, staff, b, {to, 0});
        if (shows) {
          for (int32_t b = k; b < bar; ++b) ways[b].clef = to;
          moved = true;
          continue;
        }
        PianoLayout tried = *layout;
        bool all = true;
        const int32_t octaves = ways[k].octaves;
        for (size_t i = 0; i < notes.size() && all; ++i)
          if (tried.placements[i].staff == staff && notes[i].start < (k + 1) * STEPS_PER_BAR &&
              notes[i].end > k * STEPS_PER_BAR && clef_favoured(notes[i], octaves, from, to) == 1)
            all = move_note(notes, staff, i, 0, &tried);
        if (all) {
          *layout = tried;
          moved = true;
        }
      }
    if (!moved) break;
  }
}

// A chord of one staff: notes of one onset and length, no pitch twice.
struct Chord {
  int32_t start;
  int32_t end;
  int32_t top;
  std::vector<size_t> notes;
};

// The voices of each staff: chords in onset order, the higher first where
// two begin together, each in the first voice that is free by then, else
// in the one that frees first (its notes then overlap and are cut into
// tied pieces where the writer writes them).
void assign_voices(const std::vector<PianoNote>& notes, PianoLayout* layout) {
  for (int32_t staff = 0; staff < layout->staves; ++staff) {
    std::vector<Chord> chords;
    std::map<std::pair<int32_t, int32_t>, std::vector<size_t>> by_time;
    for (size_t i = 0; i < notes.size(); ++i)
      if (layout->placements[i].staff == staff) by_time[{notes[i].start, notes[i].end}].push_back(i);
    for (const auto& t : by_time) {
      std::vector<Chord> here;  // a note whose step a chord holds starts another
      for (const size_t i : t.second) {
        auto chord = std::find_if(here.begin(), here.end(), [&](const Chord& c) {
          return std::none_of(c.notes.begin(), c.notes.end(),
                              [&](size_t j) { return notes[j].pitch == notes[i].pitch; });
        });
        if (chord == here.end()) {
          here.push_back({t.first.first, t.first.second, notes[i].step, {}});
          chord = here.end() - 1;
        }
        chord->notes.push_back(i);
        chord->top = std::max(chord->top, notes[i].step);
      }
      chords.insert(chords.end(), here.begin(), here.end());
    }
    std::stable_sort(chords.begin(), chords.end(), [](const Chord& a, const Chord& b) {
      return a.start != b.start ? a.start < b.start : a.top > b.top;
    });
    int32_t free_at[2] = {0, 0};
    std::vector<size_t> held[2];  // the notes of each voice that may sound on
    for (const Chord& c : chords) {
      // A voice that holds one of the chord's pitches then would join the two
      // notes' tied pieces into one: the chord goes to the other voice.
      bool clash[2] = {false, false};
      for (int32_t v = 0; v < 2; ++v) {
        std::vector<size_t> still;
        for (const size_t j : held[v])
          if (notes[j].end > c.start) still.push_back(j);
        held[v].swap(still);
        for (const size_t j : held[v])
          for (const size_t i : c.notes) clash[v] = clash[v] || notes[j].pitch == notes[i].pitch;
      }
      const int32_t voice = free_at[0] <= c.start   ? 0
                          : free_at[1] <= c.start   ? 1
                          : clash[0] != clash[1]    ? (clash[0] ? 1 : 0)
                          : free_at[1] < free_at[0] ? 1
                                                    : 0;
      for (const size_t i : c.notes) {
        // A note whose pitch the voice holds goes to the other one (where
        // share_unisons left two notes of one pitch at once).
        int32_t v = voice;
        for (const size_t j : held[v]) v = notes[j].pitch == notes[i].pitch ? 1 - voice : v;
        layout->placements[i].voice = v;
        held[v].push_back(i);
        free_at[v] = std::max(free_at[v], c.end);
      }
    }
  }
}

}  // namespace

PianoLayout lay_out_piano(const std::vector<PianoNote>& notes, int32_t bars) {
  // Three staves where two leave a note beyond the ledger lines, or three
  // notes of one pitch at once on a staff.
  PianoLayout layout;
  const int64_t cost = assign_staves(notes, bars, 2, &layout);
  const int32_t left = share_unisons(notes, 2, &layout);
  if (cost >= UNCOVERED || left > 0) {
    PianoLayout three;
    const int64_t three_cost = assign_staves(notes, bars, 3, &three);
    const int32_t three_left = share_unisons(notes, 2, &three);
    if (three_cost / UNCOVERED < cost / UNCOVERED ||
        (three_cost / UNCOVERED == cost / UNCOVERED && three_left < left))
      layout = three;
  }
  // Then, as far as the staves show them, one note of a pitch at a time on
  // a staff: Verovio misjoins the ties of two held at once on one staff in
  // some rhythms, and a hand holds a key once. A note moves only to a staff
  // holding none of its pitch while it sounds, so no staff comes to hold
  // three.
  share_unisons(notes, 1, &layout);
  keep_lines_off_ties(notes, &layout);
  put_clefs_before_notes(notes, &layout);
  assign_voices(notes, &layout);
  return layout;
}
