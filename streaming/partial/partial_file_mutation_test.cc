// A seeded, bounded loop over damaged partial-file trailers and meta
// headers: every open must either adopt exactly what the damaged file
// describes or start over with nothing local, and never crash.
//
// PARTIAL_MUTATION_ITERATIONS sets the number of inputs per form (default
// 150), PARTIAL_MUTATION_SEED the seed; the count tried is printed.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>

#include "core/file/file.h"
#include "streaming/partial/partial_file.h"
#include "streaming/partial/split_partial_file.h"
#include "streaming/tests/partial_files.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Storage {
namespace {

using namespace StreamingTest;

constexpr uint64_t kSize = 40000;
constexpr int32_t kVersion = 7;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long value = strtoull(text, &end, 10);
  return end && *end == 0 ? value : fallback;
}

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }

  uint64_t Interesting() {
    static const uint64_t values[] = {0,           1,          2,          3,          7,
                                      8191,        8192,       16383,      16384,      16385,
                                      39999,       40000,      40001,      0x7FFFFFFF, 0x80000000u,
                                      0xFFFFFFFFu, 1ull << 32, 1ull << 62, ~0ull,      ~0ull - 6};
    return values[Below(sizeof values / sizeof values[0])];
  }

  // Changes the last `region` bytes of `bytes` (its header area), a field
  // at `fields`, or its length.
  void Mutate(std::string& bytes, size_t regionStart, const std::vector<size_t>& fields) {
    const uint32_t steps = 1 + Below(3);
    for (uint32_t s = 0; s < steps; ++s) {
      switch (Below(4)) {
        case 0: {
          if (bytes.size() <= regionStart) break;
          bytes[regionStart + Below(static_cast<uint32_t>(bytes.size() - regionStart))] =
              static_cast<char>(rng_());
          break;
        }
        case 1: {
          const size_t at = fields[Below(static_cast<uint32_t>(fields.size()))];
          if (at + 8 > bytes.size()) break;
          const uint64_t v = Interesting();
          if (Below(2))
            PutLe32(bytes, at, static_cast<uint32_t>(v));
          else
            PutLe64(bytes, at, v);
          break;
        }
        case 2:
          bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), 1 + Below(30)));
          break;
        default:
          for (uint32_t n = 1 + Below(30); n; --n) bytes.push_back(static_cast<char>(rng_()));
      }
    }
  }

 private:
  std::mt19937 rng_;
};

int64_t Abs(uint32_t v) {
  const int64_t s = static_cast<int32_t>(v);
  return s < 0 ? -s : s;
}

// What a file with map bytes `map` in chunks of `k` says is local.
uint64_t LocalBytesOf(const std::string& map, uint64_t k) {
  const uint64_t chunks = (kSize + k - 1) / k;
  uint64_t total = 0;
  for (uint64_t i = 0; i < chunks; ++i)
    if ((static_cast<uint8_t>(map[i / 8]) >> (i % 8)) & 1)
      total += std::min<uint64_t>(k, kSize - i * k);
  return total;
}

// Map bytes for kSize in chunks of `k`; -1 when k is not usable.
int64_t MapBytes(uint64_t k) {
  if (k == 0 || k > 0x7FFFFFFF) return -1;
  return static_cast<int64_t>(((kSize + k - 1) / k + 7) / 8);
}

// The local bytes a damaged partial file may claim: those of its own map
// when its trailer is valid and describes this file in 16 KB chunks, else
// none.
uint64_t ExpectedPartialLocal(const std::string& bytes) {
  if (bytes.size() == kSize) return kSize;
  if (bytes.size() < 24) return 0;
  const std::string t = bytes.substr(bytes.size() - 24);
  if (t.substr(0, 4) != "ptv3" || Le32(t, 4) != 3 || Le64(t, 12) != kSize ||
      Abs(Le32(t, 8)) != kVersion || Le32(t, 20) != 16384)
    return 0;
  const int64_t mapBytes = MapBytes(Le32(t, 20));
  if (mapBytes < 0 || kSize + mapBytes + 24 != bytes.size()) return 0;
  return LocalBytesOf(bytes.substr(kSize, mapBytes), Le32(t, 20));
}

uint64_t ExpectedSplitLocal(const std::string& meta) {
  if (meta.size() < 24 || meta.substr(0, 8) != "PARTIAL1" || Le64(meta, 8) != kSize ||
      Abs(Le32(meta, 16)) != kVersion || Le32(meta, 20) != 16384)
    return 0;
  const int64_t mapBytes = MapBytes(Le32(meta, 20));
  if (mapBytes < 0 || static_cast<uint64_t>(mapBytes) + 24 != meta.size()) return 0;
  return LocalBytesOf(meta.substr(24), Le32(meta, 20));
}

// The range answers agree with the local byte count.
void CheckConsistent(PartialFileBase& file, uint64_t expected, const std::string& what) {
  EXPECT_EQ(expected, file.GetLocalBytes()) << what;
  const int64_t k = file.GetChunkSize();
  ASSERT_GT(k, 0) << what;
  uint64_t counted = 0;
  for (int64_t start = 0; start < static_cast<int64_t>(kSize); start += k) {
    const int64_t length = std::min<int64_t>(k, kSize - start);
    if (file.IsRangeLocal(start, length)) counted += length;
  }
  EXPECT_EQ(expected, counted) << what;
  EXPECT_EQ(static_cast<int64_t>(expected), file.CountLocalBytes(0, kSize)) << what;
}

TEST(PartialFileMutation, DamagedHeadersAreAdoptedExactlyOrDiscarded) {
  const uint64_t iterations = EnvNumber("PARTIAL_MUTATION_ITERATIONS", 150);
  const uint32_t seed = static_cast<uint32_t>(EnvNumber("PARTIAL_MUTATION_SEED", 20261219));
  TestSupport::TempFolder folder;
  RecordedWaits waits;
  const std::string path = folder.Utf8() + "\\m.bin";

  // Chunks 0 and 2 local.
  std::string base = Pattern(kSize, 'm');
  base.push_back(0x05);
  std::string trailer(24, '\0');
  trailer.replace(0, 4, "ptv3");
  PutLe32(trailer, 4, 3);
  PutLe32(trailer, 8, kVersion);
  PutLe64(trailer, 12, kSize);
  PutLe32(trailer, 20, 16384);
  base += trailer;

  Mutator mutator(seed);
  uint64_t adopted = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    std::string bytes = base;
    mutator.Mutate(bytes, kSize, {kSize + 1 + 4, kSize + 1 + 8, kSize + 1 + 12, kSize + 1 + 16});
    ASSERT_TRUE(WriteBytes(path, bytes));
    const uint64_t expected = ExpectedPartialLocal(bytes);
    std::unique_ptr<PartialFile> file = OpenPartial(path, kSize, kVersion);
    ASSERT_TRUE(file) << "input " << i;
    CheckConsistent(*file, expected, "input " + std::to_string(i));
    adopted += expected != 0;
    if (HasFailure()) break;
  }
  EXPECT_TRUE(waits.Waits().empty());

  // The split form's meta header, with the data file in place.
  const std::string metaPath = path + ".meta";
  std::string meta(25, '\0');
  meta.replace(0, 8, "PARTIAL1");
  PutLe64(meta, 8, kSize);
  PutLe32(meta, 16, kVersion);
  PutLe32(meta, 20, 16384);
  meta[24] = 0x05;
  ASSERT_TRUE(WriteBytes(path, Pattern(kSize, 's')));
  uint64_t splitAdopted = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    std::string bytes = meta;
    mutator.Mutate(bytes, 0, {8, 12, 16, 20});
    ASSERT_TRUE(WriteBytes(metaPath, bytes));
    const uint64_t expected = ExpectedSplitLocal(bytes);
    std::unique_ptr<SplitPartialFile> file = OpenSplitPartial(path, kSize, kVersion);
    ASSERT_TRUE(file) << "meta input " << i;
    CheckConsistent(*file, expected, "meta input " + std::to_string(i));
    splitAdopted += expected != 0;
    if (HasFailure()) break;
  }
  printf(
      "partial-file mutation: %llu trailers (%llu adopted) and %llu meta headers (%llu adopted), "
      "seed %u\n",
      static_cast<unsigned long long>(iterations), static_cast<unsigned long long>(adopted),
      static_cast<unsigned long long>(iterations), static_cast<unsigned long long>(splitAdopted),
      seed);
}

}  // namespace
}  // namespace Storage
}  // namespace Korvath
