// Runs quindelia-score as a user does: the score beside the piece or under
// the name given, the name printed, and for every failure a message, status
// 1 and no score, whole or partial, under any name.
#ifdef _WIN32

#include <gtest/gtest.h>

TEST(ScoreProgram, RunsOnlyOnPosixSystems) {
  GTEST_SKIP() << "these tests start the program through a POSIX shell; the "
                  "Windows program is run under wine by the CI script instead";
}

#else

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "midi_file/midi_reader.h"
#include "score/piano_writer.h"
#include "score/score_file.h"
#include "test_support.h"

namespace {

// Runs the program in `dir` with `arguments`, under the shell commands of
// `before` (a file size limit, say).
ProgramRun run_score(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
  return run_program(QUINDELIA_SCORE_PROGRAM, dir, arguments, before);
}

std::string expected_score(int32_t seed) { return score_of(piece_bytes(seed)); }

}  // namespace

TEST(ScoreProgram, WritesTheScoreBesideThePieceOrWhereAsked) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/Piece_Thu_Jan_02_03_04_05_2003.mid", piece_bytes(0)));
  ProgramRun run = run_score(dir, "Piece_Thu_Jan_02_03_04_05_2003.mid");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "Piece_Thu_Jan_02_03_04_05_2003.musicxml\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(text_of(read_file(dir.path() + "/Piece_Thu_Jan_02_03_04_05_2003.musicxml")),
            expected_score(0));

  run = run_score(dir, "Piece_Thu_Jan_02_03_04_05_2003.mid other.xml");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "other.xml\n");
  EXPECT_EQ(text_of(read_file(dir.path() + "/other.xml")), expected_score(0));
  EXPECT_EQ(dir.entries().size(), 3u);

  EXPECT_EQ(score_name_for("a/b.MID"), "a/b.musicxml");
  EXPECT_EQ(score_name_for("song.midi"), "song.musicxml");
  EXPECT_EQ(score_name_for("song"), "song.musicxml");
  EXPECT_EQ(score_name_for(".mid"), ".mid.musicxml");
}

TEST(ScoreProgram, RefusesInputWithTheReadersLineAndLeavesNothing) {
  TempDir dir;
  Bytes cut = piece_bytes(0);
  cut.resize(1000);
  ASSERT_TRUE(write_file(dir.path() + "/cut.mid", cut));
  ASSERT_TRUE(write_file(dir.path() + "/text.mid", Bytes{'h', 'e', 'l', 'l', 'o'}));
  struct Case {
    std::string arguments;
    std::string message;
    int status;
  } cases[] = {
      {"cut.mid", "quindelia-score: cut.mid: truncated: track 2 is 992 bytes long and 764 are left\n", 1},
      {"text.mid", "quindelia-score: text.mid: not a MIDI file: it does not begin with MThd\n", 1},
      {"missing.mid", "quindelia-score: missing.mid: No such file or directory\n", 1},
      {"", "usage: quindelia-score [--piano] [--] PIECE.mid [SCORE.musicxml]\n", 2},
      {"a b c", "usage: quindelia-score [--piano] [--] PIECE.mid [SCORE.musicxml]\n", 2},
      {"-x cut.mid",
       "quindelia-score: unknown option -x\nusage: quindelia-score [--piano] [--] PIECE.mid [SCORE.musicxml]\n", 2},
      {"-- --help", "quindelia-score: --help: No such file or directory\n", 1},
      {".", "quindelia-score: .: not a regular file\n", 1},
      {"/dev/null", "quindelia-score: /dev/null: not a regular file\n", 1},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_score(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.errors, c.message) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(dir.entries().size(), 2u) << c.arguments;
  }
}

TEST(ScoreProgram, AScoreThatCannotBeWrittenLeavesNoPartOfIt) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/p.mid", piece_bytes(0)));
  // A directory where the score should go.
  ASSERT_EQ(make_directory(dir.path() + "/p.musicxml"), 0);
  ProgramRun run = run_score(dir, "p.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("quindelia-score: p.musicxml: cannot be written: ", 0), 0u)
      << run.errors;
  EXPECT_EQ(dir.entries().size(), 2u);  // the piece and the directory

  // A file size limit as a shell sets it, which would kill the process
  // with its temporary file left behind if the signal were not ignored.
  run = run_score(dir, "p.mid limited.musicxml", "ulimit -f 100;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quindelia-score: limited.musicxml: cannot be written: File too large\n");
  EXPECT_EQ(dir.entries().size(), 2u);

  // A disk that fills after 100 KB: the score is larger.
  run = run_score(dir, "p.mid full.musicxml", "trap '' XFSZ; ulimit -f 200;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quindelia-score: full.musicxml: cannot be written: File too large\n");
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(dir.entries().size(), 2u);

  // A folder that cannot be written in.
  run = run_score(dir, "p.mid nowhere/p.musicxml");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "quindelia-score: nowhere/p.musicxml: cannot be written: No such file or directory\n");
}

TEST(ScoreProgram, AnswersHelpAndVersionAndTakesNamesAfterTwoDashes) {
  TempDir dir;
  ProgramRun run = run_score(dir, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("usage: quindelia-score [--piano] [--] PIECE.mid [SCORE.musicxml]\n", 0), 0u);
  EXPECT_NE(run.output.find("--version"), std::string::npos);
  EXPECT_EQ(run.errors, "");
  run = run_score(dir, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind("quindelia-score 1.", 0), 0u) << run.output;
  // A standard output that cannot take the text is a failure.
  for (const char* option : {"--help", "--version"}) {
    const std::string err = dir.path() + ".err";
    const int raw = std::system(("'" + std::string(QUINDELIA_SCORE_PROGRAM) + "' " + option +
                                 " >/dev/full 2>'" + err + "'").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << option;
    EXPECT_EQ(text_of(read_file(err)), "quindelia-score: standard output: No space left on device\n");
    std::remove(err.c_str());
  }

  ASSERT_TRUE(write_file(dir.path() + "/-p.mid", piece_bytes(0)));
  run = run_score(dir, "-- -p.mid");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "-p.musicxml\n");
  EXPECT_EQ(text_of(read_file(dir.path() + "/-p.musicxml")), expected_score(0));
}

// --piano, before the names or after them, writes the piano score in place
// of the open score; after -- it is a name.
TEST(ScoreProgram, WritesThePianoScoreWithPiano) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/p.mid", piece_bytes(0)));
  ReadPiece piece;
  std::string why;
  const Bytes bytes = piece_bytes(0);
  ASSERT_TRUE(read_midi(bytes.data(), bytes.size(), &piece, &why)) << why;
  for (const char* arguments : {"--piano p.mid", "p.mid --piano"}) {
    SCOPED_TRACE(arguments);
    ProgramRun run = run_score(dir, arguments);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "p.musicxml\n");
    EXPECT_EQ(text_of(read_file(dir.path() + "/p.musicxml")), write_piano_musicxml(piece));
  }
  ProgramRun run = run_score(dir, "p.mid -- --piano");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "--piano\n");
  EXPECT_EQ(text_of(read_file(dir.path() + "/--piano")), expected_score(0));
}

// In a folder that others can write to, someone may have put a link or a
// pipe where the temporary file goes: the score goes elsewhere, and what
// they put there, and what it leads to, is left as it was.
TEST(ScoreProgram, NeverWritesThroughSomethingPlantedBesideTheScore) {
  TempDir dir;
  const std::string at = dir.path() + "/";
  ASSERT_TRUE(write_file(at + "p.mid", piece_bytes(0)));
  ASSERT_TRUE(write_file(at + "victim", Bytes{'k', 'e', 'e', 'p'}));
  ASSERT_EQ(symlink((at + "victim").c_str(), (at + "p.musicxml.part").c_str()), 0);
  ASSERT_EQ(symlink((at + "created").c_str(), (at + "p.musicxml.part1").c_str()), 0);
  ASSERT_EQ(mkfifo((at + "p.musicxml.part2").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((at + "pipe.mid").c_str(), 0600), 0);

  ProgramRun run = run_score(dir, "p.mid", "timeout 20");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(text_of(read_file(at + "p.musicxml")), expected_score(0));
  EXPECT_EQ(text_of(read_file(at + "victim")), "keep");
  EXPECT_EQ(access((at + "created").c_str(), F_OK), -1);
  EXPECT_EQ(dir.entries().size(), 7u);  // 6 and the score; no .part3 left

  // A pipe, or a link to a device, at the score's own name stays as it is.
  ASSERT_EQ(mkfifo((at + "pipe.musicxml").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (at + "device.musicxml").c_str()), 0);
  for (const std::string& output : std::vector<std::string>{"pipe.musicxml", "device.musicxml"}) {
    run = run_score(dir, "p.mid " + output, "timeout 20");
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_EQ(run.errors, "quindelia-score: " + output +
                              ": cannot be written: something other than a file stands at that name\n");
  }
  struct stat null_device {};
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(null_device.st_mode));
  EXPECT_EQ(dir.entries().size(), 9u);

  // A pipe given as the piece is refused unread, not waited on.
  run = run_score(dir, "pipe.mid", "timeout 20");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors, "quindelia-score: pipe.mid: not a regular file\n");
}

// The piece under another name, or under a link, is still the piece.
TEST(ScoreProgram, NeverReplacesThePieceWithItsOwnScore) {
  TempDir dir;
  const std::string at = dir.path() + "/";
  const Bytes piece = piece_bytes(0);
  ASSERT_TRUE(write_file(at + "same.mid", piece));
  ASSERT_EQ(link((at + "same.mid").c_str(), (at + "hard.mid").c_str()), 0);
  ASSERT_EQ(symlink("same.mid", (at + "soft.mid").c_str()), 0);
  for (const std::string& output : std::vector<std::string>{"same.mid", "./same.mid", at + "same.mid", "hard.mid",
                                   "soft.mid", at + "./soft.mid"}) {
    const ProgramRun run = run_score(dir, "same.mid '" + output + "'");
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_EQ(run.errors,
              "quindelia-score: same.mid: the score would replace the MIDI file it is made from\n")
        << output;
    EXPECT_EQ(read_file(at + "same.mid"), piece) << output;
    EXPECT_EQ(dir.entries().size(), 3u) << output;
  }
}

// A few hundred bytes that would make a score of some 100 MB: eighty voices
// of ten thousand bars, most of them empty.
TEST(ScoreProgram, RefusesAFileWhoseScoreWouldBeOutOfAllProportion) {
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 5, 0, 4};  // 4 ticks a quarter
  for (int track = 0; track < 5; ++track) {
    Bytes events;
    for (uint8_t channel = 0; channel < 16; ++channel)
      events.insert(events.end(), {0x00, uint8_t(0x90 | channel), 60, 80, 0x01, uint8_t(0x80 | channel), 60, 0});
    // One note in the ten-thousandth bar, 159,968 ticks (steps) on.
    events.insert(events.end(), {0x89, 0xE1, 0x60, 0x90, 60, 80, 0x01, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, uint8_t(events.size() >> 8), uint8_t(events.size())});
    file.insert(file.end(), events.begin(), events.end());
  }
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() + "/big.mid", file));
  const ProgramRun run = run_score(dir, "big.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors,
            "quindelia-score: big.mid: its score would be larger than 64 MB: too large to write\n");
  EXPECT_EQ(dir.entries().size(), 1u);
}

#endif
