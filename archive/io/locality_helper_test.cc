/*
 * Checks the locality answers against archives served through StreamedArchives, where chosen 16 KB
 * chunks are marked remote, and against an archive held in memory. The streamed tests fetch their
 * archives completely, open members, record the request count, and then compare answers before and
 * after chunks go remote. The count must stay the same across the queries, which shows that asking
 * fetches nothing. The fixture closes the archives and then stops the serving.
 */
#include "archive/io/locality_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/open/archive_open.h"
#include "archive/patch/patch_format.h"
#include "archive/tests/patch_builder.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/streamed_archive.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/file.h"
#include "streaming/api/streaming.h"

namespace ArchiveTest {
namespace {

using Korvath::Streaming::IsLogicalRangeLocal;
using Korvath::Streaming::IsMemberLocal;

constexpr uint64_t kChunk = 16384;

// Marks the 16 KB chunks of a served file that hold [from, to) remote.
void MarkRemote(const StreamedArchives& s, const std::string& name, uint64_t from, uint64_t to) {
  Korvath::File::StreamRecord* stream = nullptr;
  // The ASSERT macros return from the function that holds them, so the helper returns void and a
  // failure here ends only the helper.
  ASSERT_TRUE(Korvath::File::Open(s.Path(name).c_str(), 0x1005, &stream));
  ASSERT_TRUE(Korvath::Streaming::MarkRangeRemote(stream, from, to - from));
  Korvath::File::Close(stream);
}

class Locality : public ::testing::Test {
 protected:
  void TearDown() override {
    // Archives are closed while serving still runs; the tests close their member files themselves
    // before this.
    for (System_TFile::HTARCHIVE h : archives_) TFileCloseArchive(h);
    streamed_.Stop();
  }
  System_TFile::HTARCHIVE Open(const std::string& name, uint32_t priority) {
    System_TFile::HTARCHIVE h = 0;
    EXPECT_TRUE(TFileOpenArchive(streamed_.Path(name).c_str(), priority, 0, &h));
    archives_.push_back(h);
    return h;
  }
  StreamedArchives streamed_;
  std::vector<System_TFile::HTARCHIVE> archives_;
};

TEST_F(Locality, RawAndCompressedMembersNeedTheirMd5TableAndSectorTable) {
  FixtureOptions o;
  o.version = 3;
  o.tableDigests = true;
  // With 4096-byte chunks, the 40000 bytes of raw.bin make nine full chunks and a last one of 3136
  // bytes.
  o.rawChunkSize = 4096;
  TvkFixtureBuilder builder(o);
  const Bytes raw = NoiseBytes(40000, 1);
  builder.Add(DataMember("raw.bin", raw));
  builder.Add(DataMember("z.bin", NoiseBytes(30000, 2), MemberStorage::kSectored));
  builder.Add(DataMember("(listfile)", ListfileBytes({"raw.bin", "z.bin"})));
  FixtureLayout layout;
  const Bytes host = builder.Build(&layout);
  ASSERT_TRUE(streamed_.Serve({{"A.tvk", host}}));
  ASSERT_TRUE(streamed_.Fetch("A.tvk", 0, host.size()));
  const System_TFile::HTARCHIVE archive = Open("A.tvk", 1);
  HTFILE rawFile = nullptr, zFile = nullptr;
  ASSERT_EQ(1u, TFileOpenFile("raw.bin", 0, archive, &rawFile));
  ASSERT_EQ(1u, TFileOpenFile("z.bin", 0, archive, &zFile));
  // Taken after the fetch and the opens, so only requests caused by the queries can change it.
  const size_t requests = streamed_.Requests();
  EXPECT_EQ(1, IsMemberLocal(rawFile));
  EXPECT_TRUE(IsLogicalRangeLocal(rawFile, 0, raw.size()));
  EXPECT_TRUE(IsLogicalRangeLocal(zFile, 100, 10));

  const uint64_t rawStart = layout.base + layout.memberOffsets[0];
  const uint64_t rawTable = rawStart + layout.memberStored[0];
  const uint64_t zStart = layout.base + layout.memberOffsets[1];
  // The marking below depends on this layout: raw.bin starts in host chunk 0, while its MD5 table
  // and the start of z.bin both fall in chunk 2 (32768 to 49151). Chunk 1 then holds nothing but
  // raw.bin data.
  ASSERT_LT(rawStart, kChunk);
  ASSERT_EQ(2u, rawTable / kChunk);
  ASSERT_EQ(2u, zStart / kChunk);
  // The middle of raw.bin's data goes remote: ranges in the first chunk stay
  // local, the others do not.
  MarkRemote(streamed_, "A.tvk", kChunk, 2 * kChunk);
  EXPECT_TRUE(IsLogicalRangeLocal(rawFile, 0, 100));
  // raw.bin starts below 49152 - 40000 = 9152, so its offset 20000 lands below 29152 in the host,
  // inside chunk 1.
  EXPECT_FALSE(IsLogicalRangeLocal(rawFile, 20000, 100));
  EXPECT_NE(1, IsMemberLocal(rawFile));
  // raw.bin's MD5 table and z.bin's sector table go remote as well.
  MarkRemote(streamed_, "A.tvk", 2 * kChunk, 3 * kChunk);
  // The data is still local in chunk 0; the digest it is checked against is not.
  EXPECT_FALSE(IsLogicalRangeLocal(rawFile, 0, 100));
  // A range that reaches the stored end asks for the table in the same query.
  EXPECT_FALSE(IsLogicalRangeLocal(rawFile, raw.size() - 1, 1));
  EXPECT_FALSE(IsLogicalRangeLocal(zFile, 100, 10));
  EXPECT_NE(1, IsMemberLocal(zFile));
  EXPECT_TRUE(IsLogicalRangeLocal(rawFile, raw.size(), 10));  // nothing to read
  // The answers fetched nothing.
  EXPECT_EQ(requests, streamed_.Requests());
  TFileCloseFile(rawFile);
  TFileCloseFile(zFile);
}

TEST_F(Locality, APatchedMemberIsLocalOnlyWithItsWholeChain) {
  // The base archive holds v1 and the patch archive holds the bsdiff from v1 to v2, so reading
  // game.dat needs both.
  const Bytes v1 = RandomSource(20000, 1), v2 = EditedTarget(v1, 2);
  const Bytes stored = PatchMemberBytes(
      BuildV2Patch(Korvath::Patch::kTransformBsdiff, v1, v2, BuildBsdiff40(v1, v2)));
  const Bytes base = PatchLevelArchive("game.dat", v1, v1, false);
  const Bytes top = PatchLevelArchive("game.dat", stored, v2, true);
  ASSERT_TRUE(streamed_.Serve({{"Base.tvk", base}, {"Patch.tvk", top}}));
  ASSERT_TRUE(streamed_.Fetch("Base.tvk", 0, base.size()));
  ASSERT_TRUE(streamed_.Fetch("Patch.tvk", 0, top.size()));
  Open("Base.tvk", 1);
  Open("Patch.tvk", 2);
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile("game.dat", 0, 0, &file));
  const size_t requests = streamed_.Requests();
  EXPECT_EQ(1, IsMemberLocal(file));
  EXPECT_TRUE(IsLogicalRangeLocal(file, 10, 10));
  // The base's data goes remote: the patched member is no longer local.
  MarkRemote(streamed_, "Base.tvk", 0, kChunk);
  // Patch.tvk is untouched and still local, so this answer comes from the base level of the chain.
  EXPECT_NE(1, IsMemberLocal(file));
  EXPECT_FALSE(IsLogicalRangeLocal(file, 10, 10));
  EXPECT_EQ(requests, streamed_.Requests());
  // Read, it fetches the base again and gives the newest version.
  std::vector<uint8_t> out(v2.size());
  uint32_t got = 0;
  ASSERT_TRUE(TFileReadFile(file, out.data(), uint32_t(out.size()), &got));
  EXPECT_EQ(v2, Bytes(out.begin(), out.end()));
  TFileCloseFile(file);
}

TEST(LocalityLocal, MembersOfArchivesThatAreNotStreamedAreLocal) {
  TvkFixtureBuilder builder;
  builder.Add(DataMember("a.bin", PatternBytes(5000, 1), MemberStorage::kSectored));
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(builder.Build(), 0));
  HTFILE file = OpenMember(archive.handle(), "a.bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(1, IsMemberLocal(file));
  EXPECT_TRUE(IsLogicalRangeLocal(file, 100, 100));
  EXPECT_EQ(1, IsMemberLocal(nullptr));
  EXPECT_TRUE(IsLogicalRangeLocal(nullptr, 0, 1));
  System_Tavrak::CloseFile(file);
}

}  // namespace
}  // namespace ArchiveTest
