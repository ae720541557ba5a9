/*
 * Turns the raw process arguments into a trimmed list for the command line. CollectArguments skips
 * the program name, then either splits one packed text or takes the arguments one by one. On both
 * paths NormalizeArgument cleans each text, using TrimArgument on either side of the first "=".
 */
#include "bootstrapper/settings/program_entry.h"

#include "core/process/process.h"

namespace Bootstrapper {
namespace {

const char kTrimSet[] = " \f\n\r\t\v\"";
const char kSeparator[] = "=";
const char kPackedPrefix[] = "--elevated --";

}  // namespace

void TrimArgument(std::string& argument) {
  const size_t first = argument.find_first_not_of(kTrimSet);
  if (first == std::string::npos) {
    argument.clear();
    return;
  }
  const size_t last = argument.find_last_not_of(kTrimSet);
  argument = argument.substr(first, last - first + 1);
}

std::string NormalizeArgument(const std::string& argument) {
  const size_t eq = argument.find(kSeparator);
  if (eq == std::string::npos) {
    std::string text = argument;
    TrimArgument(text);
    return text;
  }
  std::string key = argument.substr(0, eq);
  std::string value = argument.substr(eq + 1);
  TrimArgument(key);
  TrimArgument(value);
  return key + kSeparator + value;
}

std::vector<std::string> CollectArguments(const std::vector<std::string>& processArguments) {
  std::vector<std::string> out;
  // The array size includes the terminating zero, so 1 is taken off to compare the 13 characters
  // of the prefix.
  if (processArguments.size() == 2 &&
      processArguments[1].compare(0, sizeof kPackedPrefix - 1, kPackedPrefix) == 0) {
    const std::string& packed = processArguments[1];
    size_t start = 0;
    while (start < packed.size()) {
      // Searching from start + 1 steps past the "--" that opens this piece; from start itself the
      // loop would never advance.
      size_t next = packed.find("--", start + 1);
      if (next == std::string::npos) next = packed.size();
      std::string piece = NormalizeArgument(packed.substr(start, next - start));
      // A piece of at most two characters is a bare "--" or less and carries no option.
      if (piece.size() > 2) out.push_back(std::move(piece));
      start = next;
    }
    return out;
  }
  for (size_t i = 1; i < processArguments.size(); ++i)
    out.push_back(NormalizeArgument(processArguments[i]));
  return out;
}

std::vector<std::string> CollectArguments() {
  return CollectArguments(Korvath::Process::GetArguments());
}

}  // namespace Bootstrapper
