/*
 * Exercises the dispatch calls and the individual coders with generated inputs: text, noise, zeros
 * and mostly-zero data. Two helpers wrap Compress and Decompress, sizing the buffers and trimming
 * them to the reported length, so that comparing vectors also checks sizes. A parameterised suite
 * repeats the round trips for every method Compress can produce; DCL streams come from a test
 * encoder instead. The remaining tests pin down exact codes, error records, expansion limits and
 * the lifetime of the per-thread arenas.
 */
#include "archive/compression/tcomp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/base/error.h"
#include "archive/compression/coders.h"
#include "archive/compression/dcl_tables.h"
#include "archive/compression/scratch_arena.h"
#include "archive/tests/dcl_test_encoder.h"

namespace System_TComp {
namespace {

using Bytes = std::vector<uint8_t>;
using Korvath::Tavrak::LastError;

// A result is never longer than its source, so the 16 spare bytes mean the capacity check cannot
// fail here.
Bytes CompressWith(const Bytes& in, std::vector<CompressionCandidate> candidates,
                   bool* flag = nullptr) {
  Bytes out(in.size() + 16);
  uint32_t size = static_cast<uint32_t>(out.size());
  bool f = false;
  EXPECT_TRUE(Compress(out.data(), &size, &f, in.data(), static_cast<uint32_t>(in.size()),
                       static_cast<uint32_t>(candidates.size()), candidates.data()));
  if (flag) *flag = f;
  out.resize(size);
  return out;
}

bool DecompressTo(const Bytes& in, uint32_t expected, Bytes* out) {
  // The filler makes any byte the decoder reports but did not write show up as a difference.
  out->assign(expected, 0xCC);
  uint32_t size = expected;
  if (!Decompress(out->data(), &size, in.data(), static_cast<uint32_t>(in.size()))) return false;
  out->resize(size);
  return true;
}

Bytes Text(size_t n) {
  const std::string line = "Voidmarch: Ashen Tide unpacks its archive, sector by sector.\r\n";
  Bytes b;
  while (b.size() < n) b.push_back(static_cast<uint8_t>(line[b.size() % line.size()]));
  return b;
}

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on every
// run and platform.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes SparseData(size_t n) {
  Bytes b(n, 0);
  // Setting the low bit keeps the marker byte from being zero, even at index 0 or where the index
  // is a multiple of 256. Between markers lie runs of 96 zeros.
  for (size_t i = 0; i < n; i += 97) b[i] = static_cast<uint8_t>(i | 1);
  return b;
}

// The count 1000 is 0x3E8. Seven codes 0x7F cover 7 * 130 = 910 zeros, and the remaining 90 become
// 90 - 3 = 87, or 0x57.
TEST(SparseCoder, ThousandZerosGiveTheExactCodes) {
  Bytes zeros(1000, 0);
  Bytes out = CompressWith(zeros, {{kMethodSparse, 0}});
  Bytes expected = {kMethodSparse, 0x00, 0x00, 0x03, 0xE8, 0x7F, 0x7F,
                    0x7F,          0x7F, 0x7F, 0x7F, 0x7F, 0x57};
  EXPECT_EQ(expected, out);
}

// Three bytes give the sparse stage a capacity of 2, below the 5 it needs, so the source is kept
// and the flag reports raw.
TEST(SparseCoder, ThreeNonZeroBytesStayRaw) {
  Bytes in = {1, 2, 3};
  bool flag = false;
  EXPECT_EQ(in, CompressWith(in, {{kMethodSparse, 0}}, &flag));
  EXPECT_TRUE(flag);
}

// SparseEncode ends a stream with such a code when one to three bytes, not all zero, are left
// over, so the decoder has to accept it.
TEST(SparseCoder, DecoderClipsTheLastRun) {
  // Count 2, then a literal code announcing 128 bytes with 2 present.
  Bytes stream = {0, 0, 0, 2, 0xFF, 'a', 'b'};
  Bytes out(2);
  uint32_t size = 0;
  ASSERT_TRUE(
      SparseDecode(out.data(), 2, &size, stream.data(), static_cast<uint32_t>(stream.size())));
  EXPECT_EQ(2u, size);
  EXPECT_EQ((Bytes{'a', 'b'}), out);
}

// In the third case 0x84 announces 5 literals with only 2 present; in the fourth the single code
// gives 3 of the 9 bytes promised.
TEST(SparseCoder, DecoderRejectsDamagedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    uint32_t capacity;
  } cases[] = {
      {"shorter than 5 bytes", {0, 0, 0, 1}, 10},
      {"count above capacity", {0, 0, 0, 11, 0x7F}, 10},
      {"literal past the input", {0, 0, 0, 5, 0x84, 1, 2}, 10},
      {"codes end before the count", {0, 0, 0, 9, 0x00}, 10},
  };
  for (const Case& c : cases) {
    Bytes out(c.capacity);
    uint32_t size = 0;
    EXPECT_FALSE(
        SparseDecode(out.data(), c.capacity, &size, c.stream.data(), uint32_t(c.stream.size())))
        << c.what;
  }
}

TEST(SparseCoder, LongRunsSplitIntoCodes) {
  // Literal runs of 129, 130 and 256 and zero runs of 131 to 134 exercise
  // every split rule; each must round-trip through the coder alone.
  for (uint32_t literal : {1u, 2u, 128u, 129u, 130u, 256u, 300u}) {
    for (uint32_t zeros : {3u, 4u, 130u, 131u, 133u, 134u, 500u}) {
      Bytes in;
      for (int rep = 0; rep < 2; ++rep) {
        // Values run from 1 to 250, so no zero slips into the literal run.
        for (uint32_t i = 0; i < literal; ++i) in.push_back(uint8_t(i % 250 + 1));
        in.insert(in.end(), zeros, 0);
      }
      // One byte after the last zero run leaves a rest below 4, which sends the encoder through
      // its separate tail branch.
      in.push_back(9);
      Bytes packed(in.size() * 2 + 16);
      uint32_t packedSize = 0;
      ASSERT_TRUE(SparseEncode(packed.data(), uint32_t(packed.size()), &packedSize, in.data(),
                               uint32_t(in.size())));
      Bytes out(in.size());
      uint32_t size = 0;
      ASSERT_TRUE(SparseDecode(out.data(), uint32_t(out.size()), &size, packed.data(), packedSize))
          << literal << " " << zeros;
      EXPECT_EQ(in, out) << literal << " " << zeros;
    }
  }
}

TEST(Compress, IncompressibleInputStaysRaw) {
  Bytes in = Random(100, 7);
  bool flag = false;
  EXPECT_EQ(in, CompressWith(in, {{kMethodZlib, 0}, {kMethodBzip2, 0}}, &flag));
  EXPECT_TRUE(flag);
}

// With no candidates both loops are skipped and the source is copied as it is.
TEST(Compress, EmptyCandidateListCopies) {
  Bytes in = Text(50);
  EXPECT_EQ(in, CompressWith(in, {}));
}

// The unknown method comes second, which shows that the whole list is checked and not just the
// first entry.
TEST(Compress, UnknownMethodFailsWithItsValue) {
  Bytes in = Text(500), out(600);
  uint32_t size = 600;
  CompressionCandidate candidates[] = {{kMethodZlib, 0}, {0x44, 0}};
  EXPECT_FALSE(Compress(out.data(), &size, nullptr, in.data(), 500, 2, candidates));
  EXPECT_EQ(0x44u, LastError().code);
  EXPECT_STREQ("System_TComp::Compress - Unrecognized Compression Type", LastError().message);
}

TEST(Compress, KeepsTheSmallestCandidate) {
  Bytes in = SparseData(20000);
  Bytes sparseOnly = CompressWith(in, {{kMethodSparse, 0}});
  Bytes all =
      CompressWith(in, {{kMethodSparse, 0}, {kMethodZlib, kLevelBest}, {kMethodSparseZlib, 0}});
  // The longer list includes the sparse candidate too, so its result can only be equal or smaller.
  EXPECT_LE(all.size(), sparseOnly.size());
  Bytes out;
  ASSERT_TRUE(DecompressTo(all, 20000, &out));
  EXPECT_EQ(in, out);
}

TEST(Compress, OutFlagFollowsTheKeptMethod) {
  struct Case {
    uint8_t method;
    bool flag;
  } cases[] = {{kMethodZlib, false},  {kMethodBzip2, false},     {kMethodLzma, false},
               {kMethodSparse, true}, {kMethodSparseZlib, true}, {kMethodSparseBzip2, true}};
  Bytes in = SparseData(8192);
  for (const Case& c : cases) {
    bool flag = !c.flag;
    Bytes out = CompressWith(in, {{c.method, 0}}, &flag);
    // Must hold before the flag means anything, because a raw result would give true for every
    // method.
    ASSERT_EQ(c.method, out[0]);
    EXPECT_EQ(c.flag, flag) << int(c.method);
  }
}

// Zeros would suit any coder, yet the source comes back, since the DCL stage reports no gain when
// encoding.
TEST(Compress, DclIsNeverChosen) {
  Bytes in(4096, 0);
  EXPECT_EQ(in, CompressWith(in, {{kMethodDclImplode, 0}}));
}

// Noise stays raw at 300 bytes, which exceeds the capacity of 100 and is recorded as code 87.
TEST(Compress, DestinationTooSmallFails) {
  Bytes in = Random(300, 3), out(100);
  uint32_t size = 100;
  CompressionCandidate candidate = {kMethodZlib, 0};
  EXPECT_FALSE(Compress(out.data(), &size, nullptr, in.data(), 300, 1, &candidate));
  EXPECT_EQ(87u, LastError().code);
}

// The parameter is the method byte under test.
class RoundTrip : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RoundTrip, EveryKindAndSizeComesBack) {
  const uint8_t method = GetParam();
  // The sizes sit around limits in the code: 1 and 2 are below the smallest size a stage accepts,
  // 256 and 257 need different zlib windows, and 16385 is one byte more than the stack scratch
  // holds.
  for (uint32_t n : {1u, 2u, 3u, 255u, 256u, 257u, 4096u, 16385u, 70000u}) {
    for (int kind = 0; kind < 4; ++kind) {
      Bytes in = kind == 0   ? Bytes(n, 0)
                 : kind == 1 ? Text(n)
                 : kind == 2 ? SparseData(n)
                             : Random(n, n);
      Bytes packed = CompressWith(in, {{method, kLevelBest}});
      ASSERT_LE(packed.size(), in.size());
      // A result of full length is raw and has no method byte to check.
      if (packed.size() < in.size()) {
        ASSERT_EQ(method, packed[0]) << n << " kind " << kind;
      }
      Bytes out;
      ASSERT_TRUE(DecompressTo(packed, n, &out)) << n << " kind " << kind;
      EXPECT_EQ(in, out) << n << " kind " << kind;
    }
  }
}

// Source and destination start at the same address, which works because results are built in
// scratch first.
TEST_P(RoundTrip, SameBufferInAndOut) {
  const uint8_t method = GetParam();
  Bytes original = SparseData(10000);
  Bytes buffer = original;
  buffer.resize(12000);
  uint32_t size = 12000;
  CompressionCandidate candidate = {method, 0};
  ASSERT_TRUE(Compress(buffer.data(), &size, nullptr, buffer.data(), 10000, 1, &candidate));
  // Makes sure that a method was really applied; a raw result would bypass the decoder below.
  ASSERT_LT(size, 10000u);
  // Decode in place from the end of a buffer large enough for the output.
  Bytes work(10000);
  // Puts the packed bytes at the very end, so the decoded output must run over them. A
  // single-stage method then has to take the scratch path in Decompress.
  std::memcpy(work.data() + 10000 - size, buffer.data(), size);
  uint32_t expected = 10000;
  ASSERT_TRUE(Decompress(work.data(), &expected, work.data() + 10000 - size, size));
  EXPECT_EQ(10000u, expected);
  EXPECT_EQ(original, work);
}

// Here the source begins 5 bytes after the destination, so the two ranges overlap without being
// equal.
TEST_P(RoundTrip, ShiftedOverlapInAndOut) {
  const uint8_t method = GetParam();
  Bytes original = SparseData(6000);
  Bytes buffer(7000);
  std::memcpy(buffer.data() + 5, original.data(), 6000);
  uint32_t size = 6000;
  CompressionCandidate candidate = {method, 0};
  ASSERT_TRUE(Compress(buffer.data(), &size, nullptr, buffer.data() + 5, 6000, 1, &candidate));
  Bytes packed(buffer.begin(), buffer.begin() + size);
  Bytes out;
  ASSERT_TRUE(DecompressTo(packed, 6000, &out));
  EXPECT_EQ(original, out);
}

// DCL is left out because Compress never produces it.
INSTANTIATE_TEST_SUITE_P(Methods, RoundTrip,
                         ::testing::Values(kMethodZlib, kMethodBzip2, kMethodLzma, kMethodSparse,
                                           kMethodSparseZlib, kMethodSparseBzip2),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           char name[8];
                           // Gives names such as m22, since GoogleTest accepts only letters,
                           // digits and underscores in them.
                           snprintf(name, sizeof name, "m%02X", info.param);
                           return std::string(name);
                         });

// The first byte is a valid zlib method, but 5 stored bytes for 5 expected means raw data.
TEST(Decompress, EqualSizesCopyWhateverTheFirstByte) {
  Bytes in = {kMethodZlib, 1, 2, 3, 4};
  Bytes out;
  ASSERT_TRUE(DecompressTo(in, 5, &out));
  EXPECT_EQ(in, out);
}

TEST(Decompress, SizeErrors) {
  Bytes in = {kMethodZlib, 1, 2, 3, 4}, out(10);
  uint32_t size = 4;
  EXPECT_FALSE(Decompress(out.data(), &size, in.data(), 5));
  EXPECT_EQ(87u, LastError().code);
  // The numbers are the expected size, the stored size and the first source byte, here the zlib
  // method 2.
  EXPECT_STREQ("System_TComp::Decompress - size error 4 5 2", LastError().message);
  size = 10;
  EXPECT_FALSE(Decompress(out.data(), &size, in.data(), 0));
  EXPECT_EQ(87u, LastError().code);
}

TEST(Decompress, UnknownMethodByteFailsWithItsValue) {
  Bytes in = {0x41, 1, 2, 3}, out;
  EXPECT_FALSE(DecompressTo(in, 10, &out));
  EXPECT_EQ(0x41u, LastError().code);
  EXPECT_STREQ("System_TComp::Decompress - Unrecognized Compression Type", LastError().message);
}

TEST(CanDecodeTo, EachCodecsLimitFromItsStoredBytes) {
  // Three megabytes lie above the 1 MB floor, so the bzip2 stream is really counted.
  const Bytes zeros(3u << 20, 0);
  struct Case {
    uint8_t method;
    uint64_t ratio;  // 0: counted (bzip2), or the sparse stream's own size
  } cases[] = {{kMethodZlib, kZlibMaxRatio},
               {kMethodLzma, kLzmaMaxRatio},
               {kMethodSparse, 0},
               {kMethodSparseZlib, uint64_t(kZlibMaxRatio) * kSparseMaxRatio},
               {kMethodBzip2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.method));
    const Bytes packed = CompressWith(zeros, {{c.method, 0}});
    ASSERT_EQ(c.method, packed[0]);
    const uint32_t n = uint32_t(packed.size());
    EXPECT_TRUE(CanDecodeTo(packed.data(), n, zeros.size()));
    if (c.method == kMethodBzip2 || c.method == kMethodSparse) {
      // The stream itself says how far it goes.
      EXPECT_FALSE(CanDecodeTo(packed.data(), n, zeros.size() + 1));
    } else {
      // The method byte is not codec data, hence n - 1. The limit itself is still accepted and one
      // byte more is refused.
      EXPECT_TRUE(CanDecodeTo(packed.data(), n, (n - 1) * c.ratio));
      EXPECT_FALSE(CanDecodeTo(packed.data(), n, (n - 1) * c.ratio + 1));
    }
  }
  // A short bzip2 stream below the floor is not counted; a cut one is.
  const Bytes packed = CompressWith(zeros, {{kMethodBzip2, 0}});
  // Exactly the floor size is answered without decoding, so even half a stream passes.
  EXPECT_TRUE(CanDecodeTo(packed.data(), uint32_t(packed.size()) / 2, kCountedDecodeFloor));
  EXPECT_FALSE(CanDecodeTo(packed.data(), uint32_t(packed.size()) / 2, zeros.size()));
  // Raw buffers give their own size only; unknown methods nothing.
  const Bytes raw = {0x41, 1, 2, 3};
  EXPECT_TRUE(CanDecodeTo(raw.data(), 4, 4));
  EXPECT_FALSE(CanDecodeTo(raw.data(), 4, 5));
  EXPECT_FALSE(CanDecodeTo(raw.data(), 4, 3));
}

// Offsets here are one higher than in the LZMA frame, because the method byte comes first.
TEST(Decompress, LzmaFrameMustStartWithZeroAndBeLongEnough) {
  Bytes in = Text(3000);
  Bytes packed = CompressWith(in, {{kMethodLzma, 0}});
  ASSERT_EQ(kMethodLzma, packed[0]);
  Bytes out;
  Bytes badLead = packed;
  badLead[1] = 1;
  EXPECT_FALSE(DecompressTo(badLead, 3000, &out));
  // Fourteen bytes are the method byte plus 13 of the frame, one less than its header.
  Bytes shortFrame(packed.begin(), packed.begin() + 14);
  EXPECT_FALSE(DecompressTo(shortFrame, 3000, &out));
  // The 64-bit size in the framing is not consulted.
  Bytes otherSize = packed;
  // Changes the lowest byte of the stored size, which is frame byte 6.
  otherSize[7] ^= 0x55;
  ASSERT_TRUE(DecompressTo(otherSize, 3000, &out));
  EXPECT_EQ(in, out);
}

// Expects the smallest power of two that holds the size: 256 fits in 8 bits, 257 needs 9. From
// 16385 on the answer stays at 15, the largest window deflate allows.
TEST(Parameters, ZlibWindowBits) {
  EXPECT_EQ(8, ZlibWindowBits(256));
  EXPECT_EQ(9, ZlibWindowBits(257));
  EXPECT_EQ(14, ZlibWindowBits(16384));
  EXPECT_EQ(15, ZlibWindowBits(16385));
  EXPECT_EQ(15, ZlibWindowBits(UINT32_MAX));
}

// Levels other than the two named ones give -1, zlib's code for its default level.
TEST(Parameters, ZlibLevels) {
  EXPECT_EQ(9, ZlibLevel(kLevelBest));
  EXPECT_EQ(1, ZlibLevel(kLevelFastest));
  EXPECT_EQ(-1, ZlibLevel(0));
  EXPECT_EQ(-1, ZlibLevel(7));
}

// An exact power of two gives the next one up. 32 MB has 26 significant bits and reaches 64 MB,
// while one byte less has 25 and stays at 32 MB.
TEST(Parameters, LzmaDictionarySize) {
  EXPECT_EQ(1024u, LzmaDictionarySize(1000));
  EXPECT_EQ(2048u, LzmaDictionarySize(1024));
  EXPECT_EQ(64u << 20, LzmaDictionarySize(100u << 20));
  EXPECT_EQ(64u << 20, LzmaDictionarySize(32u << 20));
  EXPECT_EQ(32u << 20, LzmaDictionarySize((32u << 20) - 1));
}

// The stream is passed through Decompress, so the method byte goes in front. The expected size of
// 100 is only an upper limit; 13 bytes come out.
TEST(DclImplode, PublishedExampleDecodes) {
  Bytes in = {0x00, 0x04, 0x82, 0x24, 0x25, 0x8F, 0x80, 0x7F};
  Bytes out;
  ASSERT_TRUE(DecompressTo(
      [&] {
        Bytes b = {kMethodDclImplode};
        b.insert(b.end(), in.begin(), in.end());
        return b;
      }(),
      100, &out));
  EXPECT_EQ(std::string("AIAIAIAIAIAIA"), std::string(out.begin(), out.end()));
}

TEST(DclImplode, CodeTablesAreComplete) {
  struct Table {
    const uint8_t* packed;
    int count;
    int symbols;
  } tables[] = {{Dcl::kLiteralLengths, int(sizeof Dcl::kLiteralLengths), 256},
                {Dcl::kLengthLengths, int(sizeof Dcl::kLengthLengths), 16},
                {Dcl::kDistanceLengths, int(sizeof Dcl::kDistanceLengths), 64}};
  for (const Table& t : tables) {
    uint8_t lengths[300];
    // The room for 300 exceeds every symbol count, so a table that expands too far is noticed and
    // not cut off.
    ASSERT_EQ(t.symbols, Dcl::ExpandLengths(t.packed, t.count, lengths, 300));
    double kraft = 0;
    // A sum of exactly 1 means that the code lengths leave no bit pattern unused and assign none
    // twice. The terms are powers of two, so the sum has no rounding error.
    for (int s = 0; s < t.symbols; ++s) kraft += 1.0 / double(1u << lengths[s]);
    EXPECT_DOUBLE_EQ(1.0, kraft) << t.symbols;
  }
}

TEST(DclImplode, LiteralsAndCopiesInEveryMode) {
  using ArchiveTest::Copy;
  using ArchiveTest::Literal;
  for (bool coded : {false, true}) {
    for (int dictionaryBits : {4, 5, 6}) {
      std::vector<ArchiveTest::DclToken> tokens;
      Bytes expected;
      // Since 7 is odd, the products modulo 256 pass through all byte values within the first 256
      // steps, so each literal symbol is used.
      for (int i = 0; i < 300; ++i) {
        tokens.push_back(Literal(uint8_t(i * 7)));
        expected.push_back(uint8_t(i * 7));
      }
      // The longest copy is 518, because the length value 519 marks the end of the stream.
      for (uint32_t length : {2u, 3u, 4u, 10u, 11u, 100u, 518u}) {
        uint32_t distance = length == 2 ? 200 : (64u << dictionaryBits) - 1;
        // A copy cannot reach back beyond the output made so far: with 302 bytes present, the
        // distance 1023 becomes 302.
        if (distance > expected.size()) distance = uint32_t(expected.size());
        tokens.push_back(Copy(length, distance));
        for (uint32_t i = 0; i < length; ++i)
          expected.push_back(expected[expected.size() - distance]);
      }
      tokens.push_back(Copy(20, 1));  // overlapping copy
      for (int i = 0; i < 20; ++i) expected.push_back(expected.back());
      Bytes stream = ArchiveTest::DclEncode(tokens, coded, dictionaryBits);
      // The 10 spare bytes let a decoder that misses the end of the stream show up as a wrong
      // size.
      Bytes out(expected.size() + 10);
      uint32_t size = 0;
      ASSERT_TRUE(DclImplodeDecode(out.data(), uint32_t(out.size()), &size, stream.data(),
                                   uint32_t(stream.size())))
          << coded << " " << dictionaryBits;
      out.resize(size);
      EXPECT_EQ(expected, out) << coded << " " << dictionaryBits;
    }
  }
}

TEST(DclImplode, DamagedStreamsFail) {
  using ArchiveTest::Copy;
  using ArchiveTest::Literal;
  Bytes out(100);
  uint32_t size = 0;
  Bytes truncated = ArchiveTest::DclEncode({Literal('a'), Literal('b')}, true, 4, false);
  EXPECT_FALSE(
      DclImplodeDecode(out.data(), 100, &size, truncated.data(), uint32_t(truncated.size())));
  // Only one byte exists when the copy asks for a distance of 2.
  Bytes beforeStart = ArchiveTest::DclEncode({Literal('a'), Copy(3, 2)}, false, 4);
  EXPECT_FALSE(
      DclImplodeDecode(out.data(), 100, &size, beforeStart.data(), uint32_t(beforeStart.size())));
  // One literal and a copy of 200 make 201 bytes, more than the capacity of 100.
  Bytes tooLong = ArchiveTest::DclEncode({Literal('a'), Copy(200, 1)}, false, 4);
  EXPECT_FALSE(DclImplodeDecode(out.data(), 100, &size, tooLong.data(), uint32_t(tooLong.size())));
  // The first header byte must be 0 or 1.
  Bytes badHeader = {2, 4, 0xFF};
  EXPECT_FALSE(DclImplodeDecode(out.data(), 100, &size, badHeader.data(), 3));
  // The dictionary byte may be 4, 5 or 6.
  Bytes badDictionary = {0, 7, 0xFF};
  EXPECT_FALSE(DclImplodeDecode(out.data(), 100, &size, badDictionary.data(), 3));
}

TEST(ScratchArena, SmallOperationsStayInsideTheArena) {
  Bytes in = Text(4096);
  CompressWith(in, {{kMethodZlib, 0}});  // creates this thread's arena
  // Read after a first operation, so what follows is measured on an existing arena. An unchanged
  // count over 50 rounds shows that blocks do not pile up from one operation to the next.
  uint64_t before = ArenaHeapFallbacks();
  for (int i = 0; i < 50; ++i) {
    Bytes packed = CompressWith(in, {{kMethodZlib, 0}});
    Bytes out;
    ASSERT_TRUE(DecompressTo(packed, 4096, &out));
  }
  EXPECT_EQ(before, ArenaHeapFallbacks());
}

TEST(ScratchArena, BumpsRoundedBlocksAndFallsBackToTheHeap) {
  ScratchArena arena;
  void* a = arena.Allocate(5);
  void* b = arena.Allocate(1);
  // Five bytes are rounded up to 8, so the second block starts 8 bytes after the first.
  EXPECT_EQ(static_cast<uint8_t*>(a) + 8, b);
  EXPECT_TRUE(arena.Owns(a));
  // Can never fit, as a block must be smaller than the space left. It comes from the heap and has
  // to be freed.
  void* big = arena.Allocate(ScratchArena::kCapacity);
  ASSERT_NE(nullptr, big);
  EXPECT_FALSE(arena.Owns(big));
  arena.Free(big);
  arena.Free(a);  // inside: nothing happens
  arena.Reset();
  EXPECT_EQ(a, arena.Allocate(4));
}

TEST(ScratchArena, IsFreedWhenItsThreadEnds) {
  // Creates this thread's arena first, so that it is already part of the count taken next.
  ScratchArena::ForCurrentThread();
  const int64_t before = LiveArenas();
  std::thread([&] {
    Bytes packed = CompressWith(Text(5000), {{kMethodZlib, 0}});
    EXPECT_EQ(before + 1, LiveArenas());
  }).join();
  // Thread-local objects are destroyed before join returns, so the count is back by now.
  EXPECT_EQ(before, LiveArenas());
}

TEST(ScratchArena, EachThreadHasItsOwn) {
  ScratchArena* mine = ScratchArena::ForCurrentThread();
  ScratchArena* theirs = nullptr;
  std::thread([&] {
    theirs = ScratchArena::ForCurrentThread();
    Bytes packed = CompressWith(Text(5000), {{kMethodLzma, 0}});
    Bytes out;
    EXPECT_TRUE(DecompressTo(packed, 5000, &out));
  }).join();
  EXPECT_NE(nullptr, mine);
  // The other arena is gone by now and only its address is compared. This thread's arena was alive
  // throughout, so the addresses cannot coincide.
  EXPECT_NE(mine, theirs);
}

}  // namespace
}  // namespace System_TComp
