/*
 * Turns the command line into options in two passes: first each argument is cut at its line feeds,
 * then each piece is matched against the known prefixes. The results gather in a local object that
 * replaces the caller's only on success, so a bad port leaves it unchanged. If an option is
 * repeated, the last one wins.
 */
#include "tests/doubles/fake_agent/agent_options.h"

#include "core/system/text.h"

namespace FakeAgent {
namespace {

bool TakeValue(const std::wstring& arg, const wchar_t* name, std::wstring& value) {
  const std::wstring prefix = name;
  if (arg.compare(0, prefix.size(), prefix) != 0) return false;
  value = arg.substr(prefix.size());
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::wstring>& args, Options& out, std::string& error) {
  Options options;
  std::vector<std::wstring> parts;
  for (const auto& arg : args) {
    size_t start = 0;
    for (;;) {
      size_t lf = arg.find(L'\n', start);
      // With npos as the length, substr takes the rest. "a\r\n\nb" gives "a" and "b": the carriage
      // return and the empty piece are dropped.
      std::wstring part = arg.substr(start, lf == std::wstring::npos ? lf : lf - start);
      if (!part.empty() && part.back() == L'\r') part.pop_back();
      if (!part.empty()) parts.push_back(part);
      if (lf == std::wstring::npos) break;
      start = lf + 1;
    }
  }
  for (const auto& part : parts) {
    std::wstring value;
    if (TakeValue(part, L"--scenario=", value)) {
      options.scenarioPath = value;
    } else if (TakeValue(part, L"--record=", value)) {
      options.recordPath = value;
    } else if (TakeValue(part, L"--pipe-path=", value)) {
      options.pipePath = value;
    } else if (TakeValue(part, L"--port=", value)) {
      // The tests run from left to right so that std::stoi sees one to five digits and cannot
      // throw. 99999 still fits an int and is then refused as too large.
      if (value.empty() || value.size() > 5 ||
          value.find_first_not_of(L"0123456789") != std::wstring::npos ||
          std::stoi(value) > 65535) {
        error = "--port needs a number from 0 to 65535";
        return false;
      }
      options.port = std::stoi(value);
    } else if (TakeValue(part, L"--locale=", value)) {
      options.locale = Korvath::System::ToUtf8(value);
    } else if (TakeValue(part, L"--session=", value)) {
      options.session = Korvath::System::ToUtf8(value);
    }
  }
  out = std::move(options);
  return true;
}

}  // namespace FakeAgent
