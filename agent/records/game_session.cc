/*
 * Copies a running game's pid, launch path and arguments from a JSON object into a session record,
 * writing nothing until the pid has been read.
 */
#include "agent/records/game_session.h"

#include "agent/messages/payload_readers.h"
#include "contrib/cajun/json/getters.h"

namespace Agent {

bool ReadSession(const json::Object& object, GameSession& session) {
  int32_t pid;
  if (!json::TryGetInt(object, "pid", pid)) return false;
  session.pid = pid;
  json::TryGetString(object, "launch_path", session.launchPath);
  std::string argument;
  std::vector<std::string> arguments;
  // The two forms exclude each other by kind, and an array is appended only once it has been read.
  if (json::TryGetString(object, "launch_arguments", argument)) {
    session.launchArguments.push_back(argument);
  } else if (ReadStringArray(object, "launch_arguments", arguments)) {
    session.launchArguments.insert(session.launchArguments.end(), arguments.begin(),
                                   arguments.end());
  }
  return true;
}

}  // namespace Agent
