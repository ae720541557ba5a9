/*
 * Builds damaged or well-formed signed-looking programs by editing a PE image in memory. The
 * source is read whole, checked as 32-bit PE, extended with certificate entries and written out in
 * one go, so a rejected source leaves the destination untouched. Patching follows the same read,
 * change and write path.
 */
#include "bootstrapper/tests/pe_writer.h"

#include "bootstrapper/security/pe_format.h"
#include "core/base/win32.h"
#include "core/util/little_endian.h"
#include "core/util/scoped_handle.h"
#include "tests/support/child_process.h"

namespace BootstrapTest {
namespace {

using namespace Bootstrapper::PeFormat;

using Korvath::Util::LoadLe32;
using Korvath::Util::StoreLe16;
using Korvath::Util::StoreLe32;

// An empty file is a success with empty `out`; a short read is a failure. The size passes through
// a DWORD, so files must stay below 4 GiB.
bool ReadWhole(const std::wstring& path, std::string* out) {
  const Korvath::Util::ScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
  if (!h) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h.Get(), &size)) return false;
  out->resize(size_t(size.QuadPart));
  DWORD got = 0;
  return out->empty() ||
         (ReadFile(h.Get(), &(*out)[0], DWORD(out->size()), &got, nullptr) && got == out->size());
}

bool WriteWhole(const std::wstring& path, const std::string& data) {
  const Korvath::Util::ScopedHandle h(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!h) return false;
  DWORD put = 0;
  return data.empty() ||
         (WriteFile(h.Get(), data.data(), DWORD(data.size()), &put, nullptr) && put == data.size());
}

}  // namespace

std::wstring ThisProgram() {
  // 32768 characters hold the longest Windows path with its terminator. A failed call returns 0
  // and so gives an empty path.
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
  const uint32_t nt = LoadLe32(&file[kNtHeaderOffsetField]);
  // The sum is done in 64 bits because an offset such as 0xFFFFFFF0 would wrap in 32. It must come
  // before the reads at `nt`. The optional header's magic follows the 4-byte signature and 20-byte
  // file header; 0x010B is PE32, so 64-bit images are refused.
  if (file.compare(0, 2, "MZ") != 0 || uint64_t(nt) + kNtHeadersSize > file.size() ||
      LoadLe32(&file[nt]) != kNtSignature || uint8_t(file[nt + 24]) != 0x0B ||
      uint8_t(file[nt + 25]) != 0x01)
    return false;

  if (!entries.empty()) {
    // Rounds up with zero bytes: 1001 becomes 1008.
    file.resize((file.size() + kCertificateAlignment - 1) / kCertificateAlignment *
                kCertificateAlignment);
    const size_t tableOffset = file.size();
    for (const CertificateEntry& e : entries) {
      const size_t at = file.size();
      file.resize(at + kCertificateHeaderSize);
      // The true length leaves out the padding: 5 data bytes give 13, while the entry takes up 16.
      StoreLe32(&file[at],
                e.overrideLength ? e.length : uint32_t(kCertificateHeaderSize + e.data.size()));
      StoreLe16(&file[at + 4], e.revision);
      StoreLe16(&file[at + 6], e.type);
      file += e.data;
      if (e.pad)
        file.resize((file.size() + kCertificateAlignment - 1) / kCertificateAlignment *
                    kCertificateAlignment);
    }
    // The security directory holds a file offset, not a virtual address as other directories do.
    StoreLe32(&file[nt + kSecurityDirectoryOffsetField], uint32_t(tableOffset));
    StoreLe32(&file[nt + kSecurityDirectorySizeField],
              layout.directorySize ? layout.directorySize : uint32_t(file.size() - tableOffset));
  }
  // Done last, so the directory can point past the end of the cut file.
  if (layout.truncateTo && layout.truncateTo < file.size()) file.resize(size_t(layout.truncateTo));
  return WriteWhole(destination, file);
}

bool PatchFile(const std::wstring& path, uint64_t offset, const std::string& bytes) {
  std::string file;
  // Patching never grows the file.
  if (!ReadWhole(path, &file) || offset + bytes.size() > file.size()) return false;
  file.replace(size_t(offset), bytes.size(), bytes);
  return WriteWhole(path, file);
}

int RunProgramChild(const std::wstring& program, const char* child,
                    const std::vector<std::wstring>& args, std::string* output) {
  return TestSupport::RunChildOf(program, child, args, output);
}

}  // namespace BootstrapTest
