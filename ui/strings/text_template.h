// Named placeholders in braces, filled from a map of names to values: the
// error messages' "{filename}", also written "{filename:bytes}" or
// "{filename:bps}" (the suffix only marks the placeholder; the value is
// inserted as given). Names compare case-sensitively. Placeholders without a
// value, unknown suffixes and unterminated braces stay as they are.
//
// Pure functions on the caller's text; any thread.
#pragma once

#include <map>
#include <string>

namespace Bootstrapper {

// Replaces every placeholder of every name in `values` in one pass over the
// text: an inserted value is never scanned again, so a value that holds
// "{name}" of any entry stays as it is. Where two names could claim the same
// placeholder ("a" with ":bytes}" and "a:bytes"), the first in key order
// wins. Returns true.
bool FillTemplate(std::string& text, const std::map<std::string, std::string>& values);

// Replaces every placeholder of `name` by `value`, scanning on after each
// inserted value. Returns true.
bool ReplacePlaceholder(std::string& text, const std::string& name, const std::string& value);

}  // namespace Bootstrapper
