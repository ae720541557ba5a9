/*
 * Builds legacy and V2 patches from seeded data, alters chosen bytes and checks what the factory,
 * the source check, the application and the chunk walks make of them. CreateAndApply wraps a fresh
 * patch object around the bytes and puts guard bytes behind the target. Tests that look at the
 * thread's error state clear it first, since a record left by an earlier case would otherwise
 * count as theirs. Fixed offsets into V2 patches rest on the layout "PTCH" at 0, "MD5_" at 16,
 * "XFRM" at 56 and transform data at 68.
 */
#include "archive/patch/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "archive/base/error.h"
#include "archive/patch/patch_format.h"
#include "archive/tests/patch_builder.h"
#include "core/hash/crc32.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Patch {
namespace {

using namespace ArchiveTest;
using Korvath::Tavrak::ClearLastError;
using Korvath::Tavrak::LastError;

constexpr size_t kGuard = 32;
constexpr uint8_t kFill = 0xCC;

// Overwrites four existing bytes; the vector does not grow, so `at` + 4 must lie within it.
void Put32(PatchBytes& b, size_t at, uint32_t v) { Korvath::Util::StoreLe32(&b[at], v); }

struct Applied {
  bool ok;
  PatchBytes target;  // the capacity's bytes
  bool guardsIntact;
};

// Creates the patch and applies it into `capacity` bytes followed by guard
// bytes.
Applied CreateAndApply(const PatchBytes& patch, const PatchBytes& source, uint32_t capacity) {
  Applied result{false, {}, true};
  std::unique_ptr<Patch> object(CreatePatch(patch.data(), uint32_t(patch.size())));
  PatchBytes out(capacity + kGuard, kFill);
  // When the factory refuses the bytes, `ok` stays false and the target keeps its fill, just as
  // when Apply refuses before writing.
  if (object)
    result.ok = object->Apply(source.data(), uint32_t(source.size()), out.data(), capacity);
  for (size_t i = capacity; i < out.size(); ++i)
    result.guardsIntact = result.guardsIntact && out[i] == kFill;
  out.resize(capacity);
  result.target = out;
  return result;
}

// Folds the factory's result into one string so that a table can compare it. "created" needs both
// an object and a null message. The "unset" start value shows up if the factory fails without
// touching the pointer.
std::string FactoryMessage(const PatchBytes& patch) {
  const char* message = "unset";
  std::unique_ptr<Patch> object(CreatePatch(patch.data(), uint32_t(patch.size()), &message));
  if (object) return message ? "message on success" : "created";
  return message ? message : "no message";
}

// Members are initialised in declaration order, and `target` and `bsdiff` are computed from those
// above them, so the order must stay.
struct Fixture {
  PatchBytes source = RandomSource(3000, 41);
  PatchBytes target = EditedTarget(source, 42);
  PatchBytes bsdiff = BuildBsdiff40(source, target);
};

TEST(Patch, EveryTransformRebuildsTheTarget) {
  Fixture f;
  const uint32_t n = uint32_t(f.target.size());
  const struct {
    const char* name;
    PatchBytes patch;
    const char* kind;
    uint32_t type;
  } cases[] = {
      {"legacy COPY", BuildLegacyPatch(kLegacyFlagCopy, f.source, n, f.target), "legacy",
       kTransformCopy},
      {"legacy CPOG", BuildLegacyPatch(kLegacyFlagCopyLegacy, f.source, n, f.target), "legacy",
       kTransformCopyLegacy},
      {"legacy BSDP", BuildLegacyPatch(kLegacyFlagBsdiff, f.source, n, f.bsdiff), "legacy",
       kTransformBsdiff},
      {"legacy BSD0",
       BuildLegacyPatch(kLegacyFlagPackedBsdiff, f.source, n,
                        PackRunLength(f.bsdiff, kLegacyHeaderSize)),
       "legacy", kTransformPackedBsdiff},
      {"V2 COPY", BuildV2Patch(kTransformCopy, f.source, f.target, f.target), "v2patch",
       kTransformCopy},
      {"V2 BSDP", BuildV2Patch(kTransformBsdiff, f.source, f.target, f.bsdiff), "v2patch",
       kTransformBsdiff},
      {"V2 BSD0",
       BuildV2Patch(kTransformPackedBsdiff, f.source, f.target, PackRunLength(f.bsdiff, 0)),
       "v2patch", kTransformPackedBsdiff},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Patch> object(CreatePatch(c.patch.data(), uint32_t(c.patch.size())));
    ASSERT_TRUE(object) << c.name;
    EXPECT_STREQ(object->GetName(), c.kind) << c.name;
    EXPECT_EQ(object->GetTransformType(), c.type) << c.name;
    EXPECT_EQ(object->GetSourceSize(), f.source.size()) << c.name;
    EXPECT_EQ(object->GetTargetSize(), n) << c.name;
    uint32_t length = 0;
    const uint8_t* data = object->GetTransformData(&length);
    EXPECT_EQ(data, c.patch.data() + object->GetTransformDataOffset()) << c.name;
    // The transform data is the last thing in both formats, so it runs to the end of the patch.
    EXPECT_EQ(length, c.patch.size() - object->GetTransformDataOffset()) << c.name;
    // A matching source needs no message, so a null buffer of size 0 is accepted here.
    EXPECT_TRUE(object->VerifySource(f.source.data(), uint32_t(f.source.size()), nullptr, 0))
        << c.name;

    // A larger capacity is fine; nothing is written past the target size.
    Applied applied = CreateAndApply(c.patch, f.source, n + 10);
    EXPECT_TRUE(applied.ok) << c.name;
    EXPECT_TRUE(applied.guardsIntact) << c.name;
    EXPECT_EQ(PatchBytes(applied.target.begin(), applied.target.begin() + n), f.target) << c.name;
    // The ten spare bytes keep their fill: the target size, not the capacity, decides how much is
    // written.
    EXPECT_EQ(PatchBytes(applied.target.begin() + n, applied.target.end()), PatchBytes(10, kFill))
        << c.name;
    // Runs the one-call form with the capacity at exactly the target size. The buffer already
    // holds the target from the run above, so the return value is what this checks.
    EXPECT_TRUE(ApplyPatch(c.patch.data(), uint32_t(c.patch.size()), applied.target.data(), n,
                           f.source.data(), uint32_t(f.source.size())))
        << c.name;
  }
  EXPECT_EQ(
      std::unique_ptr<Patch>(CreatePatch(cases[0].patch.data(), uint32_t(cases[0].patch.size())))
          ->GetTransformDataOffset(),
      24u);
  // Case 4 is the V2 "COPY" patch: 16 bytes of "PTCH", 40 of "MD5_" and 12 of "XFRM" head put its
  // data at 68.
  EXPECT_EQ(
      std::unique_ptr<Patch>(CreatePatch(cases[4].patch.data(), uint32_t(cases[4].patch.size())))
          ->GetTransformDataOffset(),
      16u + 40u + 12u);
}

TEST(Patch, V2CopyWithoutDataKeepsTheSource) {
  PatchBytes source = RandomSource(500, 51);
  // An empty "COPY" chunk stands for the source itself, which can serve as the target because both
  // are 500 bytes.
  PatchBytes patch = BuildV2Patch(kTransformCopy, source, source, {});
  Applied applied = CreateAndApply(patch, source, 500);
  EXPECT_TRUE(applied.ok);
  EXPECT_EQ(applied.target, source);
}

// The target is 400 bytes and the source 500. Without data the source would have to serve as the
// target, but the sizes differ; with 399 bytes of data the last target byte is lacking.
TEST(Patch, V2CopyThatCannotMakeTheTargetRecordsTheApplyError) {
  PatchBytes source = RandomSource(500, 52);
  PatchBytes target = RandomSource(400, 53);
  const struct {
    const char* name;
    PatchBytes data;
  } cases[] = {{"no data, sizes differ", {}},
               {"data shorter than the target", PatchBytes(target.begin(), target.end() - 1)}};
  for (const auto& c : cases) {
    ClearLastError();
    PatchBytes patch = BuildV2Patch(kTransformCopy, source, target, c.data);
    EXPECT_FALSE(CreateAndApply(patch, source, 400).ok) << c.name;
    EXPECT_EQ(LastError().code, 1006u) << c.name;
    // The four numbers are transform type, data length, target size and source size, so the second
    // case ends in "399 400 500".
    std::string expected = "Korvath::Patch::ApplyTransform - apply patch error " +
                           std::to_string(kTransformCopy) + " " + std::to_string(c.data.size()) +
                           " 400 500";
    EXPECT_EQ(LastError().message, expected) << c.name;
  }
}

TEST(Patch, V2TransformTypesThatCannotApply) {
  PatchBytes source = RandomSource(100, 54);
  ClearLastError();
  EXPECT_FALSE(
      CreateAndApply(BuildV2Patch(kTransformCoup, source, source, source), source, 100).ok);
  // Code 0 is the cleared state. As "COUP" leaves it that way, the unknown type below can go
  // without another clear, and its 1006 is surely its own.
  EXPECT_EQ(LastError().code, 0u) << "COUP fails without a record";

  const uint32_t unknown = FourCC('Z', 'I', 'P', '9');
  EXPECT_FALSE(CreateAndApply(BuildV2Patch(unknown, source, source, {1, 2, 3}), source, 100).ok);
  EXPECT_EQ(LastError().code, 1006u);
  EXPECT_EQ(LastError().message, "Korvath::Patch::ApplyTransform - apply patch error " +
                                     std::to_string(unknown) + " 3 100 100");
}

TEST(Patch, ApplyTransformKeepsToTheChunkItWasGiven) {
  PatchBytes source = RandomSource(100, 55);
  PatchBytes v2 = BuildV2Patch(kTransformCopy, source, source, source);
  // The function takes the "XFRM" chunk rather than the whole patch, so the 56 bytes of "PTCH" and
  // "MD5_" are skipped. What remains is 112 bytes: a 12-byte head and 100 of data.
  const uint8_t* chunk = v2.data() + 56;
  const uint32_t size = uint32_t(v2.size() - 56);
  PatchBytes out(100 + kGuard, kFill);
  EXPECT_TRUE(ApplyTransform(chunk, size, out.data(), 100, source.data(), 100));
  EXPECT_EQ(PatchBytes(out.begin(), out.begin() + 100), source);
  const struct {
    const char* name;
    const uint8_t* chunk;
    uint32_t available;
  } cases[] = {{"chunk size past what is readable", chunk, size - 1},
               {"shorter than a chunk head", chunk, 11},
               {"no chunk", nullptr, 0}};
  // The chunk states a size of 112, so 111 readable bytes are one too few, and 11 are one short of
  // the transform chunk's head.
  for (const auto& c : cases) {
    ClearLastError();
    std::fill(out.begin(), out.end(), kFill);
    EXPECT_FALSE(ApplyTransform(c.chunk, c.available, out.data(), 100, source.data(), 100))
        << c.name;
    // Compares the guard bytes along with the target: the chunk must be refused before anything is
    // written.
    EXPECT_EQ(out, PatchBytes(100 + kGuard, kFill)) << c.name;
    EXPECT_EQ(LastError().code, 1006u) << c.name;
  }
}

TEST(Patch, LegacyCheckFailuresLeaveTheTargetUntouched) {
  Fixture f;
  const uint32_t n = uint32_t(f.target.size());
  PatchBytes patch = BuildLegacyPatch(kLegacyFlagBsdiff, f.source, n, f.bsdiff);
  PatchBytes otherSource = f.source;
  // Flipping one bit keeps the size at 3000, so the checksum alone can tell this source from the
  // right one.
  otherSource[1234] ^= 1;
  PatchBytes shortSource(f.source.begin(), f.source.end() - 1);
  const struct {
    const char* name;
    PatchBytes source;
    uint32_t capacity;
  } cases[] = {
      {"source CRC-32 differs", otherSource, n},
      {"source size differs", shortSource, n},
      {"capacity below the target size", f.source, n - 1},
  };
  for (const auto& c : cases) {
    ClearLastError();
    Applied applied = CreateAndApply(patch, c.source, c.capacity);
    EXPECT_FALSE(applied.ok) << c.name;
    // The fill must survive in full, which holds only if source and capacity are checked before
    // the transform starts writing.
    EXPECT_EQ(applied.target, PatchBytes(c.capacity, kFill)) << c.name;
    EXPECT_TRUE(applied.guardsIntact) << c.name;
    EXPECT_EQ(LastError().code, 1006u) << c.name;
  }
}

TEST(Patch, CapacityBelowTheV2TargetFailsUnwritten) {
  Fixture f;
  const uint32_t n = uint32_t(f.target.size());
  // The guard bytes begin where the last target byte would go, so writing the full target would
  // run into them.
  Applied applied =
      CreateAndApply(BuildV2Patch(kTransformBsdiff, f.source, f.target, f.bsdiff), f.source, n - 1);
  EXPECT_FALSE(applied.ok);
  EXPECT_EQ(applied.target, PatchBytes(n - 1, kFill));
  EXPECT_TRUE(applied.guardsIntact);
}

TEST(Patch, LegacyCouldNotApply) {
  Fixture f;
  const uint32_t n = uint32_t(f.target.size());
  const struct {
    const char* name;
    PatchBytes patch;
  } cases[] = {
      {"COUP", BuildLegacyPatch(kLegacyFlagCoup, f.source, n, f.target)},
      {"COPY data short", BuildLegacyPatch(kLegacyFlagCopy, f.source, n,
                                           PatchBytes(f.target.begin(), f.target.end() - 1))},
      {"BSD0 size word below the header",
       [&] {
         PatchBytes p = BuildLegacyPatch(kLegacyFlagPackedBsdiff, f.source, n,
                                         PackRunLength(f.bsdiff, kLegacyHeaderSize));
         // One less than the 24 header bytes that the legacy size word is built to include; taking
         // them off again would go below zero.
         Put32(p, kLegacyHeaderSize, 23);
         return p;
       }()},
      {"BSD0 packed without the header adjustment",
       BuildLegacyPatch(kLegacyFlagPackedBsdiff, f.source, n, PackRunLength(f.bsdiff, 0))},
      {"BSDP stream damaged",
       [&] {
         PatchBytes p = BuildLegacyPatch(kLegacyFlagBsdiff, f.source, n, f.bsdiff);
         // The stream loses its last byte while the lengths in its header stay as built, so they
         // no longer match the data.
         p.pop_back();
         return p;
       }()},
  };
  for (const auto& c : cases) {
    // Applied with the right source and the full capacity, so the failure must come from the patch
    // itself.
    Applied applied = CreateAndApply(c.patch, f.source, n);
    EXPECT_FALSE(applied.ok) << c.name;
    EXPECT_TRUE(applied.guardsIntact) << c.name;
  }
}

TEST(Patch, FactoryMessagesName) {
  Fixture f;
  PatchBytes legacy =
      BuildLegacyPatch(kLegacyFlagBsdiff, f.source, uint32_t(f.target.size()), f.bsdiff);
  PatchBytes v2 = BuildV2Patch(kTransformBsdiff, f.source, f.target, f.bsdiff);
  // The patch is taken by value, so each case gets its own damaged copy and the originals stay
  // usable for later rows.
  auto edit = [](PatchBytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  auto edit32 = [](PatchBytes b, size_t at, uint32_t value) {
    Put32(b, at, value);
    return b;
  };
  // In the V2 rows, 16 and 20 are the tag and size of "MD5_", and 56 and 60 those of "XFRM". The
  // sizes sit one off the limit: 39 against a 40-byte chunk, 11 against a 12-byte head, and one
  // byte more than the patch still holds. The cut at 50 loses both chunks, yet the message names
  // "MD5_", since that one is looked up first. Flag 8 lies between the valid bits 4 and 16.
  const struct {
    const char* name;
    PatchBytes patch;
    const char* message;
  } cases[] = {
      {"legacy", legacy, "created"},
      {"V2", v2, "created"},
      {"legacy version 3", edit(legacy, kLegacyVersionField, 3),
       "Old style patch - version mismatch"},
      {"legacy header size 25", edit(legacy, kLegacyHeaderSizeField, 25),
       "Old style patch - header size mismatch"},
      {"legacy flag 8", edit(legacy, kLegacyFlagField, 8),
       "Old style patch - Invalid flag for transform type"},
      {"legacy flag 0", edit(legacy, kLegacyFlagField, 0),
       "Old style patch - Invalid flag for transform type"},
      {"23 bytes", PatchBytes(legacy.begin(), legacy.begin() + 23),
       "Failed to read old-style header - too short?"},
      {"nothing", {}, "Failed to read old-style header - too short?"},
      {"V2 without MD5_", edit32(v2, 16, FourCC('M', 'D', '5', 'X')),
       "New style patch - couldn't find MD5 chunk"},
      {"V2 with a short MD5_", edit32(v2, 20, 39), "New style patch - couldn't find MD5 chunk"},
      {"V2 without XFRM", edit32(v2, 56, FourCC('X', 'F', 'R', 'N')),
       "New style patch - couldn't find transform chunk"},
      {"V2 XFRM past the patch", edit32(v2, 60, uint32_t(v2.size() - 56 + 1)),
       "New style patch - couldn't find transform chunk"},
      {"V2 XFRM shorter than its head", edit32(v2, 60, 11),
       "New style patch - couldn't find transform chunk"},
      {"V2 cut inside the MD5_ chunk", PatchBytes(v2.begin(), v2.begin() + 50),
       "New style patch - couldn't find MD5 chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(FactoryMessage(c.patch), c.message) << c.name;
}

TEST(Patch, VerifySourceNamesBothChecksums) {
  // Both sources are 64 bytes long, so the size cannot give the mismatch away and the checksums
  // must.
  PatchBytes source = RandomSource(64, 61);
  PatchBytes other = RandomSource(64, 62);
  char message[kPatchMessageSize];

  PatchBytes legacy = BuildLegacyPatch(kLegacyFlagCopy, source, 64, source);
  std::unique_ptr<Patch> a(CreatePatch(legacy.data(), uint32_t(legacy.size())));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->VerifySource(other.data(), 64, message, sizeof message));
  char expected[kPatchMessageSize];
  // The text is spelled out rather than taken from the format constant, so an accidental change to
  // the constant fails here.
  std::snprintf(expected, sizeof expected, "(CRC mismatch: expected 0x%08x, actual 0x%08x.)",
                Korvath::Hash::Crc32(source.data(), 64, 0),
                Korvath::Hash::Crc32(other.data(), 64, 0));
  EXPECT_STREQ(message, expected);

  // Holds three bytes despite its name; the source without bytes is the null one passed further
  // down.
  PatchBytes empty = {1, 2, 3};
  PatchBytes v2 = BuildV2Patch(kTransformCopy, empty, empty, empty);
  std::unique_ptr<Patch> b(CreatePatch(v2.data(), uint32_t(v2.size())));
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->VerifySource(empty.data(), 3, message, sizeof message));
  // A null source of size 0 is hashed as empty input instead of being refused, hence the
  // well-known MD5 of no bytes in the message.
  EXPECT_FALSE(b->VerifySource(nullptr, 0, message, sizeof message));
  // MD5("\1\2\3") and MD5("").
  EXPECT_STREQ(message,
               "(MD5 mismatch: expected 0x5289DF737DF57326FCDD22597AFB1FAC, "
               "actual 0xD41D8CD98F00B204E9800998ECF8427E.)");
}

// The three walks over the same bytes find the same chunks.
struct Walks {
  // Index 0 is the walk over the buffer, 1 the one over the stream and 2 the one over the file
  // reader, in both arrays.
  bool found[3];
  // 64 bits wide for the file walk; the 32-bit offsets of the other two are widened.
  uint64_t offset[3];
};

struct VectorStream : IStream {
  explicit VectorStream(const PatchBytes& b) : bytes(b) {}
  uint32_t GetLength() const override { return uint32_t(bytes.size()); }
  bool Read(uint32_t offset, void* destination, uint32_t length) const override {
    // The sum is formed in 64 bits, so an offset near the 32-bit limit cannot wrap round to a
    // small end.
    if (uint64_t(offset) + length > bytes.size()) return false;
    std::memcpy(destination, bytes.data() + offset, length);
    return true;
  }
  // A reference, not a copy: the vector must outlive the stream and keep its size.
  const PatchBytes& bytes;
};

bool ReadVector(void* context, uint64_t offset, void* destination, uint32_t length) {
  const PatchBytes& bytes = *static_cast<const PatchBytes*>(context);
  // The offset is 64-bit here, so adding the length could wrap. Testing the offset first keeps the
  // subtraction from going below zero.
  if (offset > bytes.size() || bytes.size() - offset < length) return false;
  std::memcpy(destination, bytes.data() + offset, length);
  return true;
}

// Starts the three walks at the same offset over the same bytes. The const_cast merely fits the
// reader's untyped context; ReadVector does not write through it.
Walks WalkAll(const PatchBytes& bytes, uint32_t wanted, uint32_t from = 0) {
  Walks w;
  StreamBuffer buffer(bytes.data(), uint32_t(bytes.size()));
  uint32_t a = from;
  w.found[0] = FindChunkInBuffer(buffer, wanted, &a);
  w.offset[0] = a;
  VectorStream stream(bytes);
  uint32_t b = from;
  w.found[1] = FindChunkInStream(stream, wanted, &b);
  w.offset[1] = b;
  uint64_t c = from;
  w.found[2] =
      FindChunkInFile(ReadVector, const_cast<PatchBytes*>(&bytes), bytes.size(), wanted, &c);
  w.offset[2] = c;
  return w;
}

TEST(ChunkWalk, FindsChunksAndStopsAtDamage) {
  PatchBytes source = {1, 2, 3, 4};
  PatchBytes v2 = BuildV2Patch(kTransformCopy, source, source, source);
  auto with32 = [&](size_t at, uint32_t value) {
    PatchBytes b = v2;
    Put32(b, at, value);
    return b;
  };
  // A 12-byte chunk with an unknown tag, its size counting its own head. Put in front, it moves
  // "XFRM" from 56 to 68.
  PatchBytes unknownFirst = {'J', 'U', 'N', 'K', 12, 0, 0, 0, 9, 9, 9, 9};
  unknownFirst.insert(unknownFirst.end(), v2.begin(), v2.end());
  // Offset 20 is the size of "MD5_", which a walk to "XFRM" must step over. Size 0 would never
  // advance, and 0xFFFFFFF8 added to 16 would wrap in 32 bits to 8, back inside "PTCH". Cutting at
  // 60 leaves the "XFRM" tag readable but not its size, so the head is incomplete and the chunk
  // does not count as found.
  const struct {
    const char* name;
    PatchBytes bytes;
    uint32_t wanted;
    bool found;
    uint64_t offset;
  } cases[] = {
      {"PTCH", v2, kTagPatch, true, 0},
      {"MD5_", v2, kTagMd5, true, 16},
      {"XFRM", v2, kTagTransform, true, 56},
      {"PTCH is stepped by 16 whatever its size", with32(4, 0xFFFFFFF0), kTagTransform, true, 56},
      {"a chunk is stepped by its size", unknownFirst, kTagTransform, true, 68},
      {"absent tag", v2, FourCC('N', 'O', 'N', 'E'), false, 0},
      {"size 0", with32(20, 0), kTagTransform, false, 0},
      {"size below a chunk head", with32(20, 7), kTagTransform, false, 0},
      {"size that would wrap", with32(20, 0xFFFFFFF8), kTagTransform, false, 0},
      {"head cut", PatchBytes(v2.begin(), v2.begin() + 60), kTagTransform, false, 0},
  };
  for (const auto& c : cases) {
    Walks w = WalkAll(c.bytes, c.wanted);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(w.found[i], c.found) << c.name << " walk " << i;
      // The offset means something only on success, so failed walks are not compared on it.
      if (c.found) {
        EXPECT_EQ(w.offset[i], c.offset) << c.name << " walk " << i;
      }
    }
  }
  Walks fromMiddle = WalkAll(v2, kTagTransform, 16);
  EXPECT_TRUE(fromMiddle.found[0] && fromMiddle.found[1] && fromMiddle.found[2]);
  EXPECT_EQ(fromMiddle.offset[2], 56u);
  // The patch is 72 bytes long, so this starts at 68 with four bytes left, too few for an 8-byte
  // chunk head.
  Walks pastEnd = WalkAll(v2, kTagTransform, uint32_t(v2.size()) - 4);
  EXPECT_FALSE(pastEnd.found[0] || pastEnd.found[1] || pastEnd.found[2]);
}

TEST(StreamBuffer, ReadsMissingBytesFromItsStream) {
  PatchBytes bytes = RandomSource(100, 71);
  VectorStream stream(bytes);
  StreamBuffer buffer(stream);
  ASSERT_TRUE(buffer.Valid());
  EXPECT_EQ(buffer.available(), 0u);
  EXPECT_TRUE(buffer.EnsureAvailable(10, 20));
  // The request covers bytes 10 to 29, but the ten before them are loaded as well.
  EXPECT_EQ(buffer.available(), 30u);
  EXPECT_EQ(std::memcmp(buffer.data(), bytes.data(), 30), 0);
  EXPECT_FALSE(buffer.EnsureAvailable(90, 11));
  // The end is 0x100000001; in 32 bits it would wrap to 1 and look valid.
  EXPECT_FALSE(buffer.EnsureAvailable(0xFFFFFFFFull, 2));
  // The two refused requests did not disturb the buffer, which now reads the remaining 70 bytes.
  EXPECT_TRUE(buffer.EnsureAvailable(0, 100));

  StreamBuffer memory(bytes.data(), 100);
  EXPECT_EQ(memory.available(), 100u);
  EXPECT_FALSE(memory.EnsureAvailable(100, 1));
  // Even a read of no bytes fails, so success never depends on the length asked for.
  EXPECT_FALSE(NullStream::Instance().Read(0, nullptr, 0));
  EXPECT_EQ(NullStream::Instance().GetLength(), 0u);
}

}  // namespace
}  // namespace Patch
}  // namespace Korvath
