#include "score/pitch_spelling.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>

#include "score/note_values.h"

namespace {

constexpr char STEPS[7] = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};
constexpr int32_t NATURAL_PITCH_CLASS[7] = {0, 2, 4, 5, 7, 9, 11};
// The order in which a key signature adds sharps (and, read backwards,
// flats), as indices into STEPS: F C G D A E B.
constexpr int32_t SHARP_ORDER[7] = {3, 0, 4, 1, 5, 2, 6};

// The pitch classes of a major scale above its tonic: the key of `key`
// fifths holds those of the major scale on 7 * key.
constexpr int32_t MAJOR_SCALE[7] = {0, 2, 4, 5, 7, 9, 11};

// The costs that choose the keys: each sixteenth of a note sounding outside
// its span's key, a change from sharps to flats or back between two spans,
// and a move into or out of F-sharp major (which respells F as E-sharp).
constexpr int64_t MISFIT_COST = 16;
constexpr int64_t SIDE_CHANGE_COST = MISFIT_COST * 32;
constexpr int64_t E_SHARP_CHANGE_COST = MISFIT_COST * 8;
constexpr int32_t BEATS_PER_BAR = STEPS_PER_BAR / STEPS_PER_BEAT;

int32_t modulo12(int32_t n) { return ((n % 12) + 12) % 12; }

// The alteration that `key` gives the step with index `s`.
int32_t key_alter(int32_t key, int32_t s) {
  for (int32_t i = 0; i < 7; ++i) {
    if (key > 0 && i < key && SHARP_ORDER[i] == s) return 1;
    if (key < 0 && i < -key && SHARP_ORDER[6 - i] == s) return -1;
  }
  return 0;
}

// The step index that `key`'s scale uses for `pitch_class`, or -1.
int32_t scale_step(int32_t key, int32_t pitch_class) {
  for (int32_t s = 0; s < 7; ++s)
    if (modulo12(NATURAL_PITCH_CLASS[s] + key_alter(key, s)) == pitch_class) return s;
  return -1;
}

}  // namespace

SpelledPitch spell(int32_t pitch, int32_t key) {
  const int32_t pitch_class = modulo12(pitch);
  int32_t s = scale_step(key, pitch_class);
  int32_t alter = 0;
  if (s >= 0) {
    alter = key_alter(key, s);
  } else {
    for (int32_t n = 0; n < 7 && s < 0; ++n)
      if (NATURAL_PITCH_CLASS[n] == pitch_class) s = n;
    if (s < 0) {
      // A black key outside the scale: the white key below raised, or the
      // one above lowered.
      alter = key >= 0 ? 1 : -1;
      for (int32_t n = 0; n < 7; ++n)
        if (NATURAL_PITCH_CLASS[n] == pitch_class - alter) s = n;
    }
  }
  // The octave of the written letter: B-sharp and C-flat, which would cross
  // an octave boundary, never occur in these keys.
  const int32_t octave = (pitch - alter) / 12 - 1;
  return {STEPS[s], alter, octave};
}

int32_t staff_step(const SpelledPitch& p) {
  int32_t s = 0;
  while (STEPS[s] != p.step) ++s;
  return p.octave * 7 + s;
}

namespace {

// The weight of each pitch class in each beat: the sixteenths it sounds
// there, on all staves together.
using Weights = std::array<int32_t, 12>;

std::vector<Weights> beat_weights(const std::vector<ReadVoice>& voices) {
  std::vector<Weights> beats;
  for (const ReadVoice& v : voices)
    for (const ReadNote& n : v.notes) {
      const int32_t end = n.start + n.length;
      const auto bars = static_cast<size_t>((end + STEPS_PER_BAR - 1) / STEPS_PER_BAR);
      if (beats.size() < bars * BEATS_PER_BAR) beats.resize(bars * BEATS_PER_BAR, Weights{});
      for (int32_t at = n.start; at < end;) {
        const int32_t beat = at / STEPS_PER_BEAT;
        const int32_t to = std::min(end, (beat + 1) * STEPS_PER_BEAT);
        beats[static_cast<size_t>(beat)][static_cast<size_t>(modulo12(n.pitch))] += to - at;
        at = to;
      }
    }
  return beats;
}

constexpr int32_t KEYS = SHARPEST_KEY - FLATTEST_KEY + 1;

struct Span {
  int32_t start, end;                 // beats
  std::array<int64_t, KEYS> misfit;   // the weight outside each key, flattest first
};

// The span from beat `start` to `end`, with the weight of its notes that
// the scale of each key does not hold.
Span span_of(const std::vector<Weights>& beats, int32_t start, int32_t end) {
  Weights w{};
  for (int32_t b = start; b < end; ++b)
    for (size_t pc = 0; pc < 12; ++pc) w[pc] += beats[static_cast<size_t>(b)][pc];
  int64_t total = 0;
  for (const int32_t weight : w) total += weight;
  Span span{start, end, {}};
  for (int32_t k = 0; k < KEYS; ++k) {
    const int32_t tonic = modulo12(7 * (k + FLATTEST_KEY));
    int64_t outside = total;
    for (const int32_t degree : MAJOR_SCALE) outside -= w[static_cast<size_t>((tonic + degree) % 12)];
    span.misfit[static_cast<size_t>(k)] = outside;
  }
  return span;
}

int64_t misfit(const Span& span, int32_t key) {
  return span.misfit[static_cast<size_t>(key - FLATTEST_KEY)];
}

// The pitch classes of each key's scale, flattest first, a bit each.
struct Scales {
  uint32_t of[KEYS];
};
constexpr Scales scales_of_keys() {
  Scales scales{};
  for (int32_t k = 0; k < KEYS; ++k)
    for (const int32_t degree : MAJOR_SCALE)
      scales.of[k] |= 1u << ((7 * (k + FLATTEST_KEY) + 84 + degree) % 12);
  return scales;
}
constexpr Scales SCALES = scales_of_keys();

// Whether some key holds every pitch class of `used` (a bit each).
bool fits_some_key(uint32_t used) {
  for (const uint32_t scale : SCALES.of)
    if ((used & ~scale) == 0) return true;
  return false;
}

// Each bar whose notes fit one key is one span; a bar that fits none is cut
// in halves, and a half that fits none in beats.
std::vector<Span> harmonic_spans_of(const std::vector<Weights>& beats) {
  std::vector<uint32_t> used(beats.size(), 0);  // the pitch classes of each beat
  for (size_t b = 0; b < beats.size(); ++b)
    for (size_t pc = 0; pc < 12; ++pc)
      if (beats[b][pc] > 0) used[b] |= 1u << pc;
  std::vector<Span> spans;
  for (size_t bar = 0; bar < beats.size(); bar += BEATS_PER_BAR) {
    const auto at = static_cast<int32_t>(bar);
    if (fits_some_key(used[bar] | used[bar + 1] | used[bar + 2] | used[bar + 3])) {
      spans.push_back(span_of(beats, at, at + BEATS_PER_BAR));
      continue;
    }
    for (int32_t half = at; half < at + BEATS_PER_BAR; half += BEATS_PER_BAR / 2) {
      const auto h = static_cast<size_t>(half);
      if (fits_some_key(used[h] | used[h + 1])) {
        spans.push_back(span_of(beats, half, half + BEATS_PER_BAR / 2));
        continue;
      }
      for (int32_t beat = half; beat < half + BEATS_PER_BAR / 2; ++beat)
        spans.push_back(span_of(beats, beat, beat + 1));
    }
  }
  return spans;
}

// The side of a key's black keys: sharps from C major up, flats below.
int32_t side_of(int32_t key) { return key < 0 ? -1 : 1; }

// The side that every key of up to six sharps or flats holding all the
// notes of `span` is on: -1 where all are keys of flats, 1 where all are of
// sharps, else 0 (no key holds them, or keys of both sides do, as F-sharp
// and G-flat major do, or C major, which holds no black key).
int32_t demanded_side(const Span& span) {
  bool flat = false, sharp = false, c_major = false;
  for (int32_t key = FLATTEST_KEY; key <= SHARPEST_KEY; ++key)
    if (misfit(span, key) == 0) (key < 0 ? flat : key > 0 ? sharp : c_major) = true;
  // G-flat major, a key of flats, holds what F-sharp major holds.
  if (misfit(span, SHARPEST_KEY) == 0) flat = true;
  return c_major || flat == sharp ? 0 : flat ? -1 : 1;
}

// What spelling `span` in `key` costs: the notes outside the key, and a
// little for each sharp or flat, so that of keys as good the plainer
// spells; or NEVER where the key may not spell it: a key of the other side
// than the one the span demands, and F-sharp major, the one key that
// writes a white key with a sharp, unless it holds more of the notes than
// any other.
constexpr int64_t NEVER = INT64_MAX / 4;

int64_t span_cost(const Span& span, int32_t side, int32_t key) {
  const int64_t m = misfit(span, key);
  if (side != 0 && side_of(key) != side) return NEVER;
  if (key == SHARPEST_KEY && *std::min_element(span.misfit.begin(), span.misfit.end() - 1) <= m)
    return NEVER;
  return m * MISFIT_COST + std::abs(key);
}

// What moving from `from` to `to` costs: a change of side respells every
// black key, a move into or out of F-sharp major the F, and each fifth
// moved a little, so that the key stays where nothing calls it away.
int64_t move_cost(int32_t from, int32_t to) {
  return (side_of(from) != side_of(to) ? SIDE_CHANGE_COST : 0) +
         ((from == SHARPEST_KEY) != (to == SHARPEST_KEY) ? E_SHARP_CHANGE_COST : 0) +
         std::abs(from - to);
}

// The keys of the spans that cost least in all: misfits and moves, the
// first span's key free.
std::vector<int32_t> keys_of_spans(const std::vector<Span>& spans,
                                   const std::vector<int32_t>& sides) {
  std::vector<std::array<uint8_t, KEYS>> came_from(spans.size());
  std::array<int64_t, KEYS> best{};  // of the spans so far, ending in each key
  std::array<std::array<int64_t, KEYS>, KEYS> move{};
  for (int32_t from = 0; from < KEYS; ++from)
    for (int32_t to = 0; to < KEYS; ++to)
      move[static_cast<size_t>(from)][static_cast<size_t>(to)] =
          move_cost(from + FLATTEST_KEY, to + FLATTEST_KEY);
  for (size_t s = 0; s < spans.size(); ++s) {
    std::array<int64_t, KEYS> next{};
    for (int32_t to = 0; to < KEYS; ++to) {
      const int64_t here = span_cost(spans[s], sides[s], to + FLATTEST_KEY);
      next[static_cast<size_t>(to)] = NEVER * 2;
      if (here >= NEVER) continue;
      int64_t least = NEVER * 2;
      uint8_t from_best = 0;
      for (int32_t from = 0; from < KEYS; ++from) {
        const int64_t c = best[static_cast<size_t>(from)] +
                          (s == 0 ? 0 : move[static_cast<size_t>(from)][static_cast<size_t>(to)]);
        if (c < least) {
          least = c;
          from_best = static_cast<uint8_t>(from);
        }
      }
      next[static_cast<size_t>(to)] = std::min(least + here, NEVER * 2);
      came_from[s][static_cast<size_t>(to)] = from_best;
    }
    best = next;
  }
  std::vector<int32_t> keys(spans.size());
  if (spans.empty()) return keys;
  int32_t k = static_cast<int32_t>(std::min_element(best.begin(), best.end()) - best.begin());
  for (size_t s = spans.size(); s-- > 0;) {
    keys[s] = k + FLATTEST_KEY;
    k = came_from[s][static_cast<size_t>(k)];
  }
  return keys;
}

}  // namespace

std::vector<HarmonicSpan> harmonic_spans(const std::vector<ReadVoice>& voices) {
  const std::vector<Span> spans = harmonic_spans_of(beat_weights(voices));
  std::vector<int32_t> sides(spans.size());
  for (size_t s = 0; s < spans.size(); ++s) sides[s] = demanded_side(spans[s]);
  const std::vector<int32_t> keys = keys_of_spans(spans, sides);
  std::vector<HarmonicSpan> found;
  found.reserve(spans.size());
  for (size_t s = 0; s < spans.size(); ++s)
    found.push_back(
        {spans[s].start * STEPS_PER_BEAT, spans[s].end * STEPS_PER_BEAT, keys[s], sides[s]});
  return found;
}

namespace {

// `pitch` written with the alteration `alter`: the letter that alteration
// raises or lowers to it.
SpelledPitch spelled_with(int32_t pitch, int32_t alter) {
  const int32_t natural = modulo12(pitch - alter);
  int32_t s = 0;
  while (NATURAL_PITCH_CLASS[s] != natural) ++s;
  return {STEPS[s], alter, (pitch - alter) / 12 - 1};
}

// A note of the piece: its staff, its index there, when it sounds.
struct Sounding {
  size_t voice;
  size_t index;
  int32_t start;
  int32_t end;
};

size_t root_of(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

std::vector<std::vector<SpelledPitch>> spell_piece(const std::vector<ReadVoice>& voices) {
  // Each note in the key of the span where it is struck, which it keeps
  // when held over into the next.
  const std::vector<HarmonicSpan> spans = harmonic_spans(voices);
  std::vector<std::vector<SpelledPitch>> spelled;
  std::vector<Sounding> notes;
  std::vector<std::vector<int32_t>> demanded(voices.size());
  for (size_t v = 0; v < voices.size(); ++v) {
    spelled.emplace_back();
    size_t span = 0;
    for (size_t i = 0; i < voices[v].notes.size(); ++i) {
      const ReadNote& n = voices[v].notes[i];
      while (spans[span].end <= n.start) ++span;
      spelled.back().push_back(spell(n.pitch, spans[span].key));
      demanded[v].push_back(spans[span].side);
      notes.push_back({v, i, n.start, n.start + n.length});
    }
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Sounding& a, const Sounding& b) { return a.start < b.start; });
  auto pitch_of = [&](const Sounding& n) { return voices[n.voice].notes[n.index].pitch; };

  // Notes of one pitch class that sound together, on other staves, are
  // joined, and so are the notes that sound with those: each group takes one
  // spelling. A staff plays one note at a time, so at most one of each
  // staff sounds at once.
  std::vector<size_t> parent(notes.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  std::vector<size_t> sounding[12];
  for (size_t k = 0; k < notes.size(); ++k) {
    std::vector<size_t>& same = sounding[modulo12(pitch_of(notes[k]))];
    same.erase(std::remove_if(same.begin(), same.end(),
                              [&](size_t j) { return notes[j].end <= notes[k].start; }),
               same.end());
    for (const size_t j : same) parent[root_of(parent, j)] = root_of(parent, k);
    same.push_back(k);
  }

  // Each group's spelling: the natural where any of its notes is a natural
  // (so no E-sharp stands against an F), else the side that most of its
  // notes struck in spans that demand a side are demanded, else the sharp
  // or the flat that most of them have, the first struck's between equals.
  std::vector<int32_t> demand(notes.size(), 0), votes(notes.size(), 0);
  std::vector<int32_t> first_alter(notes.size(), 2);
  std::vector<bool> natural(notes.size(), false);
  for (size_t k = 0; k < notes.size(); ++k) {
    const size_t root = root_of(parent, k);
    const SpelledPitch& p = spelled[notes[k].voice][notes[k].index];
    if (p.alter == 0) natural[root] = true;
    demand[root] += demanded[notes[k].voice][notes[k].index];
    votes[root] += p.alter;
    if (first_alter[root] == 2) first_alter[root] = p.alter;
  }
  auto sign = [](int32_t n) { return n > 0 ? 1 : n < 0 ? -1 : 0; };
  for (size_t k = 0; k < notes.size(); ++k) {
    const size_t root = root_of(parent, k);
    const int32_t alter = natural[root]          ? 0
                          : demand[root] != 0    ? sign(demand[root])
                          : votes[root] != 0     ? sign(votes[root])
                                                 : first_alter[root];
    SpelledPitch& p = spelled[notes[k].voice][notes[k].index];
    if (p.alter != alter) p = spelled_with(pitch_of(notes[k]), alter);
  }
  return spelled;
}
