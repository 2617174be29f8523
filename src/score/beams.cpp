/*
 * Walks a voice's bar once, gathers each run of beamable elements within one beat, and writes the
 * primary beam for the run and the secondary beam for its sixteenths.
 */
#include "score/beams.h"

#include "score/note_values.h"

std::vector<std::string> beam_marks(const std::vector<BeamSlot>& slots, const std::string& indent) {
  std::vector<std::string> beams(slots.size());
  auto beamable = [&](size_t k) { return slots[k].sounds && slots[k].length < STEPS_PER_BEAT; };
  size_t i = 0;
  while (i < slots.size()) {
    if (!beamable(i)) {
      ++i;
      continue;
    }
    const int32_t beat = slots[i].start / STEPS_PER_BEAT;
    size_t end = i + 1;
    while (end < slots.size() && beamable(end) && slots[end].start / STEPS_PER_BEAT == beat &&
           !slots[end].breaks_before)
      ++end;
    // A run of one gets no beam, and its entry stays empty.
    if (end - i >= 2) {
      for (size_t k = i; k < end; ++k) {
        const char* primary = k == i ? "begin" : k + 1 == end ? "end" : "continue";
        beams[k] = indent + "<beam number=\"1\">" + primary + "</beam>\n";
        if (slots[k].length != 1) continue;
        const bool before = k > i && slots[k - 1].length == 1;
        const bool after = k + 1 < end && slots[k + 1].length == 1;
        // Lengths 2, 1, 1 give the two sixteenths begin and end; 3, 1 gives the last a backward
        // hook, and 1, 3 the first a forward hook.
        const char* secondary = before && after ? "continue"
                              : before          ? "end"
                              : after           ? "begin"
                              : k == i          ? "forward hook"
                                                : "backward hook";
        beams[k] += indent + "<beam number=\"2\">" + secondary + "</beam>\n";
      }
    }
    i = end;
  }
  return beams;
}
