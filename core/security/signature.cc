/*
 * Decides whether a program file is signed by the expected publisher and reads the certificate
 * behind its signature. CheckFileSignature first asks WinVerifyTrust about the file, then reads
 * the signer's common name and compares it; each stage that fails sets its own status and reason
 * and ends the check. The name and the raw certificate both come through WithSignerCertificate,
 * which verifies nothing, so ReadSignerName and ReadSignerCertificate alone say nothing about
 * trust.
 */
#include "core/security/signature.h"

#include <stdio.h>

#include <vector>

#include "core/system/text.h"
#include "core/base/win32.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace Korvath {
namespace Win32 {
namespace {

LONG VerifyEmbeddedSignature(const std::wstring& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  // Borrows the text of `path`, which therefore has to outlive both WinVerifyTrust calls.
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // Keeps the check off the network: only locally cached data is used for URL retrieval.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call left state behind in `data`. This second call with the same structure frees
  // it, and its own answer is ignored so that the first one is returned.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

// Calls `use` with the certificate that signed the file's embedded
// signature; false when the file holds none or it cannot be read.
template <typename Use>
bool WithSignerCertificate(const std::wstring& path, Use use) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &store, &message, nullptr))
    return false;
  bool used = false;
  DWORD size = 0;
  // Asks for the size first, then for the data. Index 0 is the message's first signer.
  if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    std::vector<BYTE> info(size);
    if (CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
      // The message only identifies its signer by issuer and serial number; the certificate itself
      // is looked up by these among those embedded in the file.
      PCCERT_CONTEXT signer =
          CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
      if (signer) {
        // The certificate is freed right after `use`, which has to copy what it wants to keep. Its
        // result becomes the function's, so it can still report failure.
        used = use(signer);
        CertFreeCertificateContext(signer);
      }
    }
  }
  CryptMsgClose(message);
  CertCloseStore(store, 0);
  return used;
}

bool SignerCommonName(const std::wstring& path, std::string* name) {
  return WithSignerCertificate(path, [name](PCCERT_CONTEXT signer) {
    // Only the common name counts: a subject without one names nobody.
    char oid[] = szOID_COMMON_NAME;
    const DWORD length = CertGetNameStringW(signer, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    // The length counts the terminator, so 1 means an empty name. `name` is then left untouched.
    if (length <= 1) return false;
    std::vector<wchar_t> text(length);
    CertGetNameStringW(signer, CERT_NAME_ATTR_TYPE, 0, oid, text.data(), length);
    *name = System::ToUtf8(text.data());
    return true;
  });
}

std::string Hex(LONG value) {
  char text[16];
  // The cast shows failure codes, which are negative as LONG, as eight plain hex digits: -1 gives
  // 0xFFFFFFFF.
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace

bool ReadSignerCertificate(const std::string& path, std::string* der) {
  std::wstring wide;
  if (path.empty() || !System::ToUtf16(path, &wide)) return false;
  return WithSignerCertificate(wide, [der](PCCERT_CONTEXT signer) {
    // Takes the length explicitly, since DER is binary and may contain zero bytes.
    der->assign(reinterpret_cast<const char*>(signer->pbCertEncoded), signer->cbCertEncoded);
    return true;
  });
}

bool ReadSignerName(const std::string& path, std::string* name) {
  std::wstring wide;
  if (path.empty() || !System::ToUtf16(path, &wide)) return false;
  return SignerCommonName(wide, name);
}

SignatureCheck CheckFileSignature(const std::string& path, const std::string& publisher) {
  SignatureCheck check;
  std::wstring wide;
  // Returns with the default status kInvalidInput and trustResult 0, as does the publisher test
  // below.
  if (path.empty() || !System::ToUtf16(path, &wide)) {
    check.reason = "the program's path is empty or not UTF-8";
    return check;
  }
  if (publisher.empty()) {
    check.reason = "no expected publisher is configured";
    return check;
  }
  const LONG trust = VerifyEmbeddedSignature(wide);
  // Stored before the switch, so refusals carry the system's code too.
  check.trustResult = trust;
  switch (trust) {
    case ERROR_SUCCESS:
      break;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      check.status = SignatureStatus::kUnsigned;
      check.reason = "it carries no Authenticode signature (" + Hex(trust) + ")";
      return check;
    case TRUST_E_BAD_DIGEST:
      check.status = SignatureStatus::kBadDigest;
      check.reason = "it was changed after it was signed (" + Hex(trust) + ")";
      return check;
    // Also takes in a file that does not exist, so kUntrusted does not prove that a signature was
    // found.
    default:
      check.status = SignatureStatus::kUntrusted;
      check.reason = "its signature is not trusted (" + Hex(trust) + ")";
      return check;
  }
  if (!SignerCommonName(wide, &check.signer)) {
    check.status = SignatureStatus::kNoSigner;
    check.reason = "its signer's certificate names no one";
    return check;
  }
  // A byte-for-byte comparison, reached only after the signature verified: a difference in case or
  // a trailing space is refused.
  if (check.signer != publisher) {
    check.status = SignatureStatus::kWrongSigner;
    check.reason = "it is signed by \"" + check.signer + "\", not by \"" + publisher + "\"";
    return check;
  }
  check.status = SignatureStatus::kTrusted;
  return check;
}

}  // namespace Win32
}  // namespace Korvath
