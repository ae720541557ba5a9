/*
 * Reduces a printf-style format to one class letter per argument, so that two formats taking the
 * same arguments compare equal even when their wording or the order of numbered conversions
 * differs. A malformed format yields false and an empty signature, and never matches, not even
 * itself.
 */
#include "ui/format_signature.h"

#include <cctype>
#include <cstring>

namespace Bootstrapper {
namespace {

constexpr int kMaxConversions = 64;
constexpr int kMaxArguments = 64;
constexpr size_t kMaxConversionLength = 63;

char ClassOfLetter(char c, bool wide) {
  if (std::strchr("cCdDioOuUxX", c)) return wide ? 'l' : 'i';
  if (std::strchr("eEfFgG", c)) return 'd';
  if (std::strchr("pPsS", c)) return 'p';
  return 0;
}

}  // namespace

bool GetFormatSignature(const std::string& format, std::string* signature) {
  signature->clear();
  std::string classes(kMaxArguments, '\0');
  int conversions = 0;
  int running = 0;
  int highest = -1;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++conversions > kMaxConversions) return false;
    const size_t start = i;
    int number = 0;
    int index = -1;
    bool wide = false;
    char cls = 0;
    bool literal = false;
    for (++i;; ++i) {
      if (i >= format.size()) return false;
      const char c = format[i];
      if (std::isdigit(static_cast<unsigned char>(c))) {
        // Digits may be a width or an argument number; only a following '$' decides. In "%2$5d"
        // the 2 becomes index 1 and the 5 is dropped.
        number = number * 10 + (c - '0');
        if (number > 1000) return false;
      } else if (c == '$') {
        if (number < 1) return false;
        index = number - 1;
        number = 0;
      } else if (std::strchr(" #+-.", c)) {
        number = 0;
      } else if (c == 'l' && i + 1 < format.size() && format[i + 1] == 'l') {
        wide = true;
        ++i;
      } else if (c == 'I' && format.compare(i, 3, "I64") == 0) {
        wide = true;
        i += 2;
      } else if (c == '%') {
        literal = true;
        break;
      } else if ((cls = ClassOfLetter(c, wide)) != 0) {
        break;
      } else {
        return false;
      }
    }
    if (i - start + 1 > kMaxConversionLength) return false;
    if (literal) continue;
    if (index < 0) index = running;
    if (index >= kMaxArguments) return false;
    // An argument may be used more than once, but only with the same class.
    if (classes[index] != '\0' && classes[index] != cls) return false;
    classes[index] = cls;
    // An unnumbered conversion continues after the last one used.
    running = index + 1;
    if (index > highest) highest = index;
  }
  classes.resize(highest + 1);
  // A gap means an argument of unknown type: "%2$s" alone leaves argument 0 without a class and is
  // refused.
  if (classes.find('\0') != std::string::npos) return false;
  signature->swap(classes);
  return true;
}

bool FormatSignaturesMatch(const std::string& format, const std::string& reference) {
  std::string a, b;
  return GetFormatSignature(format, &a) && GetFormatSignature(reference, &b) && a == b;
}

}  // namespace Bootstrapper
