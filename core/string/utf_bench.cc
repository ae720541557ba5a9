/*
 * Times both directions of the UTF-8 and UTF-16 conversion on a 49-character path. DoNotOptimize
 * and ClobberMemory keep the compiler from dropping conversions whose output is not read.
 */
#include <benchmark/benchmark.h>

#include "core/string/utf.h"

namespace {

// The conversion in front of every wide Win32 call: a typical path.
void BM_WideBufferAssignPath(benchmark::State& state) {
  const char* path = "C:\\ProgramData\\Gamvora\\Agent\\Agent.8123\\Agent.exe";
  // Reused across iterations; the 50 units needed fit inline, so no heap allocation is timed.
  Korvath::String::WideBuffer wide;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wide.AssignUtf8(path));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WideBufferAssignPath);

void BM_WideToUtf8Path(benchmark::State& state) {
  const wchar_t* path = L"C:\\ProgramData\\Gamvora\\Agent\\Agent.8123\\Agent.exe";
  char out[260];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Korvath::String::WideToUtf8(out, sizeof out, path));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WideToUtf8Path);

}  // namespace
