// The built Agent.exe carries an Authenticode signature by a test
// certificate whose subject is the publisher the setup expects, and a
// version resource.
#include <gtest/gtest.h>

#include <vector>

#include "core/security/signature.h"
#include "core/system/text.h"
#include "fake_agent_version.h"
#include "tests/doubles/fake_agent/tests/agent_harness.h"
#include "tests/support/temp_folder.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace FakeAgentTest {
namespace {

// The system's trust answer for the file's embedded signature.
LONG VerifyTrust(const std::wstring& path) {
  // Only trustResult is kept, so the tests compare one status code. The publisher name is checked
  // on the certificate itself in the signer test.
  return Korvath::Win32::CheckFileSignature(Korvath::System::ToUtf8(path), FAKE_AGENT_PUBLISHER)
      .trustResult;
}

// The signer's certificate of a signed file, or null.
PCCERT_CONTEXT SignerCertificate(const std::wstring& path) {
  std::string der;
  if (!Korvath::Win32::ReadSignerCertificate(Korvath::System::ToUtf8(path), &der)) return nullptr;
  // The context holds its own copy of the encoded bytes, so it outlives `der`. The caller owns it
  // and must release it with CertFreeCertificateContext.
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                      reinterpret_cast<const BYTE*>(der.data()),
                                      static_cast<DWORD>(der.size()));
}

std::wstring SignedAgent() { return TestProgramFolder() + L"\\Agent.exe"; }

TEST(FakeAgentSignature, SignedAgentPassesWinVerifyTrustAndChangesAreCaught) {
  EXPECT_EQ(0, VerifyTrust(SignedAgent()));
  // A file without a signature must give a different status from a signed file that was altered,
  // which is checked below.
  EXPECT_EQ(TRUST_E_NOSIGNATURE, VerifyTrust(TestProgramFolder() + L"\\unsigned\\Agent.exe"));

  TestSupport::TempFolder folder;
  const std::wstring changed = folder.Wide() + L"\\Agent.exe";
  std::string bytes = ReadFileText(SignedAgent());
  // An unreadable file gives an empty string and stops here. It also keeps index 1024 below within
  // range.
  ASSERT_GT(bytes.size(), 4096u);
  // XOR with a non-zero value changes the byte whatever it was, while the file's length stays the
  // same.
  bytes[1024] ^= 0x5a;  // inside the code, covered by the digest
  ASSERT_TRUE(WriteFileText(changed, bytes));
  EXPECT_EQ(TRUST_E_BAD_DIGEST, VerifyTrust(changed));
}

TEST(FakeAgentSignature, SignerIsTheBuildsTestCertificateNamedForThePublisher) {
  PCCERT_CONTEXT signer = SignerCertificate(SignedAgent());
  ASSERT_NE(nullptr, signer);
  wchar_t name[256] = {};
  CertGetNameStringW(signer, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  EXPECT_EQ(FAKE_AGENT_PUBLISHER, Korvath::System::ToUtf8(name));
  const std::string expected = ReadFileText(TestProgramFolder() + L"\\agent_signer.cer");
  // Tells a missing or unreadable certificate file apart from a mismatch in the comparison below.
  ASSERT_FALSE(expected.empty());
  // Compares the whole encoding, so another certificate with the same subject name would fail.
  EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(signer->pbCertEncoded),
                                  signer->cbCertEncoded));
  CertFreeCertificateContext(signer);
  EXPECT_EQ(nullptr, SignerCertificate(TestProgramFolder() + L"\\unsigned\\Agent.exe"));
}

// `location` is a CERT_SYSTEM_STORE_* flag that picks the user's or the machine's store. A store
// that cannot be opened counts as not holding the certificate.
bool InRootStore(PCCERT_CONTEXT certificate, DWORD location) {
  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, L"Root");
  if (!root) return false;
  PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                    certificate, nullptr);
  if (found) CertFreeCertificateContext(found);
  CertCloseStore(root, 0);
  // The context is already released, so the pointer is only compared with null.
  return found != nullptr;
}

// WinVerifyTrust accepts the self-signed signer above; its chain is trusted
// only once the certificate is in a Root store of the prefix.
TEST(FakeAgentSignature, SignerChainIsTrustedOnlyFromARootStore) {
  PCCERT_CONTEXT signer = SignerCertificate(SignedAgent());
  ASSERT_NE(nullptr, signer);
  // The expected chain status follows from what the machine's stores hold, so the test works
  // whether or not the certificate was installed.
  const bool trusted = InRootStore(signer, CERT_SYSTEM_STORE_CURRENT_USER) ||
                       InRootStore(signer, CERT_SYSTEM_STORE_LOCAL_MACHINE);
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ASSERT_TRUE(
      CertGetCertificateChain(nullptr, signer, nullptr, nullptr, &para, 0, nullptr, &chain));
  // Compares the full status word: any further error bit, such as an expired certificate, fails
  // the test in both cases.
  EXPECT_EQ(trusted ? 0u : static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT),
            chain->TrustStatus.dwErrorStatus)
      << std::hex << chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(signer);
}

TEST(FakeAgentSignature, VersionResourceHoldsTheTestVersion) {
  const std::wstring path = SignedAgent();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // `info` points into `data`, so the vector must stay alive and unresized while the fields are
  // read.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length));
  char text[64];
  // Each 32-bit half packs two 16-bit numbers: a dwFileVersionMS of 0x00010002 prints as "1.2".
  snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
           info->dwFileVersionMS & 0xffff, info->dwFileVersionLS >> 16,
           info->dwFileVersionLS & 0xffff);
  EXPECT_STREQ(FAKE_AGENT_VERSION, text);
}

}  // namespace
}  // namespace FakeAgentTest
