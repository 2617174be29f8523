#include "score/note_values.h"

namespace {

// Every value a note may take, longest first, with the positions in the bar
// where it may start: a value that would hide the middle of the bar starts
// only on the first beat (or the third, for a half note and a dotted
// quarter), and a value of a beat or more only on a beat. `every` is the
// spacing of the allowed starts, `only` a bit mask of them where it is 0.
// A note shorter than a beat may also start anywhere that it ends within
// its beat (a sixteenth, then a dotted eighth; a sixteenth, an eighth and a
// sixteenth), so that no tie joins two notes within one beat; a rest keeps
// to the starts above, which show where the beat divides.
struct Value {
  int32_t length;
  const char* type;
  bool dotted;
  bool for_rests;
  int32_t every;
  uint32_t only;
};

constexpr uint32_t AT_ONE = 1u << 0;
constexpr uint32_t AT_THREE = 1u << 8;

constexpr Value VALUES[] = {
    {16, "whole", false, true, 0, AT_ONE},
    {12, "half", true, false, 0, AT_ONE},
    {8, "half", false, true, 0, AT_ONE | AT_THREE},
    {6, "quarter", true, false, 0, AT_ONE | AT_THREE},
    {4, "quarter", false, true, STEPS_PER_BEAT, 0},
    {3, "eighth", true, false, STEPS_PER_BEAT, 0},
    {2, "eighth", false, true, 2, 0},
    {1, "16th", false, true, 1, 0},
};

bool within_a_beat(const Value& v, int32_t position) {
  return v.length < STEPS_PER_BEAT &&
         position / STEPS_PER_BEAT == (position + v.length - 1) / STEPS_PER_BEAT;
}

bool may_start(const Value& v, int32_t position, bool rest) {
  if (!rest && within_a_beat(v, position)) return true;
  if (v.every != 0) return position % v.every == 0;
  return (v.only >> position) & 1u;
}

const Value* value_of(int32_t length) {
  for (const Value& v : VALUES)
    if (v.length == length) return &v;
  return nullptr;
}

}  // namespace

int32_t split_into_values(int32_t start, int32_t end, bool rest, int32_t* lengths) {
  int32_t count = 0;
  int32_t position = start;
  while (position < end) {
    for (const Value& v : VALUES) {
      if (v.length > end - position || (rest && !v.for_rests) || !may_start(v, position, rest))
        continue;
      lengths[count++] = v.length;
      position += v.length;
      break;
    }
  }
  return count;
}

const char* value_type(int32_t length) {
  const Value* v = value_of(length);
  return v ? v->type : "";
}

bool value_dotted(int32_t length) {
  const Value* v = value_of(length);
  return v && v->dotted;
}

bool joined_by_beam(int32_t first_start, int32_t first_end, int32_t second_start) {
  if (second_start != first_end || second_start % STEPS_PER_BEAT == 0) return false;
  const int32_t bar_start = (first_end - 1) / STEPS_PER_BAR * STEPS_PER_BAR;
  const int32_t from = first_start > bar_start ? first_start : bar_start;
  int32_t lengths[STEPS_PER_BAR];
  const int32_t count = split_into_values(from - bar_start, first_end - bar_start, false, lengths);
  return count > 0 && lengths[count - 1] < STEPS_PER_BEAT;
}
