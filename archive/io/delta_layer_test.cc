/*
 * Builds small archives in memory, opens them at chosen priorities and checks what a patched file
 * reads as, through both the file API and the stream layer below it. A read with archive 0
 * searches the open archives from the highest priority number down, so a base has to sit at a
 * lower number than its patch. The helpers make versions of one file and wrap them as plain or
 * patch members, and the tests compare the bytes read with the known version. Failure tests look
 * for an expected record in the thread's error chain, which has to be cleared before the read
 * under test. The last tests write a patch member and read it back.
 */
#include "archive/io/delta_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/format/tvk_constants.h"
#include "archive/open/archive_open.h"
#include "archive/patch/patch_format.h"
#include "archive/tests/patch_builder.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/thread_error_state.h"
#include "core/hash/md5.h"
#include "core/util/scoped_override.h"

namespace System_Tavrak {
namespace {

using namespace ArchiveTest;
using namespace System_TFile;

// Base and patch members share this name, since a base is looked up by the name of its patch
// member as well as by MD5.
constexpr char kName[] = "data\\game.dat";

Bytes Md5Of(const Bytes& b) {
  Bytes out(16);
  Korvath::Hash::MD5::Digest(out.data(), b.data(), b.size());
  return out;
}

// The bsdiff data turns `from` into `to`. The wrapper is given both versions too, because the
// patch carries their MD5s for the checks on base and result.
Bytes V2Patch(const Bytes& from, const Bytes& to) {
  return BuildV2Patch(Korvath::Patch::kTransformBsdiff, from, to, BuildBsdiff40(from, to));
}

// An archive holding `name` with `stored` bytes (a patch member when
// `resultSize` is given), its listfile and attributes with `md5`.
Bytes ArchiveWith(const Bytes& stored, const Bytes& md5, int64_t resultSize = -1,
                  FixtureOptions options = {}) {
  TvkFixtureBuilder builder(options);
  FixtureMember m = DataMember(kName, stored);
  // Any size from 0 up makes a patch member, so an empty result can still be declared. The default
  // of -1 leaves a plain member.
  if (resultSize >= 0) {
    m.extraFlags = kFlagPatchMask & 0x00100000;
    // The entry declares the size of the patched file, not of the stored patch. A wrong value here
    // makes applying the patch fail, which one of the damage cases uses.
    m.declaredSize = resultSize;
  }
  builder.Add(m);
  builder.Add(DataMember("(listfile)", ListfileBytes({kName})));
  FixtureAttributes a;
  a.flags = 0x4;
  // The digests follow the order of the Add calls: the file, the listfile, the attributes.
  a.md5s = {md5, Bytes(16, 0), Bytes(16, 0)};
  builder.Add(DataMember("(attributes)", AttributesBytes(a)));
  return builder.Build();
}

// The recorded MD5 is that of `to`, the result, although the stored bytes are a patch. That is how
// a patch from v2 to v3 finds the member that yields v2 as its base.
Bytes PatchArchive(const Bytes& from, const Bytes& to, FixtureOptions options = {}) {
  return ArchiveWith(PatchMemberBytes(V2Patch(from, to)), Md5Of(to), int64_t(to.size()), options);
}

std::string Load(HTARCHIVE archive, uint32_t flags = 0) {
  void* buffer = nullptr;
  uint32_t size = 0;
  if (!TFileLoadFile(kName, &buffer, archive, &size, 0, flags)) return "<fail>";
  // Built with the explicit size, since the data is binary and may hold zero bytes. The copy must
  // come before the unload frees the buffer.
  std::string out(static_cast<const char*>(buffer), size);
  TFileUnloadFile(buffer);
  return out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One record must match both the code and the text. It may sit anywhere in the chain, because
// outer layers add their own records to that of the first failure.
bool ChainHas(uint32_t code, const std::string& text) {
  for (auto* r = Korvath::File::GetThreadErrorState()->records; r; r = r->next)
    if (r->code == code && std::string(r->message).find(text) != std::string::npos) return true;
  return false;
}

// Three versions of one file: v1 plain in the lowest archive, patched to
// v2 above it and to v3 above that.
struct Versions {
  // Member initializers run in declaration order, so v1 must stay above v2 and v2 above v3.
  Bytes v1 = RandomSource(20000, 1);
  Bytes v2 = EditedTarget(v1, 2);
  Bytes v3 = EditedTarget(v2, 3);
};

// v1 plain at priority 1, patched to v2 at priority 2.
struct OneLevel {
  Versions v;
  MemoryArchive a, b;
  // The base gets the lower priority because it is searched for only after its patch. With the two
  // swapped, the chain would find no base.
  bool Open() {
    return a.Open(ArchiveWith(v.v1, Md5Of(v.v1)), 0, 1) && b.Open(PatchArchive(v.v1, v.v2), 0, 2);
  }
};

TEST(PatchMembers, APatchedMemberReadsAsItsNewestVersion) {
  Versions v;
  for (bool md5Chunks : {false, true}) {
    SCOPED_TRACE(md5Chunks ? "with MD5 chunks" : "plain");
    FixtureOptions o;
    if (md5Chunks) {
      o.version = 3;
      o.tableDigests = true;
      o.rawChunkSize = 4096;
    }
    MemoryArchive a, b, c;
    // The -1 keeps this member plain and is there only to reach the options argument.
    ASSERT_TRUE(a.Open(ArchiveWith(v.v1, Md5Of(v.v1), -1, o), 0, 1));
    ASSERT_TRUE(b.Open(PatchArchive(v.v1, v.v2, o), 0, 2));
    ASSERT_TRUE(c.Open(PatchArchive(v.v2, v.v3, o), 0, 3));
    // Two levels apply here: c's patch needs v2, which b yields by patching the v1 in a.
    EXPECT_EQ(Text(v.v3), Load(0));
    // Naming b leaves c's newer version out, yet the base still comes from a, another archive.
    EXPECT_EQ(Text(v.v2), Load(b.handle()));
    EXPECT_EQ(Text(v.v1), Load(a.handle()));
    // In pieces, through a member stream of the top archive.
    Bytes pieces;
    ASSERT_TRUE(ReadMemberThroughStack(c.handle(), kName, &pieces, 777));
    EXPECT_EQ(v.v3, pieces);
    HTFILE file = nullptr;
    ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
    // Nothing has been read through this handle yet, so the size has to be known before any patch
    // is applied. It is the declared size of v3, not that of the stored patch.
    EXPECT_EQ(v.v3.size(), TFileGetFileSize(file));
    EXPECT_TRUE(TFileCloseFile(file));
  }
}

TEST(PatchMembers, LaterReadsCopyTheBufferAppliedOnce) {
  OneLevel one;
  ASSERT_TRUE(one.Open());
  const Versions& v = one.v;
  MemoryArchive& a = one.a;
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
  const uint64_t size = v.v2.size();
  uint8_t tail[10];
  uint32_t count = 10;
  // The count goes in as the bytes wanted and comes back as the bytes read. Asking for the last 10
  // bytes first still makes the delta layer build the whole result.
  ASSERT_TRUE(StreamRead(file->record(), tail, size - 10, &count));
  EXPECT_EQ(10u, count);
  EXPECT_EQ(0, std::memcmp(tail, &v.v2[size - 10], 10));
  // The base is gone from memory now; the next read needs only the result.
  std::memset(a.block()->Data(), 0, a.block()->Size());
  std::vector<uint8_t> head(5000);
  count = 5000;
  // Bytes 100 to 5099 were not part of the first read. Applying the patch again would now meet
  // zeros in place of v1 and fail the base's MD5 check.
  ASSERT_TRUE(StreamRead(file->record(), head.data(), 100, &count));
  EXPECT_EQ(0, std::memcmp(head.data(), &v.v2[100], 5000));
  count = 10;
  // A read that starts exactly at the end succeeds with a count of 0; it is not an error.
  ASSERT_TRUE(StreamRead(file->record(), tail, size, &count));
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(TFileCloseFile(file));
}

TEST(PatchMembers, RawPatchArchivesReadThePatchData) {
  Versions v;
  const Bytes patch = V2Patch(v.v1, v.v2);
  MemoryArchive b;
  ASSERT_TRUE(b.Open(PatchArchive(v.v1, v.v2), kArchiveRawPatches, 2));
  // No base is open: the raw patch needs none.
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
  // The size is that of the patch data alone, without the 28-byte header stored before it and
  // unlike the declared size of v2.
  EXPECT_EQ(patch.size(), TFileGetFileSize(file));
  EXPECT_TRUE(TFileCloseFile(file));
  EXPECT_EQ(Text(patch), Load(0));
}

TEST(PatchMembers, ALockedPatchMemberKeepsItsLock) {
  OneLevel one;
  ASSERT_TRUE(one.Open());
  const Versions& v = one.v;
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile(kName, 0x20, 0, &file));
  CRITICAL_SECTION* lock = file->record()->lock;
  ASSERT_NE(nullptr, lock);
  uint8_t byte = 0;
  uint32_t count = 1;
  // This first read replaces the metadata layer with the delta layer on the same stack, the step
  // that could lose the lock.
  ASSERT_TRUE(StreamRead(file->record(), &byte, 7, &count));
  EXPECT_EQ(v.v2[7], byte);
  // The pointer itself must match: a newly made lock would not shut out a thread that holds the
  // old one.
  EXPECT_EQ(lock, file->record()->lock);
  EXPECT_TRUE(file->record()->stack->bits & LAYER_LOCK);
  EXPECT_TRUE(file->record()->stack->bits & LAYER_DELTA);
  EXPECT_TRUE(file->record()->stack->bits & LAYER_BASE_OFFSET);
  EXPECT_TRUE(TFileCloseFile(file));
}

// Each damage fails the read with its record, never with other bytes.
TEST(PatchMembers, BrokenChainsAndDamagedPatchesFailWithTheirRecord) {
  Versions v;
  const Bytes patch12 = V2Patch(v.v1, v.v2);
  const Bytes v1Other = EditedTarget(v.v1, 9);
  struct Case {
    const char* name;
    std::vector<Bytes> archives;  // lowest priority first
    uint32_t code;
    const char* record;
  };
  // `at` counts from the start of the patch data, so 100 changes stored byte 128. XOR with a
  // nonzero value changes the byte whatever it was.
  auto damagedPatch = [&](size_t at) {
    Bytes stored = PatchMemberBytes(patch12);
    stored[kPatchHeaderSize + at] ^= 0x55;
    return ArchiveWith(stored, Md5Of(v.v2), int64_t(v.v2.size()));
  };
  Bytes badDigest = PatchMemberBytes(patch12);
  // The patch digest fills the last 16 bytes of the header, 12 to 27, so this spoils the digest
  // and leaves the patch data intact.
  badDigest[12] ^= 1;
  Bytes sizeZero = PatchMemberBytes(patch12);
  Put32(sizeZero, 8, 0);
  Bytes sizeTooLarge = PatchMemberBytes(patch12);
  // The member holds exactly patch12.size() bytes behind its header, so one more is the smallest
  // size that cannot fit.
  Put32(sizeTooLarge, 8, uint32_t(patch12.size() + 1));
  Bytes thirdByte = PatchMemberBytes(patch12);
  thirdByte[2] = 1;
  // The codes tell the stages apart. A base that is absent or recorded with another MD5 fails the
  // search with kErrorPatchBase. One recorded with the right MD5 passes the search, and only
  // hashing its bytes exposes it, as kErrorPatchRead. With the middle level missing, v1 is there
  // under the right name, but the patch asks for the MD5 of v2.
  const Case cases[] = {
      {"missing base", {PatchArchive(v.v1, v.v2)}, kErrorPatchBase, "OpenSrcFile - fail to open"},
      {"base with another MD5",
       {ArchiveWith(v1Other, Md5Of(v1Other)), PatchArchive(v.v1, v.v2)},
       kErrorPatchBase,
       "OpenSrcFile - fail to open"},
      {"base recorded with the right MD5 but other bytes",
       {ArchiveWith(v1Other, Md5Of(v.v1)), PatchArchive(v.v1, v.v2)},
       kErrorPatchRead,
       "Read source error"},
      // Each base is searched only after its patch, so a cycle ends where
      // no base is left.
      {"a cycle of two patches",
       {PatchArchive(v.v2, v.v1), PatchArchive(v.v1, v.v2)},
       kErrorPatchBase,
       "fail to open"},
      {"middle level missing",
       {ArchiveWith(v.v1, Md5Of(v.v1)), PatchArchive(v.v2, v.v3)},
       kErrorPatchBase,
       "fail to open"},
      {"patch data damaged",
       {ArchiveWith(v.v1, Md5Of(v.v1)), damagedPatch(100)},
       kErrorPatchRead,
       "Read delta error"},
      {"header digest wrong",
       {ArchiveWith(v.v1, Md5Of(v.v1)), ArchiveWith(badDigest, Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchRead,
       "Read delta error"},
      {"header flags 0",
       {ArchiveWith(v.v1, Md5Of(v.v1)),
        ArchiveWith(PatchMemberBytes(patch12, 0), Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchMember,
       "meta corrupted 0 28"},
      {"header third byte set",
       {ArchiveWith(v.v1, Md5Of(v.v1)), ArchiveWith(thirdByte, Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchMember,
       "meta corrupted"},
      {"patch size 0",
       {ArchiveWith(v.v1, Md5Of(v.v1)), ArchiveWith(sizeZero, Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchSize,
       "m_deltaSize is 0"},
      {"patch size beyond the member",
       {ArchiveWith(v.v1, Md5Of(v.v1)),
        ArchiveWith(sizeTooLarge, Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchMember,
       "InitializeDeltaData error"},
      {"member shorter than a header",
       {ArchiveWith(v.v1, Md5Of(v.v1)),
        ArchiveWith(Bytes(20, 0), Md5Of(v.v2), int64_t(v.v2.size()))},
       kErrorPatchRead,
       "read incomplete 20"},
      {"result of another size than the entry",
       {ArchiveWith(v.v1, Md5Of(v.v1)),
        ArchiveWith(PatchMemberBytes(patch12), Md5Of(v.v2), int64_t(v.v2.size() - 1))},
       kErrorPatchMember,
       "PatchLevel error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held for one iteration, so that a case's search does not meet the archives of the case
    // before it. The pointers keep each archive at a fixed address while the vector grows.
    std::vector<std::unique_ptr<MemoryArchive>> open;
    uint32_t priority = 1;
    for (const Bytes& host : c.archives) {
      open.emplace_back(new MemoryArchive);
      ASSERT_TRUE(open.back()->Open(host, 0, priority++));
    }
    // Cleared after the archives are open, so a match below can come only from opening or reading
    // the file.
    Korvath::File::ResetThreadErrorState();
    HTFILE file = nullptr;
    // Opening succeeds even for a damaged member, because its header is not read until the first
    // read.
    ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
    std::vector<uint8_t> buffer(v.v3.size() + 16);
    uint32_t got = 0;
    EXPECT_FALSE(TFileReadFile(file, buffer.data(), uint32_t(buffer.size()), &got));
    // The count must be 0 as well, or a caller could take part of a broken result for data.
    EXPECT_EQ(0u, got);
    EXPECT_TRUE(ChainHas(c.code, c.record));
    TFileCloseFile(file);
  }
}

TEST(PatchMembers, AnIncompleteChainOpensButIsNotRetried) {
  Versions v;
  MemoryArchive b;
  ASSERT_TRUE(b.Open(PatchArchive(v.v1, v.v2), 0, 2));
  int repairs = 0;
  static int* s_repairs;
  // Set on each run, as the static outlives `repairs`. The hook captures nothing and reaches the
  // counter through this pointer.
  s_repairs = &repairs;
  // A copy of the current hooks, so those not replaced below keep working.
  FileApiHooks hooks = GetFileApiHooks();
  hooks.repair = [](HTFILE f) {
    ++*s_repairs;
    return RepairMember(f);
  };
  // Keeps any wait between attempts from slowing the test.
  hooks.sleep = [](uint32_t) {};
  Korvath::Util::ScopedOverride<FileApiHooks> swap(GetFileApiHooks(), hooks);
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
  uint8_t byte;
  uint32_t got = 0;
  EXPECT_FALSE(TFileReadFile(file, &byte, 1, &got));
  EXPECT_EQ(0, file->record()->patchChainComplete);
  // The failed read calls the hook once, taking the count from 0 to 1. With patchChainComplete
  // clear, no further round follows, since another try would miss the same base.
  EXPECT_EQ(1, repairs);
  TFileCloseFile(file);
}

TEST(PatchMembers, ClosingTheArchivesLeavesAReadPatchMemberReadable) {
  OneLevel one;
  ASSERT_TRUE(one.Open());
  const Versions& v = one.v;
  MemoryArchive& a = one.a;
  MemoryArchive& b = one.b;
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile(kName, 0, 0, &file));
  // The first read opens the chain; the member holds its archive and its
  // base holds the base's.
  uint8_t first = 0;
  uint32_t got = 0;
  ASSERT_TRUE(TFileReadFile(file, &first, 1, &got));
  EXPECT_EQ(v.v2[0], first);
  // The read above moved the position to 1. Without the rewind the next read would start at v2[1]
  // and come up one byte short.
  TFileSetFilePosition(file, 0);
  ASSERT_TRUE(TFileCloseArchive(b.handle()));
  ASSERT_TRUE(TFileCloseArchive(a.handle()));
  std::vector<uint8_t> out(v.v2.size());
  ASSERT_TRUE(TFileReadFile(file, out.data(), uint32_t(out.size()), &got));
  EXPECT_EQ(v.v2, Bytes(out.begin(), out.end()));
  EXPECT_TRUE(TFileCloseFile(file));
}

TEST(PatchMembers, OurWriterStoresAPatchMemberThatReadsAsItsTarget) {
  Versions v;
  const Bytes patch = V2Patch(v.v1, v.v2);
  const Bytes before = PatternBytes(3000, 5);
  // A writable archive with one member; the patch member goes behind it.
  MemoryArchive writable;
  {
    TvkFixtureBuilder builder;
    builder.Add(DataMember("before.bin", before));
    builder.Add(DataMember("(listfile)", ListfileBytes({"before.bin"})));
    FixtureAttributes a;
    a.flags = 0x4;
    a.md5s = {Md5Of(before), Bytes(16, 0), Bytes(16, 0), Bytes(16, 0)};
    builder.Add(DataMember("(attributes)", AttributesBytes(a)));
    ASSERT_TRUE(writable.Open(builder.Build(), ARCHIVE_WRITABLE | ARCHIVE_LOAD_TABLES));
  }
  HTFILE file = nullptr;
  // The size given is that of the patch data alone. The header is added when the stream closes, so
  // it must not be counted here.
  ASSERT_TRUE(TFileCreateFile(kName, uint32_t(patch.size()), writable.handle(), 0x00100000, &file));
  // Written in pieces; the first holds the "PTCH" and "MD5_" chunks.
  ASSERT_TRUE(TFileWriteFile(file, patch.data(), 100));
  ASSERT_TRUE(TFileWriteFile(file, patch.data() + 100, uint32_t(patch.size() - 100)));
  // The header, the patch data and the entry are written at this close, so a failure to store them
  // shows here and not in the writes above.
  ASSERT_TRUE(TFileCloseFile(file));
  ASSERT_TRUE(TFileCloseArchive(writable.handle()));
  // Taken after the archive is closed, when its bytes are final. The copy is opened twice below,
  // once patched and once raw.
  const Bytes written(writable.block()->Data(),
                      writable.block()->Data() + writable.block()->Size());

  MemoryArchive a, b, c, raw;
  ASSERT_TRUE(a.Open(ArchiveWith(v.v1, Md5Of(v.v1)), 0, 1));
  ASSERT_TRUE(b.Open(written, 0, 2));
  EXPECT_EQ(Text(v.v2), Load(0));
  // Load is tied to kName, so the older member needs its own read. It shows that adding a member
  // behind it left its bytes alone.
  EXPECT_EQ(Text(before), [&] {
    void* buffer = nullptr;
    uint32_t size = 0;
    if (!TFileLoadFile("before.bin", &buffer, 0, &size, 0, 0)) return std::string("<fail>");
    std::string out(static_cast<const char*>(buffer), size);
    TFileUnloadFile(buffer);
    return out;
  }());
  // The written member is found by its patched file's MD5 as a base.
  ASSERT_TRUE(c.Open(PatchArchive(v.v2, v.v3), 0, 3));
  EXPECT_EQ(Text(v.v3), Load(0));
  // The same bytes as in b, but the flag belongs to this opening, so b still yields v2. At
  // priority 4 it would come first in a search by archive 0, hence it is opened after those
  // checks.
  ASSERT_TRUE(raw.Open(written, kArchiveRawPatches, 4));
  EXPECT_EQ(Text(patch), Load(raw.handle()));
}

TEST(PatchMembers, AWrittenPatchMustStartWithItsChunks) {
  MemoryArchive writable;
  TvkFixtureBuilder builder;
  builder.Add(DataMember("(listfile)", ListfileBytes({})));
  ASSERT_TRUE(writable.Open(builder.Build(), ARCHIVE_WRITABLE | ARCHIVE_LOAD_TABLES));
  HTFILE file = nullptr;
  const Bytes junk = PatternBytes(200, 3);
  ASSERT_TRUE(TFileCreateFile(kName, uint32_t(junk.size()), writable.handle(), 0x00100000, &file));
  // The chunks are checked on the first write, so the bad data is refused here and not at the
  // close.
  EXPECT_FALSE(TFileWriteFile(file, junk.data(), uint32_t(junk.size())));
  // Read before the close, which could record an error of its own.
  EXPECT_EQ(kErrorPatchMember, Korvath::Tavrak::LastError().code);
  TFileCloseFile(file);
  HTFILE coded = nullptr;
  // The patch flag together with 0x200 is refused at creation, before any data is written.
  EXPECT_FALSE(TFileCreateFile("coded.bin", 10, writable.handle(), 0x00100000 | 0x200, &coded));
}

}  // namespace
}  // namespace System_Tavrak
