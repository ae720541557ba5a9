// Archives streamed from the content server double for tests: each file is
// served in its remote form (16 KB blocks with their MD5 texts) under a
// manifest of its own, and streaming is started over a data folder of the
// test's own. Stops streaming when it goes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive/tests/tvk_fixture_builder.h"
#include "core/file/file_types.h"
#include "tests/support/temp_folder.h"

namespace ArchiveTest {

class StreamedArchives {
 public:
  StreamedArchives();
  ~StreamedArchives();
  // Serves `files` (name, host bytes) and starts streaming; false when the
  // double or the start fails.
  bool Serve(const std::vector<std::pair<std::string, Bytes>>& files);
  void Stop();
  // The local path of a served file.
  std::string Path(const std::string& name) const { return data_ + "\\" + name; }
  // Makes [offset, offset + length) of a served file local.
  bool Fetch(const std::string& name, uint64_t offset, uint64_t length);
  // Requests the double has seen for this test.
  size_t Requests() const;

 private:
  TestSupport::TempFolder folder_;
  std::string client_, data_;
};

}  // namespace ArchiveTest
