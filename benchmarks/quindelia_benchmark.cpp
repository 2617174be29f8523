// Composing one piece and encoding one piece to memory, seed by seed.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "compose/composer.h"
#include "compose/event_stream.h"
#include "output/midi_encoder.h"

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

}  // namespace
