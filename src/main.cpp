// quindelia: composes one romantic piano piece from the clock and writes it
// as a Standard MIDI File in the current directory. Arguments are ignored.
#include <ctime>

#include "compose/composer.h"
#include "output/output_file.h"

int main() {
  // One clock reading makes both the piece and its name, so the name always
  // tells which second's piece the file holds, even when composing crosses a
  // second boundary.
  const time_t now = std::time(nullptr);
  compose_piece(now);
  return write_piece(now);
}
