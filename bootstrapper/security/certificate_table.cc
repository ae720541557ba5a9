/*
 * Walks the certificate table of an executable, collecting the entries' data in records_ and the
 * reasons for failure as text in errors_. ReadFromFile opens the file, finds the table through the
 * DOS and NT headers and then steps through the entries. The steps share one file pointer, so each
 * read depends on the seek or read before it. Entries read before a bad one are kept, so a table
 * that breaks off partway still counts as success.
 */
#include "bootstrapper/security/certificate_table.h"

#include <string.h>

#include "bootstrapper/security/pe_format.h"
#include "core/base/win32.h"
#include "core/string/utf.h"
#include "core/util/little_endian.h"

namespace Bootstrapper {
namespace {

using Korvath::Util::LoadLe16;
using Korvath::Util::LoadLe32;

// The offset counts from the start of the file. Seeking past the end succeeds, so a bad offset
// shows only in the read that follows.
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
    // ReadFile reports the end of the file as success with zero bytes, so that case must be caught
    // or the loop would not end.
    if (!ReadFile(file, p, size, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

// The file's size; 0 when it cannot be told.
uint64_t FileSize(HANDLE file) {
  LARGE_INTEGER size;
  // With 0, ReadEntries refuses the first entry, because its end lies beyond that size.
  return GetFileSizeEx(file, &size) ? uint64_t(size.QuadPart) : 0;
}

}  // namespace

bool CertificateTable::ReadFromFile(const std::string& path) {
  Korvath::Util::ScopedHandle file = OpenFile(path);
  if (!file) return false;
  const uint64_t fileSize = FileSize(file.Get());
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;
  if (!FindDirectory(file.Get(), &directoryOffset, &directorySize)) return false;
  ReadEntries(file.Get(), fileSize, directoryOffset, directorySize);
  return !records_.empty();
}

Korvath::Util::ScopedHandle CertificateTable::OpenFile(const std::string& path) {
  // The wide API, so that any program path opens.
  Korvath::String::WideBuffer widePath;
  // Stands as the reported error when the path cannot be converted and no open is tried.
  DWORD openError = ERROR_INVALID_NAME;
  Korvath::Util::ScopedHandle file;
  if (widePath.AssignUtf8(path.c_str())) {
    file.Reset(CreateFileW(widePath.Data(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    // Taken before the message is written, since later calls may replace the thread's last error.
    openError = GetLastError();
  }
  if (!file)
    errors_ << "Failed to open file for read. file=" << path << ", error=" << openError << "\n";
  return file;
}

// Follows the DOS header's offset field to the NT headers and reads the security directory there.
// Unlike the other data directories, this one gives a file offset and not a memory address, so it
// can be used for seeking as it is.
bool CertificateTable::FindDirectory(HANDLE file, uint64_t* offset, uint64_t* size) {
  using namespace PeFormat;
  uint8_t dos[kDosHeaderSize];
  if (!ReadExactly(file, dos, sizeof dos) || LoadLe16(dos) != kDosMagic) {
    errors_ << "Failed to read DOS header in file\n";
    return false;
  }
  if (!Seek(file, LoadLe32(dos + kNtHeaderOffsetField))) {
    errors_ << "Failed to seek to NT header section\n";
    return false;
  }
  uint8_t nt[kNtHeadersSize];
  if (!ReadExactly(file, nt, sizeof nt)) {
    errors_ << "Failed to read NT header from file\n";
    return false;
  }
  const uint32_t signature = LoadLe32(nt);
  if (signature != kNtSignature) {
    errors_ << "Header signature doesn't match expected value (expected: 0x4550, got: " << std::hex
            << signature << std::dec << ")\n";
    return false;
  }
  *offset = LoadLe32(nt + kSecurityDirectoryOffsetField);
  *size = LoadLe32(nt + kSecurityDirectorySizeField);
  // An unsigned file has zeros here; either one being zero means that there is no table to read.
  if (*offset == 0 || *size == 0) {
    errors_ << "File does not contain any certificates\n";
    return false;
  }
  return true;
}

void CertificateTable::ReadEntries(HANDLE file, uint64_t fileSize, uint64_t directoryOffset,
                                   uint64_t directorySize) {
  using namespace PeFormat;
  if (!Seek(file, directoryOffset)) {
    errors_ << "Failed to seek to certificate data directory in file\n";
    return;
  }
  // All offsets in 64 bits: nothing here can wrap.
  uint64_t consumed = 0;
  // `consumed` counts from the start of the table and includes the padding between entries.
  while (consumed < directorySize) {
    uint8_t header[kCertificateHeaderSize];
    if (!ReadExactly(file, header, sizeof header)) {
      errors_ << "Failed to read certificate header from file\n";
      return;
    }
    const uint32_t length = LoadLe32(header);
    const uint64_t dataOffset = directoryOffset + consumed + kCertificateHeaderSize;
    // An entry must hold its header and fit in what is left of the table.
    if (length < kCertificateHeaderSize || length > directorySize - consumed) {
      errors_ << "Certificate data is present, but invalid. Executable contents may have been "
                 "modified after certificates were embedded. "
              << "offset=" << (static_cast<int64_t>(consumed) - int64_t(kCertificateHeaderSize))
              << ", expected header size=" << kCertificateHeaderSize
              << ", parsed header size=" << length << "\n";
      return;
    }
    const uint32_t dataLength = length - kCertificateHeaderSize;
    // Nor may it reach past the end of the file.
    if (dataOffset + dataLength > fileSize) {
      errors_ << "Failed to read certificate data from file at offset " << std::hex << dataOffset
              << std::dec << "\n";
      return;
    }
    CertificateRecord record;
    record.offset = static_cast<uint32_t>(dataOffset);
    record.length = dataLength;
    // The type follows the 4-byte length and a 2-byte revision, which is not kept.
    record.type = LoadLe16(header + 6);
    // Memory is reserved only after both bounds have passed, so a false length cannot ask for more
    // than the file holds.
    record.data.resize(dataLength);
    // An entry of just a header has nothing to read and is still recorded, with empty data.
    if (dataLength != 0 && !ReadExactly(file, record.data.data(), dataLength)) {
      errors_ << "Failed to read certificate data from file at offset " << std::hex << dataOffset
              << std::dec << "\n";
      return;
    }
    // Added only when fully read, so a failed read leaves no partial record.
    records_.push_back(std::move(record));
    // Entries start on aligned offsets, so the length is rounded up: with an alignment of 8, a
    // length of 1501 moves on by 1504.
    consumed += (uint64_t(length) + kCertificateAlignment - 1) / kCertificateAlignment *
                kCertificateAlignment;
    // Rounding up the last entry may carry consumed past the table's end. There is then nothing to
    // seek to, and the loop stops.
    if (consumed < directorySize && !Seek(file, directoryOffset + consumed)) {
      errors_ << "Failed to seek to certificate data directory in file\n";
      return;
    }
  }
}

}  // namespace Bootstrapper
