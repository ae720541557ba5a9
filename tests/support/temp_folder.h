// A fresh folder under the system's temporary folder, unique per process and
// instance, removed with everything in it when the object goes.
#pragma once

#include <atomic>
#include <string>

#include "core/system/text.h"
#include "core/base/win32.h"

namespace TestSupport {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter(0);
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"vmtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() { RemoveTree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& Wide() const { return path_; }
  // The folder as UTF-8.
  std::string Utf8() const { return ToUtf8(path_); }

  static std::string ToUtf8(const std::wstring& w) { return Korvath::System::ToUtf8(w); }
  static std::wstring ToWide(const std::string& s) {
    std::wstring out;
    Korvath::System::ToUtf16(s, &out);
    return out;
  }

 private:
  // Removes a tree without following links: a reparse point is removed itself.
  static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = dir + L"\\" + name;
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          RemoveTree(full);
        else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(full.c_str());
        else
          DeleteFileW(full.c_str());
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
  }

  std::wstring path_;
};

}  // namespace TestSupport
