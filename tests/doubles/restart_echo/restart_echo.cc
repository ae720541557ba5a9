// A stand-in for a restarted setup program: writes its working folder and
// each of its arguments, one a line in UTF-8, to the file named by the
// environment variable RESTART_ECHO_FILE, then ends.
#include "core/base/win32.h"

#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  wchar_t target[1024];
  if (!GetEnvironmentVariableW(L"RESTART_ECHO_FILE", target, 1024)) return 2;
  wchar_t folder[1024];
  GetCurrentDirectoryW(1024, folder);
  std::string text = Utf8(folder) + "\n";
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 0; argv && i < argc; ++i) text += Utf8(argv[i]) + "\n";
  if (argv) LocalFree(argv);
  // Written under a temporary name and moved, so a reader never sees half.
  const std::wstring temporary = std::wstring(target) + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return MoveFileExW(temporary.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
