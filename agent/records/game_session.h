// One launch request or one running game process.
#pragma once

#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"
#include "core/util/ref_counted.h"

namespace Agent {

class GameSession : public Korvath::Lock::RefCounted {
 public:
  int pid = 0;                               // "pid", required in answers
  bool run64bit = false;                     // "run64bit", requests only
  std::string launchPath;                    // "launch_path"
  std::string binaryType;                    // "binary_type", requests only
  std::vector<std::string> launchArguments;  // "launch_arguments"
};

// Reads one session of a game-session answer. False when "pid" is not a
// number. "launch_path" is taken when it is a string; "launch_arguments" is
// appended to `launchArguments`: a string as one argument, an array as its
// strings in order.
bool ReadSession(const json::Object& object, GameSession& session);

}  // namespace Agent
