// The arguments a printf-style text asks for, by the rules of the core
// formatter: "%n$" positions, "ll"/"I64" for 64-bit integers, "%%" taking
// none. Interface texts serve as formats (printf and boost::format); a
// translation may only be used when it asks for exactly what the enUS text
// asks for, since the caller's arguments were chosen for that.
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace Bootstrapper {

// One letter per argument in index order: 'i' 32-bit integer, 'l' 64-bit
// integer, 'd' double, 'p' pointer or text. False (and an empty signature)
// for a text the formatter rejects.
bool GetFormatSignature(const std::string& format, std::string* signature);

// Whether `format` can be used where `reference` is expected: both are
// accepted and ask for the same arguments.
bool FormatSignaturesMatch(const std::string& format, const std::string& reference);

}  // namespace Bootstrapper
