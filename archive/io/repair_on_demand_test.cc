/*
 * Checks how damaged archive data is refused, logged or repaired, using archives built in memory
 * and one written to a temporary folder. The tests build an archive with TvkFixtureBuilder, open
 * it, and then either call a handler or repair function directly or let a read run into the
 * damage. Results are read from two places: the repair log, which the fixture redirects into
 * g_lines, and the thread's error records. The error state is shared by the whole thread, so tests
 * that inspect it reset it just before the call they measure. The repair settings are shared too,
 * and the fixture puts them back.
 */
#include "archive/io/repair_on_demand.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "archive/api/tfile.h"
#include "archive/base/error.h"
#include "archive/io/io_handler.h"
#include "archive/io/md5_verify_layer.h"
#include "archive/open/archive_open.h"
#include "archive/tests/stack_reader.h"
#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/thread_error_state.h"
#include "core/hash/md5.h"
#include "core/lock/lock.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace Korvath {
namespace Tavrak {
namespace {

using namespace ArchiveTest;
using System_Tavrak::IOStreamRecord;

// The log writer is installed as the address of a plain function, which cannot carry state, so the
// captured lines have to live in a global.
std::vector<std::string> g_lines;
void Capture(const char* line) { g_lines.push_back(line); }

// Each test gets a fresh fixture object, so the constructor starts it with an empty log and the
// two overrides undo its changes when the object is destroyed.
class RepairTest : public ::testing::Test {
 protected:
  RepairTest() { g_lines.clear(); }
  // The settings are shared, so the lock is held for the write and released on return. A test can
  // therefore open or read a member right after the call without still holding it.
  void SetNoRepair(bool on) {
    Korvath::Lock::ScopedSection lock(System_TFile::GetConfigLock());
    System_TFile::GetConfig().noRepair = on;
  }
  Korvath::Util::ScopedOverride<RepairLogWriter> writer_{GetRepairLogWriter(), &Capture};
  // Tests change the settings; they are back after each.
  Korvath::Util::ScopedOverride<System_TFile::Config> config_{System_TFile::GetConfig(),
                                                              System_TFile::GetConfig()};
};

// Builds an archive from the given members plus a list file naming them. With chunks set it is a
// version 3 archive with table digests and raw chunks of 1024 bytes, so a 3000-byte member covers
// three chunks. With chunks false the builder's defaults apply, and the handler test below expects
// such an archive to have no chunk repair.
Bytes Chunked(const std::vector<FixtureMember>& members, bool chunks = true) {
  FixtureOptions o;
  if (chunks) {
    o.version = 3;
    o.tableDigests = true;
    o.rawChunkSize = 1024;
  }
  TvkFixtureBuilder builder(o);
  std::vector<std::string> names;
  for (const FixtureMember& m : members) {
    builder.Add(m);
    names.push_back(m.name);
  }
  // The list file goes in last because its content is the names gathered in the loop. It does not
  // name itself.
  builder.Add(DataMember("(listfile)", ListfileBytes(names)));
  return builder.Build();
}

// Walks the thread's linked error records and needs the code and the whole text to match in the
// same record. It is used where the wanted record need not be the latest one.
bool ChainHas(uint32_t code, const std::string& text) {
  for (auto* r = Korvath::File::GetThreadErrorState()->records; r; r = r->next)
    if (r->code == code && std::string(r->message) == text) return true;
  return false;
}

// Calls the six error slots of the base handler and expects a refusal that names both the slot and
// the stream.
TEST_F(RepairTest, TheBaseHandlerRefusesEverySlotWithItsName) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Chunked({DataMember("a.bin", PatternBytes(100, 1))}, false), 0));
  HTFILE file = OpenMember(archive.handle(), "a.bin");
  ASSERT_TRUE(file);
  IOStreamRecord* s = file->record();
  TvkErrorHandler base;
  uint8_t buffer[16];
  uint32_t count = 0;
  // The slots take different arguments, so captureless lambdas wrap them into one function pointer
  // type and a single loop can check them. A wrapper ignores the parameters its slot does not
  // need.
  const struct {
    const char* slot;
    bool (*call)(TvkErrorHandler&, IOStreamRecord*, uint8_t*, uint32_t*);
  } slots[] = {
      {"HandleInitSectorTableError",
       [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t* b, uint32_t*) {
         return h.HandleInitSectorTableError(r, b, 0, 16, 16);
       }},
      {"HandleReadChecksumError", [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t*,
                                     uint32_t*) { return h.HandleReadChecksumError(r); }},
      {"HandleReadTVKFileError", [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t* b,
                                    uint32_t*) { return h.HandleReadTVKFileError(r, b, 0, 16); }},
      {"HandleWriteFileError", [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t* b,
                                  uint32_t*) { return h.HandleWriteFileError(r, b, 0); }},
      {"HandleMD5BlockError",
       [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t* b, uint32_t*) {
         return h.HandleMD5BlockError(r, b, 100, 0, 1024, 16, b);
       }},
      {"HandleNonStreamableFileError",
       [](TvkErrorHandler& h, IOStreamRecord* r, uint8_t* b, uint32_t* c) {
         return h.HandleNonStreamableFileError(r, b, 0, 16, c);
       }},
  };
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.slot);
    // Without the reset, a slot that recorded nothing could pass on the error left by the slot
    // before it.
    Korvath::File::ResetThreadErrorState();
    EXPECT_FALSE(slot.call(base, s, buffer, &count));
    EXPECT_EQ(kErrorHandlerDisabled, LastError().code);
    // The slot name from the table is pasted into the expected text, so a slot that reports under
    // another slot's name fails here.
    EXPECT_EQ("'Korvath::Tavrak::TvkErrorHandler::" + std::string(slot.slot) +
                  "' error handler disabled for 'memory.tvk # a.bin'.",
              LastError().message);
  }
  // The base handler keeps no damage list, so both recording and taking are refused.
  EXPECT_FALSE(base.RecordDamage(s, 3));
  std::vector<uint32_t> list;
  EXPECT_FALSE(base.TakeDamageList(&list));
  char text[64];
  DescribeStream(nullptr, text, sizeof text);
  EXPECT_STREQ("<invalid handle>", text);
  System_Tavrak::CloseFile(file);
  // Refusals go to the error records and not to the repair log.
  EXPECT_TRUE(g_lines.empty());
}

// Recorded sectors come back in the order they were added. No stream is needed to record them, so
// null is passed.
TEST_F(RepairTest, TheStandaloneHandlerCollectsDamagedSectors) {
  TvkStandaloneRepairErrorHandler h;
  EXPECT_TRUE(h.RecordDamage(nullptr, 4));
  EXPECT_TRUE(h.RecordDamage(nullptr, 9));
  std::vector<uint32_t> list;
  EXPECT_TRUE(h.TakeDamageList(&list));
  EXPECT_EQ((std::vector<uint32_t>{4, 9}), list);
  // The first take emptied the handler's list. A second one still succeeds, but it must also clear
  // the two old entries from the caller's vector.
  EXPECT_TRUE(h.TakeDamageList(&list));
  EXPECT_TRUE(list.empty());
}

// Checks by dynamic type which handler a member stream gets, and which one the stream beneath it
// gets, for combinations of archive, open flags and the no-repair setting.
TEST_F(RepairTest, MemberReadsGetTheHandlerTheirArchiveAndSettingsCall) {
  MemoryArchive chunked, plain;
  ASSERT_TRUE(chunked.Open(Chunked({DataMember("a.bin", PatternBytes(3000, 1))}), 0, 1));
  ASSERT_TRUE(plain.Open(Chunked({DataMember("b.bin", PatternBytes(3000, 2))}, false), 0, 2));
  struct Case {
    const char* name;
    System_TFile::HTARCHIVE archive;
    const char* member;
    uint32_t flags;
    bool noRepair;
    // Type info objects cannot be copied but live as long as the program, so a reference is enough
    // here. The view's entry is a pointer so that null can mean there is no view to check.
    const std::type_info& member_handler;
    const std::type_info* view_handler;
  };
  // In the stand-alone row the open flags change the member's own handler, while the chunk-checked
  // stream beneath it keeps the repair-on-demand handler.
  const Case cases[] = {
      {"MD5 chunks", chunked.handle(), "a.bin", 0, false, typeid(TvkRepairOnDemandErrorHandler),
       &typeid(TvkRepairOnDemandErrorHandler)},
      {"MD5 chunks, no repair", chunked.handle(), "a.bin", 0, true, typeid(TvkErrorHandler),
       &typeid(TvkErrorHandler)},
      {"stand-alone", chunked.handle(), "a.bin", 0x800, false,
       typeid(TvkStandaloneRepairErrorHandler), &typeid(TvkRepairOnDemandErrorHandler)},
      {"no MD5 chunks", plain.handle(), "b.bin", 0, false, typeid(TvkErrorHandler), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setting is made before the open so that it is already in force when the member's streams
    // get their handlers.
    SetNoRepair(c.noRepair);
    HTFILE file = OpenMember(c.archive, c.member, c.flags);
    ASSERT_TRUE(file);
    // For a reference to a polymorphic class, typeid yields the type of the object behind it,
    // which is what the table compares.
    const Korvath::Tavrak::TvkErrorHandler& handler = *file->record()->errorHandler;
    EXPECT_EQ(c.member_handler, typeid(handler));
    // The member reads its raw bytes through this source stream. In a chunked archive that is the
    // stream with the MD5 check.
    IOStreamRecord* view = file->record()->handler->source();
    if (c.view_handler) {
      ASSERT_TRUE(view && view->md5Verify);
      const Korvath::Tavrak::TvkErrorHandler& viewHandler = *view->errorHandler;
      EXPECT_EQ(*c.view_handler, typeid(viewHandler));
    }
    System_Tavrak::CloseFile(file);
  }
}

// The two copies of c.bin use different patterns, so the bytes in the buffer show which archive
// they came from.
TEST_F(RepairTest, ACachedMemberIsDeletedAndReloadedFromTheNextArchive) {
  const Bytes good = PatternBytes(2000, 7);
  MemoryArchive lower, cache;
  ASSERT_TRUE(lower.Open(Chunked({DataMember("c.bin", good)}, false), 0, 1));
  ASSERT_TRUE(cache.Open(
      Chunked({DataMember("c.bin", PatternBytes(2000, 8)), DataMember("s.WAV", good)}, false),
      System_TFile::ARCHIVE_WRITABLE, 2));
  HTFILE file = OpenMember(cache.handle(), "c.bin");
  ASSERT_TRUE(file);
  Bytes buffer(500);
  // Asks for 500 bytes from offset 100, so the expected result is bytes 100 to 599 of the good
  // copy.
  EXPECT_TRUE(RepairCacheFile(file->record(), buffer.data(), 100, 500));
  EXPECT_EQ(Bytes(good.begin() + 100, good.begin() + 600), buffer);
  EXPECT_EQ(
      (std::vector<std::string>{"Successfully deleted c.bin\n", "Successfully reloaded c.bin\n"}),
      g_lines);
  System_Tavrak::CloseFile(file);
  // Sound files are only deleted.
  g_lines.clear();
  HTFILE wav = OpenMember(cache.handle(), "s.WAV");
  ASSERT_TRUE(wav);
  // The call returns false although the deletion worked, because the buffer was not filled.
  EXPECT_FALSE(RepairCacheFile(wav->record(), buffer.data(), 0, 10));
  EXPECT_EQ((std::vector<std::string>{"Deleted and skipped reloading cached WAV file s.WAV\n"}),
            g_lines);
  System_Tavrak::CloseFile(wav);
  // The lower archive holds only c.bin and its list file, so once the cached copy is gone a search
  // by name finds nothing.
  EXPECT_EQ(0u, System_TFile::FileExists("s.WAV", 0, 0));
}

// The archive is opened without the writable flag, so the deletion fails. The repair then stops,
// logs one line and leaves an error record.
TEST_F(RepairTest, AMemberOfAReadOnlyArchiveIsNotDeleted) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Chunked({DataMember("c.bin", PatternBytes(2000, 8))}, false), 0, 1));
  HTFILE file = OpenMember(archive.handle(), "c.bin");
  ASSERT_TRUE(file);
  Bytes buffer(10);
  Korvath::File::ResetThreadErrorState();
  EXPECT_FALSE(RepairCacheFile(file->record(), buffer.data(), 0, 10));
  EXPECT_EQ((std::vector<std::string>{"Failed to delete c.bin\n"}), g_lines);
  EXPECT_TRUE(ChainHas(kErrorRepair, "RepairCacheFile -  Error in deleting c.bin"));
  System_Tavrak::CloseFile(file);
}

// A plain file on disk has no server to fetch from, so both repair paths log the damage, log that
// the storage is read-only and give up.
TEST_F(RepairTest, StorageThatIsNotStreamedCannotBeRepaired) {
  TestSupport::TempFolder folder;
  const std::string path = folder.Utf8() + "\\a.tvk";
  ASSERT_TRUE(WriteHostFile(path, Chunked({DataMember("a.bin", PatternBytes(3000, 1))})));
  System_TFile::HTARCHIVE handle = 0;
  ASSERT_TRUE(TFileOpenArchive(path.c_str(), 1, 0, &handle));
  System_TFile::ArchiveRef ref(handle);
  // This is the stream of the archive file itself and not of a member, so its name is the bare
  // path.
  IOStreamRecord* host = ref->file->record();
  const std::string d = host->name;
  ASSERT_EQ(path, d);
  EXPECT_FALSE(StorageWritable(host));
  EXPECT_FALSE(TvkRepairOnDemandErrorHandler::HandleLoadAndVerify(host, 4096, 64));
  // Here the length comes before the offset, the reverse of the call above. The expected log shows
  // it: offset 0, length 512.
  EXPECT_FALSE(System_TFile::RepairHeaderWindow(host, 512, 0));
  EXPECT_EQ((std::vector<std::string>{
                "Detected Tavrak B/H table error: file = " + d + ", offset = 4096, length = 64\n",
                "Could not repair because the storage file (\"" + d + "\") is readonly.\n",
                "Detected Tavrak header error: file = " + d + ", offset = 0, length = 512\n",
                "Could not repair because the storage file (\"" + d + "\") is readonly.\n"}),
            g_lines);
  // The reference is pointed away from the archive before the close, so it does not still refer to
  // it when the archive goes.
  ref.Retarget(0);
  EXPECT_TRUE(TFileCloseArchive(handle));
}

// A member of a cache archive that cannot be decoded is purged there and
// read from the archive below, through the file API's retry.
TEST_F(RepairTest, ADamagedCachedMemberIsReadFromTheArchiveBelow) {
  const Bytes data = PatternBytes(9000, 4);
  Bytes md5(16);
  Korvath::Hash::MD5::Digest(md5.data(), data.data(), data.size());
  // Builds the same archive for both uses, so the copies differ only in the damage done
  // afterwards. The attributes hold one MD5 per member in the order they were added, with x.bin
  // first.
  auto host = [&](FixtureLayout* layout) {
    TvkFixtureBuilder builder;
    builder.Add(DataMember("x.bin", data, MemberStorage::kSectored));
    builder.Add(DataMember("(listfile)", ListfileBytes({"x.bin"})));
    FixtureAttributes a;
    a.flags = 0x4;
    a.md5s = {md5, Bytes(16, 0), Bytes(16, 0)};
    builder.Add(DataMember("(attributes)", AttributesBytes(a)));
    return builder.Build(layout);
  };
  FixtureLayout layout;
  Bytes damaged = host(&layout);
  // Flips 64 bytes from the middle of the member's stored data. XOR with a nonzero value changes
  // each byte for certain. The stored offsets count from the layout's base, which is why it is
  // added.
  for (size_t i = 0; i < 64; ++i)
    damaged[layout.base + layout.memberOffsets[0] + layout.memberStored[0] / 2 + i] ^= 0x5A;
  MemoryArchive lower, cache;
  ASSERT_TRUE(lower.Open(host(nullptr), 0, 1));
  ASSERT_TRUE(cache.Open(damaged, System_TFile::ARCHIVE_WRITABLE, 2));
  System_TFile::FileApiHooks hooks = System_TFile::GetFileApiHooks();
  // The retry may pause between attempts, and an empty sleep keeps the test fast. The other hooks
  // are copied unchanged.
  hooks.sleep = [](uint32_t) {};
  Korvath::Util::ScopedOverride<System_TFile::FileApiHooks> swap(System_TFile::GetFileApiHooks(),
                                                                 hooks);
  HTFILE file = nullptr;
  ASSERT_EQ(1u, TFileOpenFile("x.bin", 0, cache.handle(), &file));
  // Kept for comparison: the retry puts a new stream record behind the same file handle, so the
  // caller's handle stays valid.
  IOStreamRecord* first = file->record();
  Bytes out(data.size());
  uint32_t got = 0;
  EXPECT_TRUE(TFileReadFile(file, out.data(), uint32_t(out.size()), &got));
  EXPECT_EQ(data, out);
  EXPECT_NE(first, file->record());
  EXPECT_EQ(1, file->record()->repaired);
  EXPECT_EQ(lower.handle(), System_TFile::GetOpenArchiveHandle(file));
  TFileCloseFile(file);
  // Asked of the cache alone, to show that the damaged copy was really deleted and not just
  // bypassed.
  EXPECT_EQ(0u, System_TFile::FileExists("x.bin", cache.handle(), 0));
}

// Tries two separate reasons to refuse, first the setting and then an incomplete patch chain. The
// archive is writable, so the member's survival at the end shows that nothing was deleted.
TEST_F(RepairTest, NoRepairAndAnIncompleteChainRepairNothing) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(Chunked({DataMember("a.bin", PatternBytes(100, 1))}, false),
                           System_TFile::ARCHIVE_WRITABLE));
  HTFILE file = OpenMember(archive.handle(), "a.bin");
  ASSERT_TRUE(file);
  SetNoRepair(true);
  EXPECT_FALSE(System_Tavrak::RepairMember(file));
  SetNoRepair(false);
  file->record()->patchChainComplete = 0;
  EXPECT_FALSE(System_Tavrak::RepairMember(file));
  EXPECT_EQ(1u, System_TFile::FileExists("a.bin", archive.handle(), 0));
  System_Tavrak::CloseFile(file);
}

TEST_F(RepairTest, ASectorTableThatDoesNotValidateIsRefusedByTheBaseHandler) {
  FixtureLayout layout;
  TvkFixtureBuilder builder;
  builder.Add(DataMember("s.bin", PatternBytes(9000, 3), MemberStorage::kSectored));
  Bytes host = builder.Build(&layout);
  // Overwrites the second 32-bit entry of the sector table, which starts the member's stored data.
  // The new offset, 16777215, lies far outside a 9000-byte member, so the table fails its check.
  Put32(host, size_t(layout.base + layout.memberOffsets[0] + 4), 0xFFFFFF);
  MemoryArchive archive;
  ASSERT_TRUE(archive.Open(host, 0));
  HTFILE file = OpenMember(archive.handle(), "s.bin");
  ASSERT_TRUE(file);
  Korvath::File::ResetThreadErrorState();
  uint8_t byte = 0;
  uint32_t count = 1;
  // Reading a single byte is enough, because the sector table has to be loaded before the first
  // sector can be found.
  EXPECT_FALSE(System_Tavrak::StreamRead(file->record(), &byte, 0, &count));
  EXPECT_TRUE(ChainHas(
      kErrorHandlerDisabled,
      "'Korvath::Tavrak::TvkErrorHandler::HandleInitSectorTableError' error handler disabled for "
      "'memory.tvk # s.bin'."));
  System_Tavrak::CloseFile(file);
}

}  // namespace
}  // namespace Tavrak
}  // namespace Korvath
