/*
 * Exercises the BSDIFF40 and run-length transforms with streams made by the test builders and with
 * hand-written bytes. Sound streams must give back the exact target. Damaged ones are mostly a
 * good stream with one field changed, and need only return some fault text, whichever check
 * catches them. BSDIFF40 runs go through a helper that places guard bytes behind the target, so a
 * write past its end fails the test even if the call reports success.
 */
#include "archive/patch/bsdiff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/patch/patch_format.h"
#include "archive/tests/patch_builder.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Patch {
namespace {

using namespace ArchiveTest;

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// Writes in little-endian order, as the transforms read their header fields and triples.
void Put32(PatchBytes& b, size_t at, uint32_t v) { Korvath::Util::StoreLe32(&b[at], v); }

// Applies into a target followed by guard bytes; the guards must survive
// whatever the stream holds.
const char* ApplyGuarded(const PatchBytes& stream, const PatchBytes& source, uint32_t targetSize,
                         PatchBytes* target) {
  // The target area starts out filled with the guard value too, so bytes the transform leaves
  // unwritten do not pass for zeros.
  PatchBytes out(targetSize + kGuard, kGuardByte);
  // An empty source is passed as null, which covers the null-source path as well.
  const char* fault =
      ApplyBsdiff40(stream.data(), uint32_t(stream.size()), out.data(), targetSize,
                    source.empty() ? nullptr : source.data(), uint32_t(source.size()));
  for (size_t i = targetSize; i < out.size(); ++i)
    EXPECT_EQ(out[i], kGuardByte) << "guard byte " << i;
  // Drops the guards so that callers can compare the result directly with the expected target.
  out.resize(targetSize);
  if (target) *target = out;
  return fault;
}

// Covers both ends of the range and the negative zero 0x80000000, which must read as 0.
TEST(SignMagnitude, HighBitIsTheSign) {
  const struct {
    uint32_t word;
    int64_t value;
  } cases[] = {{0x80000005u, -5},
               {5, 5},
               {0x80000000u, 0},
               {0x7FFFFFFFu, 0x7FFFFFFF},
               {0xFFFFFFFFu, -0x7FFFFFFF}};
  for (const auto& c : cases) {
    uint8_t bytes[4];
    std::memcpy(bytes, &c.word, 4);
    EXPECT_EQ(ReadSignMagnitude(bytes), c.value) << std::hex << c.word;
  }
}

// Source sizes run from none at all to 70000, more than 16 bits can count, with differing run
// values for the plan.
TEST(Bsdiff40, RebuildsTargetsFromOwnStreams) {
  const struct {
    uint32_t sourceSize;
    uint32_t seed;
    uint32_t run;
  } cases[] = {{0, 1, 61},    {1, 2, 1},       {300, 3, 61},
               {5000, 4, 61}, {5000, 5, 1000}, {70000, 6, 4096}};
  for (const auto& c : cases) {
    PatchBytes source = RandomSource(c.sourceSize, c.seed);
    PatchBytes target = EditedTarget(source, c.seed + 100);
    PatchBytes stream = BuildBsdiff40(source, target, DefaultPlan(uint32_t(target.size()), c.run));
    PatchBytes out;
    EXPECT_EQ(ApplyGuarded(stream, source, uint32_t(target.size()), &out), nullptr) << c.sourceSize;
    EXPECT_EQ(out, target) << c.sourceSize;
  }
}

TEST(Bsdiff40, EmptyTargetNeedsEmptyBlocks) {
  PatchBytes source = RandomSource(50, 9);
  EXPECT_EQ(ApplyGuarded(BuildBsdiff40(source, {}, {}), source, 0, nullptr), nullptr);
  // The triple {0, 0, 4} writes nothing, but with an empty target the loop never reads it, so the
  // control block is left over and the stream must fail.
  EXPECT_NE(ApplyGuarded(BuildBsdiff40(source, {}, {{0, 0, 4}}), source, 0, nullptr), nullptr);
}

TEST(Bsdiff40, SourceBytesOutsideTheSourceAreNotAdded) {
  // A negative step moves the source position before its start, a large one
  // past its end; only positions inside the source add a byte.
  PatchBytes source = RandomSource(40, 11);
  PatchBytes target = RandomSource(120, 12);
  // Traced against 40 source bytes: the runs start at source positions 0, -20, 110 and -65. The
  // first lies wholly inside, the second meets the source for its last 10 bytes, and the other two
  // miss it. The x and y values add up to 120, the target size.
  std::vector<ControlTriple> plan = {{30, 0, -50}, {30, 5, 100}, {25, 0, -200}, {30, 0, 0}};
  PatchBytes out;
  EXPECT_EQ(ApplyGuarded(BuildBsdiff40(source, target, plan), source, 120, &out), nullptr);
  EXPECT_EQ(out, target);
}

TEST(Bsdiff40, DamagedStreamsFailInsideTheirBuffers) {
  PatchBytes source = RandomSource(400, 21);
  PatchBytes target = EditedTarget(source, 22);
  const uint32_t n = uint32_t(target.size());
  std::vector<ControlTriple> plan = DefaultPlan(n);
  PatchBytes good = BuildBsdiff40(source, target, plan);
  // Computed from the plan so that the cases below can alter the stored length by exact amounts.
  const uint32_t controlLength = uint32_t(plan.size() * kBsdiffTripleSize);

  struct Case {
    const char* name;
    PatchBytes stream;
    uint32_t targetSize;
  };
  std::vector<Case> cases;
  // Each case changes one 32-bit word in a fresh copy, so damage does not add up between cases.
  auto with = [&](const char* name, size_t at, uint32_t value) {
    PatchBytes b = good;
    Put32(b, at, value);
    cases.push_back({name, b, n});
  };
  cases.push_back({"shorter than the header", PatchBytes(good.begin(), good.begin() + 31), n});
  with("bad signature", 0, 0x20202020);
  with("negative control length", kBsdiffControlLength, 0x80000000u | controlLength);
  with("negative difference length", kBsdiffDifferenceLength, 0x80000001u);
  with("stored target size differs", kBsdiffTargetSize, n + 1);
  with("control length past the stream", kBsdiffControlLength, uint32_t(good.size()));
  with("difference length past the stream", kBsdiffDifferenceLength, 0x7FFFFFFF);
  // The first triple follows the header directly, so its x is at kBsdiffHeaderSize and its y four
  // bytes later.
  with("negative x", kBsdiffHeaderSize, SignMagnitude(-8));
  with("negative y", kBsdiffHeaderSize + 4, SignMagnitude(-1));
  with("huge x", kBsdiffHeaderSize, 0x7FFFFFFF);
  with("x past the target", kBsdiffHeaderSize, n + 1);
  // Shortening the control block also moves the start of the difference block, since the positions
  // follow from the stored lengths.
  with("short control block", kBsdiffControlLength, controlLength - kBsdiffTripleSize);
  // Four bytes fewer leave the last triple incomplete.
  with("control length not whole triples", kBsdiffControlLength, controlLength - 4);
  {
    PatchBytes b = good;
    // The header does not store the extra length, so the missing byte comes off the extra block;
    // the next case lengthens it the same way.
    b.pop_back();
    cases.push_back({"extra block cut", b, n});
  }
  {
    PatchBytes b = good;
    b.push_back(0);
    cases.push_back({"extra block too long", b, n});
  }
  {
    std::vector<ControlTriple> more = plan;
    // The added triple is harmless in itself; the stream must fail because the target is full
    // before it is read.
    more.push_back({0, 0, 0});
    cases.push_back({"one triple more than needed", BuildBsdiff40(source, target, more), n});
  }
  {
    uint32_t differenceLength = 0;
    for (const ControlTriple& t : plan) differenceLength += uint32_t(t.x);
    // One byte more is taken from the extra block, so the two blocks no longer match what the
    // triples consume.
    with("difference length one more than the triples use", kBsdiffDifferenceLength,
         differenceLength + 1);
    with("difference length one less than the triples use", kBsdiffDifferenceLength,
         differenceLength - 1);
  }

  for (const Case& c : cases) {
    EXPECT_NE(ApplyGuarded(c.stream, source, c.targetSize, nullptr), nullptr) << c.name;
  }
  // The unchanged stream must still pass, which shows that the failures above come from the
  // changes.
  EXPECT_EQ(ApplyGuarded(good, source, n, nullptr), nullptr);
}

// The first four bytes are the size word, the rest codes. In the mixed case 0x81 copies 9 and 8,
// 0x01 writes two zeros, and the second 0x81 copies 7 and 6. In the clipped literal case 26 less
// 24 leaves room for 2 bytes, so only half of the four literals are copied.
TEST(RunLength, CodesUnpackAsRunsOfZerosAndLiterals) {
  const struct {
    const char* name;
    PatchBytes packed;
    uint32_t adjust;
    PatchBytes expected;
  } cases[] = {
      {"code 0x02 gives three zeros", {3, 0, 0, 0, 0x02}, 0, {0, 0, 0}},
      {"literal run", {4, 0, 0, 0, 0x83, 1, 2, 3, 4}, 0, {1, 2, 3, 4}},
      {"mixed runs", {6, 0, 0, 0, 0x81, 9, 8, 0x01, 0x81, 7, 6}, 0, {9, 8, 0, 0, 7, 6}},
      {"zero run clipped", {2, 0, 0, 0, 0x7F}, 0, {0, 0}},
      {"literal run clipped", {26, 0, 0, 0, 0x83, 1, 2, 3, 4}, 24, {1, 2}},
      {"largest zero run", {128, 0, 0, 0, 0x7F}, 0, PatchBytes(128, 0)},
      {"empty", {24, 0, 0, 0}, 24, {}},
  };
  for (const auto& c : cases) {
    Korvath::Tavrak::ArrayBuffer<uint8_t> out;
    ASSERT_EQ(UnpackRunLength(c.packed.data(), uint32_t(c.packed.size()), c.adjust, &out), nullptr)
        << c.name;
    EXPECT_EQ(PatchBytes(out.data(), out.data() + out.size()), c.expected) << c.name;
  }
}

// Code 0x02 gives 3 bytes where 4 are due; 0x83 needs four literals but finds two; a single code
// reaches 128 bytes at most, so 129 is refused.
TEST(RunLength, DamagedStreamsFail) {
  const struct {
    const char* name;
    PatchBytes packed;
    uint32_t adjust;
  } cases[] = {
      {"no size word", {3, 0, 0}, 0},
      {"size word below the header", {23, 0, 0, 0, 0x02}, 24},
      {"codes end early", {4, 0, 0, 0, 0x02}, 0},
      {"literal run past the codes", {4, 0, 0, 0, 0x83, 1, 2}, 0},
      {"size no code could reach", {0xFF, 0xFF, 0xFF, 0x7F, 0x7F}, 0},
      {"size beyond its codes", {129, 0, 0, 0, 0x7F}, 0},
  };
  for (const auto& c : cases) {
    Korvath::Tavrak::ArrayBuffer<uint8_t> out;
    EXPECT_NE(UnpackRunLength(c.packed.data(), uint32_t(c.packed.size()), c.adjust, &out), nullptr)
        << c.name;
  }
}

TEST(RunLength, BuilderPackingRoundTrips) {
  PatchBytes data = RandomSource(10000, 31);
  // A thousand zeros exceed the 128 bytes one code can give, so the round trip must join several
  // codes.
  data.insert(data.begin() + 500, 1000, 0);
  PatchBytes packed = PackRunLength(data, 0);
  Korvath::Tavrak::ArrayBuffer<uint8_t> out;
  ASSERT_EQ(UnpackRunLength(packed.data(), uint32_t(packed.size()), 0, &out), nullptr);
  EXPECT_EQ(PatchBytes(out.data(), out.data() + out.size()), data);
}

}  // namespace
}  // namespace Patch
}  // namespace Korvath
