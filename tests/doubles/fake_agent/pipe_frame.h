// The agent's named-pipe messages. A request is
//   METHOD NUL PATH NUL { NAME ':' VALUE LF } NUL BODY NUL
// (no length field: the body runs to the last byte, which is the closing
// NUL). A reply is the status as 4 bytes little-endian, the body, and a NUL.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FakeAgent {

struct PipeRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// False when the message lacks one of its NULs or a header line its ':'.
bool ParsePipeRequest(std::string_view message, PipeRequest& out);

std::string FormatPipeReply(uint32_t status, std::string_view body);

// The pipe names a client derives from the agent's path: "\\.\pipe" in place
// of the drive ("C:"), then the rest of the path, ".<port>" for the first
// name only, and ".pipe".
std::wstring PipeName(const std::wstring& agentPath, int port);
std::wstring PortlessPipeName(const std::wstring& agentPath);

}  // namespace FakeAgent
