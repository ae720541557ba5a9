// Register lists: the named register values of an i386 thread context, as
// the crash report shows them and as stack walks take them back.
#pragma once

#include <stdint.h>

#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

constexpr uint32_t kMaxRegisters = 128;
// Registers that ContextToRegisters can append.
constexpr uint32_t kContextRegisters = 16;

struct RegisterEntry {
  uint32_t width;     // 32 or 16 bits
  char name[7];       // at most 6 characters
  uint8_t value[16];  // the value in its first 4 bytes
};

struct RegisterList {
  uint32_t stackPointer;
  uint32_t framePointer;
  uint32_t instructionPointer;
  uint32_t count;
  RegisterEntry entries[kMaxRegisters];
};

// The state of one crashed (or captured) thread.
struct CrashContext {
  RegisterList registers;
  uint32_t threadId;
  EXCEPTION_POINTERS* exceptionPointers;  // null for captured threads
};

// Zero-fills the whole context.
void ClearCrashContext(CrashContext* context);

// Appends the registers that `context` holds (by its flags) to `list`, and
// sets the list's stack, frame and instruction pointers.
void ContextToRegisters(const CONTEXT& context, RegisterList* list);

// A zero-filled context with every entry of `list` whose name it knows put
// back into its register, and the matching flags set.
void RegistersToContext(const RegisterList& list, CONTEXT* context);

// The 32-bit value of an entry.
uint32_t RegisterValue(const RegisterEntry& entry);
// The entry named `name`, or null.
const RegisterEntry* FindRegister(const RegisterList& list, const char* name);

}  // namespace Debug
}  // namespace Korvath
