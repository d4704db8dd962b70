#include "HexFileReader.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>

// The wizard loads the image on the message thread once a second while it
// waits for a unit, so a load must stay well below one frame (16 ms).
static void loadImage (benchmark::State& state, const char* data, int size)
{
    HexFileReader reader;

    for (auto _ : state)
    {
        reader.load (data, static_cast<size_t> (size));
        benchmark::DoNotOptimize (reader.lineCount);
    }

    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * size);
    state.counters["lines"] = reader.lineCount;
}

BENCHMARK_CAPTURE (loadImage, part1, BinaryData::VT_OST2_A_044_hex, BinaryData::VT_OST2_A_044_hexSize)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadImage, part2, BinaryData::VT_OST2_B_044_hex, BinaryData::VT_OST2_B_044_hexSize)
    ->Unit (benchmark::kMillisecond);
