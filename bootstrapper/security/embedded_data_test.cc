/*
 * Checks the parsing, expiry and output of the embedded data block in two ways. The first tests
 * pass block texts straight to EmbeddedData with a fixed clock, which makes the expiry limits
 * exact to the microsecond. The ProgramCopy tests write a copy of the test program with a block in
 * its certificate table, run it as a child and compare what it prints, so they cover the path from
 * the program's own file and the system clock.
 */
#include "bootstrapper/security/embedded_data.h"

#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "bootstrapper/tests/pe_writer.h"
#include "core/util/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using Bootstrapper::EmbeddedData;

// 2026-01-01 00:00:00 UTC in 100-nanosecond units since 1970.
constexpr uint64_t kNow = 17672256000000000ull;
uint64_t FixedClock() { return kNow; }

// The buffer is not cut after encoding, so the comparisons rely on Base64EncodedSize giving the
// exact length.
std::string Base64(const std::string& text) {
  std::string out(Korvath::Util::Base64EncodedSize(text.size()), '\0');
  size_t size = out.size();
  Korvath::Util::Base64Encode(&out[0], size, text.data(), text.size());
  return out;
}

// `expiresAt` goes in as raw JSON: callers bring the quotes themselves, which lets a case pass a
// bare number.
std::string Block(const std::string& expiresAt) {
  return "{\"session\":\"s-1\",\"client_id\":\"c-2\",\"expires_at\":" + expiresAt +
         ",\"user_agent_override\":\"x\"}";
}

TEST(EmbeddedData, AValidBlockHandsOutItsStringsAndItsTextInBase64) {
  // One microsecond after the fixed clock: 1767225600000001, as kNow / 10 is 1767225600000000.
  const std::string text = Block("\"" + std::to_string(kNow / 10 + 1) + "\"");
  EmbeddedData data(text, FixedClock);
  EXPECT_FALSE(data.IsExpired());
  EXPECT_EQ("s-1", data.GetString("session"));
  EXPECT_EQ("c-2", data.GetString("client_id"));
  EXPECT_EQ("", data.GetString("missing"));
  EXPECT_EQ(Base64(text), data.GetRawText());
}

TEST(EmbeddedData, ExpiryComparesMicrosecondsWithTheClock) {
  // A limit equal to the clock's time already counts as expired. Text that is no usable limit
  // leaves the block valid for good.
  const struct {
    std::string expiresAt;
    bool expired;
  } cases[] = {
      {"\"" + std::to_string(kNow / 10 + 1) + "\"", false},  // one microsecond ahead
      {"\"" + std::to_string(kNow / 10) + "\"", true},       // now
      {"\"" + std::to_string(kNow / 10 - 1) + "\"", true},
      {"\"1767225600000\"", true},  // a 13-digit value lies in January 1970
      {"\"abc\"", false},
      {"\"\"", false},
      {"\"-5\"", false},
      {"\" 5\"", false},
      {"\"5 \"", false},
      {"1", false},                         // a number, not a string
      {"\"18446744073709551615\"", false},  // limit beyond 64 bits: never
      {"\"1844674407370955162\"", false},   // x10 would wrap
      {"\"1844674407370955161\"", false},   // the largest limit, far ahead
      {"\"99999999999999999999\"", false},  // out of range
  };
  for (const auto& c : cases) {
    EmbeddedData data(Block(c.expiresAt), FixedClock);
    EXPECT_EQ(c.expired, data.IsExpired()) << c.expiresAt;
    // An expired block withholds its other members and its text too, not just the expiry value.
    EXPECT_EQ(c.expired ? "" : "s-1", data.GetString("session")) << c.expiresAt;
    EXPECT_EQ(c.expired, data.GetRawText().empty()) << c.expiresAt;
  }
}

TEST(EmbeddedData, InvalidTextOrMembersOfAnotherKindGiveEmptyValues) {
  // In the last text a complete object comes before the stray character, so its "session" must not
  // leak out of the failed parse.
  for (const char* text : {"{\"session\":", "[1]", "not json", "{\"session\":\"a\"} x"}) {
    EmbeddedData data(text, FixedClock);
    EXPECT_FALSE(data.IsExpired()) << text;
    EXPECT_EQ("", data.GetString("session")) << text;
    EXPECT_EQ("", data.GetRawText()) << text;
  }
  // Members of another kind do not make the block invalid: only their strings are empty, and the
  // raw text is still handed out.
  EmbeddedData kinds("{\"session\":123,\"client_id\":null}", FixedClock);
  EXPECT_EQ("", kinds.GetString("session"));
  EXPECT_EQ("", kinds.GetString("client_id"));
  EXPECT_NE("", kinds.GetRawText());

  EmbeddedData empty("", FixedClock);
  EXPECT_EQ("", empty.GetRawText());
}

// The program copy reads its own block.
TEST_CHILD(print_embedded_data) {
  // Runs inside the copied program, so the default constructor reads the copy's own certificate
  // table.
  EmbeddedData data;
  printf("session=%s|raw=%s|expired=%d", data.GetString("session").c_str(),
         data.GetRawText().c_str(), data.IsExpired() ? 1 : 0);
  // Pushes the text out of the stdio buffer before the child returns, whatever way it ends after
  // that.
  fflush(stdout);
  return 0;
}

// Writes a copy with a signature entry ahead of the block, runs it and returns its output; the
// child has to skip the first entry to find its data.
class ProgramCopy : public ::testing::Test {
 protected:
  std::string RunWithBlock(const std::string& data, const std::wstring& folderName) {
    const std::wstring folder = folder_.Wide() + L"\\" + folderName;
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring program = folder + L"\\Voidmarch-Setup copy.exe";
    BootstrapTest::CertificateEntry signature;
    signature.type = 2;
    signature.data = "signature";
    // Keeps the default type of CertificateEntry, which must be 5 for the child to find the block.
    BootstrapTest::CertificateEntry block;
    block.data = data;
    EXPECT_TRUE(BootstrapTest::WriteProgramWithCertificates(BootstrapTest::ThisProgram(), program,
                                                            {signature, block}));
    std::string output;
    EXPECT_EQ(0, BootstrapTest::RunProgramChild(program, "print_embedded_data", {}, &output));
    return output;
  }
  TestSupport::TempFolder folder_;
};

TEST_F(ProgramCopy, ReadsItsOwnBlockWithoutTheZeroPaddingFromANonAsciiFolder) {
  const std::string json = "{\"session\":\"123\"}";
  const std::string output =
      RunWithBlock(json + std::string(4000, '\0'), L"Downloads \u00e9t\u00e9 \u4e0b\u8f7d");
  // The raw text is the JSON alone; the 4000 zero bytes are not encoded with it.
  EXPECT_EQ("session=123|raw=" + Base64(json) + "|expired=0", output);
}

TEST_F(ProgramCopy, AnExpiredBlockGivesEmptyValues) {
  // The child goes by the system clock, so the limit is one in January 1970, long past on a
  // machine with a sane clock.
  const std::string output = RunWithBlock(
      "{\"session\":\"123\",\"expires_at\":\"1767225600000\"}" + std::string(16, '\0'), L"expired");
  EXPECT_EQ("session=|raw=|expired=1", output);
}

}  // namespace
