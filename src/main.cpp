// quindelia: composes one romantic piano piece from the clock and writes it
// as a Standard MIDI File in the current directory. Arguments are ignored.
#include "compose/composer.h"
#include "output/output_file.h"

int main() {
  compose_piece();
  return write_piece();
}
