// The project's piano: piano.sf3, found beside the program (a build
// directory), in the data directory next to an installed program, or in the
// data directory the build was configured for.
#ifndef QUINDELIA_AUDIO_SOUND_FONT_H_
#define QUINDELIA_AUDIO_SOUND_FONT_H_

#include <string>
#include <vector>

/// The places looked in, in order.
std::vector<std::string> sound_font_places();

/// The first of those places that holds a regular file; empty when none does.
std::string find_sound_font();

#endif  // QUINDELIA_AUDIO_SOUND_FONT_H_
