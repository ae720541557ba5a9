// The Win32 calls of the file layer that tests must be able to replace:
// what Wine cannot vary (free space, a full disk), the Windows version
// that chooses the read and write routines, and the reads, whose form tests
// observe. Defaults to the real calls.
#pragma once

#include "core/base/win32.h"

namespace Korvath {
namespace File {

struct Win32FilePlatform {
  BOOL(WINAPI* writeFile)
  (HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* setEndOfFile)(HANDLE file);
  BOOL(WINAPI* setFilePointerEx)
  (HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method);
  BOOL(WINAPI* getDiskFreeSpaceEx)
  (LPCWSTR directory, PULARGE_INTEGER availableToCaller, PULARGE_INTEGER total,
   PULARGE_INTEGER totalFree);
  // Major version of Windows; read once, on the first read or write.
  DWORD (*getMajorVersion)();
  BOOL(WINAPI* readFile)
  (HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
};

// The table in use. Tests swap it with Util::ScopedOverride; swapping while
// other threads do I/O is not safe.
Win32FilePlatform& GetWin32FilePlatform();

}  // namespace File
}  // namespace Korvath
