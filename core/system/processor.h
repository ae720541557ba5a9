// The processor record: vendor, features and the core and logical-processor
// counts of this machine.
#pragma once

#include <stdint.h>

#include "core/base/win32.h"

namespace Korvath {
namespace System {

enum ProcessorVendor : uint32_t { VENDOR_OTHER = 0, VENDOR_INTEL = 1, VENDOR_AMD = 2 };

enum ProcessorFeature : uint32_t {
  FEATURE_TSC = 0x1,
  FEATURE_MMX = 0x2,
  FEATURE_SSE = 0x4,
  FEATURE_EXTENDED_31 = 0x8,
  FEATURE_SSE2 = 0x10,
  FEATURE_MULTI_CORE = 0x40,
};

struct ProcessorRecord {
  uint32_t model;
  uint32_t extendedModel;
  uint32_t family;
  uint32_t extendedFamily;
  uint32_t stepping;
  uint32_t signature;
  uint32_t vendor;
  uint32_t features;
  uint32_t cores;
  uint32_t logicalProcessors;
  uint32_t packages;
};

// The one record, filled by DetectProcessor and CountProcessors.
ProcessorRecord& GetProcessorRecord();

// Fills the record from CPUID and returns the feature flags. Moves the calling
// thread across the processors once (restoring its affinity) on Intel.
uint32_t DetectProcessor();

// Counts cores, logical processors and packages with
// GetLogicalProcessorInformation, looked up at run time; false when the
// function is missing or fails (older systems).
bool CountProcessors();

// The larger of GetSystemInfo's count (at least 1) and the logical-processor count.
uint32_t GetProcessorCount();

// Where the processor queries reach the system, replaceable in tests.
using LogicalProcessorInformationFn = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
struct ProcessorPlatform {
  // GetLogicalProcessorInformation, or null when kernel32 lacks it.
  LogicalProcessorInformationFn (*lookupLogicalProcessorInformation)();
  DWORD (*systemProcessorCount)();
};
ProcessorPlatform& GetProcessorPlatform();

}  // namespace System
}  // namespace Korvath
