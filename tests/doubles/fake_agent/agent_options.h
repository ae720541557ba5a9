// The fake agent's command line: its own options and the ones an agent is
// launched with (--locale, --session, the --switcher flags, which it takes
// and ignores). An argument may hold several options separated by line feeds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace FakeAgent {

struct Options {
  std::wstring scenarioPath;  // --scenario=
  std::wstring recordPath;    // --record=
  std::wstring pipePath;      // --pipe-path=: the agent path the pipe names derive from
  std::optional<int> port;    // --port=
  std::string locale;         // --locale=
  std::string session;        // --session=
};

// `args` without the program name. False with a message for a malformed
// --port; unknown options are ignored, as an agent of another version would.
bool ParseOptions(const std::vector<std::wstring>& args, Options& out, std::string& error);

}  // namespace FakeAgent
