// A fixture for file API tests: a fresh folder per test, a clean error state,
// a Win32 call table whose entries a test may set (each test's changes end
// with it), and small helpers to make and read files through the file API.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/file/file.h"
#include "core/file/win32_platform.h"
#include "core/util/scoped_override.h"
#include "tests/support/temp_folder.h"

namespace CoreTests {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { Korvath::File::ResetThreadErrorState(); }
  void TearDown() override { Korvath::File::ResetThreadErrorState(); }

  // `name` inside the test's folder, with '\' separators.
  std::string PathOf(const std::string& name) const { return folder_.Utf8() + "\\" + name; }

  // Creates (or replaces) a file holding `content`.
  static bool MakeFile(const std::string& path, const std::string& content) {
    Korvath::File::StreamRecord* stream = nullptr;
    if (!Korvath::File::Open(path.c_str(), Korvath::File::OPEN_WRITE | Korvath::File::OPEN_TRUNCATE,
                             &stream)) {
      return false;
    }
    uint32_t count = static_cast<uint32_t>(content.size());
    bool ok = Korvath::File::WriteAtExact(stream, content.data(), 0, &count);
    return Korvath::File::Close(stream) && ok;
  }

  // The whole file, or "<missing>".
  static std::string ReadFile(const std::string& path) {
    Korvath::File::StreamRecord* stream = nullptr;
    if (!Korvath::File::Open(path.c_str(),
                             Korvath::File::OPEN_READ | Korvath::File::OPEN_SHARE_READ |
                                 Korvath::File::OPEN_MUST_EXIST,
                             &stream)) {
      return "<missing>";
    }
    std::string content(static_cast<size_t>(Korvath::File::GetStreamInfo(stream)->size), '\0');
    uint32_t count = static_cast<uint32_t>(content.size());
    if (count) Korvath::File::ReadAtExact(stream, &content[0], 0, &count);
    Korvath::File::Close(stream);
    return content;
  }

  static Korvath::File::ThreadErrorState& State() { return *Korvath::File::GetThreadErrorState(); }

  // The newest record's message, or "".
  static std::string LastMessage() {
    Korvath::Debug::ErrorRecord* head = State().records;
    return head ? head->message : "";
  }

  TestSupport::TempFolder folder_;
  Korvath::Util::ScopedOverride<Korvath::File::Win32FilePlatform> platform_{
      Korvath::File::GetWin32FilePlatform(), Korvath::File::GetWin32FilePlatform()};
};

}  // namespace CoreTests
