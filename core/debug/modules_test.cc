/*
 * Tests the image reader and the report line on a hand-built 32-bit image, and the three
 * enumerators on the real process. Each image test lays out headers and debug entries in a
 * FakeImage, then has the fixture run ReadModuleImage through FakeRead, which turns made-up
 * addresses into offsets and refuses the marked holes. Expected values are mostly compared as the
 * finished text line.
 */
#include "core/debug/modules.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/base/win32.h"

namespace Korvath {
namespace Debug {
namespace {

// Never used as a real pointer: FakeRead subtracts it to get an offset into the image bytes.
constexpr uintptr_t kBase = 0x10000000;

// A crafted image in memory, with ranges that cannot be read.
struct FakeImage {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x3000, 0);
  std::vector<std::pair<uint32_t, uint32_t>> holes;  // [from, to) offsets

  // Neither Put nor PutText checks the offset; the value must fit within the 0x3000 bytes.
  template <typename T>
  void Put(uint32_t offset, const T& value) {
    memcpy(&bytes[offset], &value, sizeof value);
  }
  // Writes no ending zero; a text ends because the image bytes after it start out as zero.
  void PutText(uint32_t offset, const std::string& text) {
    memcpy(&bytes[offset], text.data(), text.size());
  }
};
// A SafeReader is a plain function pointer without a context, so FakeRead finds the image of the
// current test here. The fixture's constructor sets it.
FakeImage* g_image = nullptr;

// Fails when even one byte of the read falls into a hole. With the hole [0x700, 0x720), 4 bytes at
// 0x6FC pass and 4 bytes at 0x6FD do not.
bool FakeRead(uintptr_t address, void* out, size_t size) {
  if (address < kBase || address + size > kBase + g_image->bytes.size()) return false;
  const uint32_t from = static_cast<uint32_t>(address - kBase);
  for (const auto& hole : g_image->holes)
    if (from < hole.second && from + size > hole.first) return false;
  memcpy(out, &g_image->bytes[from], size);
  return true;
}

constexpr uint32_t kNt = 0x80;
constexpr uint32_t kDebugDir = 0x400;

// A 32-bit image with `entries` debug entries at kDebugDir (or none).
void Build(FakeImage* image, uint32_t entries) {
  image->Put<uint16_t>(0, IMAGE_DOS_SIGNATURE);
  // 0x3C is the place of e_lfanew, the offset of the NT headers.
  image->Put<uint32_t>(0x3C, kNt);
  image->Put<uint32_t>(kNt, IMAGE_NT_SIGNATURE);
  IMAGE_FILE_HEADER file = {};
  file.TimeDateStamp = 0x5A5A5A5A;
  image->Put(kNt + 4, file);
  IMAGE_OPTIONAL_HEADER32 optional = {};
  optional.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
  optional.SizeOfImage = 0x3000;
  optional.NumberOfRvaAndSizes = 16;
  // Without entries the directory's address and size stay 0, which the reader takes as no debug
  // data.
  if (entries) {
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].VirtualAddress = kDebugDir;
    optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].Size = entries * 28;
  }
  image->Put(kNt + 24, optional);
}

// `dataOffset` counts from the image base, as the reader adds AddressOfRawData to the base. `size`
// is only the declared size; the data itself must be put there separately.
void PutCodeViewEntry(FakeImage* image, uint32_t index, uint32_t dataOffset, uint32_t size,
                      uint32_t type = IMAGE_DEBUG_TYPE_CODEVIEW) {
  IMAGE_DEBUG_DIRECTORY entry = {};
  entry.Type = type;
  entry.SizeOfData = size;
  entry.AddressOfRawData = dataOffset;
  image->Put(kDebugDir + index * 28, entry);
}

// The GUID bytes run from 0x10 to 0x1F and the age is 3, so a byte in the wrong place shows in the
// printed line.
void PutRsds(FakeImage* image, uint32_t at, const std::string& name) {
  image->PutText(at, "RSDS");
  for (int i = 0; i < 16; ++i) image->bytes[at + 4 + i] = static_cast<uint8_t>(0x10 + i);
  image->Put<uint32_t>(at + 20, 3);
  image->PutText(at + 24, name);
}

class ModuleImage : public ::testing::Test {
 protected:
  ModuleImage() { g_image = &image; }
  ModuleRecord Read(bool* ok = nullptr) {
    ModuleRecord record;
    // Filled with a pattern, so that a field ReadModuleImage failed to clear would not pass for 0.
    memset(&record, 0x55, sizeof record);
    record.base = kBase;
    strcpy(record.name, "fake.dll");
    const bool read = ReadModuleImage(&record, FakeRead);
    if (ok) *ok = read;
    return record;
  }
  std::string Line(const ModuleRecord& record) {
    char line[1025];
    FormatModuleLine(record, line, sizeof line);
    return line;
  }
  FakeImage image;
};

// The last number is the time stamp 0x5A5A5A5A in decimal.
TEST_F(ModuleImage, WithoutDebugDirectoryEverythingStaysClear) {
  Build(&image, 0);
  bool ok = false;
  const ModuleRecord record = Read(&ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      "DBG-MODULE<10000000 00003000 \"fake.dll\" \"\" 0 {00000000-0000-0000-0000000000000000} 0 "
      "1515870810>",
      Line(record));
}

// The path mixes both separators, and the name must start after the last of either kind.
TEST_F(ModuleImage, RsdsGivesGuidAgeAndFileNameButNoSignature) {
  Build(&image, 1);
  PutCodeViewEntry(&image, 0, 0x800, 40);
  PutRsds(&image, 0x800, "C:\\build\\out/setup.pdb");
  const ModuleRecord record = Read();
  EXPECT_EQ(
      "DBG-MODULE<10000000 00003000 \"fake.dll\" \"setup.pdb\" 0 "
      "{13121110-1514-1716-18191a1b1c1d1e1f} 3 1515870810>",
      Line(record));
}

// The fields lie at 8, 12 and 16 from the start of the entry. The signature 0xDEADBEEF prints in
// decimal as 3735928559.
TEST_F(ModuleImage, Nb10GivesSignatureAndAZeroGuid) {
  Build(&image, 1);
  PutCodeViewEntry(&image, 0, 0x800, 30);
  image.PutText(0x800, "NB10");
  image.Put<uint32_t>(0x808, 0xDEADBEEF);
  image.Put<uint32_t>(0x80C, 9);
  image.PutText(0x810, "old.pdb");
  const ModuleRecord record = Read();
  EXPECT_EQ(0xDEADBEEFu, record.signature);
  EXPECT_EQ(9u, record.age);
  EXPECT_STREQ("old.pdb", record.debugFile);
  EXPECT_NE(std::string::npos,
            Line(record).find(" 3735928559 {00000000-0000-0000-0000000000000000} 9 "));
}

// The 300 letters leave no zero within the 260 bytes that are searched, so the name is given up
// while the age and GUID are kept.
TEST_F(ModuleImage, AnUnendedFileNameIsDroppedButTheIdentityStays) {
  Build(&image, 1);
  PutCodeViewEntry(&image, 0, 0x800, 400);
  PutRsds(&image, 0x800, std::string(300, 'n'));
  const ModuleRecord record = Read();
  EXPECT_STREQ("", record.debugFile);
  EXPECT_EQ(3u, record.age);
  EXPECT_EQ(0x10, record.guid[0]);
}

// The first entry points into a hole, the second has another type, and the third supplies the
// name.
TEST_F(ModuleImage, AnUnreadableEntryIsPassedOverForALaterOne) {
  Build(&image, 3);
  PutCodeViewEntry(&image, 0, 0x700, 40);
  image.holes.push_back({0x700, 0x720});
  PutCodeViewEntry(&image, 1, 0x900, 40, IMAGE_DEBUG_TYPE_MISC);
  PutCodeViewEntry(&image, 2, 0x800, 40);
  PutRsds(&image, 0x800, "second.pdb");
  const ModuleRecord record = Read();
  EXPECT_STREQ("second.pdb", record.debugFile);
}

// The markers and the value fill offsets 52 to 59, just before e_lfanew at 60, so the headers
// remain valid. The stored 3 becomes 0xDAA66D13.
TEST_F(ModuleImage, TheBuildStampIsAppended) {
  Build(&image, 0);
  image.Put<uint16_t>(56, kBuildStampMarker1);
  image.Put<uint16_t>(58, kBuildStampMarker2);
  image.Put<uint32_t>(52, 3);
  const ModuleRecord record = Read();
  const uint32_t stamp = 3u * kBuildStampFactor;
  EXPECT_EQ(stamp, record.buildStamp);
  char tail[32];
  snprintf(tail, sizeof tail, " 1515870810 %8x>", stamp);
  EXPECT_NE(std::string::npos, Line(record).find(tail)) << Line(record);
}

TEST_F(ModuleImage, UnreadableHeadersSkipTheModule) {
  Build(&image, 0);
  // The hole covers the NT signature, while the DOS header before it can still be read.
  image.holes.push_back({kNt, kNt + 8});
  bool ok = true;
  Read(&ok);
  EXPECT_FALSE(ok);
}

// The record is copied because the enumerators pass a local variable that is gone after the visit.
bool Collect(const ModuleRecord& record, void* context) {
  static_cast<std::vector<ModuleRecord>*>(context)->push_back(record);
  return true;
}

// All three methods must list the program itself first. The expected name ties this test to a
// binary called core_tests.exe, and kernel32.dll is compared without regard to case.
TEST(Modules, EveryMethodFindsThisProgramFirst) {
  const uintptr_t own = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
  using Method = bool (*)(ModuleCallback, void*, SafeReader);
  for (Method method : {ForEachModuleByPsapi, ForEachModuleBySnapshot, ForEachModuleByLoaderList}) {
    std::vector<ModuleRecord> modules;
    ASSERT_TRUE(method(Collect, &modules, ReadProcessBytes));
    ASSERT_GT(modules.size(), 2u);
    EXPECT_EQ(own, modules[0].base);
    EXPECT_STREQ("core_tests.exe", modules[0].name);
    EXPECT_GT(modules[0].imageSize, 0u);
    bool kernel = false;
    for (const auto& m : modules) kernel = kernel || _stricmp(m.name, "kernel32.dll") == 0;
    EXPECT_TRUE(kernel);
  }
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
