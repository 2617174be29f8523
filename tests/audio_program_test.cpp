// Runs quindelia-audio as a user does: the audio beside the piece or under
// the name given, the name printed, and for every failure one line, status 1
// and no audio, whole or partial, under any name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/ogg_pages.h"
#include "test_support.h"

namespace {

// Runs the program in `dir` with `arguments`, under the shell commands of
// `before` (a file size limit, say).
ProgramRun run_audio(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
  return run_program(QUINDELIA_AUDIO_PROGRAM, dir, arguments, before);
}

// The value of the first comment `field` in the Opus tags of `ogg`.
std::string tag_of(const Bytes& ogg, const std::string& field) {
  std::vector<OggPage> pages;
  if (!split_ogg_pages(ogg, &pages) || pages.size() < 2) return "";
  const OggPage& page = pages[1];
  const size_t body = page.offset + 27 + ogg[page.offset + 26];
  const std::string packet(ogg.begin() + static_cast<long>(body),
                           ogg.begin() + static_cast<long>(page.offset + page.size));
  const size_t at = packet.find(field + "=");
  if (packet.compare(0, 8, "OpusTags") != 0 || at == std::string::npos) return "";
  // Each comment is preceded by its 32-bit little-endian length.
  const uint32_t length = static_cast<uint8_t>(packet[at - 4]) |
                          static_cast<uint8_t>(packet[at - 3]) << 8 |
                          static_cast<uint8_t>(packet[at - 2]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(packet[at - 1])) << 24;
  return packet.substr(at + field.size() + 1, length - field.size() - 1);
}

constexpr char PIECE[] = "Piece_Thu_Jan_02_03_04_05_2003";
constexpr int32_t SHORTEST_SEED = -15778;

}  // namespace

TEST(AudioProgram, WritesTheAudioBesideThePieceOrWhereAsked) {
  TempDir dir;
  const std::string piece = std::string(PIECE) + ".mid";
  ASSERT_TRUE(write_file(dir.path() + "/" + piece, piece_bytes(SHORTEST_SEED)));
  ProgramRun run = run_audio(dir, piece);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, std::string(PIECE) + ".opus\n");
  EXPECT_EQ(run.errors, "");
  const Bytes audio = read_file(dir.path() + "/" + PIECE + ".opus");
  std::vector<OggPage> pages;
  ASSERT_TRUE(split_ogg_pages(audio, &pages));
  ASSERT_GT(pages.size(), 2u);
  EXPECT_TRUE(pages.front().first);
  EXPECT_TRUE(pages.back().last);
  EXPECT_EQ(tag_of(audio, "TITLE"), PIECE);
  EXPECT_EQ(tag_of(audio, "ARTIST"), "Orsenka Torvek");
  EXPECT_EQ(tag_of(audio, "COPYRIGHT"), "Copyright (c) 2026 Orsenka Torvek.");
  EXPECT_EQ(dir.entries().size(), 2u);

  EXPECT_EQ(audio_name_for("a/b.MID"), "a/b.opus");
  EXPECT_EQ(audio_name_for("song.midi"), "song.opus");
  EXPECT_EQ(audio_name_for("song"), "song.opus");
  EXPECT_EQ(audio_name_for(".mid"), ".mid.opus");
}

TEST(AudioProgram, RefusesWithOneLineAndLeavesNothing) {
  TempDir dir;
  Bytes cut = piece_bytes(0);
  cut.resize(1000);
  ASSERT_TRUE(write_file(dir.path() + "/cut.mid", cut));
  ASSERT_TRUE(write_file(dir.path() + "/text.mid", Bytes{'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(write_file(dir.path() + "/p.mid", piece_bytes(0)));
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.mid").c_str(), 0644), 0);
  ASSERT_EQ(make_directory(dir.path() + "/folder.mid"), 0);
  ASSERT_EQ(make_directory(dir.path() + "/p.opus"), 0);
  ASSERT_EQ(link((dir.path() + "/p.mid").c_str(), (dir.path() + "/hard.mid").c_str()), 0);
  ASSERT_EQ(symlink("p.mid", (dir.path() + "/soft.mid").c_str()), 0);
  // A link to a device at the output's name: replacing it would be
  // harmless here, but not at /dev/stdout.
  ASSERT_EQ(symlink("/dev/null", (dir.path() + "/device.opus").c_str()), 0);
  // A note held for 160,000 sixteenths at the slowest tempo: 186 hours.
  ASSERT_TRUE(write_file(dir.path() + "/long.mid",
              Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 4, 'M', 'T', 'r', 'k', 0, 0, 0, 20,
                    0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 60, 80,
                    0x89, 0xE2, 0x00, 60, 0, 0x00, 0xFF, 0x2F, 0x00}));
  const std::string usage = "usage: quindelia-audio PIECE.mid [AUDIO.opus]\n";
  struct Case {
    std::string arguments;
    std::string message;
    int status;
  } cases[] = {
      {"cut.mid", "quindelia-audio: cut.mid: truncated: track 2 is 992 bytes long and 764 are left\n", 1},
      {"text.mid", "quindelia-audio: text.mid: not a MIDI file: it does not begin with MThd\n", 1},
      {"missing.mid", "quindelia-audio: missing.mid: No such file or directory\n", 1},
      {"fifo.mid", "quindelia-audio: fifo.mid: not a regular file\n", 1},
      {"folder.mid", "quindelia-audio: folder.mid: not a regular file\n", 1},
      {"p.mid p.mid", "quindelia-audio: p.mid: the audio would replace the MIDI file it is made from\n", 1},
      {"p.mid hard.mid", "quindelia-audio: hard.mid: the audio would replace the MIDI file it is made from\n", 1},
      {"p.mid soft.mid", "quindelia-audio: soft.mid: the audio would replace the MIDI file it is made from\n", 1},
      {"p.mid", "quindelia-audio: p.opus: cannot be written: something other than a file stands at that name\n", 1},
      {"p.mid nowhere/p.opus", "quindelia-audio: nowhere/p.opus: cannot be written: No such file or directory\n", 1},
      {"p.mid device.opus", "quindelia-audio: device.opus: cannot be written: something other than a file stands at that name\n", 1},
      {"long.mid", "quindelia-audio: long.mid: it lasts longer than an hour: too long to render\n", 1},
      {"", usage, 2},
      {"a b c", usage, 2},
      {"--loud p.mid", "quindelia-audio: unknown option --loud\n" + usage, 2},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_audio(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.errors, c.message) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(dir.entries().size(), 10u) << c.arguments;
  }
  EXPECT_EQ(read_file(dir.path() + "/p.mid"), piece_bytes(0));
}

TEST(AudioProgram, SoundsFilesThatFluidSynthsOwnPlayerWouldLeaveSilent) {
  // The header, the tempo track and a track of one note, which each case
  // puts together its own way.
  const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 4};
  const Bytes long_header = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 1, 0, 2, 0, 4, 0, 0};
  const Bytes tempo = {'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                       0x00, 0xFF, 0x2F, 0x00};
  const Bytes note = {'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x04, 0x80, 60, 0,
                      0x00, 0xFF, 0x2F, 0x00};
  // Notes the piano's table of how long keys sound does not hear: the
  // softest touch, and a key above the piano's.
  const Bytes softest = {'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 1, 0x04, 0x80, 60, 0,
                         0x00, 0xFF, 0x2F, 0x00};
  const Bytes above = {'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 115, 100, 0x04, 0x80, 115, 0,
                       0x00, 0xFF, 0x2F, 0x00};
  const Bytes empty = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00};
  const Bytes other = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 1, 2};
  Bytes many = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 130, 0, 4};
  many.insert(many.end(), tempo.begin(), tempo.end());
  for (int k = 0; k < 128; ++k) many.insert(many.end(), empty.begin(), empty.end());
  const struct Case {
    const char* name;
    std::vector<Bytes> parts;
  } cases[] = {
      {"many.mid", {many, note}},
      {"long_header.mid", {long_header, tempo, note}},
      {"other_first.mid", {header, other, tempo, note}},
      {"softest.mid", {header, tempo, softest}},
      {"above.mid", {header, tempo, above}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes file;
    for (const Bytes& part : c.parts) file.insert(file.end(), part.begin(), part.end());
    ASSERT_TRUE(write_file(dir.path() + "/" + c.name, file));
    const ProgramRun run = run_audio(dir, c.name);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.errors;
    // Opus spends a few bytes a packet on silence: the 2.5 s of these files
    // take some 800 bytes silent, and 25 KB with their note.
    const Bytes audio = read_file(dir.path() + "/" + audio_name_for(c.name));
    EXPECT_GT(audio.size(), 10000u) << c.name;
  }
}

TEST(AudioProgram, AnswersHelpAndVersionAndTakesNamesAfterTheEndOfOptions) {
  TempDir dir;
  ProgramRun run = run_audio(dir, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("usage: quindelia-audio PIECE.mid [AUDIO.opus]\n", 0), 0u);
  run = run_audio(dir, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("quindelia-audio ") + QUINDELIA_VERSION_TEXT + "\n");
  run = run_audio(dir, "-- --help");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quindelia-audio: --help: No such file or directory\n");
  EXPECT_EQ(dir.entries().size(), 0u);
}

TEST(AudioProgram, AnAudioThatCannotBeWrittenLeavesNoPartOfIt) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/p.mid", piece_bytes(SHORTEST_SEED)));
  // A link planted at the temporary name is passed over, never written
  // through, and left as it was.
  ASSERT_TRUE(write_file(dir.path() + "/target", Bytes{'x'}));
  ASSERT_EQ(symlink("target", (dir.path() + "/full.opus.part").c_str()), 0);
  // A disk that fills after 100 KB: the audio is larger.
  const ProgramRun run = run_audio(dir, "p.mid full.opus", "trap '' XFSZ; ulimit -f 200;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quindelia-audio: full.opus: cannot be written: File too large\n");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(dir.entries().size(), 3u);  // the piece, the link and its target
  EXPECT_EQ(read_file(dir.path() + "/target"), Bytes{'x'});
}
