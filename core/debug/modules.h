// The loaded modules with the debug identity their images carry in memory,
// and the module lines of the crash report.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Korvath {
namespace Debug {

struct ModuleRecord {
  uintptr_t base;
  uint32_t imageSize;
  char name[256];       // file name only, UTF-8
  char debugFile[256];  // file name only
  uint32_t signature;   // "NB10" form
  uint8_t guid[16];     // "RSDS" form
  uint32_t age;
  uint32_t timeStamp;
  uint32_t buildStamp;  // 0 when absent
};

// Reads `size` bytes at `address` of this process; false when any of them
// cannot be read. Never faults.
using SafeReader = bool (*)(uintptr_t address, void* out, size_t size);
bool ReadProcessBytes(uintptr_t address, void* out, size_t size);

// The build stamp's marker words (DOS header offsets 56 and 58) and factor.
constexpr uint16_t kBuildStampMarker1 = 0x4B56;
constexpr uint16_t kBuildStampMarker2 = 0x4D52;
constexpr uint32_t kBuildStampFactor = 0x9E3779B1u;

// The build stamp of the image at `base`; 0 when it has none or cannot be read.
uint32_t ReadBuildStamp(uintptr_t base, SafeReader reader);

// Fills `record` (cleared first, then base and name kept as given) from the
// image at `record->base`; false when its headers cannot be read, which
// skips the module.
bool ReadModuleImage(ModuleRecord* record, SafeReader reader);

// The "DBG-MODULE<...>" line of a record into `out` (1025 bytes).
void FormatModuleLine(const ModuleRecord& record, char* out, size_t size);

// Calls `callback` once per loaded module (false from it ends the walk);
// false when no method could enumerate the modules.
using ModuleCallback = bool (*)(const ModuleRecord& record, void* context);
bool ForEachModule(ModuleCallback callback, void* context);

// The methods ForEachModule tries, the loader list first, then psapi and the
// snapshot; each is true when it worked.
bool ForEachModuleByPsapi(ModuleCallback callback, void* context, SafeReader reader);
bool ForEachModuleBySnapshot(ModuleCallback callback, void* context, SafeReader reader);
bool ForEachModuleByLoaderList(ModuleCallback callback, void* context, SafeReader reader);

}  // namespace Debug
}  // namespace Korvath
