// Checks on values that a manifest brings from outside before they become
// local paths or parts of URLs. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace Korvath {
namespace Streaming {
namespace Manifests {

// Strict UTF-8: overlong forms, surrogates, values above U+10FFFF, stray or
// missing continuation bytes and the bytes C0, C1, F5-FF are rejected.
bool IsValidUtf8(const char* text, size_t length);

// A relative file name that stays inside the folder it is joined to: not
// empty, no control characters, no leading separator, no drive or ':', no
// ".." component and no device name (CON, NUL, COM1 ...).
bool IsSafeRelativeName(const std::string& name);

// A piece appended to a server location (a file name or a server path):
// no control characters, blanks or ':', so that it can neither add header
// lines nor bring a scheme of its own.
bool IsSafeUrlPiece(const std::string& piece);

// A server location: "http://" or "https://" (any case), an authority of
// letters, digits, '.', '-' and an optional ":port" (or a bracketed IPv6
// address), then '/' and a path without control characters or blanks.
// With `allowLocalFiles`, "file://" and a path without control characters
// is accepted as well.
bool IsAllowedLocation(const std::string& location, bool allowLocalFiles);

// True when `path` is `folder` itself or lies below it, compared without
// case; both absolute with '\' separators.
bool IsInsideFolder(const std::string& path, const std::string& folder);

}  // namespace Manifests
}  // namespace Streaming
}  // namespace Korvath
