/*
 * Checks that a claimed process id belongs to the expected agent program, using facts from the
 * system. IsAgentListener first compares the claimed id with the owner of the port, then hands
 * over to IsAgentProcess, which compares the image path and the user. The lookups go through
 * IdentityPlatform, whose default entries are the Real functions here. The checks keep no state
 * and stop at the first mismatch, which is the one the reason text names.
 */
#include "agent/connection/agent_identity.h"

#include <vector>

#include "core/security/user_sid.h"
#include "core/system/text.h"
#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

#include <winsock2.h>
#include <iphlpapi.h>

namespace Agent {
namespace {

// The table can grow between two calls, so a too small buffer is retried at the size the system
// just reported, four calls at most.
bool RealListenerOwner(uint16_t port, uint32_t* owner) {
  std::vector<unsigned char> table(16 * 1024);
  DWORD size = static_cast<DWORD>(table.size());
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    table.resize(size);
    result =
        GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (result != NO_ERROR) return false;
  const MIB_TCPTABLE_OWNER_PID* rows =
      reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = rows->table[i];
    // The port sits in network byte order in the low 16 bits of the field, hence the narrowing
    // before the swap.
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr != loopback && row.dwLocalAddr != INADDR_ANY) continue;
    *owner = row.dwOwningPid;
    return true;
  }
  return false;
}

bool RealProcessImage(uint32_t processId, std::string* path) {
  Korvath::Util::ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.IsValid()) return false;
  wchar_t buffer[1024];
  // Counted in characters, not bytes; on success the call replaces it with the path length without
  // the terminator.
  DWORD size = sizeof buffer / sizeof buffer[0];
  if (!QueryFullProcessImageNameW(process.Get(), 0, buffer, &size)) return false;
  *path = Korvath::System::ToUtf8(buffer, size);
  return true;
}

bool RealProcessUserSid(uint32_t processId, std::string* sid) {
  return Korvath::Win32::GetProcessUserSid(processId, *sid);
}

std::string NormalisedPath(const std::string& path) {
  std::string out = path;
  // The prefix is removed before separators are unified, so both of its spellings are tested. For
  // example "//?/c:/a/Agent.exe" and "C:\A\agent.exe" both become "C:\A\AGENT.EXE".
  if (out.compare(0, 4, "\\\\?\\") == 0 || out.compare(0, 4, "//?/") == 0) out.erase(0, 4);
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void SetReason(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
}

}  // namespace

IdentityPlatform DefaultIdentityPlatform() {
  IdentityPlatform platform;
  platform.listenerOwner = &RealListenerOwner;
  platform.processImage = &RealProcessImage;
  platform.processUserSid = &RealProcessUserSid;
  platform.currentUserSid = &Korvath::Win32::GetCurrentUserSid;
  return platform;
}

bool SameFilePath(const std::string& a, const std::string& b) {
  // An empty path matches nothing, not even another empty path, so an unset location cannot pass
  // as equal.
  return !a.empty() && NormalisedPath(a) == NormalisedPath(b);
}

bool IsAgentProcess(const IdentityPlatform& platform, uint32_t processId,
                    const std::string& agentExePath, std::string* userSid, std::string* reason) {
  if (processId == 0) {
    SetReason(reason, "no process");
    return false;
  }
  std::string image;
  if (!platform.processImage(processId, &image)) {
    SetReason(reason, "process image unknown");
    return false;
  }
  if (!SameFilePath(image, agentExePath)) {
    SetReason(reason, "process image is " + image);
    return false;
  }
  std::string sid;
  const std::string current = platform.currentUserSid();
  // An unknown current user counts as a mismatch; otherwise two empty SIDs would compare equal.
  if (!platform.processUserSid(processId, &sid) || current.empty() || sid != current) {
    SetReason(reason, "process runs as another user");
    return false;
  }
  if (userSid) *userSid = sid;
  return true;
}

bool IsAgentListener(const IdentityPlatform& platform, uint16_t port, uint32_t processId,
                     const std::string& agentExePath, std::string* userSid, std::string* reason) {
  uint32_t owner = 0;
  if (!platform.listenerOwner(port, &owner)) {
    SetReason(reason, "nothing listens on port " + std::to_string(port));
    return false;
  }
  // Owner 0 means the system did not tell, so the decision is left to the process check below.
  if (owner != 0 && owner != processId) {
    SetReason(reason,
              "port " + std::to_string(port) + " is owned by process " + std::to_string(owner));
    return false;
  }
  return IsAgentProcess(platform, processId, agentExePath, userSid, reason);
}

}  // namespace Agent
