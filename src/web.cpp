// The entry of the web page: the same composer and output as the program,
// compiled to WebAssembly and run by the page through WASI calls that it
// provides, with an in-memory directory as the current one.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "chain/piece_chain.h"
#include "compose/composer.h"
#include "midi_file/midi_reader.h"
#include "output/output_file.h"
#include "score/musicxml_writer.h"
#include "score/score_file.h"

// The visitor's offset from UTC in seconds at the clock reading `t`, from
// the page, which knows the browser's time zone and its daylight saving.
__attribute__((import_module("quindelia"), import_name("utc_offset")))
int32_t utc_offset_at(int64_t t);

// WASI's C library knows no time zones: its localtime is UTC. This one,
// linked in its place, gives the visitor's local time, so that the file is
// named as the program would name it on the visitor's computer.
extern "C" std::tm* localtime(const time_t* t) {
  static std::tm local;
  const time_t shifted = *t + utc_offset_at(*t);
  return gmtime_r(&shifted, &local);
}

// Does what main does for the clock reading `now`, which the page passes in
// (seconds since 1970): composes the piece, writes it and prints the
// report. Returns the exit status that the program would have. The page
// never fails to read its clock, so every second it names composes, the one
// before 1970 too.
extern "C" __attribute__((export_name("compose_and_write"))) int
compose_and_write(int64_t now) {
  compose_piece(static_cast<time_t>(now));
  const int status = write_piece_at(static_cast<time_t>(now));
  std::fflush(stdout);
  return status;
}

namespace {

// The file that the page puts into the current directory for the calls
// below, read as the score command reads its input; false after a message
// on standard error. Standard output is then fully buffered: the page's
// standard output looks like a terminal, so each line would otherwise be a
// call into the page of its own, hundreds for a piece's notes.
bool read_page_piece(ReadPiece* piece) {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::string why;
  if (read_piece_file("piece.mid", piece, &why)) return true;
  std::fprintf(stderr, "piece.mid: %s\n", why.c_str());
  return false;
}

}  // namespace

// Reads piece.mid with the same reader as quindelia-score and prints its
// notes for the page's piano roll: the microseconds per quarter note on the
// first line, the file's first text (its composer's line, as the score
// shows it) on the second, with any control character as a space, then one
// line per note, "voice pitch start length" in sixteenths. Returns 0, or 1
// when the file is refused.
extern "C" __attribute__((export_name("write_notes"))) int write_notes() {
  ReadPiece piece;
  if (!read_page_piece(&piece)) return 1;
  std::printf("%d\n", piece.microseconds_per_quarter);
  std::string text = piece.texts.empty() ? std::string() : piece.texts[0];
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  std::printf("%s\n", text.c_str());
  for (size_t v = 0; v < piece.voices.size(); ++v)
    for (const ReadNote& n : piece.voices[v].notes)
      std::printf("%zu %d %d %d\n", v, n.pitch, n.start, n.length);
  std::fflush(stdout);
  return 0;
}

// Prints the score of piece.mid: the very bytes that quindelia-score writes.
// Returns 0, or 1 when the file is refused.
extern "C" __attribute__((export_name("write_score"))) int write_score() {
  ReadPiece piece;
  if (!read_page_piece(&piece)) return 1;
  const std::string score = write_musicxml(piece);
  std::fwrite(score.data(), 1, score.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// Prints the second whose piece follows piece.mid, when piece.mid is the
// piece of `second`: the chain's rule, the same as the radio's, so that a
// page and a radio that start at the same second play the same pieces.
// Returns 0, or 1 when the file is refused.
extern "C" __attribute__((export_name("write_next_second"))) int
write_next_second(int64_t second) {
  ReadPiece piece;
  if (!read_page_piece(&piece)) return 1;
  const int64_t next = next_piece_second(second, piece_sound_microseconds(piece));
  std::printf("%lld\n", static_cast<long long>(next));
  std::fflush(stdout);
  return 0;
}

// Prints where the sound of piece.mid ends and where its last note does, in
// microseconds from its first tick, on one line: the chain's rule, from
// which the page's download takes its length and fade as quindelia-audio
// does. Returns 0, or 1 when the file is refused.
extern "C" __attribute__((export_name("write_sound_end"))) int write_sound_end() {
  ReadPiece piece;
  if (!read_page_piece(&piece)) return 1;
  std::printf("%lld %lld\n", static_cast<long long>(piece_sound_microseconds(piece)),
              static_cast<long long>(piece_length_microseconds(piece)));
  std::fflush(stdout);
  return 0;
}
