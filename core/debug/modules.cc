/*
 * Walks the modules loaded in this process and describes each by the identity in its image
 * headers. One of three enumerators supplies a base address and a name; Visit has ReadModuleImage
 * fill in sizes, stamps and debug identity, then passes the record to the callback, which may end
 * the walk. Image memory is read through a SafeReader, so a damaged or unmapped image makes a read
 * fail instead of faulting. FormatModuleLine turns a finished record into its report line.
 */
#include "core/debug/modules.h"

#include <stdio.h>
#include <string.h>

#include "core/base/win32.h"
#include "core/util/little_endian.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace Korvath {
namespace Debug {
namespace {

// The size of one IMAGE_DEBUG_DIRECTORY as it lies in the image.
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kDebugTypeCodeView = 2;
// Bounds the handle array of the psapi walk and the number of steps along the loader list.
constexpr size_t kMaxModules = 1024;

template <typename T>
bool ReadValue(SafeReader reader, uintptr_t address, T* out) {
  return reader(address, out, sizeof *out);
}

// Cuts at a colon too, so "C:setup.exe" gives "setup.exe". A path that ends in a separator gives
// an empty name.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  return name;
}

// The part after the last '/' or backslash.
const char* PathFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void CopyText(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text); }

// `units` is a count of wide characters, or -1 for text that ends in a zero. With a count the
// conversion writes no ending zero, so one byte of `full` is kept back for it. A failed conversion
// gives an empty name.
void NameFromWide(const wchar_t* wide, int units, char* out, size_t size) {
  char full[1024];
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, units, full, sizeof full - 1, nullptr, nullptr);
  full[n > 0 ? n : 0] = 0;
  CopyText(out, size, FileNamePart(full));
}

// The code-view entry at `data` of `size` bytes; false when it does not
// qualify, and then the record is left as it was.
bool ReadCodeView(ModuleRecord* record, uintptr_t data, uint32_t size, SafeReader reader) {
  if (size <= 3) return false;
  uint8_t head[28];
  if (!reader(data, head, 4)) return false;
  const bool nb10 = memcmp(head, "NB10", 4) == 0;
  if (!nb10 && memcmp(head, "RSDS", 4) != 0) return false;
  // The part read in one piece: the fixed fields and the first four bytes of the name. NB10 has
  // its signature at 8, age at 12 and name at 16; RSDS has its GUID at 4, age at 20 and name at
  // 24.
  const uint32_t fixed = nb10 ? 20 : 28;
  const uint32_t nameOffset = nb10 ? 16 : 24;
  if (!reader(data, head, fixed)) return false;
  // The name up to its end, or 260 bytes, must be readable.
  char name[260];
  size_t length = 0;
  // Read byte by byte, so that a name that ends just before an unreadable page still counts.
  // Without a zero in 260 bytes the loop ends with length 260.
  for (; length < sizeof name; ++length) {
    if (!reader(data + nameOffset + length, &name[length], 1)) return false;
    if (name[length] == 0) break;
  }
  // The record is changed only from here on, after the last read that can fail.
  if (nb10) {
    record->signature = Util::LoadLe32(head + 8);
    record->age = Util::LoadLe32(head + 12);
  } else {
    memcpy(record->guid, head + 4, 16);
    record->age = Util::LoadLe32(head + 20);
  }
  // debugFile holds 255 bytes and the zero. A longer name is dropped whole, which also keeps a
  // name without an ending zero away from PathFileName; the GUID or signature and the age stay.
  if (length < 256)
    CopyText(record->debugFile, sizeof record->debugFile, PathFileName(name));
  else
    record->debugFile[0] = 0;
  return true;
}

// On 32-bit Windows the thread block is reached through fs, and its field at 0x18 holds its own
// ordinary address.
uintptr_t CurrentThreadBlock() {
  uintptr_t teb;
  __asm__("movl %%fs:0x18, %0" : "=r"(teb));
  return teb;
}

}  // namespace

bool ReadProcessBytes(uintptr_t address, void* out, size_t size) {
  if (size == 0) return true;
  // Refuses a range that wraps around the address space: 0xFFFFFFF0 plus 0x20 would come out as
  // 0x10.
  if (address + size < address) return false;
  // Wine reads pages that the process itself could not: ask for the
  // protection first.
  for (uintptr_t at = address; at < address + size;) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) != sizeof region)
      return false;
    // The low byte holds the kind of access; PAGE_GUARD and the caching flags lie above it, which
    // is why the guard test uses the whole value.
    const DWORD protect = region.Protect & 0xFF;
    if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) || protect == PAGE_NOACCESS ||
        protect == PAGE_EXECUTE)
      return false;
    // One query describes a whole run of pages alike in state and protection, so the loop goes on
    // at the end of the run, not at the next page.
    at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  // Every page is readable: a plain copy. ReadProcessMemory would be as safe
  // but costs a round trip to the Wine server (some 400 us) for each read.
  memcpy(out, reinterpret_cast<const void*>(address), size);
  return true;
}

// The stored value counts only when both marker words are present. The product is taken modulo
// 2^32: a stored 3 gives 0xDAA66D13. The factor is odd, so a stored value other than 0 never
// yields the 0 that means no stamp.
uint32_t ReadBuildStamp(uintptr_t base, SafeReader reader) {
  uint8_t dos[64];
  if (!reader(base, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  const uint16_t first = Util::LoadLe16(dos + 56);
  const uint16_t second = Util::LoadLe16(dos + 58);
  const uint32_t value = Util::LoadLe32(dos + 52);
  if (first != kBuildStampMarker1 || second != kBuildStampMarker2) return 0;
  return value * kBuildStampFactor;
}

bool ReadModuleImage(ModuleRecord* record, SafeReader reader) {
  const uintptr_t base = record->base;
  // The name is set aside because the memset wipes the whole record. Even when this method then
  // fails, the record holds nothing but its base and name.
  char name[sizeof record->name];
  memcpy(name, record->name, sizeof name);
  memset(record, 0, sizeof *record);
  record->base = base;
  memcpy(record->name, name, sizeof name);

  IMAGE_DOS_HEADER dos;
  if (!ReadValue(reader, base, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return false;
  const uintptr_t nt = base + static_cast<uint32_t>(dos.e_lfanew);
  uint32_t signature;
  IMAGE_FILE_HEADER file;
  uint16_t magic;
  // The NT headers are a 4-byte signature, a 20-byte file header and then the optional header,
  // which starts at 24 with its magic.
  if (!ReadValue(reader, nt, &signature) || signature != IMAGE_NT_SIGNATURE ||
      !ReadValue(reader, nt + 4, &file) || !ReadValue(reader, nt + 24, &magic))
    return false;
  uint32_t directoryCount = 0;
  IMAGE_DATA_DIRECTORY debug = {0, 0};
  const uintptr_t optional = nt + 24;
  // The magic decides the layout: the 64-bit header has wider fields, so its data directories
  // start at another offset.
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    IMAGE_OPTIONAL_HEADER32 header;
    if (!ReadValue(reader, optional, &header)) return false;
    record->imageSize = header.SizeOfImage;
    directoryCount = header.NumberOfRvaAndSizes;
    debug = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    IMAGE_OPTIONAL_HEADER64 header;
    if (!ReadValue(reader, optional, &header)) return false;
    record->imageSize = header.SizeOfImage;
    directoryCount = header.NumberOfRvaAndSizes;
    debug = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  } else {
    return false;
  }
  record->timeStamp = file.TimeDateStamp;
  record->buildStamp = ReadBuildStamp(base, reader);

  // The debug directory has index 6, so it exists only when at least 7 are declared. From here on
  // each exit returns true, because a module without debug identity is still reported.
  if (directoryCount < 7 || debug.VirtualAddress == 0 || debug.Size == 0) return true;
  // A partial entry at the end is ignored: a size of 30 gives one entry.
  const uint32_t entries = debug.Size / kDebugEntrySize;
  if (entries == 0) return true;
  // The directory must be readable whole.
  uint8_t probe;
  if (!reader(base + debug.VirtualAddress, &probe, 1) ||
      !reader(base + debug.VirtualAddress + debug.Size - 1, &probe, 1))
    return true;
  // The first code-view entry that ReadCodeView accepts wins, and one that it rejects leaves the
  // record unchanged for the next. A directory entry that cannot be read ends the search.
  for (uint32_t i = 0; i < entries; ++i) {
    IMAGE_DEBUG_DIRECTORY entry;
    if (!ReadValue(reader, base + debug.VirtualAddress + i * kDebugEntrySize, &entry)) return true;
    if (entry.Type != kDebugTypeCodeView) continue;
    if (ReadCodeView(record, base + entry.AddressOfRawData, entry.SizeOfData, reader)) break;
  }
  return true;
}

// The first three GUID fields are little-endian numbers, so the bytes 10 11 12 13 print as
// 13121110; the last eight bytes print in order. The build stamp is added only when it is not 0,
// and the closing '>' only when there is room for it.
void FormatModuleLine(const ModuleRecord& r, char* out, size_t size) {
  int n =
      snprintf(out, size,
               "DBG-MODULE<%08X %08x \"%s\" \"%s\" %u {%08x-%04x-%04x-"
               "%02x%02x%02x%02x%02x%02x%02x%02x} %u %u",
               static_cast<uint32_t>(r.base), r.imageSize, r.name, r.debugFile, r.signature,
               static_cast<uint32_t>(r.guid[0] | r.guid[1] << 8 | r.guid[2] << 16 |
                                     static_cast<uint32_t>(r.guid[3]) << 24),
               static_cast<uint32_t>(r.guid[4] | r.guid[5] << 8),
               static_cast<uint32_t>(r.guid[6] | r.guid[7] << 8), r.guid[8], r.guid[9], r.guid[10],
               r.guid[11], r.guid[12], r.guid[13], r.guid[14], r.guid[15], r.age, r.timeStamp);
  // snprintf returns the length the full text would have had, so after a cut n is set back to the
  // position of the ending zero. With a size of 0 nothing is written.
  if (n < 0 || static_cast<size_t>(n) >= size) n = size ? static_cast<int>(size) - 1 : 0;
  if (r.buildStamp && static_cast<size_t>(n) < size)
    n += snprintf(out + n, size - n, " %8x", r.buildStamp);
  if (n < 0 || static_cast<size_t>(n) >= size) n = size ? static_cast<int>(size) - 1 : 0;
  if (static_cast<size_t>(n) + 1 < size) {
    out[n] = '>';
    out[n + 1] = 0;
  }
}

namespace {

// An unreadable image does not end the walk; only the callback does, through `*stop`.
bool Visit(ModuleRecord* record, ModuleCallback callback, void* context, SafeReader reader,
           bool* stop) {
  if (!ReadModuleImage(record, reader)) return true;  // unreadable: skipped
  if (!callback(*record, context)) *stop = true;
  return !*stop;
}

}  // namespace

bool ForEachModuleByPsapi(ModuleCallback callback, void* context, SafeReader reader) {
  HMODULE psapi = LoadLibraryW(L"psapi.dll");
  if (!psapi) return false;
  using EnumFn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
  using InfoFn = BOOL(WINAPI*)(HANDLE, HMODULE, MODULEINFO*, DWORD);
  using NameFn = DWORD(WINAPI*)(HANDLE, HMODULE, wchar_t*, DWORD);
  auto enumModules = reinterpret_cast<EnumFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(psapi, "EnumProcessModules")));
  auto moduleInfo = reinterpret_cast<InfoFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(psapi, "GetModuleInformation")));
  auto baseName = reinterpret_cast<NameFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(psapi, "GetModuleBaseNameW")));
  HMODULE handles[kMaxModules];
  DWORD needed = 0;
  const HANDLE process = GetCurrentProcess();
  if (!enumModules || !moduleInfo || !baseName ||
      !enumModules(process, handles, sizeof handles, &needed)) {
    FreeLibrary(psapi);
    return false;
  }
  // `needed` is the byte count for all modules and may exceed the array: 5000 bytes of 4-byte
  // handles are 1250 modules, of which the first 1024 are visited.
  const DWORD count =
      needed / sizeof(HMODULE) < kMaxModules ? needed / sizeof(HMODULE) : kMaxModules;
  bool stop = false;
  for (DWORD i = 0; i < count && !stop; ++i) {
    MODULEINFO info;
    if (!moduleInfo(process, handles[i], &info, sizeof info)) continue;
    ModuleRecord record;
    memset(&record, 0, sizeof record);
    record.base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    wchar_t name[260];
    const DWORD units = baseName(process, handles[i], name, 260);
    if (units > 0) NameFromWide(name, static_cast<int>(units), record.name, sizeof record.name);
    Visit(&record, callback, context, reader, &stop);
  }
  FreeLibrary(psapi);
  return true;
}

bool ForEachModuleBySnapshot(ModuleCallback callback, void* context, SafeReader reader) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32W entry;
  // The tool-help functions fail unless dwSize is set before the first call.
  entry.dwSize = sizeof entry;
  bool ok = Module32FirstW(snapshot, &entry);
  const bool any = ok;
  bool stop = false;
  while (ok && !stop) {
    ModuleRecord record;
    memset(&record, 0, sizeof record);
    record.base = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
    NameFromWide(entry.szModule, -1, record.name, sizeof record.name);
    Visit(&record, callback, context, reader, &stop);
    ok = Module32NextW(snapshot, &entry);
  }
  CloseHandle(snapshot);
  return any;
}

bool ForEachModuleByLoaderList(ModuleCallback callback, void* context, SafeReader reader) {
  // TEB -> PEB (+0x30) -> loader data (+0x0C) -> load-order list (+0x0C);
  // an entry holds its base at +0x18 and its base name at +0x2C.
  uintptr_t teb = CurrentThreadBlock();
  // The fields are read as 32-bit values because the offsets above are those of the 32-bit
  // structures.
  uint32_t peb = 0, loader = 0, head = 0;
  if (!ReadValue(reader, teb + 0x30, &peb) || !ReadValue(reader, peb + 0x0C, &loader)) return false;
  head = loader + 0x0C;
  uint32_t link = 0;
  if (!ReadValue(reader, head, &link)) return false;
  bool stop = false;
  size_t seen = 0;
  // The list is circular and ends when the link is back at its head. The step limit ends the walk
  // on a damaged list that never gets there.
  for (size_t n = 0; link != head && n < kMaxModules && !stop; ++n) {
    uint32_t base = 0, next = 0;
    // Has the layout of a 32-bit UNICODE_STRING, whose length counts bytes: "kernel32.dll" has 24,
    // which makes 12 units below.
    struct {
      uint16_t length;
      uint16_t maximum;
      uint32_t buffer;
    } name;
    // The next link is read along with the entry, before the callback runs. A failed read ends the
    // walk, but modules already visited still count as success.
    if (!ReadValue(reader, link + 0x18, &base) || !ReadValue(reader, link + 0x2C, &name) ||
        !ReadValue(reader, link, &next))
      break;
    ModuleRecord record;
    memset(&record, 0, sizeof record);
    record.base = base;
    wchar_t wide[260];
    const size_t units = name.length / 2 < 259 ? name.length / 2 : 259;
    if (name.buffer && reader(name.buffer, wide, units * 2))
      NameFromWide(wide, static_cast<int>(units), record.name, sizeof record.name);
    if (base) {
      ++seen;
      Visit(&record, callback, context, reader, &stop);
    }
    link = next;
  }
  return seen > 0;
}

// A method returns false only if it has not visited a module, so falling through to the next one
// repeats none. A callback that stops the walk leaves the result true, and no further method is
// tried.
bool ForEachModule(ModuleCallback callback, void* context) {
  // The process's own loader list first: psapi and the tool-help snapshot
  // read the same list through the Wine server, some 400 us for each read,
  // which made the module list of a report take seconds.
  return ForEachModuleByLoaderList(callback, context, ReadProcessBytes) ||
         ForEachModuleByPsapi(callback, context, ReadProcessBytes) ||
         ForEachModuleBySnapshot(callback, context, ReadProcessBytes);
}

}  // namespace Debug
}  // namespace Korvath
