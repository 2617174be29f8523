// quindelia-audio: the piece of a MIDI file as Ogg Opus audio on the
// project's piano, beside the piece or under the name given; prints the name
// it wrote.
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_files.h"
#include "audio/piece_audio.h"
#include "audio/piece_end.h"
#include "audio/piece_tags.h"
#include "audio/sound_font.h"
#include "chain/piece_chain.h"
#include "files/input_file.h"
#include "files/output_place.h"
#include "files/standard_output.h"
#include "files/temporary_output.h"
#include "midi_file/midi_reader.h"
#include "options/command_line.h"

#ifndef QUINDELIA_VERSION
#define QUINDELIA_VERSION "unknown"
#endif

namespace {

// The longest piece made audio: far beyond the program's own (four minutes
// at most); rendering time grows with the length.
constexpr int64_t MAX_AUDIO_MICROSECONDS = int64_t{3600} * 1000000;

// Frames rendered and encoded before their pages go to the file: ten seconds.
constexpr int64_t SLICE_FRAMES = int64_t{10} * SAMPLE_RATE;

constexpr char USAGE[] = "usage: quindelia-audio PIECE.mid [AUDIO.opus]\n";
constexpr char HELP[] =
    "Writes the piece of a MIDI file as Ogg Opus audio (48 kHz, stereo,\n"
    "96 kb/s) played on the project's piano: from its first tick to where\n"
    "its sound dies away, in a short fade, tagged with the piece's name, its\n"
    "composer and its copyright. The audio goes beside the piece, with .opus\n"
    "for .mid, or to AUDIO.opus; the name written is printed.\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "  --         end of options\n";
constexpr ProgramText PROGRAM = {"quindelia-audio", QUINDELIA_VERSION, USAGE, HELP};

int refuse(const std::string& file, const std::string& why) {
  std::fprintf(stderr, "quindelia-audio: %s: %s\n", file.c_str(), why.c_str());
  return 1;
}

int make_audio(const std::string& input, const std::string& output) {
  std::vector<uint8_t> bytes;
  FileIdentity input_identity;
  std::string why;
  if (!read_input_file(input, &bytes, &input_identity, &why)) return refuse(input, why);
  ReadPiece piece;
  if (!read_midi(bytes.data(), bytes.size(), &piece, &why)) return refuse(input, why);
  // A few bytes can hold a note for days at the slowest tempo; rendering
  // and the audio kept in memory grow with the length.
  if (piece_length_microseconds(piece) > MAX_AUDIO_MICROSECONDS)
    return refuse(input, "it lasts longer than an hour: too long to render");
  if (!output_can_be_replaced(output, &why)) return refuse(output, why);
  const FileIdentity output_identity = identity_of(output);
  if (same_file(output_identity, input_identity))
    return refuse(output, "the audio would replace the MIDI file it is made from");
  const std::string font = find_sound_font();
  if (font.empty()) {
    std::string places;
    for (const std::string& place : sound_font_places()) places += " " + place;
    return refuse("piano.sf3", "not found; looked for" + places);
  }

  // The output's temporary file first, so that an output that cannot be
  // written is known before the work of rendering.
  TemporaryOutput file;
  if (!file.open(output, &why)) return refuse(output, why);

  // The audio ends where the piece's sound does, as the chain has it. A
  // file none of whose notes the piano's table hears (all of them very soft,
  // or above its keys) keeps its notes' length and a release instead, played
  // without a fade: the gain raises such a file, so its notes are heard.
  const int64_t frames =
      audio_file_frames(piece_sound_microseconds(piece), piece_length_microseconds(piece));
  const Tags tags = piece_tags(piece_name_of_path(input), piece);
  // What is kept while rendering: the file's bytes, which the piano plays
  // from, and the pages of one slice; the notes as read are let go.
  piece = ReadPiece();
  PieceAudio audio;
  // Serial numbers are for telling streams apart inside one file; a fixed
  // one keeps the audio of a piece the same bytes at every run.
  constexpr uint32_t SERIAL = 0x51756e64;
  if (!audio.begin(font, std::move(bytes), tags, SERIAL, frames, &why)) return refuse(input, why);
  while (!audio.done()) {
    if (!audio.advance(SLICE_FRAMES, &why)) return refuse(input, why);
    const std::vector<uint8_t> pages = audio.take();
    if (!file.write(pages.data(), pages.size(), &why)) return refuse(output, why);
  }
  // The output's name may have come to lead to the input while rendering.
  const FileIdentity now_there = identity_of(output);
  if (same_file(now_there, input_identity))
    return refuse(output, "the audio would replace the MIDI file it is made from");
  if (!file.commit(&why)) return refuse(output, why);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit makes writes fail with EFBIG, reported as any other
  // failure, instead of ending the program with a partial file.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> names;
  int status = 0;
  if (!read_command_line(argc, argv, PROGRAM, {}, &names, &status)) return status;
  if (names.empty() || names.size() > 2) return usage_error(PROGRAM, "");
  const std::string output = names.size() == 2 ? names[1] : audio_name_for(names[0]);
  status = make_audio(names[0], output);
  if (status == 0) std::printf("%s\n", output.c_str());
  return finish_standard_output("quindelia-audio", status);
}
