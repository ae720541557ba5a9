/*
 * Reads the four-part version of a program file from its version resource and formats it as text.
 * ReadFileVersion does the work and clears its output first; GetFileVersion wraps it to leave the
 * output alone on failure.
 */
#include "bootstrapper/security/file_version.h"

#include <cstdio>
#include <vector>

#include "core/file/file.h"
#include "core/system/text.h"
#include "core/base/win32.h"

namespace Bootstrapper {

namespace {

// The size of VS_FIXEDFILEINFO, which the resource must hold in full.
constexpr UINT kFixedInfoSize = 52;

}  // namespace

bool ReadFileVersion(const std::string& path, FileVersion* out) {
  if (!out) return false;
  *out = FileVersion();
  if (path.empty() || Korvath::File::GetFileType(path.c_str()) != Korvath::File::FILE_TYPE_FILE)
    return false;
  std::wstring wide;
  if (!Korvath::System::ToUtf16(path.c_str(), &wide)) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
  if (size == 0) return false;
  std::vector<uint8_t> data(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // "\\" asks for the root block. `info` then points into `data`, so the buffer must outlive the
  // reads below.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < kFixedInfoSize)
    return false;
  // Each 32-bit half packs two 16-bit parts: 1.0.0.2810 is stored as 0x00010000 and 0x00000AFA.
  out->major = HIWORD(info->dwFileVersionMS);
  out->minor = LOWORD(info->dwFileVersionMS);
  out->build = HIWORD(info->dwFileVersionLS);
  out->revision = LOWORD(info->dwFileVersionLS);
  return true;
}

bool GetFileVersion(const std::string& path, FileVersion* out) {
  if (path.empty() || !out) return false;
  FileVersion version;
  if (!ReadFileVersion(path, &version)) return false;
  *out = version;
  return true;
}

std::string FormatFileVersion(const FileVersion& version) {
  char text[64];
  // Even four ints of 11 characters, three dots and the final zero need only 48 bytes.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(version.major),
                static_cast<int>(version.minor), static_cast<int>(version.build),
                static_cast<int>(version.revision));
  return text;
}

}  // namespace Bootstrapper
