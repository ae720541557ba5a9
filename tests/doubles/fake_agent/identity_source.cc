/*
 * Takes 16 bytes from the Windows CryptoAPI and spells them as 32 hexadecimal digits; when the
 * provider cannot be opened or gives no bytes, the result is an empty string.
 */
#include "tests/doubles/fake_agent/identity_source.h"

#include "core/base/win32.h"

#include <wincrypt.h>

namespace FakeAgent {

std::string NewAuthorizationToken() {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL,
                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    return std::string();
  unsigned char bytes[16];
  BOOL ok = CryptGenRandom(provider, sizeof bytes, bytes);
  CryptReleaseContext(provider, 0);
  if (!ok) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0x3f becomes "3f".
    token.push_back(digits[b >> 4]);
    token.push_back(digits[b & 15]);
  }
  return token;
}

}  // namespace FakeAgent
