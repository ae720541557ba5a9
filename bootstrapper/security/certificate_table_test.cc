/*
 * Exercises the certificate table reader, and the embedded-data lookup built on it, against real
 * files. A test writes a copy of the running test program with a chosen list of table entries into
 * a temporary folder, reads it back and compares the records and the error text. Damage is made in
 * three ways: entry headers that state a false length, layouts that disagree with the entries, and
 * bytes patched into the finished file. Error texts are compared whole, so a changed word or line
 * end in the reader fails here.
 */
#include "bootstrapper/security/certificate_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrapper/security/embedded_data.h"
#include "bootstrapper/tests/pe_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace {

using Bootstrapper::CertificateTable;
using BootstrapTest::CertificateEntry;
using BootstrapTest::TableLayout;
using TestSupport::TempFolder;

// Ends with a space because the reader puts "offset=" straight after it.
const char kInvalid[] =
    "Certificate data is present, but invalid. Executable contents may have been modified after "
    "certificates were embedded. ";

CertificateEntry Entry(uint16_t type, const std::string& data) {
  CertificateEntry e;
  e.type = type;
  e.data = data;
  return e;
}
// A type 5 entry whose header states `length` whatever its data really takes; the reader's message
// quotes the number back as the parsed header size.
CertificateEntry Damaged(uint32_t length) {
  CertificateEntry e = Entry(5, "");
  e.overrideLength = true;
  e.length = length;
  return e;
}

// The folder lasts for one test. Calls with the default name write to the same path, so a test
// that wants a separate file passes its own name.
class CertificateFile : public ::testing::Test {
 protected:
  // A copy of this test program with the given table; its UTF-8 path.
  std::string Program(const std::vector<CertificateEntry>& entries,
                      const TableLayout& layout = TableLayout(),
                      const std::wstring& name = L"setup.exe") {
    const std::wstring path = folder_.Wide() + L"\\" + name;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function with
    // a result cannot do.
    EXPECT_TRUE(BootstrapTest::WriteProgramWithCertificates(BootstrapTest::ThisProgram(), path,
                                                            entries, layout));
    return TempFolder::ToUtf8(path);
  }
  TempFolder folder_;
};

TEST_F(CertificateFile, AProgramWithoutATableHasNoCertificates) {
  CertificateTable table;
  EXPECT_FALSE(table.ReadFromFile(Program({})));
  EXPECT_EQ("File does not contain any certificates\n", table.ErrorText());
  EXPECT_TRUE(table.Records().empty());
}

TEST_F(CertificateFile, EntriesAreReadInFileOrderWithTheirDataOffsets) {
  const std::string signature(13, 'S');  // not a multiple of 8: padded
  // The JSON text is 17 characters long, so the block is exactly 4096 bytes.
  const std::string block = "{\"session\":\"abc\"}" + std::string(4096 - 17, '\0');
  const std::string path = Program({Entry(2, signature), Entry(5, block)});
  CertificateTable table;
  ASSERT_TRUE(table.ReadFromFile(path)) << table.ErrorText();
  EXPECT_EQ("", table.ErrorText());
  ASSERT_EQ(2u, table.Records().size());
  const auto& first = table.Records()[0];
  const auto& second = table.Records()[1];
  EXPECT_EQ(2, first.type);
  EXPECT_EQ(13u, first.length);
  EXPECT_EQ(signature, std::string(first.data.begin(), first.data.end()));
  EXPECT_EQ(5, second.type);
  EXPECT_EQ(4096u, second.length);
  // 13 + 8 rounds up to 24 bytes before the second header.
  EXPECT_EQ(first.offset + 24u, second.offset);
  // The zero bytes come back as part of the data; cutting the text at the first of them is left to
  // ReadEmbeddedData.
  EXPECT_EQ(block, std::string(second.data.begin(), second.data.end()));
}

TEST_F(CertificateFile, TooShortOrTooLongEntriesAreInvalidBeforeAnythingIsRead) {
  // 0, 1 and 7 are less than the 8-byte header. The entry really takes 4096 + 8 = 4104 bytes, so
  // 4097 + 8 is the smallest length that reaches past the table.
  const struct { uint32_t length; } cases[] = {{0}, {1}, {7}, {0xFFFFFFF0u}, {4097 + 8}};
  for (const auto& c : cases) {
    CertificateEntry e = Damaged(c.length);
    e.data = std::string(4096, '\0');
    CertificateTable table;
    EXPECT_FALSE(table.ReadFromFile(Program({e})));
    // The offset in the message is the entry's position in the table less 8, so the first entry,
    // at position 0, gives -8.
    EXPECT_EQ(std::string(kInvalid) + "offset=-8, expected header size=8, parsed header size=" +
                  std::to_string(c.length) + "\n",
              table.ErrorText());
  }
}

TEST_F(CertificateFile, ADamagedEntryKeepsTheEntriesBeforeIt) {
  CertificateTable table;
  EXPECT_TRUE(table.ReadFromFile(Program({Entry(2, "sig....."), Damaged(3)})));
  ASSERT_EQ(1u, table.Records().size());
  // The first entry takes 8 + 8 = 16 bytes, so the damaged one starts at position 16 and is
  // reported as offset 8.
  EXPECT_EQ(std::string(kInvalid) + "offset=8, expected header size=8, parsed header size=3\n",
            table.ErrorText());
}

TEST_F(CertificateFile, ATableCutShortEndsTheRead) {
  // The directory claims a second entry that the file does not have.
  CertificateTable noHeader;
  // The one real entry takes 16 bytes and is kept, so the read succeeds even though the error text
  // reports the header that could not be read after it.
  EXPECT_TRUE(noHeader.ReadFromFile(Program({Entry(2, "12345678")}, TableLayout{32})));
  EXPECT_EQ(1u, noHeader.Records().size());
  EXPECT_EQ("Failed to read certificate header from file\n", noHeader.ErrorText());

  // Data that ends with the file.
  const std::string path = Program({Entry(5, std::string(100, 'x'))});
  CertificateTable first;
  ASSERT_TRUE(first.ReadFromFile(path));
  // Where the data starts depends on the size of the test program, so an intact copy is read first
  // to learn it. The second copy then ends 50 bytes into the 100 bytes of data, with its entry
  // header still whole.
  const uint32_t dataOffset = first.Records()[0].offset;
  CertificateTable cut;
  EXPECT_FALSE(cut.ReadFromFile(
      Program({Entry(5, std::string(100, 'x'))}, TableLayout{0, dataOffset + 50u}, L"cut.exe")));
  // The reader prints this offset in lowercase hexadecimal without a prefix.
  char hex[16];
  snprintf(hex, sizeof hex, "%x", dataOffset);
  EXPECT_EQ(std::string("Failed to read certificate data from file at offset ") + hex + "\n",
            cut.ErrorText());
}

TEST_F(CertificateFile, HeadersThatAreNotPeAreRejected) {
  const std::string path = Program({Entry(5, "{}")});
  const std::wstring wide = TempFolder::ToWide(path);
  CertificateTable ok;
  // Shows that the file is good before it is patched, so the failures below come from the patches
  // alone.
  ASSERT_TRUE(ok.ReadFromFile(path));

  ASSERT_TRUE(BootstrapTest::PatchFile(wide, 0, "ZM"));
  CertificateTable noMz;
  EXPECT_FALSE(noMz.ReadFromFile(path));
  EXPECT_EQ("Failed to read DOS header in file\n", noMz.ErrorText());

  // Puts the DOS magic back; otherwise the reader would stop there again and never reach the NT
  // header.
  ASSERT_TRUE(BootstrapTest::PatchFile(wide, 0, "MZ"));
  // Point the NT header offset (byte 60) at a wrong signature.
  ASSERT_TRUE(BootstrapTest::PatchFile(wide, 60, std::string("\x40\x00\x00\x00", 4)));
  // Read as little-endian, 'P' (0x50) and 'F' (0x46) give 0x4650, the value in the message. The
  // explicit length keeps the zero bytes in the string.
  ASSERT_TRUE(BootstrapTest::PatchFile(wide, 64, std::string("PF\x00\x00", 4)));
  CertificateTable badSignature;
  EXPECT_FALSE(badSignature.ReadFromFile(path));
  EXPECT_EQ("Header signature doesn't match expected value (expected: 0x4550, got: 4650)\n",
            badSignature.ErrorText());

  // The bytes give the offset 0x7FFFFFF0, far past the end of the file yet still positive as a
  // signed 32-bit number.
  ASSERT_TRUE(BootstrapTest::PatchFile(wide, 60, std::string("\xF0\xFF\xFF\x7F", 4)));
  CertificateTable farAway;
  EXPECT_FALSE(farAway.ReadFromFile(path));
  EXPECT_EQ("Failed to read NT header from file\n", farAway.ErrorText());
}

TEST_F(CertificateFile, AMissingFileReportsTheOpenError) {
  const std::string path = folder_.Utf8() + "\\missing.exe";
  CertificateTable table;
  EXPECT_FALSE(table.ReadFromFile(path));
  // Error 2 is ERROR_FILE_NOT_FOUND: the folder exists and only the file is missing.
  EXPECT_EQ("Failed to open file for read. file=" + path + ", error=2\n", table.ErrorText());
}

TEST_F(CertificateFile, ANonAsciiPathOpens) {
  // Mixes a Latin and a Cyrillic letter, which neither the Western nor the Cyrillic Windows code
  // page holds together, so the path has to stay Unicode all the way.
  const std::wstring sub = folder_.Wide() + L"\\t\u00e9st \u0416";
  ASSERT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring path = sub + L"\\Voidmarch-Setup.exe";
  ASSERT_TRUE(BootstrapTest::WriteProgramWithCertificates(BootstrapTest::ThisProgram(), path,
                                                          {Entry(5, "{}")}));
  CertificateTable table;
  EXPECT_TRUE(table.ReadFromFile(TempFolder::ToUtf8(path))) << table.ErrorText();
  EXPECT_EQ("{}", Bootstrapper::ReadEmbeddedData(TempFolder::ToUtf8(path)));
}

TEST_F(CertificateFile, TheBlockIsTheFirstTypeFiveEntryUpToItsFirstZeroByte) {
  // The explicit length 13 covers 9 characters of JSON and 4 zero bytes. The third entry is also
  // of type 5 and must be ignored.
  EXPECT_EQ("{\"a\":\"1\"}",
            Bootstrapper::ReadEmbeddedData(
                Program({Entry(2, "sig"), Entry(5, std::string("{\"a\":\"1\"}\0\0\0\0", 13)),
                         Entry(5, "{\"b\":\"2\"}")})));
  // No zero byte and no padding: the text ends with the entry.
  CertificateEntry bare = Entry(5, "{\"c\":\"3\"}");
  // 8 + 9 = 17 bytes would otherwise be padded to 24.
  bare.pad = false;
  EXPECT_EQ("{\"c\":\"3\"}", Bootstrapper::ReadEmbeddedData(Program({bare}, {}, L"bare.exe")));
  // An entry of only its header.
  EXPECT_EQ("", Bootstrapper::ReadEmbeddedData(Program({Entry(5, "")}, {}, L"empty.exe")));
}

TEST_F(CertificateFile, OnlyAFailedTableReadIsLogged) {
  TestSupport::LogCapture log;
  // The table itself reads well and merely has no type 5 entry, which is not worth a log line.
  EXPECT_EQ("", Bootstrapper::ReadEmbeddedData(Program({Entry(2, "signature")})));
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ("", Bootstrapper::ReadEmbeddedData(Program({}, {}, L"plain.exe")));
  // The reader's text ends with a line end, which must be gone from the logged reason.
  ASSERT_EQ(1u, log.Lines().size());
  EXPECT_EQ(
      "D [Main] Failed to extract certificate information. reason=File does not contain any "
      "certificates",
      log.Lines()[0]);
}

}  // namespace
