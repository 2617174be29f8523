// Texts from a MIDI file (names, copyright notices, other texts), which
// carry no word on their encoding: read as UTF-8 where they are well-formed
// UTF-8, else as Windows-1252, which is what older files meant.
#ifndef QUINDELIA_MIDI_FILE_FILE_TEXT_H_
#define QUINDELIA_MIDI_FILE_FILE_TEXT_H_

#include <string>

/// The text `raw` as well-formed UTF-8 of the characters that XML allows:
/// decoded by the standard's table of well-formed sequences when the whole
/// text is well-formed, else byte by byte as Windows-1252 (Latin-1 with
/// quotes, dashes and the euro sign in 0x80 .. 0x9F); control characters and
/// U+FFFE and U+FFFF left out.
std::string text_as_utf8(const std::string& raw);

#endif  // QUINDELIA_MIDI_FILE_FILE_TEXT_H_
