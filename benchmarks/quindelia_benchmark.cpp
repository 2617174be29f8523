// Composing one piece and encoding one piece to memory, seed by seed; reading
// the longest piece back and writing its score.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "midi_file/midi_reader.h"
#include "output/midi_encoder.h"
#include "score/musicxml_writer.h"

namespace {

void drain() {
  while (stream_pop() != STREAM_EMPTY) {
  }
}

// Composes and drains the stream, as the encoder would leave it.
void BM_ComposePiece(benchmark::State& state) {
  int32_t seed = -32768;
  for (auto _ : state) {
    const PieceChoices choices = compose_piece_from_seed(seed);
    benchmark::DoNotOptimize(choices);
    drain();
    seed = seed == 32767 ? -32768 : seed + 1;
  }
}
BENCHMARK(BM_ComposePiece);

// Encodes a composed piece into a memory file; composing is not timed.
void BM_EncodePiece(benchmark::State& state) {
  static char buffer[16384];
  int32_t seed = -32768;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    compose_piece_from_seed(seed);
    seed = seed == 32767 ? -32768 : seed + 1;
    FILE* file = fmemopen(buffer, sizeof buffer, "w+b");
    state.ResumeTiming();
    encode_midi(file);
    bytes += std::ftell(file);
    std::fclose(file);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_EncodePiece);

// The piece with the most notes (7,483 bytes), encoded once.
constexpr int32_t LONGEST_PIECE_SEED = -19839;

std::vector<uint8_t> longest_piece() {
  static char buffer[16384];
  compose_piece_from_seed(LONGEST_PIECE_SEED);
  FILE* file = fmemopen(buffer, sizeof buffer, "w+b");
  encode_midi(file);
  const long size = std::ftell(file);
  std::fclose(file);
  return std::vector<uint8_t>(buffer, buffer + size);
}

void BM_ReadLongestPiece(benchmark::State& state) {
  const std::vector<uint8_t> file = longest_piece();
  for (auto _ : state) {
    ReadPiece piece;
    std::string error;
    benchmark::DoNotOptimize(read_midi(file.data(), file.size(), &piece, &error));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ReadLongestPiece);

// Reading the file and writing the score, as quindelia-score does.
void BM_ScoreLongestPiece(benchmark::State& state) {
  const std::vector<uint8_t> file = longest_piece();
  int64_t bytes = 0;
  for (auto _ : state) {
    ReadPiece piece;
    std::string error;
    read_midi(file.data(), file.size(), &piece, &error);
    const std::string score = write_musicxml(piece);
    bytes += static_cast<int64_t>(score.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ScoreLongestPiece)->Unit(benchmark::kMillisecond);

}  // namespace
