#include "bootstrapper/tests/pe_writer.h"


#include "bootstrapper/pe_format.h"
#include "core/base/win32.h"
#include "tests/support/child_process.h"

namespace BootstrapperTests {
namespace {

using namespace Bootstrapper::PeFormat;

void PutU16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
void PutU32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
uint32_t GetU32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

bool ReadWhole(const std::wstring& path, std::string* out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(h, &size) != FALSE;
  if (ok) {
    out->resize(size_t(size.QuadPart));
    DWORD got = 0;
    ok = out->empty() || (ReadFile(h, &(*out)[0], DWORD(out->size()), &got, nullptr) &&
                          got == out->size());
  }
  CloseHandle(h);
  return ok;
}

bool WriteWhole(const std::wstring& path, const std::string& data) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = data.empty() || (WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr) &&
                                   put == data.size());
  CloseHandle(h);
  return ok;
}

}  // namespace

std::wstring ThisProgram() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
  path.resize(n);
  return path;
}

bool WriteProgramWithCertificates(const std::wstring& source, const std::wstring& destination,
                                  const std::vector<CertificateEntry>& entries,
                                  const TableLayout& layout) {
  std::string file;
  if (!ReadWhole(source, &file) || file.size() < kDosHeaderSize) return false;
  const uint32_t nt = GetU32(file, kNtHeaderOffsetField);
  if (file.compare(0, 2, "MZ") != 0 || uint64_t(nt) + kNtHeadersSize > file.size() ||
      GetU32(file, nt) != kNtSignature || uint8_t(file[nt + 24]) != 0x0B ||
      uint8_t(file[nt + 25]) != 0x01)
    return false;

  if (!entries.empty()) {
    file.resize((file.size() + kCertificateAlignment - 1) / kCertificateAlignment *
                kCertificateAlignment);
    const size_t tableOffset = file.size();
    for (const CertificateEntry& e : entries) {
      const size_t at = file.size();
      file.resize(at + kCertificateHeaderSize);
      PutU32(file, at, e.overrideLength ? e.length : uint32_t(kCertificateHeaderSize + e.data.size()));
      PutU16(file, at + 4, e.revision);
      PutU16(file, at + 6, e.type);
      file += e.data;
      if (e.pad)
        file.resize((file.size() + kCertificateAlignment - 1) / kCertificateAlignment *
                    kCertificateAlignment);
    }
    PutU32(file, nt + kSecurityDirectoryOffsetField, uint32_t(tableOffset));
    PutU32(file, nt + kSecurityDirectorySizeField,
           layout.directorySize ? layout.directorySize : uint32_t(file.size() - tableOffset));
  }
  if (layout.truncateTo && layout.truncateTo < file.size()) file.resize(size_t(layout.truncateTo));
  return WriteWhole(destination, file);
}

bool PatchFile(const std::wstring& path, uint64_t offset, const std::string& bytes) {
  std::string file;
  if (!ReadWhole(path, &file) || offset + bytes.size() > file.size()) return false;
  file.replace(size_t(offset), bytes.size(), bytes);
  return WriteWhole(path, file);
}

int RunProgramChild(const std::wstring& program, const char* child,
                    const std::vector<std::wstring>& args, std::string* output) {
  return TestSupport::RunChildOf(program, child, args, output);
}

}  // namespace BootstrapperTests
