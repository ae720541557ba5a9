// Feeds damaged variants of built legacy and V2 patches through the factory,
// the source check and the application. Nothing may crash, hang or write
// outside the target it was given.
//
// The loop is seeded and reproducible. PATCH_MUTATION_ITERATIONS sets the
// number of inputs (default 3000, small enough for every test run) and
// PATCH_MUTATION_SEED the seed; the count tried is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "archive/patch/patch.h"
#include "archive/patch/patch_format.h"
#include "archive/tests/patch_builder.h"

namespace ArchiveTest {
namespace {

using namespace Korvath::Patch;

// An unset or empty variable gives the fallback. Text that does not start with a number parses as
// 0, so such an iteration count skips the whole loop.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

// Placed right behind the target handed to Apply. A write just past the capacity changes one of
// these bytes, unless it happens to write the guard value itself.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0x5A;
// Targets larger than this are not allocated; the capacity is then smaller
// than the target and Apply must refuse without writing.
constexpr uint32_t kMaxCapacity = 1u << 20;

// Makes one random edit, which may also change the length. An empty input has no position to pick,
// so it just gains a byte.
void Damage(std::mt19937& rng, PatchBytes& b) {
  // Gives 0 to n - 1, and 0 for n = 0, where the modulo would be undefined.
  auto below = [&rng](size_t n) { return n ? size_t(rng() % n) : 0; };
  if (b.empty()) {
    b.push_back(uint8_t(rng()));
    return;
  }
  // Most damage lands in the heads and the BSDIFF40 header and control block,
  // where the lengths are.
  size_t limit = below(3) ? std::min<size_t>(b.size(), 200) : b.size();
  // The input is not empty here, so `limit` is at least 1 and `at` is a valid index; the cases
  // below rely on that.
  size_t at = below(limit);
  // Values at and just below the 8-byte chunk head and the 12-byte transform head, sign and
  // wrap-around edges, and the input's own length with its neighbours.
  const uint32_t interesting[] = {0,
                                  1,
                                  7,
                                  8,
                                  11,
                                  12,
                                  24,
                                  0x7F,
                                  0x80,
                                  0xFF,
                                  0xFFFF,
                                  0x7FFFFFFF,
                                  0x80000000,
                                  0x80000001,
                                  0xFFFFFFF8,
                                  0xFFFFFFFF,
                                  uint32_t(b.size()),
                                  uint32_t(b.size() + 1),
                                  uint32_t(b.size() - 1)};
  switch (below(7)) {
    case 0:
      b[at] ^= uint8_t(1u << below(8));
      break;
    case 1:
      b[at] = uint8_t(rng());
      break;
    case 2: {
      uint32_t v = below(4) ? interesting[below(sizeof interesting / sizeof interesting[0])]
                            : uint32_t(rng());
      // Rounding down makes the value replace a whole 32-bit header field: position 22 writes
      // bytes 20 to 23, the size of the "MD5_" chunk. In an input of 10 bytes the word at 8 is cut
      // to two bytes.
      size_t word = at & ~size_t(3);
      std::memcpy(&b[word], &v, std::min<size_t>(4, b.size() - word));
      break;
    }
    case 3:
      // `at` may be 0, which empties the input; a following edit then takes the early branch
      // above.
      b.resize(at);
      break;
    case 4:
      b.insert(b.begin() + at, below(16) + 1, uint8_t(rng()));
      break;
    case 5:
      // Removes 1 to 16 bytes, with the end held to the input's length.
      b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + below(16) + 1));
      break;
    case 6:
      b.resize(b.size() + below(300), uint8_t(rng()));
      break;
  }
}

TEST(PatchMutation, DamagedPatchesNeverCrash) {
  const uint64_t iterations = EnvNumber("PATCH_MUTATION_ITERATIONS", 3000);
  const uint32_t seed = uint32_t(EnvNumber("PATCH_MUTATION_SEED", 20261219));
  std::mt19937 rng(seed);

  PatchBytes source = RandomSource(700, 81);
  PatchBytes target = EditedTarget(source, 82);
  const uint32_t n = uint32_t(target.size());
  PatchBytes bsdiff = BuildBsdiff40(source, target, DefaultPlan(n, 37));
  const std::vector<PatchBytes> seeds = {
      BuildLegacyPatch(kLegacyFlagCopy, source, n, target),
      BuildLegacyPatch(kLegacyFlagBsdiff, source, n, bsdiff),
      BuildLegacyPatch(kLegacyFlagPackedBsdiff, source, n,
                       PackRunLength(bsdiff, kLegacyHeaderSize)),
      BuildV2Patch(kTransformCopy, source, target, target),
      BuildV2Patch(kTransformBsdiff, source, target, bsdiff),
      BuildV2Patch(kTransformPackedBsdiff, source, target, PackRunLength(bsdiff, 0)),
  };

  uint64_t created = 0, applied = 0, matched = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    // Works on a copy, so damage does not build up across inputs. The generator runs on from one
    // input to the next, so repeating input i means replaying the run from 0 with the same seed.
    PatchBytes patch = seeds[i % seeds.size()];
    for (size_t edits = 1 + rng() % 3; edits; --edits) Damage(rng, patch);
    const char* message = nullptr;
    std::unique_ptr<Patch> object(CreatePatch(patch.data(), uint32_t(patch.size()), &message));
    if (!object) {
      ASSERT_NE(message, nullptr) << "input " << i;
      continue;
    }
    ++created;
    char text[kPatchMessageSize];
    // The answer is ignored, since a damaged patch may rightly give either; the call is here for
    // its memory accesses.
    object->VerifySource(source.data(), uint32_t(source.size()), text, sizeof text);
    uint32_t length = 0;
    const uint8_t* data = object->GetTransformData(&length);
    ASSERT_GE(data, patch.data()) << "input " << i;
    // Added in 64 bits, so a huge length cannot wrap round and pass.
    ASSERT_LE(uint64_t(data - patch.data()) + length, patch.size()) << "input " << i;

    uint32_t capacity = std::min(object->GetTargetSize(), kMaxCapacity);
    PatchBytes out(capacity + kGuard, kGuardByte);
    bool ok = object->Apply(source.data(), uint32_t(source.size()), out.data(), capacity);
    // Checked after failed applications too, because a refusal may follow partial writes.
    for (size_t g = capacity; g < out.size(); ++g)
      ASSERT_EQ(out[g], kGuardByte) << "input " << i << " guard " << g;
    if (ok) {
      ++applied;
      // A target larger than the clamped capacity must have been refused, so success implies that
      // it fitted.
      ASSERT_LE(object->GetTargetSize(), capacity) << "input " << i;
      out.resize(capacity);
      // Counted but not asserted: an edit may miss the bytes that matter, or leave a patch that
      // applies to something else.
      if (out == target) ++matched;
    }
  }
  std::printf(
      "patch mutation: %llu damaged patches tried (seed %u): %llu parsed, %llu applied, %llu gave "
      "the "
      "target\n",
      (unsigned long long)iterations, seed, (unsigned long long)created,
      (unsigned long long)applied, (unsigned long long)matched);
}

}  // namespace
}  // namespace ArchiveTest
