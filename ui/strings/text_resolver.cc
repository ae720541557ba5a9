/*
 * Follows a braced key from one resource map entry to the next, with the string table as the last
 * stop.
 */
#include "ui/strings/text_resolver.h"

#include <set>

namespace Bootstrapper {

std::string ResolveText(const std::string& text, const ResourceMapLookup& resourceMap,
                        const StringTable& table) {
  std::string current = text;
  std::set<std::string> seen;
  for (;;) {
    if (current.size() <= 2 || current.front() != '{' || current.back() != '}') return current;
    std::string key = current.substr(1, current.size() - 2);
    std::string mapped;
    // The order matters: a repeated key stops before the map is asked again, and an empty
    // std::function, which throws when called, is never called.
    if (!seen.insert(key).second || !resourceMap || !resourceMap(key, &mapped))
      return table.Lookup(key);
    current.swap(mapped);
  }
}

}  // namespace Bootstrapper
