// The calling thread's error records, for tests that check what was pushed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file/thread_error_state.h"

namespace StreamingTest {

struct PushedRecord {
  std::string message;
  uint32_t code;
  uint32_t source;
};

// Oldest first.
inline std::vector<PushedRecord> ThreadRecords() {
  std::vector<PushedRecord> records;
  Korvath::File::ThreadErrorState* state = Korvath::File::GetThreadErrorState();
  for (auto* r = state ? state->records : nullptr; r; r = r->next)
    records.insert(records.begin(), {r->message ? r->message : "", r->code, r->source});
  return records;
}

inline bool HasRecord(const std::string& message) {
  for (const auto& r : ThreadRecords())
    if (r.message == message) return true;
  return false;
}

}  // namespace StreamingTest
