/*
 * Runs the signature check on prepared builds of a fake agent: one signed by the publisher, one
 * unsigned and one signed by somebody else. The folder comes from the environment and the
 * publisher's name from the build, and both must match the certificate used for signing. Damaged
 * and unsignable files are made in a temporary folder, so the prepared ones stay as they are.
 * Besides the status, the tests look at the reason text and at the system's code.
 */
#include "core/security/signature.h"

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "core/file/file.h"
#include "core/base/win32.h"
#include "tests/support/temp_folder.h"

#include <wintrust.h>

namespace {

using Korvath::Win32::CheckFileSignature;
using Korvath::Win32::SignatureCheck;
using Korvath::Win32::SignatureStatus;

constexpr char kPublisher[] = VOIDMARCH_AGENT_PUBLISHER;

// The fake agent's build folder (signed Agent.exe, unsigned/ and foreign/).
std::string FakeAgentDir() {
  // An unset variable becomes "", as a null pointer must not reach std::string; SetUp turns it
  // into a failure.
  const char* dir = getenv("VOIDMARCH_FAKE_AGENT_DIR");
  return dir ? dir : "";
}

// Replaces an existing file and reports success only when all the bytes were written.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Without the prepared folder the tests fail instead of being skipped, so a wrong setup cannot
// pass unnoticed.
class Signature : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FakeAgentDir().empty()) << "VOIDMARCH_FAKE_AGENT_DIR"; }
  std::string Signed() const { return FakeAgentDir() + "/Agent.exe"; }
};

TEST_F(Signature, TheSignedAgentOfThePublisherIsTrusted) {
  const SignatureCheck check = CheckFileSignature(Signed(), kPublisher);
  EXPECT_TRUE(check.Trusted()) << check.reason;
  EXPECT_EQ(kPublisher, check.signer);
  EXPECT_EQ("", check.reason);
  EXPECT_EQ(0, check.trustResult);
}

TEST_F(Signature, RefusedFilesSayWhy) {
  TestSupport::TempFolder folder;
  std::string bytes;
  ASSERT_TRUE(Korvath::File::ReadWholeFile(Signed(), &bytes));
  // Makes sure that the offset changed below exists.
  ASSERT_GT(bytes.size(), 4096u);
  // XOR with a nonzero value alters the byte whatever it held before.
  bytes[1024] ^= 0x5a;  // inside the code, which the digest covers
  const std::wstring tampered = folder.Wide() + L"\\Agent.exe";
  ASSERT_TRUE(WriteBytes(tampered, bytes));
  const std::wstring text = folder.Wide() + L"\\notes.txt";
  ASSERT_TRUE(WriteBytes(text, "not a program"));

  // The foreign build has to pass the system's trust check to reach kWrongSigner, and its signer's
  // name is "Not " plus the publisher's. The missing file falls into the default branch of the
  // check, hence kUntrusted.
  struct Case {
    std::string path;
    SignatureStatus status;
    std::string reasonPart;
  } cases[] = {
      {FakeAgentDir() + "/unsigned/Agent.exe", SignatureStatus::kUnsigned, "no Authenticode"},
      {folder.ToUtf8(tampered), SignatureStatus::kBadDigest, "changed after it was signed"},
      {FakeAgentDir() + "/foreign/Agent.exe", SignatureStatus::kWrongSigner,
       std::string("signed by \"Not ") + kPublisher + "\", not by \"" + kPublisher + "\""},
      {folder.ToUtf8(text), SignatureStatus::kUnsigned, "no Authenticode"},
      {folder.Utf8() + "/missing.exe", SignatureStatus::kUntrusted, "not trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SignatureCheck check = CheckFileSignature(c.path, kPublisher);
    EXPECT_FALSE(check.Trusted());
    // Compared as int so that a mismatch prints readable numbers.
    EXPECT_EQ(static_cast<int>(c.status), static_cast<int>(check.status))
        << check.reason << " " << std::hex << check.trustResult;
    EXPECT_NE(std::string::npos, check.reason.find(c.reasonPart)) << check.reason;
  }
}

TEST_F(Signature, ThePublisherIsComparedExactly) {
  // One trailing space is enough to be refused, and so is a mere part of a name.
  for (const std::string& publisher :
       {std::string(kPublisher) + " ", std::string("korvath works"), std::string("Korvath")}) {
    const SignatureCheck check = CheckFileSignature(Signed(), publisher);
    EXPECT_EQ(static_cast<int>(SignatureStatus::kWrongSigner), static_cast<int>(check.status))
        << publisher;
  }
}

TEST_F(Signature, EmptyOrInvalidInputIsRefusedWithoutAsking) {
  // C0 AF is an overlong encoding, which UTF-8 forbids. "Agent.exe" stands apart because its "A"
  // would otherwise be read as part of the hex escape.
  const std::string notUtf8 = FakeAgentDir() + "/\xC0\xAF" + "Agent.exe";
  for (const auto& input : {std::make_pair(std::string(), std::string(kPublisher)),
                            std::make_pair(Signed(), std::string()),
                            std::make_pair(notUtf8, std::string(kPublisher))}) {
    const SignatureCheck check = CheckFileSignature(input.first, input.second);
    EXPECT_EQ(static_cast<int>(SignatureStatus::kInvalidInput), static_cast<int>(check.status));
    EXPECT_FALSE(check.reason.empty());
    // 0 is also the code of success, so it only means "not asked" together with the kInvalidInput
    // checked above.
    EXPECT_EQ(0, check.trustResult);
  }
}

TEST_F(Signature, TheSignerNameIsReadWithoutVerifying) {
  std::string name;
  ASSERT_TRUE(Korvath::Win32::ReadSignerName(Signed(), &name));
  EXPECT_EQ(kPublisher, name);
  // `name` still holds the publisher from the first call, so only the return value counts here.
  EXPECT_FALSE(Korvath::Win32::ReadSignerName(FakeAgentDir() + "/unsigned/Agent.exe", &name));
  std::string der, expected;
  ASSERT_TRUE(Korvath::Win32::ReadSignerCertificate(Signed(), &der));
  ASSERT_TRUE(Korvath::File::ReadWholeFile(FakeAgentDir() + "/agent_signer.cer", &expected));
  // The .cer file has to hold plain DER for this, as the bytes are compared without any decoding.
  EXPECT_EQ(expected, der);
}

}  // namespace
