/*
 * Walks a format text conversion by conversion and records one class letter per argument index, so
 * that two texts can be compared by the arguments they take and not by their wording.
 */
#include "ui/strings/format_signature.h"

#include "core/string/format.h"

namespace Bootstrapper {

bool GetFormatSignature(const std::string& format, std::string* signature) {
  using namespace Korvath::String;
  signature->clear();
  std::string classes(kFormatMaxArguments, '\0');
  int conversions = 0;
  int running = 0;
  int highest = -1;
  for (const char* p = format.c_str(); *p;) {
    if (*p != '%') {
      ++p;
      continue;
    }
    FormatSpec spec;
    if (++conversions > kFormatMaxConversions || !ParseFormatSpec(p, &spec)) return false;
    p += spec.length;
    char cls;
    switch (spec.argClass) {
      case FORMAT_ARG_NONE:
        continue;
      case FORMAT_ARG_INT32:
        cls = 'i';
        break;
      case FORMAT_ARG_INT64:
        cls = 'l';
        break;
      case FORMAT_ARG_DOUBLE:
        cls = 'd';
        break;
      default:
        cls = 'p';
        break;
    }
    // A conversion without a position takes the argument after the last one used, so "%2$s %s"
    // reads indices 1 and 2 and leaves index 0 unset.
    const int index = spec.hasPosition ? spec.argIndex : running;
    if (index >= kFormatMaxArguments) return false;
    if (classes[index] != '\0' && classes[index] != cls) return false;
    classes[index] = cls;
    running = index + 1;
    if (index > highest) highest = index;
  }
  classes.resize(highest + 1);
  // A gap is an argument of unstated size, and without its size the later ones cannot be fetched
  // from a va_list.
  if (classes.find('\0') != std::string::npos) return false;
  signature->swap(classes);
  return true;
}

bool FormatSignaturesMatch(const std::string& format, const std::string& reference) {
  std::string a, b;
  return GetFormatSignature(format, &a) && GetFormatSignature(reference, &b) && a == b;
}

}  // namespace Bootstrapper
