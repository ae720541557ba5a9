// A small reader through the library's own open and I/O stack, for tests:
// opens a host file (on disk or in memory) as an archive, finds members and
// reads them through member streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/io/io_stream.h"
#include "archive/open/archive_open.h"
#include "archive/tests/tvk_fixture_builder.h"

namespace ArchiveTest {

// Writes `bytes` to `path`; false on failure.
bool WriteHostFile(const std::string& path, const Bytes& bytes);
// The whole content of the file at `path`; empty when it cannot be read.
Bytes ReadHostFile(const std::string& path);

// An archive opened on an in-memory copy of a host file. Closes the archive
// when it goes.
class MemoryArchive {
 public:
  MemoryArchive() = default;
  ~MemoryArchive();
  // False when the open fails (the cause is in the thread's error state).
  bool Open(const Bytes& host, uint32_t openFlags, uint32_t priority = 1);
  System_TFile::HTARCHIVE handle() const { return handle_; }
  // The memory file under the archive (tests may change or cut it).
  Korvath::Util::DynamicBuffer* block() const { return block_.get(); }

 private:
  std::unique_ptr<Korvath::Util::DynamicBuffer> block_;
  System_TFile::HTARCHIVE handle_ = 0;
};

// Opens a member of an open archive; null when it is not found or the open
// fails. The caller closes it with System_Tavrak::CloseFile.
HTFILE OpenMember(System_TFile::HTARCHIVE archive, const char* name, uint32_t flags = 0);

// Reads a whole member in reads of `chunk` bytes (0: one read). False on
// any failure.
bool ReadMemberThroughStack(System_TFile::HTARCHIVE archive, const char* name, Bytes* data,
                            uint32_t chunk = 0);

// Opens `host` in memory with `openFlags` and reads every name whole and in
// pieces through member streams. Sets `*opened`; returns the reads that
// succeeded (a read that fails is fine: the archive may be damaged).
uint32_t ReadAllThroughStack(const Bytes& host, uint32_t openFlags,
                             const std::vector<std::string>& names, bool* opened);

}  // namespace ArchiveTest
