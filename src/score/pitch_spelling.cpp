#include "score/pitch_spelling.h"

#include <cstdlib>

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
    bool better = held > best_held;
    if (held == best_held) {
      if (distance != best_distance)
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
