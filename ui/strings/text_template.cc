/*
 * Finds placeholders in braces and puts values in their place. Both public functions leave the
 * matching to PlaceholderLengthAt and differ in how they scan: ReplacePlaceholder edits the text
 * in place for one name, while FillTemplate builds a new text and tries the names at each brace.
 */
#include "ui/strings/text_template.h"

#include <cstring>

namespace Bootstrapper {
namespace {

// Length of the placeholder of `name` at `pos` (which holds '{'), or 0 when
// there is none there.
size_t PlaceholderLengthAt(const std::string& text, size_t pos, const std::string& name) {
  const size_t needle = 1 + name.size();
  if (text.compare(pos + 1, name.size(), name) != 0 || pos + needle > text.size()) return 0;
  const size_t e = pos + needle;
  if (e >= text.size()) return 0;
  if (text[e] == '}') return needle + 1;
  if (text[e] == ':') {
    for (const char* suffix : {":bytes}", ":bps}"}) {
      const size_t n = std::strlen(suffix);
      // For "{size:bytes}" the needle "{size" is 5 long and the suffix 7, so the whole placeholder
      // is 12.
      if (text.compare(e, n, suffix) == 0) return needle + n;
    }
  }
  return 0;
}

}  // namespace

bool ReplacePlaceholder(std::string& text, const std::string& name, const std::string& value) {
  const std::string needle = "{" + name;
  size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string::npos) {
    if (pos + needle.size() >= text.size()) break;
    const size_t length = PlaceholderLengthAt(text, pos, name);
    if (length == 0) {
      // A longer name such as "{sizeX}", or an unknown suffix; step over it, or find would return
      // the same place again.
      pos += needle.size();
      continue;
    }
    text.replace(pos, length, value);
    // Go past the inserted value. A value that holds its own placeholder would otherwise be
    // replaced without end.
    pos += value.size();
  }
  return true;
}

bool FillTemplate(std::string& text, const std::map<std::string, std::string>& values) {
  if (values.empty()) return true;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t brace = text.find('{', pos);
    if (brace == std::string::npos) break;
    out.append(text, pos, brace - pos);
    size_t length = 0;
    const std::string* value = nullptr;
    for (const auto& entry : values) {
      length = PlaceholderLengthAt(text, brace, entry.first);
      if (length != 0) {
        value = &entry.second;
        break;
      }
    }
    if (value) {
      out += *value;
      pos = brace + length;
    } else {
      out += '{';
      // Moves on by the brace alone, so that in "{{a}}" the second brace still gets its turn and
      // the result is "{x}".
      pos = brace + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
  return true;
}

}  // namespace Bootstrapper
