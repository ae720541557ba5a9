// The one place that includes <windows.h>. Lean, without min/max macros, and
// without the A/W macros whose names clash with the library's own operations.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetFreeSpace
#undef GetFileSecurity
#undef GetModuleFileName
#undef GetComputerName
#undef CopyFile
#undef MoveFile
#undef GetCurrentDirectory
#undef SetCurrentDirectory
#undef GetTempPath
#undef FindWindow
#undef LoadString
#undef GetUserName
#undef CreateProcess
#undef CreateEvent
#undef CreateMutex
#undef GetCommandLine
#undef GetEnvironmentVariable
#undef SetEnvironmentVariable
#undef GetObject
#undef DrawText
#undef GetMessage
#undef SendMessage
#undef PostMessage
#undef RegisterClass
#undef CreateWindow
#undef DispatchMessage
#undef LoadImage
#undef LoadIcon
#undef LoadCursor
#undef GetVersion
#undef GetVersionEx
#undef ReportEvent
#undef Yield
#undef RemoveDirectory
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef GetFullPathName
#undef CreateFile
#undef ShellExecute
#undef GetDiskFreeSpaceEx
#undef GetTempFileName
