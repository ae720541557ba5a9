// The debug-help library, loaded at run time: its entry points, the lock
// that keeps it loaded while reports use it, and the symbol queries.
#pragma once

#include <stdint.h>

#include "core/debug/report_format.h"
#include "core/base/win32.h"

#include <dbghelp.h>

namespace Korvath {
namespace Debug {
namespace DbgHelp {

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE module, LPCSTR name);

struct Table {
  HMODULE module;
  decltype(&::StackWalk64) stackWalk64;
  decltype(&::SymFunctionTableAccess64) symFunctionTableAccess64;
  decltype(&::SymGetLineFromAddr64) symGetLineFromAddr64;
  decltype(&::SymGetModuleBase64) symGetModuleBase64;
  decltype(&::SymGetModuleInfo64) symGetModuleInfo64;
  decltype(&::SymGetOptions) symGetOptions;
  decltype(&::SymGetSymFromAddr64) symGetSymFromAddr64;
  decltype(&::SymInitialize) symInitialize;
  decltype(&::SymCleanup) symCleanup;
  decltype(&::SymSetOptions) symSetOptions;
  FARPROC symEnumerateModules64;
  FARPROC symEnumerateSymbols64;
  decltype(&::MiniDumpWriteDump) miniDumpWriteDump;  // optional
  decltype(&::SymLoadModuleExW) symLoadModuleExW;    // optional
};

// Loads "dbghelp.dll" and resolves the table; each successful call is one
// use, ended by one Unload (the library is freed with its last use). False,
// with nothing loaded, when a required entry point is missing. Any thread.
bool Load();
void Unload();
// The table; its module is null while nothing is loaded.
const Table& Get();

// How entry points are resolved (GetProcAddress); tests swap it with
// Util::ScopedOverride to hide entry points.
struct DbgHelpPlatform {
  GetProcAddressFunction getProcAddress;
};
DbgHelpPlatform& GetDbgHelpPlatform();

}  // namespace DbgHelp

// The debug-help lock: the first user loads the library and initialises the
// symbol handler, the last one unloads it. Any thread; pairs must match.
void BeginDebugHelp();
void EndDebugHelp();

// Once per run: loads the library and the symbols of the process, with the
// program's folder as search path; they stay loaded. False when that fails.
bool InitializeSymbols();

enum ResolveResult : uint32_t {
  RESOLVE_NO_MODULE = 1,
  RESOLVE_NO_LINE = 2,
  RESOLVE_NO_SYMBOL = 4,
};

// Module, symbol (256 characters), displacement, source file (260 bytes) and
// line of `address`; the result's bits tell what is unknown.
uint32_t ResolveAddress(uint64_t address, char* moduleName, size_t moduleSize, char* symbolName,
                        size_t symbolSize, uint32_t* displacement, char* sourceFile,
                        uint32_t* line);

// The description of one report frame; symbols are not looked up in modules
// that carry the build stamp.
void ResolveFrame(uint32_t programCounter, FrameDescription* frame);

// One StackWalk64 step for an i386 machine; false when the walk ends. While
// the library is not loaded, one step along the frame-pointer chain.
bool WalkStep(HANDLE thread, STACKFRAME64* frame, CONTEXT* context);

// The module shutdown: unloads what InitializeSymbols kept.
void ShutdownModule();

}  // namespace Debug
}  // namespace Korvath
