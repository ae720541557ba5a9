// The request and response records of the agent connection: one of each is
// reused for every message, on the policy thread only.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

namespace Agent {

struct AgentRequest {
  const char* method = nullptr;  // "GET", "POST" or "DELETE"
  const char* path = nullptr;    // an absolute URL when `host` is null
  const char* host = nullptr;    // "127.0.0.1" once prepared
  uint16_t port = 0;
  std::map<std::string, std::string> headers;  // sent in this (byte) order
  const char* body = nullptr;
  uint32_t bodyLength = 0;  // 0: no body
  std::string pipeName;
  std::string pipeNamePortless;
  int transportMode = 0;
  bool usePortlessPipe = false;
  std::string url;  // built by the HTTP sender when empty
};

struct AgentResponse {
  uint32_t status = 0;
  std::string body;

  void Clear() {
    status = 0;
    body.clear();
  }
};

}  // namespace Agent
