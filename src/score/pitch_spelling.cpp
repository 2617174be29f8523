#include "score/pitch_spelling.h"

#include <algorithm>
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

// Between keys that hold as many of a bar's notes, one of at most this many
// sharps or flats: of the keys from D-flat to F-sharp, only F-sharp major
// writes a white key with a sharp (E-sharp), which a reader should meet only
// where no plainer key holds the bar as well.
constexpr int32_t PLAINEST_KEYS = 4;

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

int32_t key_for_bar(const int32_t (&pitch_class_count)[12], int32_t previous_key) {
  int32_t best = previous_key;
  int32_t best_held = -1;
  for (int32_t key = FLATTEST_KEY; key <= SHARPEST_KEY; ++key) {
    int32_t held = 0;
    const int32_t tonic = modulo12(7 * key);
    for (const int32_t degree : MAJOR_SCALE) held += pitch_class_count[(tonic + degree) % 12];
    const int32_t distance = std::abs(key - previous_key);
    const int32_t best_distance = std::abs(best - previous_key);
    const bool plain = std::abs(key) <= PLAINEST_KEYS, best_plain = std::abs(best) <= PLAINEST_KEYS;
    bool better = held > best_held;
    if (held == best_held) {
      if (plain != best_plain)
        better = plain;
      else if (distance != best_distance)
        better = distance < best_distance;
      else if (std::abs(key) != std::abs(best))
        better = std::abs(key) < std::abs(best);
      else
        better = key > best;
    }
    if (better) {
      best = key;
      best_held = held;
    }
  }
  return best;
}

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

std::vector<SpelledPitch> spell_voice(const std::vector<ReadNote>& notes) {
  std::vector<SpelledPitch> spelled(notes.size());
  int32_t key = 0;
  for (size_t first = 0; first < notes.size();) {
    const int32_t bar = notes[first].start / STEPS_PER_BAR;
    int32_t pitch_classes[12] = {};
    size_t end = first;
    for (; end < notes.size() && notes[end].start / STEPS_PER_BAR == bar; ++end)
      ++pitch_classes[notes[end].pitch % 12];
    key = key_for_bar(pitch_classes, key);
    for (size_t i = first; i < end; ++i) spelled[i] = spell(notes[i].pitch, key);
    first = end;
  }
  return spelled;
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
  std::vector<std::vector<SpelledPitch>> spelled;
  std::vector<Sounding> notes;
  for (size_t v = 0; v < voices.size(); ++v) {
    spelled.push_back(spell_voice(voices[v].notes));
    for (size_t i = 0; i < voices[v].notes.size(); ++i) {
      const ReadNote& n = voices[v].notes[i];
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
  // (so no E-sharp stands against an F), else the sharp or the flat that
  // most of them have, the first struck's between equals.
  std::vector<int32_t> votes(notes.size(), 0), first_alter(notes.size(), 2);
  std::vector<bool> natural(notes.size(), false);
  for (size_t k = 0; k < notes.size(); ++k) {
    const size_t root = root_of(parent, k);
    const SpelledPitch& p = spelled[notes[k].voice][notes[k].index];
    if (p.alter == 0) natural[root] = true;
    votes[root] += p.alter;
    if (first_alter[root] == 2) first_alter[root] = p.alter;
  }
  for (size_t k = 0; k < notes.size(); ++k) {
    const size_t root = root_of(parent, k);
    const int32_t alter = natural[root] ? 0
                          : votes[root] > 0 ? 1
                          : votes[root] < 0 ? -1
                                            : first_alter[root];
    SpelledPitch& p = spelled[notes[k].voice][notes[k].index];
    if (p.alter != alter) p = spelled_with(pitch_of(notes[k]), alter);
  }
  return spelled;
}
