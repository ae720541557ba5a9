// Test tool: copies a built PE file and gives the copy a certificate table of
// chosen entries, well-formed or damaged, so that the reader is tested on
// real program files.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace BootstrapTest {

struct CertificateEntry {
  uint16_t type = 5;
  std::string data;
  uint16_t revision = 0x0200;
  // Written as the length field when set; otherwise the true length
  // (header included).
  bool overrideLength = false;
  uint32_t length = 0;
  // Zero bytes after the entry up to the next 8-byte boundary.
  bool pad = true;
};

struct TableLayout {
  // The security directory's size when non-zero; otherwise the table's size.
  uint32_t directorySize = 0;
  // When non-zero, the file is cut to this many bytes after writing.
  uint64_t truncateTo = 0;
};

// The running test program's own file.
std::wstring ThisProgram();

// Copies `source` to `destination` (replacing it) and, when `entries` is not
// empty, appends them at the end of the copy (on an 8-byte boundary) and
// points the security directory at them. Returns false when the source is
// not a 32-bit PE file or a file operation fails.
bool WriteProgramWithCertificates(const std::wstring& source, const std::wstring& destination,
                                  const std::vector<CertificateEntry>& entries,
                                  const TableLayout& layout = TableLayout());

// Overwrites `bytes` at `offset` of the file.
bool PatchFile(const std::wstring& path, uint64_t offset, const std::string& bytes);

// Runs `program` as the test child `child` with `args`; returns its exit code
// (or -1) and its standard output in `output`.
int RunProgramChild(const std::wstring& program, const char* child,
                    const std::vector<std::wstring>& args, std::string* output);

}  // namespace BootstrapTest
