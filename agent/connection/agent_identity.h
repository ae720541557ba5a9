// Who the agent on the other side of a socket or a pipe really is, asked of
// the system rather than of the agent: the owner of the listening port, the
// image of a process and the user of its token.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

namespace Agent {

// The platform calls behind the checks; tests play matching or foreign
// owners through them. Each may be called from any thread.
struct IdentityPlatform {
  // Whether a socket listens on 127.0.0.1:`port` (or on any address); then
  // `*owner` is its process id, or 0 when the system does not tell (Wine).
  std::function<bool(uint16_t port, uint32_t* owner)> listenerOwner;
  // The full path of the process's image; false when it cannot be read.
  std::function<bool(uint32_t processId, std::string* path)> processImage;
  // The SID string of the process token's user; false when it cannot be read.
  std::function<bool(uint32_t processId, std::string* sid)> processUserSid;
  // The SID string of the current process's user; "" when unknown.
  std::function<std::string()> currentUserSid;
};

// The real Win32 calls (GetExtendedTcpTable, QueryFullProcessImageNameW,
// the process token).
IdentityPlatform DefaultIdentityPlatform();

// Two paths name the same file when they are equal after unifying the
// separators, dropping a "\\?\" prefix and ignoring ASCII letter case.
bool SameFilePath(const std::string& a, const std::string& b);

// True when process `processId` runs the image `agentExePath` under the
// current user; then `*userSid` (when given) is that user's SID. On false,
// `*reason` (when given) says which fact did not match.
bool IsAgentProcess(const IdentityPlatform& platform, uint32_t processId,
                    const std::string& agentExePath, std::string* userSid, std::string* reason);

// True when the listener of `port` is process `processId` and IsAgentProcess
// holds for it. Where the system lists the listener but not its owner, the
// claimed process alone must pass IsAgentProcess.
bool IsAgentListener(const IdentityPlatform& platform, uint16_t port, uint32_t processId,
                     const std::string& agentExePath, std::string* userSid, std::string* reason);

}  // namespace Agent
