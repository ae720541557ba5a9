// Where the Bootstrap, its handlers, the restart and the Locator reach the
// system. Every entry defaults to the real call; tests replace entries and
// restore the table afterwards. Read on the worker and GUI threads; change
// it only while no Bootstrap runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/process/launch.h"

namespace Bootstrapper {

struct BootstrapPlatform {
  // Administrator test and elevation facts. isUserAdmin asks shell32's
  // export 680 and is false when it cannot be asked.
  bool (*isUserAdmin)();
  bool (*isElevationNeeded)();
  bool (*isElevationPossible)();
  bool (*isSecondaryLogonAvailable)();
  // Adds the other processes named `imageName` to `*counter`; false when the
  // processes cannot be listed.
  bool (*countOtherInstances)(const char* imageName, int* counter);
  // Bytes available on the volume of `path`; 0 on failure.
  uint64_t (*getFreeSpace)(const char* path);
  // The program's own path; false when it does not fit.
  bool (*getModuleFileName)(char* buffer, size_t size);
  bool (*getCommonAppDataPath)(char* buffer, size_t size);
  bool (*launch)(const char* program, const Korvath::Process::LaunchOptions& options);
  // Copies a file, replacing the target.
  bool (*copyFile)(const char* source, const char* target);
  // Opens `copy` so that nobody can write, rename or delete it while it is
  // held, and checks that it holds the bytes of `source`; null otherwise.
  // The holder is released with releaseCopy.
  void* (*holdCopy)(const char* copy, const char* source);
  void (*releaseCopy)(void* holder);
  std::string (*getCurrentUserSid)();
  bool (*writeMakerRegistryString)(const char* subKey, const char* name, const char* value);
  bool (*readMakerRegistryString)(const char* subKey, const char* name, std::string& out);
  // The four parts of a file's version; false when it has none.
  bool (*getFileVersion)(const char* path, int32_t version[4]);
  // A new UUID's text.
  std::string (*createUuidText)();
  // Removes the agent's debugger registration; false when it stays.
  bool (*removeAgentDebuggerOverride)();
  void (*sleep)(uint32_t milliseconds);
  // The region of the geo-IP lookup.
  std::string (*queryGeoIpRegion)();
  // The locale of an existing install of the game found in `folder` by the
  // method the settings choose; empty when none is found.
  std::string (*detectInstalledGameLocale)(const std::string& folder);
  // Ends the process with `exitCode` at once: every other thread stops
  // before anything is freed.
  void (*endProcess)(uint32_t exitCode);
};

BootstrapPlatform& GetBootstrapPlatform();
// The table of real calls.
const BootstrapPlatform& DefaultBootstrapPlatform();

}  // namespace Bootstrapper
