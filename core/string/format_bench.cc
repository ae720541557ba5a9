/*
 * Times FormatToBuffer on a log text and on a positional format, with snprintf on the same log
 * text as the baseline.
 */
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "core/string/format.h"

namespace {

// The library's typical log text.
void BM_FormatLogLine(benchmark::State& state) {
  char buffer[Korvath::String::kFormatBufferSize];
  for (auto _ : state) {
    // "%d" and "%s" are rendered directly here, while each "%u" costs an snprintf call.
    Korvath::String::FormatToBuffer(buffer, "Win32 Read (%d) - %s %u %u", 5,
                                    "C:\\ProgramData\\Gamvora\\Agent\\Agent.tvk", 16384u, 65536u);
    // Makes the buffer count as used, so the compiler cannot drop the formatting.
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatPositional(benchmark::State& state) {
  char buffer[Korvath::String::kFormatBufferSize];
  for (auto _ : state) {
    // Once its position is stripped, "%2$s" is copied directly; the other three conversions go
    // through snprintf.
    Korvath::String::FormatToBuffer(buffer, "%2$s: %1$08X offset=%3$lld ratio=%4$.2f", 0xBEEF,
                                    "chunk", 1234567890123ll, 0.75);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_FormatPositional);

// The platform formatter alone on the log text, for comparison.
void BM_SnprintfLogLine(benchmark::State& state) {
  char buffer[Korvath::String::kFormatBufferSize];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "Win32 Read (%d) - %s %u %u", 5,
             "C:\\ProgramData\\Gamvora\\Agent\\Agent.tvk", 16384u, 65536u);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfLogLine);

}  // namespace
