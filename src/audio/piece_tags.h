// The tags that players show for a piece: its name as the title, and the
// composer and copyright texts that its MIDI file carries.
#ifndef QUINDELIA_AUDIO_PIECE_TAGS_H_
#define QUINDELIA_AUDIO_PIECE_TAGS_H_

#include <string>
#include <utility>
#include <vector>

#include "midi_file/midi_reader.h"

/// Vorbis comment fields, in order: name and value.
using Tags = std::vector<std::pair<std::string, std::string>>;

/// TITLE is `name`; each text of the file that names its composer ("By …")
/// gives ARTIST and COMPOSER, each other text a COMMENT, and each copyright
/// notice a COPYRIGHT, in file order, with surrounding spaces removed.
Tags piece_tags(const std::string& name, const ReadPiece& piece);

/// The piece's name for a MIDI file's path: its last component without a
/// .mid or .midi extension (in any case).
std::string piece_name_of_path(const std::string& path);

#endif  // QUINDELIA_AUDIO_PIECE_TAGS_H_
