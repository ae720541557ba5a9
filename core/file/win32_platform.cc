/*
 * Fills a table of function pointers with thin forwarders to the real Win32 calls and hands out a
 * reference to it. There is one table for the process, so a pointer stored through that reference
 * is what later callers on any thread pick up.
 */
#include "core/file/win32_platform.h"

#include "core/system/windows_version.h"

namespace Korvath {
namespace File {
namespace {

// Local wrappers: their addresses are constants, so the table below is
// constant-initialised and usable from any static initialiser.
BOOL WINAPI RealWriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  return ::WriteFile(file, buffer, count, written, overlapped);
}

BOOL WINAPI RealSetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }

BOOL WINAPI RealSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                                 DWORD method) {
  return ::SetFilePointerEx(file, distance, newPosition, method);
}

BOOL WINAPI RealGetDiskFreeSpaceEx(LPCWSTR directory, PULARGE_INTEGER availableToCaller,
                                   PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
  return ::GetDiskFreeSpaceExW(directory, availableToCaller, total, totalFree);
}

BOOL WINAPI RealReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                         LPOVERLAPPED overlapped) {
  return ::ReadFile(file, buffer, count, read, overlapped);
}

DWORD RealMajorVersion() {
  DWORD major = 0, minor = 0, platformId = 0;
  // A version that cannot be read is reported as 0.
  return System::ReadWindowsVersion(&major, &minor, &platformId) ? major : 0;
}

// The entries are matched to the struct's fields by position, so both orders must change together;
// readFile comes last, away from writeFile.
constexpr Win32FilePlatform kDefaults = {&RealWriteFile,        &RealSetEndOfFile,
                                         &RealSetFilePointerEx, &RealGetDiskFreeSpaceEx,
                                         &RealMajorVersion,     &RealReadFile};

Win32FilePlatform s_platform = kDefaults;

}  // namespace

Win32FilePlatform& GetWin32FilePlatform() { return s_platform; }

}  // namespace File
}  // namespace Korvath
