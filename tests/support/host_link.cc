/*
 * Creates a symbolic link from a Windows test program under Wine by starting the host's ln, then
 * watches the file system until the link shows up.
 */
#include "tests/support/host_link.h"

#include "core/base/win32.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace TestSupport {

bool MakeHostLink(const std::string& folder, const char* target, const char* link) {
  const wchar_t kLn[] = L"Z:\\bin\\ln";
  if (GetFileAttributesW(kLn) == INVALID_FILE_ATTRIBUTES) return false;
  // Nothing is quoted here, so neither name may contain spaces.
  std::wstring command =
      L"/bin/ln -s " + TempFolder::ToWide(target) + L" " + TempFolder::ToWide(link);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // As the working directory, this makes a relative `link` land in `folder`.
  const std::wstring directory = TempFolder::ToWide(folder);
  if (!CreateProcessW(kLn, &command[0], nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine starts a host program without a process to wait for: look for what
  // it made instead.
  const std::wstring path = directory + L"\\" + TempFolder::ToWide(link);
  // Eventually returns only true; false comes from the checks above.
  return Eventually([&] { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

}  // namespace TestSupport
