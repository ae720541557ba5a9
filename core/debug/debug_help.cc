/*
 * Loads dbghelp.dll on demand, starts and stops its symbol handler, and answers symbol queries and
 * stack walk steps through a table of resolved entry points. Two counts are at work: g_loads keeps
 * the library mapped, and g_users with g_symbolsKept decides how long the symbol handler, which
 * holds one of those loads, stays up. Where locks nest, g_useLock comes first, then g_section, and
 * g_loadLock is innermost. A null module in the table means that no library is loaded; the queries
 * then report unknowns and the walk follows frame pointers.
 */
#include "core/debug/debug_help.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/debug/crash_lock.h"
#include "core/debug/crash_report.h"
#include "core/debug/modules.h"
#include "core/process/process.h"

namespace Korvath {
namespace Debug {
namespace DbgHelp {
namespace {

// Zeroed while nothing is loaded, so a null module stands for the whole table being unusable.
Table g_table;
uint32_t g_loads = 0;
CrashLock g_loadLock;
DbgHelpPlatform g_platform = {::GetProcAddress};

// Writes `out` even on failure, so a missing entry is left as null. The cast by way of void (*)()
// avoids compiler warnings about converting between unlike function types.
template <typename T>
bool Resolve(HMODULE module, const char* name, T* out) {
  *out = reinterpret_cast<T>(reinterpret_cast<void (*)()>(g_platform.getProcAddress(module, name)));
  return *out != nullptr;
}

}  // namespace

bool Load() {
  CrashLockHold hold(g_loadLock);
  if (g_loads > 0) {
    ++g_loads;
    return true;
  }
  HMODULE module = LoadLibraryW(L"dbghelp.dll");
  if (!module) return false;
  // Filled aside and copied to g_table only once complete, so a failed load leaves the shared
  // table zeroed.
  Table table;
  memset(&table, 0, sizeof table);
  table.module = module;
  const bool complete =
      Resolve(module, "StackWalk64", &table.stackWalk64) &&
      Resolve(module, "SymFunctionTableAccess64", &table.symFunctionTableAccess64) &&
      Resolve(module, "SymGetLineFromAddr64", &table.symGetLineFromAddr64) &&
      Resolve(module, "SymGetModuleBase64", &table.symGetModuleBase64) &&
      Resolve(module, "SymGetModuleInfo64", &table.symGetModuleInfo64) &&
      Resolve(module, "SymGetOptions", &table.symGetOptions) &&
      Resolve(module, "SymGetSymFromAddr64", &table.symGetSymFromAddr64) &&
      Resolve(module, "SymInitialize", &table.symInitialize) &&
      Resolve(module, "SymCleanup", &table.symCleanup) &&
      Resolve(module, "SymSetOptions", &table.symSetOptions) &&
      Resolve(module, "SymEnumerateModules64", &table.symEnumerateModules64) &&
      Resolve(module, "SymEnumerateSymbols64", &table.symEnumerateSymbols64);
  if (!complete) {
    FreeLibrary(module);
    return false;
  }
  // The results are ignored on purpose: a missing optional entry stays null, and its users must
  // test for that. StartSymbols picks its way of loading modules by symLoadModuleExW.
  Resolve(module, "MiniDumpWriteDump", &table.miniDumpWriteDump);
  Resolve(module, "SymLoadModuleExW", &table.symLoadModuleExW);
  g_table = table;
  g_loads = 1;
  return true;
}

void Unload() {
  CrashLockHold hold(g_loadLock);
  // A surplus call does nothing. With two loads, the first call drops the count to 1 and returns,
  // and the second goes on to free the library.
  if (g_loads == 0 || --g_loads > 0) return;
  HMODULE module = g_table.module;
  // Cleared before the library goes, as the pointers are dangling once it is unmapped.
  memset(&g_table, 0, sizeof g_table);
  FreeLibrary(module);
}

const Table& Get() { return g_table; }

// A change takes effect at the next load that starts from zero; while g_loads is above zero, Load
// just counts and resolves nothing.
DbgHelpPlatform& GetDbgHelpPlatform() { return g_platform; }

}  // namespace DbgHelp

namespace {

// Serialises every symbol query and walk step.
CrashLock g_section;
// The use count of BeginDebugHelp, under its own lock.
CrashLock g_useLock;
uint32_t g_users = 0;
// The symbol handler is initialised once for the process; the users that
// keep it (lock users, InitializeSymbols) share it.
bool g_symbolsReady = false;
// Set by InitializeSymbols: the handler then outlives the last EndDebugHelp and goes with
// ShutdownModule.
bool g_symbolsKept = false;

// Hands the program's own image to the library.
void LoadProgramSymbols() {
  const DbgHelp::Table& t = DbgHelp::Get();
  // Static to keep a large buffer off the stack of a thread that may be crashing. The caller holds
  // g_section, so one thread at a time uses it.
  static wchar_t path[kReportPathBytes];
  HMODULE program = GetModuleHandleW(nullptr);
  const DWORD n = GetModuleFileNameW(program, path, kReportPathBytes);
  // A result equal to the buffer size means that the path was cut off.
  if (n == 0 || n >= kReportPathBytes) return;
  ModuleRecord record;
  memset(&record, 0, sizeof record);
  record.base = reinterpret_cast<uintptr_t>(program);
  const DWORD size = ReadModuleImage(&record, ReadProcessBytes) ? record.imageSize : 0;
  t.symLoadModuleExW(GetCurrentProcess(), nullptr, path, nullptr, record.base, size, nullptr, 0);
}

// The caller holds g_useLock. Success keeps one library load, which StopSymbols gives back; a
// failure gives it back here.
bool StartSymbols(DWORD options, const char* searchPath) {
  if (!DbgHelp::Load()) return false;
  const DbgHelp::Table& t = DbgHelp::Get();
  CrashLockHold hold(g_section);
  // Set before SymInitialize, which already obeys them when it loads modules itself. The new
  // options are added to those in force.
  t.symSetOptions(t.symGetOptions() | options);
  // Under Wine the library's walk of the process's modules reads every
  // loader entry, and the Unix libraries' link map, through the Wine server,
  // and so does each module handed to it: seconds in a windowed program.
  // Where it can take one module, it gets the program's own image only;
  // frames elsewhere are named by their module alone.
  const bool byHand = t.symLoadModuleExW != nullptr;
  if (!t.symInitialize(GetCurrentProcess(), searchPath && *searchPath ? searchPath : nullptr,
                       byHand ? FALSE : TRUE)) {
    DbgHelp::Unload();
    return false;
  }
  if (byHand) LoadProgramSymbols();
  g_symbolsReady = true;
  return true;
}

// Called with g_useLock held and the handler running. The cleanup has to precede Unload, which may
// unmap the code it calls.
void StopSymbols() {
  const DbgHelp::Table& t = DbgHelp::Get();
  {
    CrashLockHold hold(g_section);
    if (t.symCleanup) t.symCleanup(GetCurrentProcess());
  }
  g_symbolsReady = false;
  DbgHelp::Unload();
}

}  // namespace

void BeginDebugHelp() {
  CrashLockHold hold(g_useLock);
  // The use counts even if the start below fails, so EndDebugHelp is due in either case.
  // g_symbolsReady then stays false and the next BeginDebugHelp tries again.
  ++g_users;
  if (!g_symbolsReady)
    StartSymbols(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS,
                 GetCrashReportConfig().baseDirectory);
}

void EndDebugHelp() {
  CrashLockHold hold(g_useLock);
  if (g_users == 0) return;
  if (--g_users == 0 && g_symbolsReady && !g_symbolsKept) StopSymbols();
}

// A handler that a lock user already started is adopted as it is, with that user's options and
// search path; it is only marked as kept.
bool InitializeSymbols() {
  CrashLockHold hold(g_useLock);
  if (g_symbolsKept) return true;
  if (!g_symbolsReady) {
    char folder[kReportPathBytes];
    if (!Process::GetModuleDirectory(folder, sizeof folder)) folder[0] = 0;
    if (!StartSymbols(SYMOPT_LOAD_LINES, folder)) return false;
  }
  g_symbolsKept = true;
  return true;
}

void ShutdownModule() {
  CrashLockHold hold(g_useLock);
  // With lock users still active, only the mark is dropped. For one remaining user, its
  // EndDebugHelp then finds a count of 0 and no mark, and stops the symbols itself.
  if (g_symbolsKept && g_symbolsReady && g_users == 0) StopSymbols();
  g_symbolsKept = false;
}

namespace {

// Returns a pointer into `path`, not a copy: "C:\bin\a.dll" gives "a.dll", and a path that ends in
// a separator gives an empty text.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  return name;
}

// Room for a symbol record with a name of `characters` characters.
struct SymbolBuffer {
  // The record ends in the first character of the name, and the library writes on into `room`. Its
  // 1025 bytes hold the longest name asked for here, 1024 characters, and the terminator.
  IMAGEHLP_SYMBOL64 symbol;
  char room[1025];
};

}  // namespace

uint32_t ResolveAddress(uint64_t address, char* moduleName, size_t moduleSize, char* symbolName,
                        size_t symbolSize, uint32_t* displacement, char* sourceFile,
                        uint32_t* line) {
  const DbgHelp::Table& t = DbgHelp::Get();
  uint32_t result = 0;
  IMAGEHLP_MODULE64 module;
  memset(&module, 0, sizeof module);
  // The library tells the version of the structure by this size and rejects a call without it.
  module.SizeOfStruct = sizeof module;
  if (t.module && t.symGetModuleInfo64(GetCurrentProcess(), address, &module))
    snprintf(moduleName, moduleSize, "%s", FileNamePart(module.ImageName));
  else {
    snprintf(moduleName, moduleSize, "%s", "<unknown module>");
    result |= RESOLVE_NO_MODULE;
  }
  SymbolBuffer symbol;
  memset(&symbol, 0, sizeof symbol);
  symbol.symbol.SizeOfStruct = sizeof symbol.symbol;
  symbol.symbol.MaxNameLength = 256;
  DWORD64 offset = 0;
  *displacement = 0;
  *line = 0;
  sourceFile[0] = 0;
  if (t.module && t.symGetSymFromAddr64(GetCurrentProcess(), address, &offset, &symbol.symbol)) {
    snprintf(symbolName, symbolSize, "%s", symbol.symbol.Name);
    *displacement = static_cast<uint32_t>(offset);
  } else {
    snprintf(symbolName, symbolSize, "%s", "<unknown symbol>");
    // Without a symbol no line is looked up, and RESOLVE_NO_LINE is not set either: an address
    // outside all modules gives 1 | 4 = 5.
    return result | RESOLVE_NO_SYMBOL;
  }
  IMAGEHLP_LINE64 lineInfo;
  memset(&lineInfo, 0, sizeof lineInfo);
  lineInfo.SizeOfStruct = sizeof lineInfo;
  DWORD lineOffset = 0;
  if (t.symGetLineFromAddr64(GetCurrentProcess(), address, &lineOffset, &lineInfo) &&
      lineInfo.FileName) {
    // No size is passed in for this buffer, so the caller must provide at least 260 bytes.
    snprintf(sourceFile, 260, "%s", lineInfo.FileName);
    *line = lineInfo.LineNumber;
  } else {
    result |= RESOLVE_NO_LINE;
  }
  return result;
}

void ResolveFrame(uint32_t programCounter, FrameDescription* frame) {
  // Cleared first, so that the early returns below leave empty texts and zeros for whatever was
  // not found.
  memset(frame, 0, sizeof *frame);
  snprintf(frame->module, sizeof frame->module, "%s", "<unknown module>");
  const DbgHelp::Table& t = DbgHelp::Get();
  if (!t.module) return;
  const HANDLE process = GetCurrentProcess();
  IMAGEHLP_MODULE64 module;
  memset(&module, 0, sizeof module);
  module.SizeOfStruct = sizeof module;
  bool known;
  {
    // g_section is held per query and released in between, so the loader and memory calls below
    // run without it.
    CrashLockHold hold(g_section);
    known = t.symGetModuleInfo64(process, programCounter, &module);
  }
  if (!known) {
    // A module the library was not given: its name from the loader.
    HMODULE owner = nullptr;
    static wchar_t path[kReportPathBytes];
    static char name[kReportPathBytes];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<const wchar_t*>(uintptr_t(programCounter)), &owner)) {
      const DWORD n = GetModuleFileNameW(owner, path, kReportPathBytes);
      if (n > 0 && n < kReportPathBytes &&
          WideCharToMultiByte(CP_UTF8, 0, path, -1, name, sizeof name, nullptr, nullptr) > 0)
        snprintf(frame->module, sizeof frame->module, "%s", FileNamePart(name));
    }
    return;
  }
  snprintf(frame->module, sizeof frame->module, "%s", FileNamePart(module.ImageName));
  MEMORY_BASIC_INFORMATION region;
  // The library's record may outlast the module. The headers are read for a stamp only if
  // committed memory still starts an allocation at that base; otherwise the symbol lookup goes
  // ahead without the stamp test.
  const bool loaded =
      module.BaseOfImage &&
      VirtualQuery(reinterpret_cast<void*>(uintptr_t(module.BaseOfImage)), &region,
                   sizeof region) &&
      region.State == MEM_COMMIT &&
      region.AllocationBase == reinterpret_cast<void*>(uintptr_t(module.BaseOfImage));
  if (loaded && ReadBuildStamp(uintptr_t(module.BaseOfImage), ReadProcessBytes) != 0) return;
  SymbolBuffer symbol;
  memset(&symbol, 0, sizeof symbol);
  symbol.symbol.SizeOfStruct = sizeof symbol.symbol;
  symbol.symbol.MaxNameLength = 1024;
  DWORD64 offset = 0;
  {
    CrashLockHold hold(g_section);
    // With no symbols or just an export table, the nearest name below the address may belong to a
    // quite different function, so the name is dropped.
    if (t.symGetSymFromAddr64(process, programCounter, &offset, &symbol.symbol) &&
        module.SymType != SymNone && module.SymType != SymExport) {
      snprintf(frame->symbol, sizeof frame->symbol, "%s", symbol.symbol.Name);
      frame->displacement = static_cast<uint32_t>(offset);
    }
  }
  IMAGEHLP_LINE64 line;
  memset(&line, 0, sizeof line);
  line.SizeOfStruct = sizeof line;
  DWORD lineOffset = 0;
  CrashLockHold hold(g_section);
  if (t.symGetLineFromAddr64(process, programCounter, &lineOffset, &line) && line.FileName) {
    snprintf(frame->sourceFile, sizeof frame->sourceFile, "%s", FileNamePart(line.FileName));
    frame->line = line.LineNumber;
  }
}

namespace {

// Without the library the walk follows the frame-pointer chain, so that a
// report still lists its frames as address lines. Reserved[0] counts the
// steps, as the first one only reports the starting frame.
bool FramePointerStep(STACKFRAME64* frame) {
  const uint32_t ebp = static_cast<uint32_t>(frame->AddrFrame.Offset);
  uint32_t words[2];
  // The first call leaves the frame unchanged, as StackWalk64 does for the starting frame.
  if (frame->Reserved[0]++ == 0) return frame->AddrPC.Offset != 0;
  // At ebp lies the caller's saved ebp, and the return address above it. For ebp 0x1000 holding
  // 0x1020 and 0x401234, the step yields program counter 0x401234, frame 0x1020 and stack 0x1008.
  if (!ebp || !ReadProcessBytes(ebp, words, sizeof words)) return false;
  // Stacks grow down, so a caller's frame lies higher. Requiring that also ends a damaged chain
  // that loops.
  if (words[0] <= ebp || words[1] == 0) return false;
  frame->AddrPC.Offset = words[1];
  frame->AddrFrame.Offset = words[0];
  frame->AddrStack.Offset = ebp + 8;
  return true;
}

// The walk reads the stacks of this process; the library's default reader
// goes through the Wine server for every word.
BOOL CALLBACK ReadStackMemory(HANDLE, DWORD64 address, void* out, DWORD size, DWORD* read) {
  // Addresses arrive with 64 bits; one beyond the pointer range fails here instead of being cut to
  // some other address. A read counts in full or as zero bytes.
  const bool ok = address <= UINTPTR_MAX && ReadProcessBytes(uintptr_t(address), out, size);
  if (read) *read = ok ? size : 0;
  return ok;
}

}  // namespace

bool WalkStep(HANDLE thread, STACKFRAME64* frame, CONTEXT* context) {
  const DbgHelp::Table& t = DbgHelp::Get();
  if (!t.module) return FramePointerStep(frame);
  // Held across the callbacks too. The table and module lookups are the library's own functions,
  // which do not take this lock again.
  CrashLockHold hold(g_section);
  return t.stackWalk64(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), thread, frame, context,
                       ReadStackMemory, t.symFunctionTableAccess64, t.symGetModuleBase64,
                       nullptr) != FALSE;
}

}  // namespace Debug
}  // namespace Korvath
