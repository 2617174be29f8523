// Helpers shared by the tests: draining and parsing the event stream,
// encoding it to memory and checking the structure of a MIDI file.
#ifndef QUINDELIA_TESTS_TEST_SUPPORT_H_
#define QUINDELIA_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi_file/midi_reader.h"
#include "score/pitch_spelling.h"

using Bytes = std::vector<uint8_t>;

/// Pops every value left in the event stream.
std::vector<int32_t> drain_stream();

/// Pushes `values` into the event stream in order.
void push_all(const std::vector<int32_t>& values);

struct Triple {
  int32_t note;
  int32_t velocity;
  int32_t delay;
};

struct VoiceSection {
  int32_t program = 0;
  std::vector<Triple> triples;
};

struct ParsedPiece {
  int32_t header[4] = {};
  std::vector<VoiceSection> voices;
};

/// Parses a stream laid out as the composer lays it out; returns an error
/// message, or an empty string when the layout is well-formed.
std::string parse_piece(const std::vector<int32_t>& values, ParsedPiece* out);

/// Sum of the delays of a voice: its length in steps.
int32_t voice_length(const VoiceSection& voice);

/// Number of generator steps from `seed` to the current state.
int draws_since(int32_t seed);

/// Encodes the event stream into a memory file and returns its bytes; what
/// encode_midi returned goes to `encoded` when it is given.
Bytes encode_to_bytes(bool* encoded = nullptr);

/// Composes the piece of `seed` and encodes it.
Bytes piece_bytes(int32_t seed);

/// Checks a complete format-1 file of `tracks` tracks: header, chunk lengths
/// that add up to the file size, events that parse with a status byte each,
/// and an end of track closing every track. Returns an error message, or an
/// empty string when the file is well-formed.
std::string check_midi_file(const Bytes& bytes, int tracks);

/// The score that quindelia-score writes for the MIDI file `file`; empty,
/// with the reader's line in `error` when given, if the file is refused.
std::string score_of(const Bytes& file, std::string* error = nullptr);
/// The same for the piano score.
std::string piano_score_of(const Bytes& file, std::string* error = nullptr);

/// Adds `text` to a 64-bit digest that takes eight bytes at a step, in the
/// same order on every machine: the scores of all pieces come to some 40 GB,
/// and CI pins them by this digest, one per 1,024 seeds.
uint64_t add_to_digest(uint64_t digest, const std::string& text);

/// Whether every <measure> of `score` holds exactly sixteen sixteenths.
bool bars_full(const std::string& score);

/// The first fault in how `readings` show the notes of one staff, as a
/// pianist reads them, or "": a note beyond three ledger lines; a line other
/// than 8va over the treble staff or 8vb under the bass; a line that begins
/// or ends between two notes one beam joins, unless the notes that beams
/// join around them span more than the plain clefs, 8va or 8vb hold; a clef
/// change after a note that the new clef shows with fewer ledger lines than
/// the old (and no note after it the other way round); two lines of one kind
/// less than two bars apart, the notes between them in the line's clef and
/// fitting under it.
struct StaffNote;  // score/clefs.h
struct Reading;
std::string reading_fault(const std::vector<StaffNote>& notes, const std::vector<Reading>& readings);

/// The first fault in the clefs and octave lines of `score` as written, or
/// "": an octave clef (<clef-octave-change>), an octave line that begins or
/// ends inside a beam or a tie, or a clef change after a note that the new
/// clef shows with fewer ledger lines than the old (with no note after it
/// the other way round), each note read as shown under any octave line.
std::string clef_and_line_fault(const std::string& score);

/// What a reader sees of the ledger lines in `score`: the (part, bar) pairs
/// that hold a note needing more than `limit` ledger lines, and the most
/// any note needs. Each note is placed on its staff as written: by the clef
/// in force where it stands (clefs change between notes too) and under any
/// octave line (<octave-shift>) that spans it.
struct LedgerLines {
  int32_t bars_over = 0;
  int32_t notes_over = 0;
  int32_t most = 0;
};
LedgerLines ledger_lines_shown(const std::string& score, int32_t limit = 3);

/// What a pianist stumbles on in the spelling of a piece. The harmony of a
/// span is every note sounding in it, on all staves, struck there or held
/// into it; it fits the major keys of at most six sharps or flats that hold
/// all its pitch classes, and demands a side where all those keys are of
/// sharps, or all of flats. A note's harmony is its bar's where a key fits
/// that, else its half bar's where one fits that, else its beat's.
/// `against_bar_side`: black keys struck in a bar whose notes demand a
/// side, spelt the other way. `against_side`: black keys struck where their harmony demands a side and
/// spelt the other way; `against_side_alone` of them where no note of that
/// pitch class that sounds with it on another staff, nor any note that
/// sounds with those, is struck where the other side is demanded (one pitch
/// class is spelt one way at a time on all staves). `respellings`: on one
/// staff, a pitch class struck in two neighbouring bars and spelt another
/// way in the second than last in the first; `most_on_a_staff` of them on
/// any one staff, and `unmoved` of them where the two bars' notes together
/// still fit one key.
struct SpellingCounts {
  int32_t against_bar_side = 0;
  int32_t against_side = 0;
  int32_t against_side_alone = 0;
  int32_t respellings = 0;
  int32_t most_on_a_staff = 0;
  int32_t unmoved = 0;
};
SpellingCounts count_spelling(const std::vector<ReadVoice>& voices,
                              const std::vector<std::vector<SpelledPitch>>& spelled);

/// The four report lines that name the file `name`.
std::string expected_report(const std::string& name);

/// Big-endian 32-bit number at `offset`.
uint32_t read_u32(const Bytes& bytes, size_t offset);

/// A fresh empty directory that is removed, with all that is in it, with the
/// object: every temporary file of the tests is made in one. It is made in
/// $TMPDIR, or /tmp where that is unset or empty (%TEMP% on Windows).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// Names of the entries in the directory.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

/// What `body` writes to standard output, caught in a file of a TempDir
/// (GoogleTest's own capture writes to /tmp whatever TMPDIR says).
std::string standard_output_of(const std::function<void()>& body);

/// Makes the directory `path`; 0 on success, as mkdir.
int make_directory(const std::string& path);

#ifndef _WIN32
/// Makes `path` a link to /dev/full, where every write fails for want of
/// space; 0 on success, as symlink.
int link_to_full_device(const std::string& path);
#endif

/// A thing standing at the output file's name that makes writing the piece
/// fail, with the status write_piece returns (-1 shows as 255 in a process's
/// exit status) and the line that follows the report.
struct FailureCase {
  const char* what;
  int (*prepare)(const std::string& path);  // makes what stands at the path
  int status;
  std::string last_line;
};

/// The failures that this platform can stage at the file name `name`.
std::vector<FailureCase> failure_cases(const std::string& name);

/// Reads a whole file; empty when it cannot be read.
Bytes read_file(const std::string& path);

/// Writes `bytes` as the whole file `path`; false when it cannot.
bool write_file(const std::string& path, const Bytes& bytes);

/// The bytes as a string.
std::string text_of(const Bytes& bytes);

#ifndef _WIN32
/// What a run of a program gave: its exit status (-1 when a signal ended
/// it), what it printed and what it said on standard error.
struct ProgramRun {
  int status = -1;
  std::string output;
  std::string errors;
};

/// Runs `program` with `arguments` (words for the shell) in `dir` with no
/// input, as a user does from a shell: under the shell commands of `before`
/// (a file size limit, say), and with `after` (a pipe, say) taking its
/// standard output.
ProgramRun run_program(const std::string& program, const TempDir& dir,
                       const std::string& arguments, const std::string& before = "",
                       const std::string& after = "");
#endif

/// Runs `body` with the working directory set to `dir`.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& dir);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::string previous_;
};

/// Sets the time zone of the process for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string previous_;
  bool had_previous_;
};

#endif  // QUINDELIA_TESTS_TEST_SUPPORT_H_
