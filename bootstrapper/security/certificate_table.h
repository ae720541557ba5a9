// The certificate table of a PE file (the "security" data directory): its
// entries in file order, read whole. Not shared between threads.
#pragma once

#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/util/scoped_handle.h"

namespace Bootstrapper {

struct CertificateRecord {
  uint32_t offset;  // file offset of the entry's data
  uint32_t length;  // data length (the entry's length less its header)
  uint16_t type;
  std::vector<uint8_t> data;
};

class CertificateTable {
 public:
  // Reads every entry of the UTF-8 `path`'s table. Returns true when at least
  // one entry was read. Each failure appends its reason, with a line end, to
  // the error text; a damaged entry ends the read, keeping the entries read
  // before it. Every length is checked against the table and the file before
  // anything is read or allocated.
  bool ReadFromFile(const std::string& path);

  const std::vector<CertificateRecord>& Records() const { return records_; }
  std::string ErrorText() const { return errors_.str(); }

 private:
  // Opens `path` for reading; an empty handle (and the reason in the error
  // text) when it cannot.
  Korvath::Util::ScopedHandle OpenFile(const std::string& path);
  // Reads the DOS and NT headers and the security data directory's offset
  // and size; false when the file is no PE file or has no table.
  bool FindDirectory(HANDLE file, uint64_t* offset, uint64_t* size);
  // Reads the table's entries in order until its end or the first damaged one.
  void ReadEntries(HANDLE file, uint64_t fileSize, uint64_t directoryOffset,
                   uint64_t directorySize);

  std::vector<CertificateRecord> records_;
  std::ostringstream errors_;
};

}  // namespace Bootstrapper
