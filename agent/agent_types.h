// Value types shared by the agent client library and its callers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "contrib/cajun/json/object.h"

namespace Agent {

// Codes the library itself puts into AgentErrorData::code.
enum LibraryErrorCode {
  kErrorAgentMissing = 1,          // agent unreachable, its program file missing
  kErrorAgentUnreachable = 2,      // agent unreachable, its program file present
  kErrorBadRequest = 2300,         // HTTP 400 or 405 with no retry left
  kErrorUninstallNotFound = 2421,  // uninstall answered HTTP 404
};

// The target of errors that concern no game in particular.
extern const char kSystemTarget[];  // "__system__"
// The target of errors of the agent connection itself.
extern const char kAgentTarget[];  // "agent"

struct AgentErrorData {
  std::string target = kSystemTarget;          // a game uid, "agent" or "__system__"
  int code = 0;                                // an agent error code or a LibraryErrorCode
  std::map<std::string, std::string> details;  // placeholders of the message
  std::string message;                         // the agent's free text, trimmed
  bool gameInstalled = true;                   // false: an install failed before the game existed
};

// The kind of an agent operation. "install" and "update" share one value.
enum AgentOpType {
  kOpIgnored = 0,
  kOpInstall = 1,
  kOpVersion = 2,
  kOpExecute = 3,  // "gamesession"
  kOpRepair = 4,
  kOpUninstall = 5,
  kOpDeleteInstallResource = 6,  // "delinstallres"
  kOpBackfill = 7,
  kOpMove = 8,
  kOpModify = 9,
  kOpRegister = 10,  // made by the manager only; no agent name
  kOpCreateShortcut = 11,
};

// The type of the agent's operation `name` (exact, case-sensitive); names
// not known give kOpIgnored.
AgentOpType OpTypeFromName(const std::string& name);

enum OperationStatus {
  kStatusNotRunning = 0,  // finished, failed or aborted
  kStatusRunning = 1,
  kStatusCancelled = 2,  // finished after the user cancelled it
};

enum InstallType {
  kInstallTorrent = 0,
  kInstallDisk = 1,
};

// The text of an install type in "instructions_dataset"; "" for other values.
const char* InstallTypeName(InstallType type);

// How register instructions are given.
enum InstructionsDataType {
  kInstructionsUrl = 0,
  kInstructionsJson = 1,
};

// A parsed JSON object with its member names in document order and the text
// it came from.
struct ParsedData {
  json::Object object;
  std::vector<std::string> memberNames;
  std::string text;
};

// True for the agent's product keys "voidmarch" and "client" (exact,
// case-sensitive), whose events most listener callbacks do not receive.
bool IsFilteredUid(const std::string& uid);

// The product key of the game family.
extern const char kFamilyUid[];  // "voidmarch"
extern const char kClientUid[];  // "client"

}  // namespace Agent
