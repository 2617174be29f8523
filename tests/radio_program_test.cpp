// Runs quindelia-radio as a user does, for what needs no server: its usage,
// the password that must not come from the command line, and its file mode
// to a standard output that is closed; and the serial numbers of the pieces
// of its chains. CI runs it live against Icecast.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "audio/loudness.h"
#include "audio/mp3_stream.h"
#include "radio/radio_file.h"
#include "radio/radio_piece.h"
#include "radio/radio_schedule.h"
#include "radio/radio_options.h"
#include "test_support.h"

namespace {

ProgramRun run_radio(const TempDir& dir, const std::string& arguments, const std::string& before = "",
                      const std::string& after = "") {
  return run_program(QUINDELIA_RADIO_PROGRAM, dir, arguments, before, after);
}

// The radio's clock held still (its libraries read the clock too) at
// 2019-11-05 00:29:18 UTC, a second whose piece is the shortest there is
// (that of seed -15778, 147 s with its release), so that a run that renders
// a piece does the least work and the same every time.
constexpr int64_t FROZEN_SECOND = 1572913758;
constexpr char FROZEN[] =
    "TZ=UTC LD_PRELOAD='" STEPPING_CLOCK "' STEPPING_CLOCK_START=1572913758 STEPPING_CLOCK_STEP=0";

// The little-endian 32-bit number at `at`.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

constexpr char USAGE[] =
    "usage: quindelia-radio [--password-file FILE] http://HOST:PORT/MOUNT\n"
    "                       [http://HOST:PORT/MOUNT.mp3]\n"
    "       quindelia-radio --pieces N FILE|-\n";

}  // namespace

TEST(RadioProgram, RefusesWhatItCannotUse) {
  TempDir dir;
  {
    FILE* f = std::fopen((dir.path() + "/empty").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  {
    FILE* f = std::fopen((dir.path() + "/big").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string line(5000, 'x');
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  // A password file is the owner's alone (or its group's); one that every
  // user can read, or a link, is refused.
  ASSERT_EQ(chmod((dir.path() + "/empty").c_str(), 0600), 0);
  ASSERT_EQ(chmod((dir.path() + "/big").c_str(), 0640), 0);
  {
    FILE* f = std::fopen((dir.path() + "/world").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("s3cret\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod((dir.path() + "/world").c_str(), 0604), 0);
  ASSERT_EQ(symlink("empty", (dir.path() + "/link").c_str()), 0);
  const std::string url = "http://127.0.0.1:9/radio.opus";
  struct Case {
    std::string arguments;
    std::string message;
    int status;
  } cases[] = {
      {"", USAGE, 2},
      {"a b c", USAGE, 2},
      {"--pieces 2 - x", USAGE, 2},
      {url + " a", std::string("quindelia-radio: the address must begin with http://\n") + USAGE, 2},
      {url + " http://127.0.0.1:9/other.ogg",
       std::string("quindelia-radio: two addresses are an Ogg Opus mount and an MP3 mount (its "
                   "name ending in .mp3)\n") + USAGE, 2},
      {"http://127.0.0.1:9/a.mp3 http://127.0.0.1:9/b.MP3",
       std::string("quindelia-radio: two addresses are an Ogg Opus mount and an MP3 mount (its "
                   "name ending in .mp3)\n") + USAGE, 2},
      {"http://127.0.0.1:9/a.mp3 " + url,
       "quindelia-radio: no password: set QUINDELIA_RADIO_PASSWORD or name a file that "
       "holds it with --password-file\n", 2},
      {"--loud " + url, std::string("quindelia-radio: unknown option --loud\n") + USAGE, 2},
      {"--pieces", std::string("quindelia-radio: --pieces needs a value\n") + USAGE, 2},
      {"--pieces 0 -", std::string("quindelia-radio: --pieces takes a whole number from 1 to 100000\n") + USAGE, 2},
      {"--pieces 3x -", std::string("quindelia-radio: --pieces takes a whole number from 1 to 100000\n") + USAGE, 2},
      {"--pieces 2 --password-file empty -",
       std::string("quindelia-radio: --pieces writes a file and needs no password\n") + USAGE, 2},
      {"ftp://h/x", std::string("quindelia-radio: the address must begin with http://\n") + USAGE, 2},
      {"http://source:hackme@127.0.0.1:9/radio.opus",
       std::string("quindelia-radio: no user or password in the address: the password comes "
                   "from QUINDELIA_RADIO_PASSWORD or --password-file\n") + USAGE, 2},
      {url, "quindelia-radio: no password: set QUINDELIA_RADIO_PASSWORD or name a file that "
            "holds it with --password-file\n", 2},
      {"--password-file missing " + url,
       "quindelia-radio: missing: No such file or directory\n", 1},
      {"--password-file empty " + url, "quindelia-radio: empty: its first line is empty\n", 1},
      {"--password-file . " + url, "quindelia-radio: .: not a regular file\n", 1},
      {"--password-file big " + url,
       "quindelia-radio: big: larger than 4 KiB, too large for a password\n", 1},
      {"--password-file world " + url,
       "quindelia-radio: world: readable by every user, refused for a password: chmod o-r "
       "world\n", 1},
      {"--password-file link " + url,
       "quindelia-radio: link: a symbolic link, refused for a password: name the file itself\n",
       1},
      {"--password-file '' " + url,
       std::string("quindelia-radio: --password-file needs the name of a file\n") + USAGE, 2},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_radio(dir, c.arguments, "unset QUINDELIA_RADIO_PASSWORD;");
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.errors, c.message) << c.arguments;
    EXPECT_EQ(run.output, "") << c.arguments;
    EXPECT_EQ(dir.entries().size(), 4u) << c.arguments;
  }
}

TEST(RadioProgram, AnswersHelpAndVersion) {
  TempDir dir;
  ProgramRun run = run_radio(dir, "--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output.rfind(USAGE, 0), 0u);
  run = run_radio(dir, "--version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, std::string("quindelia-radio ") + QUINDELIA_VERSION_TEXT + "\n");
  // A standard output that cannot take the text is a failure.
  const std::string err = dir.path() + ".err";
  const int raw = std::system(("'" + std::string(QUINDELIA_RADIO_PROGRAM) + "' --help >/dev/full 2>'" +
                               err + "'").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
  EXPECT_EQ(text_of(read_file(err)), "quindelia-radio: standard output: No space left on device\n");
  std::remove(err.c_str());
}

// A copy of the program in a folder of its own finds no piano beside it;
// a wrong command is still told as a usage error.
TEST(RadioProgram, TellsAUsageErrorBeforeAMissingPiano) {
  TempDir dir;
  const std::string copy = dir.path() + "/quindelia-radio";
  ASSERT_EQ(std::system(("cp '" + std::string(QUINDELIA_RADIO_PROGRAM) + "' '" + copy + "'").c_str()), 0);
  auto run = [&](const std::string& arguments) {
    const std::string command =
        std::string(FROZEN) + " '" + copy + "' " + arguments + " >/dev/null 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  // Where a piano is installed this run renders a piece: the shortest.
  if (run("--pieces 1 " + dir.path() + "/a.opus") != 1) GTEST_SKIP() << "a piano is installed";
  EXPECT_EQ(run("--pieces 0 -"), 2);
  EXPECT_EQ(run("ftp://h/x"), 2);
  EXPECT_EQ(run("--password-file '' http://127.0.0.1:9/radio.opus"), 2);
}

// A reader that goes after the first page wants no more: the radio ends
// with status 0 and says nothing. That page begins the stream of the first
// piece, under the piece's own serial number.
TEST(RadioProgram, AClosedStandardOutputEndsTheFileModeQuietly) {
  TempDir dir, files;
  const std::string out = files.path() + "/out", err = files.path() + "/err",
                    status = files.path() + "/status";
  // The radio's own status, not head's, which ends the pipe.
  const std::string command = "cd '" + dir.path() + "' && { " + FROZEN + " '" +
                              QUINDELIA_RADIO_PROGRAM + "' --pieces 2 - 2>'" + err +
                              "' </dev/null; echo $? >'" + status + "'; } | head -c 100 >'" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(text_of(read_file(status)), "0\n");
  EXPECT_EQ(text_of(read_file(err)), "");
  const std::string page = text_of(read_file(out));
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.substr(0, 4), "OggS");
  EXPECT_EQ(page[5] & 2, 2);  // the first page of a stream
  EXPECT_EQ(le32(page, 14), serial_of_piece(FROZEN_SECOND, 0));
  EXPECT_EQ(dir.entries().size(), 0u);
}

// A file whose name ends in .mp3 gets the chain as one MP3 stream, from the
// same rendering as the Ogg Opus one: whole frames of 128 kb/s at 48 kHz,
// all of the piece's audio and no more than the encoder's padding beyond,
// at the loudness every path delivers.
TEST(RadioProgram, WritesTheChainAsMp3ToAFileNamedSo) {
  const struct Case {
    const char* name;
    bool mp3;
  } names[] = {{"a.mp3", true}, {"A.MP3", true}, {"dir/a.Mp3", true}, {".mp3", false},
               {"a.mp3.opus", false}, {"a.mp", false}, {"-", false}, {"mp3", false}};
  for (const Case& c : names) EXPECT_EQ(names_mp3_file(c.name), c.mp3) << c.name;

  TempDir dir;
  const ProgramRun run = run_radio(dir, "--pieces 1 chain.mp3", FROZEN);
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::vector<uint8_t> mp3 = read_file(dir.path() + "/chain.mp3");
  ASSERT_EQ(mp3.size() % MP3_FRAME_BYTES, 0u);
  ASSERT_GT(mp3.size(), 0u);
  for (size_t at = 0; at < mp3.size(); at += MP3_FRAME_BYTES) {
    ASSERT_EQ(mp3[at], 0xFF) << "byte " << at;
    ASSERT_EQ(mp3[at + 1], 0xFB) << "byte " << at;
    ASSERT_EQ(mp3[at + 2] & 0xFE, 0x94) << "byte " << at;
  }
  RadioPiece piece;
  std::string why;
  ASSERT_TRUE(compose_radio_piece(FROZEN_SECOND, &piece, &why)) << why;
  // Decoded by LAME's own decoder and measured.
  hip_t decoder = hip_decode_init();
  std::vector<short> left(8 * MP3_FRAME_SAMPLES), right(8 * MP3_FRAME_SAMPLES);
  std::vector<float> block;
  LoudnessMeter meter;
  int64_t decoded = 0;
  std::vector<uint8_t> frame(MP3_FRAME_BYTES);
  for (size_t at = 0; at < mp3.size(); at += MP3_FRAME_BYTES) {
    std::copy(mp3.begin() + static_cast<std::ptrdiff_t>(at),
              mp3.begin() + static_cast<std::ptrdiff_t>(at + MP3_FRAME_BYTES), frame.begin());
    for (int n = hip_decode1(decoder, frame.data(), frame.size(), left.data(), right.data()); n > 0;
         n = hip_decode1(decoder, nullptr, 0, left.data(), right.data())) {
      block.resize(static_cast<size_t>(n) * 2);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        block[2 * i] = static_cast<float>(left[i]) / 32768.0F;
        block[2 * i + 1] = static_cast<float>(right[i]) / 32768.0F;
      }
      meter.add(block.data(), n);
      decoded += n;
    }
  }
  hip_decode_exit(decoder);
  const int64_t samples = static_cast<int64_t>(mp3.size() / MP3_FRAME_BYTES) * MP3_FRAME_SAMPLES;
  EXPECT_GE(samples, piece.frames + 576 + 529);
  EXPECT_LT(samples, piece.frames + 576 + 529 + 3 * MP3_FRAME_SAMPLES);
  EXPECT_GE(decoded, piece.frames);
  EXPECT_NEAR(meter.integrated(), TARGET_LUFS, 0.5);
  EXPECT_EQ(dir.entries().size(), 1u);
}

// A clock at a second without a name (from the year 10000 on, or before
// 1000) ends the radio once, before it connects, with the status that its
// unit does not restart on and one line that says why.
TEST(RadioProgram, EndsOnceOnAClockWhoseSecondHasNoName) {
  TempDir dir;
  for (const char* second : {"253402300800", "-30610224001"}) {
    const ProgramRun run =
        run_radio(dir, "http://127.0.0.1:9/radio.opus",
                  std::string("TZ=UTC LD_PRELOAD='" STEPPING_CLOCK "' STEPPING_CLOCK_STEP=0 "
                              "QUINDELIA_RADIO_PASSWORD=s3cret STEPPING_CLOCK_START=") + second);
    EXPECT_EQ(run.status, 4) << second;
    EXPECT_EQ(run.errors, std::string("quindelia-radio: the chain ends: the second ") + second +
                              " has no name with a four-digit year\n");
    EXPECT_EQ(run.output, "") << second;
  }
  EXPECT_EQ(dir.entries().size(), 0u);
}

// A monotonic clock far on (faketime's beside a calendar at the year 9999,
// some 2.5e11 s, whose nanoseconds a 64-bit count does not hold) is read
// as spans from the radio's start: the radio tries the server at once and
// says why it failed, rather than waiting on a reading that overflowed.
TEST(RadioProgram, ConnectsOnAMonotonicClockFarOn) {
  TempDir dir, files;
  const std::string err = files.path() + "/err";
  // Up to 60 s for the line, then SIGTERM; the radio's own status.
  const std::string command =
      "cd '" + dir.path() + "' && { " + FROZEN +
      " STEPPING_CLOCK_MONOTONIC_START=253402300630 QUINDELIA_RADIO_PASSWORD=s3cret '" +
      QUINDELIA_RADIO_PROGRAM + "' http://127.0.0.1:9/radio.opus </dev/null >/dev/null 2>'" + err +
      "' & radio=$!; for _ in $(seq 600); do grep -q 'trying again' '" + err +
      "' && break; kill -0 $radio 2>/dev/null || break; sleep 0.1; done; "
      "kill -TERM $radio 2>/dev/null; wait $radio; }";
  const int raw = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  const std::string said = text_of(read_file(err));
  EXPECT_EQ(said.rfind("quindelia-radio: cannot connect to 127.0.0.1:9/radio.opus (", 0), 0u) << said;
  EXPECT_NE(said.find("; trying again in 1 s\n"), std::string::npos) << said;
  std::remove(err.c_str());
  EXPECT_EQ(dir.entries().size(), 0u);
}

// The unit starts the radio again after any failure but those that wait
// for the administrator: a refused password, a wrong setting (a usage
// error, status 2) and a clock past the last second with a name, which
// would fail the same way again every 30 s for ever. A failure on air
// (status 3) is started again.
TEST(RadioUnit, RestartsOnAnyFailureButThoseThatWaitForTheAdministrator) {
  const std::string unit = text_of(read_file(QUINDELIA_RADIO_UNIT));
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
  const std::string kept = "\nRestartPreventExitStatus=" + std::to_string(REFUSED_STATUS) + " 2 " +
                           std::to_string(NAMELESS_STATUS) + "\n";
  EXPECT_NE(unit.find(kept), std::string::npos) << kept;
}

TEST(RadioOptions, ReadsACountOfPiecesAndThePassword) {
  int count = 0;
  EXPECT_TRUE(parse_piece_count("1", &count));
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(parse_piece_count("100000", &count));
  EXPECT_EQ(count, 100000);
  for (const char* wrong : {"", "0", "100001", "-1", "+3", "1e3", "999999999999"})
    EXPECT_FALSE(parse_piece_count(wrong, &count)) << wrong;

  TempDir dir;
  const std::string file = dir.path() + "/password";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("s3cret\r\nsecond line\n", f);
  std::fclose(f);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  std::string password, why;
  EXPECT_TRUE(read_password(file, "from the environment", &password, &why));
  EXPECT_EQ(password, "s3cret");
  EXPECT_TRUE(read_password("", "from the environment", &password, &why));
  EXPECT_EQ(password, "from the environment");
  EXPECT_FALSE(read_password("", "", &password, &why));
  EXPECT_FALSE(read_password("", nullptr, &password, &why));
}

// Ogg gives each stream of a chain a serial number of its own, and a piece
// is the same stream in whichever run it is sent: its serial number comes
// from the piece (its second, and where its audio begins), not from the run.
TEST(RadioFile, GivesEachPieceOfAChainItsOwnSerialNumber) {
  // The seconds and serial numbers of the pieces of the chain from `start`
  // for a day (long enough to come round to pieces of the seeds it began
  // with), each piece whole.
  auto chain_of = [](int64_t start) {
    std::vector<std::pair<int64_t, uint32_t>> chain;
    for (int64_t second = start; second < start + 86400;) {
      RadioPiece piece;
      std::string why;
      if (!compose_radio_piece(static_cast<time_t>(second), &piece, &why)) break;
      chain.emplace_back(second, serial_of_piece(second, 0));
      second = piece.next_second;
    }
    return chain;
  };
  // From the frozen second, and from across the end of unsigned 32-bit time.
  for (const int64_t start : {FROZEN_SECOND, (int64_t{1} << 32) - 43200}) {
    SCOPED_TRACE(start);
    const auto chain = chain_of(start);
    ASSERT_GT(chain.size(), 300u);
    // Each piece whole, and begun a second into it: all distinct.
    std::map<uint32_t, std::string> owner;
    std::vector<std::string> clashes;
    for (const auto& [second, serial] : chain) {
      for (const auto& [number, what] :
           {std::make_pair(serial, std::to_string(second)),
            std::make_pair(serial_of_piece(second, 48000), std::to_string(second) + " begun late")}) {
        const auto made = owner.emplace(number, what);
        if (!made.second) clashes.push_back(what + " has the number of " + made.first->second);
      }
    }
    EXPECT_TRUE(clashes.empty()) << clashes.size() << " clashes, the first: " << clashes.front();
    // The chain begun at its tenth piece, as a later run begins it: the
    // same pieces under the same numbers.
    const auto later = chain_of(chain[9].first);
    ASSERT_GE(later.size(), chain.size() - 9);
    EXPECT_TRUE(std::equal(later.begin(), later.begin() + static_cast<long>(chain.size() - 9),
                           chain.begin() + 9));
  }
}
