/*
 * Turns a process id into the text form of its user's SID, going from process handle to token, to
 * a TOKEN_USER block, to a string. The output is assigned last, so a failure at an earlier step
 * leaves it as it was.
 */
#include "core/security/user_sid.h"

#include <vector>

#include "core/base/win32.h"
#include "core/string/utf.h"
#include "core/util/scoped_handle.h"

#include <sddl.h>

namespace Korvath {
namespace Win32 {
namespace {

constexpr DWORD kInitialTokenUserSize = 256;
// TOKEN_USER holds one SID of at most 68 bytes; anything far larger is not a
// size the system means.
constexpr DWORD kMaxTokenUserSize = 64 * 1024;

}  // namespace

bool GetProcessUserSid(uint32_t processId, std::string& out) {
  Util::ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process.Get()) return false;
  Util::ScopedHandle token;
  if (!OpenProcessToken(process.Get(), TOKEN_QUERY, token.Receive())) return false;

  // The uint64_t elements give the block the alignment TOKEN_USER needs for its pointer; sizes
  // round up, so 257 bytes would take 33 elements.
  std::vector<uint64_t> block((kInitialTokenUserSize + 7) / 8);
  DWORD size = kInitialTokenUserSize;
  DWORD needed = 0;
  if (!GetTokenInformation(token.Get(), TokenUser, block.data(), size, &needed)) {
    // The retry makes sense only for a size larger than the one just offered.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size || needed > kMaxTokenUserSize)
      return false;
    block.assign((needed + 7) / 8, 0);
    size = needed;
    if (!GetTokenInformation(token.Get(), TokenUser, block.data(), size, &needed)) return false;
  }

  // The SID pointer leads into `block`, which must therefore stay unchanged until the conversion
  // is done.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(block.data());
  Util::ScopedLocalPointer<wchar_t> text;
  if (!ConvertSidToStringSidW(user->User.Sid, text.Receive()) || !text) return false;
  char utf8[256];
  if (String::WideToUtf8(utf8, sizeof utf8, text.Get()) != String::UTF_DONE) return false;
  out = utf8;
  return true;
}

std::string GetCurrentUserSid() {
  std::string sid;
  GetProcessUserSid(GetCurrentProcessId(), sid);
  return sid;
}

}  // namespace Win32
}  // namespace Korvath
