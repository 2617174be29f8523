// Beams by the beat, as both scores write them: eighths and sixteenths of
// one beat, with no rest between them, beamed together; a second beam joins
// neighbouring sixteenths, and a lone sixteenth takes a hook towards its
// group. A writer may break a beam before an element (where an octave line
// begins or ends within a beat).
#ifndef QUINDELIA_SCORE_BEAMS_H_
#define QUINDELIA_SCORE_BEAMS_H_

#include <cstdint>
#include <string>
#include <vector>

/// One element of a voice's bar, as its beams see it.
struct BeamSlot {
  int32_t start;       // sixteenths from the bar line
  int32_t length;      // sixteenths
  bool sounds;         // a note or a chord, not a rest
  bool breaks_before;  // no beam joins it to the element before
};

/// The <beam> lines of each element, in order, each line indented by
/// `indent`; empty for an element that no beam joins.
std::vector<std::string> beam_marks(const std::vector<BeamSlot>& slots, const std::string& indent);

#endif  // QUINDELIA_SCORE_BEAMS_H_
