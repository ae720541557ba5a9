/*
 * Measures the throughput of the hash functions over generated blocks, and the time per call for
 * one short name. Most benchmarks build their input before the timed loop, take its size from Arg
 * and report bytes processed, so different sizes can be compared as a rate.
 */
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "core/hash/crc32.h"
#include "core/hash/fnv.h"
#include "core/hash/lookup3.h"
#include "core/hash/md5.h"

namespace {

std::vector<unsigned char> Block(size_t size) {
  std::vector<unsigned char> data(size);
  // A fixed pattern, equal on every run: 7, 138, then 269, which wraps to 13.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  return data;
}

// Streaming one large input in 16 KB updates: the setting of
// `openssl speed -evp md5 -bytes 16384`.
void BM_Md5Update(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  // One context takes the updates of all iterations, and Final runs once after the loop, so setup
  // and padding stay out of the timing.
  Korvath::Hash::MD5 context;
  context.Init();
  for (auto _ : state) {
    context.Update(data.data(), data.size());
    // Makes the compiler treat memory as read and changed, so the updates are not optimized away.
    benchmark::ClobberMemory();
  }
  uint8_t digest[Korvath::Hash::MD5::kDigestSize];
  context.Final(digest);
  benchmark::DoNotOptimize(digest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Update)->Arg(16384);

// One digest per 16 KB chunk, as streamed chunks are checked.
void BM_Md5Digest(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  uint8_t digest[Korvath::Hash::MD5::kDigestSize];
  for (auto _ : state) {
    // Each iteration is a complete digest, so the 64-byte case shows the fixed cost per call that
    // larger blocks hide.
    Korvath::Hash::MD5::Digest(digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5Digest)->Arg(64)->Arg(4096)->Arg(16384);

void BM_Crc32(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  uint32_t crc = 0;
  for (auto _ : state) {
    // Feeding the result back makes each call depend on the one before, so the calls cannot be
    // reduced to one.
    crc = Korvath::Hash::Crc32(data.data(), data.size(), crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(16384);

// zlib's crc32 called directly, for comparison with the wrapper.
void BM_ZlibCrc32(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  uLong crc = 0;
  for (auto _ : state) {
    // This zlib function takes a 32-bit length, hence the cast; the block size used here fits
    // easily.
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCrc32)->Arg(16384);

void BM_Lookup3Hash64(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Korvath::Hash::Lookup3Hash64(data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The small size stands for a short key, the large one for bulk data.
BENCHMARK(BM_Lookup3Hash64)->Arg(32)->Arg(16384);

void BM_Fnv1a64UpperCase(benchmark::State& state) {
  auto data = Block(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Korvath::Hash::Fnv1a64UpperCase(data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Fnv1a64UpperCase)->Arg(32)->Arg(16384);

void BM_Fnv1a32(benchmark::State& state) {
  const char* name = "screen.install_form.json";
  // Reports no byte rate: the figure of interest is the time to hash one 24-character name,
  // including the search for its end.
  for (auto _ : state) benchmark::DoNotOptimize(Korvath::Hash::Fnv1a32(name));
}
BENCHMARK(BM_Fnv1a32);

}  // namespace
