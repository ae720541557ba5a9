// Stands in for the external crash reporter: writes the arguments it was
// given, one per line in UTF-8, to "reporter-args.txt" beside itself, then
// signals the event "Local\crash-reporter-double-<its folder's name>" so
// that a waiting test knows the file is complete.
#include <windows.h>

#include <shellapi.h>

#include <string>

int wmain() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring folder(self, n);
  folder.resize(folder.find_last_of(L'\\'));
  const std::wstring folderName = folder.substr(folder.find_last_of(L'\\') + 1);

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 3;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    char line[4 * MAX_PATH];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line, nullptr, nullptr);
    if (bytes > 0) text += line;
    text += "\n";
  }
  LocalFree(argv);

  const std::wstring path = folder + L"\\reporter-args.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD wrote = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(file);

  const std::wstring eventName = L"Local\\crash-reporter-double-" + folderName;
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
  if (done) {
    SetEvent(done);
    CloseHandle(done);
  }
  return 0;
}
