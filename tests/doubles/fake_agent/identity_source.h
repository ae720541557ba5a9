// Where the fake agent's identity comes from: its own process and a token
// it makes up.
#pragma once

#include <string>

namespace FakeAgent {

// 32 lower-case hexadecimal characters from the system's random source;
// "" when there is none.
std::string NewAuthorizationToken();

}  // namespace FakeAgent
