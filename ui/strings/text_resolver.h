// Resolution of interface texts written as keys in braces ("{Btn_Close}"):
// through the settings' resource map first, whose value may itself be a
// "{...}" key (resolved again) or a plain text, then through the string
// table.
//
// Any thread that may read the string table and the map.
#pragma once

#include <functional>
#include <string>

#include "ui/strings/string_table.h"

namespace Bootstrapper {

// The settings' resource map as text resolution sees it: stores the mapped
// text of `key` and returns true, or returns false when the map has none.
using ResourceMapLookup = std::function<bool(const std::string& key, std::string* mapped)>;

// A text longer than two characters that starts with "{" and ends with "}"
// names a key: the map's text for it, resolved again, or else the table's
// value. Other texts come back unchanged. A mapping that leads back to a key
// already met on the way ends there with the table's value of that key, so
// a cycle in the map cannot recurse without end. An empty `resourceMap`
// maps nothing.
std::string ResolveText(const std::string& text, const ResourceMapLookup& resourceMap,
                        const StringTable& table);

}  // namespace Bootstrapper
