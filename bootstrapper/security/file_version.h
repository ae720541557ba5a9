// The version resource of a program file, read through the version
// functions of the system. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

struct FileVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
};

// Replaces `*out` with the version of the file at `path`; false, leaving
// `*out` as it was, for an empty path, a null output or a file without a
// readable version.
bool GetFileVersion(const std::string& path, FileVersion* out);
// Zeroes `*out`, then fills it from the fixed file information of the
// version resource (at least 52 bytes of it); false when the path is no
// existing file or has no such resource.
bool ReadFileVersion(const std::string& path, FileVersion* out);
// "major.minor.build.revision".
std::string FormatFileVersion(const FileVersion& version);

}  // namespace Bootstrapper
