/*
 * Turns pipe messages into PipeRequest values and replies into bytes, and derives the pipe names.
 * The parser locates the first three NULs in order and takes what follows, less the closing NUL,
 * as the body. On failure `out` may already hold the method, the path and some headers.
 */
#include "tests/doubles/fake_agent/pipe_frame.h"

namespace FakeAgent {

bool ParsePipeRequest(std::string_view message, PipeRequest& out) {
  out = PipeRequest();
  size_t methodEnd = message.find('\0');
  if (methodEnd == std::string_view::npos) return false;
  size_t pathEnd = message.find('\0', methodEnd + 1);
  if (pathEnd == std::string_view::npos) return false;
  size_t headersEnd = message.find('\0', pathEnd + 1);
  if (headersEnd == std::string_view::npos) return false;
  // The closing NUL must be a separate byte from the one ending the headers: "GET\0/a\0\0" has 8
  // bytes where 9 are needed.
  if (message.size() < headersEnd + 2 || message.back() != '\0') return false;
  out.method = std::string(message.substr(0, methodEnd));
  out.path = std::string(message.substr(methodEnd + 1, pathEnd - methodEnd - 1));
  std::string_view headers = message.substr(pathEnd + 1, headersEnd - pathEnd - 1);
  while (!headers.empty()) {
    size_t lf = headers.find('\n');
    std::string_view line = headers.substr(0, lf);
    // The last header line may lack its LF.
    headers.remove_prefix(lf == std::string_view::npos ? headers.size() : lf + 1);
    if (line.empty()) continue;
    // Splits at the first ':', so a value may contain more of them; spaces are kept.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    out.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(line.substr(colon + 1)));
  }
  out.body = std::string(message.substr(headersEnd + 1, message.size() - headersEnd - 2));
  return true;
}

std::string FormatPipeReply(uint32_t status, std::string_view body) {
  std::string out;
  // Lowest byte first: 404 (0x194) goes out as 94 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((status >> (8 * i)) & 0xff));
  out.append(body.data(), body.size());
  out.push_back('\0');
  return out;
}

std::wstring PipeName(const std::wstring& agentPath, int port) {
  // Drops the first two characters without checking that they are a drive.
  std::wstring rest = agentPath.size() > 2 ? agentPath.substr(2) : std::wstring();
  return L"\\\\.\\pipe" + rest + L"." + std::to_wstring(port) + L".pipe";
}

std::wstring PortlessPipeName(const std::wstring& agentPath) {
  std::wstring rest = agentPath.size() > 2 ? agentPath.substr(2) : std::wstring();
  return L"\\\\.\\pipe" + rest + L".pipe";
}

}  // namespace FakeAgent
