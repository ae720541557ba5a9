/*
 * Extracts the certificate entries embedded in a Windows executable, without judging whether a
 * signature is valid. ReadFromFile follows the chain of offsets from the DOS header to the NT
 * headers and on to the security directory, then walks the entries there one after another. Each
 * complete entry is added to records_, and what goes wrong is described as text in errors_. A
 * fault in a header ends the read with false, while a fault in the table only stops the walk and
 * keeps the entries already read.
 */
#include "bootstrapper/certificate_table.h"

#include <string.h>

#include "bootstrapper/pe_format.h"
#include "core/string/utf.h"
#include "core/base/win32.h"

namespace Bootstrapper {
namespace {

// Closes the handle on each return path of ReadFromFile. Copying is disabled because two copies
// would close the same handle twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : handle_(h) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Puts little-endian values together byte by byte, so the pointer needs no alignment: the bytes
// 0x4D, 0x5A give 0x5A4D.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
  // The bytes are widened to unsigned first; shifting a plain int left by 24 could reach its sign
  // bit.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool Seek(HANDLE file, uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

// Reads exactly `size` bytes; false on a failed or short read.
bool ReadExactly(HANDLE file, void* buffer, uint32_t size) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    DWORD got = 0;
    // ReadFile may deliver less than was asked, hence the loop. At the end of the file it succeeds
    // with 0 bytes, and without the second test the loop would never finish.
    if (!ReadFile(file, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

}  // namespace

bool CertificateTable::ReadFromFile(const std::string& path) {
  using namespace PeFormat;

  // The wide API, so that any program path opens.
  Korvath::String::WideBuffer widePath;
  // Reported when the path cannot be converted, since CreateFileW is then never called.
  DWORD openError = ERROR_INVALID_NAME;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (widePath.AssignUtf8(path.c_str())) {
    h = CreateFileW(widePath.Data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Taken at once, before a later call can overwrite the thread's error code.
    openError = GetLastError();
  }
  FileHandle file(h);
  if (file.get() == INVALID_HANDLE_VALUE) {
    errors_ << "Failed to open file for read. file=" << path << ", error=" << openError << "\n";
    return false;
  }
  LARGE_INTEGER fileSizeValue;
  // An unknown size counts as 0, which makes the end-of-file check below refuse each entry.
  const uint64_t fileSize =
      GetFileSizeEx(file.get(), &fileSizeValue) ? uint64_t(fileSizeValue.QuadPart) : 0;

  uint8_t dos[kDosHeaderSize];
  if (!ReadExactly(file.get(), dos, sizeof dos) || ReadU16(dos) != kDosMagic) {
    errors_ << "Failed to read DOS header in file\n";
    return false;
  }
  // Windows allows seeking past the end of a file, so a wild header offset shows up as a failed
  // read in the next step.
  if (!Seek(file.get(), ReadU32(dos + kNtHeaderOffsetField))) {
    errors_ << "Failed to seek to NT header section\n";
    return false;
  }
  uint8_t nt[kNtHeadersSize];
  if (!ReadExactly(file.get(), nt, sizeof nt)) {
    errors_ << "Failed to read NT header from file\n";
    return false;
  }
  const uint32_t signature = ReadU32(nt);
  if (signature != kNtSignature) {
    errors_ << "Header signature doesn't match expected value (expected: 0x4550, got: "
            << std::hex << signature << std::dec << ")\n";
    return false;
  }
  // Unlike the other PE data directories, this one holds a file offset rather than a virtual
  // address, so it can be passed to Seek directly.
  const uint64_t directoryOffset = ReadU32(nt + kSecurityDirectoryOffsetField);
  const uint64_t directorySize = ReadU32(nt + kSecurityDirectorySizeField);
  if (directoryOffset == 0 || directorySize == 0) {
    errors_ << "File does not contain any certificates\n";
    return false;
  }
  if (!Seek(file.get(), directoryOffset)) {
    errors_ << "Failed to seek to certificate data directory in file\n";
    return false;
  }

  // All offsets in 64 bits: nothing here can wrap.
  uint64_t consumed = 0;
  while (consumed < directorySize) {
    uint8_t header[kCertificateHeaderSize];
    if (!ReadExactly(file.get(), header, sizeof header)) {
      errors_ << "Failed to read certificate header from file\n";
      break;
    }
    const uint32_t length = ReadU32(header);
    const uint64_t dataOffset = directoryOffset + consumed + kCertificateHeaderSize;
    // An entry must hold its header and fit in what is left of the table.
    if (length < kCertificateHeaderSize || length > directorySize - consumed) {
      errors_ << "Certificate data is present, but invalid. Executable contents may have been "
                 "modified after certificates were embedded. "
              << "offset=" << (static_cast<int64_t>(consumed) - int64_t(kCertificateHeaderSize))
              << ", expected header size=" << kCertificateHeaderSize
              << ", parsed header size=" << length << "\n";
      break;
    }
    // Cannot go below zero after the check above; an entry that is only a header gives 0 and is
    // kept as an empty record.
    const uint32_t dataLength = length - kCertificateHeaderSize;
    // Nor may it reach past the end of the file.
    if (dataOffset + dataLength > fileSize) {
      errors_ << "Failed to read certificate data from file at offset " << std::hex << dataOffset
              << std::dec << "\n";
      break;
    }
    CertificateRecord record;
    record.offset = static_cast<uint32_t>(dataOffset);
    record.length = dataLength;
    record.type = ReadU16(header + 6);
    // The length has been held against the file size by now, so a corrupt entry cannot ask for a
    // buffer larger than the file.
    record.data.resize(dataLength);
    if (dataLength != 0 && !ReadExactly(file.get(), record.data.data(), dataLength)) {
      errors_ << "Failed to read certificate data from file at offset " << std::hex << dataOffset
              << std::dec << "\n";
      break;
    }
    records_.push_back(std::move(record));
    // Entries start on aligned positions, so the length is rounded up: with an alignment of 8, 13
    // becomes (13 + 7) / 8 * 8 = 16.
    consumed += (uint64_t(length) + kCertificateAlignment - 1) / kCertificateAlignment *
                kCertificateAlignment;
    if (consumed < directorySize && !Seek(file.get(), directoryOffset + consumed)) {
      errors_ << "Failed to seek to certificate data directory in file\n";
      break;
    }
  }
  // True can come together with text in errors_, when a later entry was bad.
  return !records_.empty();
}

}  // namespace Bootstrapper
