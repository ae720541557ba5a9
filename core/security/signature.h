// The Authenticode check of a program before it is started: the file's
// embedded signature must verify (WinVerifyTrust, generic verify v2, no
// revocation check) and the certificate that signed it must name the expected
// publisher as its subject's common name. Stateless; any thread. Paths are
// UTF-8.
//
// Where the system does not enforce chain trust to a root (Wine), a file
// signed by any self-made certificate verifies; comparing the signer's own
// subject is what keeps a foreign signer out there.
#pragma once

#include <stdint.h>

#include <string>

namespace Korvath {
namespace Win32 {

enum class SignatureStatus {
  kTrusted,       // verified, and the signer is the expected publisher
  kUnsigned,      // no signature, or not a signable file
  kBadDigest,     // signed, but changed after signing
  kUntrusted,     // any other refusal of the system's trust check
  kWrongSigner,   // verified, but signed by someone else
  kNoSigner,      // verified, but the signer's certificate cannot be read
  kInvalidInput,  // empty path or publisher, or a path that is not UTF-8
};

struct SignatureCheck {
  SignatureStatus status = SignatureStatus::kInvalidInput;
  int32_t trustResult = 0;  // WinVerifyTrust's answer (0 when it was not asked)
  std::string signer;       // the signer's common name, when read
  // Why the check failed, in words for a log line; "" when trusted.
  std::string reason;

  bool Trusted() const { return status == SignatureStatus::kTrusted; }
};

// Checks `path` against `publisher` (compared exactly). Never throws; every
// handle and context is released on every path.
SignatureCheck CheckFileSignature(const std::string& path, const std::string& publisher);

// The common name of the certificate that signed `path`'s embedded
// signature; false when the file holds none or it cannot be read. Does not
// verify the signature.
bool ReadSignerName(const std::string& path, std::string* name);
// The DER bytes of that certificate; false as ReadSignerName.
bool ReadSignerCertificate(const std::string& path, std::string* der);

}  // namespace Win32
}  // namespace Korvath
