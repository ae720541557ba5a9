// Parsing JSON texts written in tests into objects.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "agent/messages/payload_readers.h"

namespace AgentTest {

// The object of `text`; a text that does not parse fails the test and gives
// an empty object.
inline json::Object Parse(const std::string& text) {
  Agent::ParsedData parsed;
  std::string error;
  EXPECT_TRUE(Agent::ParsePayload(text, parsed, &error)) << error << "\n" << text;
  return parsed.object;
}

}  // namespace AgentTest
