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

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "score/score_file.h"
#include "test_support.h"

namespace {

struct ScoreRun {
  int status = -1;
  std::string output;
  std::string errors;
};

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void write_bytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Runs the program in `dir` with `arguments`, under the shell commands of
// `before` (a file size limit, say).
ScoreRun run_score(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
  const std::string out = dir.path() + ".out", err = dir.path() + ".err";
  const std::string command = "cd '" + dir.path() + "' && (" + before + " '" +
                              QUINDELIA_SCORE_PROGRAM + "' " + arguments + " >'" + out +
                              "' 2>'" + err + "' </dev/null)";
  const int raw = std::system(command.c_str());
  ScoreRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = text_of(read_file(out));
  run.errors = text_of(read_file(err));
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

std::string expected_score(int32_t seed) { return score_of(piece_bytes(seed)); }

}  // namespace

TEST(ScoreProgram, WritesTheScoreBesideThePieceOrWhereAsked) {
  TempDir dir;
  write_bytes(dir.path() + "/Piece_Thu_Jan_02_03_04_05_2003.mid", piece_bytes(0));
  ScoreRun run = run_score(dir, "Piece_Thu_Jan_02_03_04_05_2003.mid");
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
  write_bytes(dir.path() + "/cut.mid", cut);
  write_bytes(dir.path() + "/text.mid", Bytes{'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string arguments;
    std::string message;
    int status;
  } cases[] = {
      {"cut.mid", "quindelia-score: cut.mid: truncated: track 2 is 992 bytes long and 764 are left\n", 1},
      {"text.mid", "quindelia-score: text.mid: not a MIDI file: it does not begin with MThd\n", 1},
      {"missing.mid", "quindelia-score: missing.mid: No such file or directory\n", 1},
      {"cut.mid cut.mid",
       "quindelia-score: cut.mid: the score would replace the MIDI file it is made from\n", 1},
      {"", "usage: quindelia-score PIECE.mid [SCORE.musicxml]\n", 2},
      {"a b c", "usage: quindelia-score PIECE.mid [SCORE.musicxml]\n", 2},
  };
  for (const Case& c : cases) {
    const ScoreRun run = run_score(dir, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.errors, c.message) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(dir.entries().size(), 2u) << c.arguments;
  }
}

TEST(ScoreProgram, AScoreThatCannotBeWrittenLeavesNoPartOfIt) {
  TempDir dir;
  write_bytes(dir.path() + "/p.mid", piece_bytes(0));
  // A directory where the score should go.
  ASSERT_EQ(make_directory(dir.path() + "/p.musicxml"), 0);
  ScoreRun run = run_score(dir, "p.mid");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.errors.rfind("quindelia-score: p.musicxml: cannot be written: ", 0), 0u)
      << run.errors;
  EXPECT_EQ(dir.entries().size(), 2u);  // the piece and the directory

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

#endif
