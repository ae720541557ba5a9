/*
 * Detects the processor's vendor, signature, features and core counts, and keeps them in one
 * process-wide record. DetectProcessor fills it from CPUID; CountProcessors replaces the counts
 * with those Windows reports, so the later of the two calls decides them. GetProcessorCount runs
 * CountProcessors itself and therefore changes the record too. System lookups go through the
 * function pointers of GetProcessorPlatform, which can be replaced through the returned reference.
 * Nothing here locks the record.
 */
#include "core/system/processor.h"

#include <cpuid.h>
#include <cstring>
#include <set>

namespace Korvath {
namespace System {
namespace {

using LogicalInfoFn = LogicalProcessorInformationFn;

// Looked up at run time, so that a system without the function yields null instead of failing to
// load the program.
LogicalInfoFn LookupLogicalInfo() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<LogicalInfoFn>(reinterpret_cast<void*>(
                      GetProcAddress(kernel, "GetLogicalProcessorInformation")))
                : nullptr;
}

DWORD SystemProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

struct Cpuid {
  uint32_t a, b, c, d;
};

Cpuid Query(uint32_t leaf, uint32_t sub = 0) {
  Cpuid r = {0, 0, 0, 0};
  __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
  return r;
}

// Gives 1 for 0 and 1, and 8 for 5. Callers pass at most 256, far below the point where the shift
// would overflow.
uint32_t RoundUpToPowerOfTwo(uint32_t n) {
  uint32_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Number of bits that can number that many items: 0 for 1, 1 for 2, 3 for 8.
uint32_t BitWidth(uint32_t powerOfTwo) {
  uint32_t w = 0;
  while ((1u << w) < powerOfTwo) ++w;
  return w;
}

// Counts distinct package-plus-core parts of the initial APIC ids over the
// processors of the affinity mask.
uint32_t CountIntelCores(uint32_t leaf1Ebx, uint32_t leaf4Eax) {
  DWORD_PTR processMask = 0, systemMask = 0;
  // Visiting every processor needs the full system mask; a process restricted to some of them
  // would count too few, so it reports 1.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) ||
      processMask != systemMask)
    return 1;
  const uint32_t logicalPerPackage = RoundUpToPowerOfTwo((leaf1Ebx >> 16) & 0xFF);
  const uint32_t coresPerPackage = RoundUpToPowerOfTwo(((leaf4Eax >> 26) & 0x3F) + 1);
  const uint32_t logicalPerCore =
      coresPerPackage ? RoundUpToPowerOfTwo(logicalPerPackage / coresPerPackage) : 1;
  // The low bits of an APIC id number the threads within a core. With 8 logical processors and 4
  // cores per package there are 2 threads per core, so 1 bit: ids 0 to 7 shift to 0 to 3, which
  // makes 4 cores.
  const uint32_t smtBits = BitWidth(logicalPerCore ? logicalPerCore : 1);

  HANDLE thread = GetCurrentThread();
  std::set<uint32_t> seen;
  DWORD_PTR previous = 0;
  for (DWORD_PTR bit = 1; bit != 0; bit <<= 1) {
    if (!(processMask & bit)) continue;
    const DWORD_PTR old = SetThreadAffinityMask(thread, bit);
    // SetThreadAffinityMask returns the mask it replaced, or 0 on failure. Only the first one is
    // the caller's own; later ones are the single bits set by this loop.
    if (!previous) previous = old;
    Sleep(0);
    // CPUID answers for the processor it runs on, which is why the thread has to be moved before
    // each query.
    const uint32_t apic = (Query(1).b >> 24) & 0xFF;
    seen.insert(apic >> smtBits);  // package and core parts
  }
  if (previous) SetThreadAffinityMask(thread, previous);
  return seen.size() > 1 ? static_cast<uint32_t>(seen.size()) : 1;
}

}  // namespace

ProcessorRecord& GetProcessorRecord() {
  static ProcessorRecord record = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
  return record;
}

ProcessorPlatform& GetProcessorPlatform() {
  static ProcessorPlatform platform = {LookupLogicalInfo, SystemProcessorCount};
  return platform;
}

uint32_t DetectProcessor() {
  ProcessorRecord& r = GetProcessorRecord();
  r.logicalProcessors = GetProcessorPlatform().systemProcessorCount();
  r.cores = 1;
  const Cpuid leaf0 = Query(0);
  const Cpuid ext0 = Query(0x80000000);
  // Without leaf 1 or extended leaves nothing more can be read; the signature and vendor fields
  // keep their former values.
  if (leaf0.a == 0 || ext0.a <= 0x80000000) {
    r.features = 0;
    return 0;
  }
  char vendor[13];
  // CPUID returns the vendor text in the order EBX, EDX, ECX, not in register order.
  std::memcpy(vendor, &leaf0.b, 4);
  std::memcpy(vendor + 4, &leaf0.d, 4);
  std::memcpy(vendor + 8, &leaf0.c, 4);
  vendor[12] = 0;

  const Cpuid leaf1 = Query(1);
  const Cpuid ext1 = Query(0x80000001);
  r.signature = leaf1.a;
  r.stepping = leaf1.a & 0xF;
  // Base and extended parts are stored separately; a reader has to combine them to get the
  // displayed family and model.
  r.model = (leaf1.a >> 4) & 0xF;
  r.family = (leaf1.a >> 8) & 0xF;
  r.extendedModel = (leaf1.a >> 16) & 0xF;
  r.extendedFamily = (leaf1.a >> 20) & 0xFF;
  uint32_t f = 0;
  if (leaf1.d & (1u << 4)) f |= FEATURE_TSC;
  if (leaf1.d & (1u << 23)) f |= FEATURE_MMX;
  if (leaf1.d & (1u << 25)) f |= FEATURE_SSE;
  if (ext1.d & (1u << 31)) f |= FEATURE_EXTENDED_31;

  if (std::strcmp(vendor, "GenuineIntel") == 0) {
    r.vendor = VENDOR_INTEL;
    if (leaf1.d & (1u << 26)) f |= FEATURE_SSE2;
    if (leaf0.a > 3) {
      const Cpuid leaf4 = Query(4, 0);
      // The field holds the number of core ids per package minus one, so zero means a single core
      // and cores stays 1.
      if ((leaf4.a >> 26) & 0x3F) {
        r.cores = CountIntelCores(leaf1.b, leaf4.a);
        f |= FEATURE_MULTI_CORE;
      }
    }
  } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
    r.vendor = VENDOR_AMD;
    if (leaf1.d & (1u << 26)) f |= FEATURE_SSE2;
    if (ext0.a >= 0x80000008) {
      // The low byte of ECX is the core count minus one: 7 means 8 cores.
      const uint32_t n = Query(0x80000008).c & 0xFF;
      if (n) {
        r.cores = n + 1;
        f |= FEATURE_MULTI_CORE;
      }
    }
  } else {
    r.vendor = VENDOR_OTHER;  // "CyrixInstead", "CentaurHauls" and the rest
  }
  r.features = f;
  return f;
}

bool CountProcessors() {
  auto fn = GetProcessorPlatform().lookupLogicalProcessorInformation();
  if (!fn) return false;
  // 1536 bytes hold 48 records of 32 bytes in a 64-bit build. If the system has more to report the
  // call fails, and the record stays as it was.
  SYSTEM_LOGICAL_PROCESSOR_INFORMATION records[1536 / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION)];
  DWORD size = sizeof records;
  if (!fn(records, &size)) return false;
  uint32_t cores = 0, logical = 0, packages = 0;
  // On success the call has set size to the bytes it wrote, so only filled records are read.
  for (DWORD i = 0; i < size / sizeof records[0]; ++i) {
    if (records[i].Relationship == RelationProcessorCore) {
      ++cores;
      // Each step clears the lowest set bit, so a core with mask 0b11 adds 2 logical processors.
      for (ULONG_PTR m = records[i].ProcessorMask; m; m &= m - 1) ++logical;
    } else if (records[i].Relationship == RelationProcessorPackage) {
      ++packages;
    }
  }
  ProcessorRecord& r = GetProcessorRecord();
  r.cores = cores;
  r.logicalProcessors = logical;
  r.packages = packages ? packages : 1;
  return true;
}

uint32_t GetProcessorCount() {
  DWORD system = GetProcessorPlatform().systemProcessorCount();
  if (system == 0) system = 1;
  // The result can be ignored: on failure the record keeps its earlier count, and the larger of
  // that and the system's count is returned, which is at least 1.
  CountProcessors();
  const uint32_t logical = GetProcessorRecord().logicalProcessors;
  return logical > system ? logical : system;
}

}  // namespace System
}  // namespace Korvath
