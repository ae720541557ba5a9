/*
 * Converts an i386 thread CONTEXT into a flat list of named register values and back. One table of
 * names, flags and field offsets drives both directions: ContextToRegisters walks its leading rows
 * and appends what the context's flags say is present, and RegistersToContext looks each entry up
 * by name and writes it back. Entries go after those the list already counts, so the caller must
 * zero the list, or give it a valid count, before filling it.
 */
#include "core/debug/registers.h"

#include <stddef.h>
#include <string.h>

namespace Korvath {
namespace Debug {
namespace {

// A full list drops the new entry silently, so `count` never grows past kMaxRegisters here.
void Append(RegisterList* list, const char* name, uint32_t width, uint32_t value) {
  if (list->count >= kMaxRegisters) return;
  RegisterEntry& entry = list->entries[list->count++];
  // The zero fill also ends the name: strncpy copies at most 6 characters and the seventh byte
  // stays 0.
  memset(&entry, 0, sizeof entry);
  entry.width = width;
  strncpy(entry.name, name, sizeof entry.name - 1);
  memcpy(entry.value, &value, sizeof value);
}

struct KnownRegister {
  const char* name;
  DWORD flag;
  size_t offset;
  bool segment;
};

// Row order matters: rows 0 to 15 are the ones ContextToRegisters lists, so a row inserted among
// them would push SS out. The debug registers behind them serve only the way back.
const KnownRegister kKnown[] = {
    {"EAX", CONTEXT_INTEGER, offsetof(CONTEXT, Eax), false},
    {"EBX", CONTEXT_INTEGER, offsetof(CONTEXT, Ebx), false},
    {"ECX", CONTEXT_INTEGER, offsetof(CONTEXT, Ecx), false},
    {"EDX", CONTEXT_INTEGER, offsetof(CONTEXT, Edx), false},
    {"ESI", CONTEXT_INTEGER, offsetof(CONTEXT, Esi), false},
    {"EDI", CONTEXT_INTEGER, offsetof(CONTEXT, Edi), false},
    {"EBP", CONTEXT_CONTROL, offsetof(CONTEXT, Ebp), false},
    {"ESP", CONTEXT_CONTROL, offsetof(CONTEXT, Esp), false},
    {"EIP", CONTEXT_CONTROL, offsetof(CONTEXT, Eip), false},
    {"FLG", CONTEXT_CONTROL, offsetof(CONTEXT, EFlags), false},
    {"CS", CONTEXT_CONTROL, offsetof(CONTEXT, SegCs), true},
    {"DS", CONTEXT_SEGMENTS, offsetof(CONTEXT, SegDs), true},
    {"ES", CONTEXT_SEGMENTS, offsetof(CONTEXT, SegEs), true},
    {"FS", CONTEXT_SEGMENTS, offsetof(CONTEXT, SegFs), true},
    {"GS", CONTEXT_SEGMENTS, offsetof(CONTEXT, SegGs), true},
    {"SS", CONTEXT_CONTROL, offsetof(CONTEXT, SegSs), true},
    {"DR0", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr0), false},
    {"DR1", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr1), false},
    {"DR2", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr2), false},
    {"DR3", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr3), false},
    {"DR6", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr6), false},
    {"DR7", CONTEXT_DEBUG_REGISTERS, offsetof(CONTEXT, Dr7), false},
};

bool Holds(const CONTEXT& context, DWORD flag) {
  // The flags carry the machine bit too; only the part's own bits count.
  return (context.ContextFlags & flag & 0xFFFF) == (flag & 0xFFFF);
}

// Four bytes suit every row, since the i386 CONTEXT keeps segment registers in 32-bit fields too.
uint32_t Field(const CONTEXT& context, size_t offset) {
  uint32_t value;
  memcpy(&value, reinterpret_cast<const char*>(&context) + offset, sizeof value);
  return value;
}

}  // namespace

void ClearCrashContext(CrashContext* context) { memset(context, 0, sizeof *context); }

void ContextToRegisters(const CONTEXT& context, RegisterList* list) {
  // The three pointers are copied whatever the flags say; only the entries below depend on them.
  list->stackPointer = context.Esp;
  list->framePointer = context.Ebp;
  list->instructionPointer = context.Eip;
  // The table's first sixteen rows in their order, SS with the control part.
  for (int i = 0; i < 16; ++i) {
    const KnownRegister& known = kKnown[i];
    if (!Holds(context, known.flag)) continue;
    const uint32_t value = Field(context, known.offset);
    Append(list, known.name, known.segment ? 16 : 32, known.segment ? (value & 0xFFFF) : value);
  }
}

void RegistersToContext(const RegisterList& list, CONTEXT* context) {
  memset(context, 0, sizeof *context);
  for (uint32_t i = 0; i < list.count && i < kMaxRegisters; ++i) {
    const RegisterEntry& entry = list.entries[i];
    for (const KnownRegister& known : kKnown) {
      if (strcmp(entry.name, known.name) != 0) continue;
      const uint32_t value = RegisterValue(entry);
      memcpy(reinterpret_cast<char*>(context) + known.offset, &value, sizeof value);
      // One entry sets the flag of its whole part. A name without a row leaves the context
      // untouched, and a repeated name keeps its last value.
      context->ContextFlags |= known.flag;
      break;
    }
  }
}

uint32_t RegisterValue(const RegisterEntry& entry) {
  uint32_t value;
  memcpy(&value, entry.value, sizeof value);
  // With width 16, stored bytes reading 0xABCD0023 give 0x0023.
  return entry.width == 16 ? (value & 0xFFFF) : value;
}

const RegisterEntry* FindRegister(const RegisterList& list, const char* name) {
  for (uint32_t i = 0; i < list.count && i < kMaxRegisters; ++i)
    if (strcmp(list.entries[i].name, name) == 0) return &list.entries[i];
  return nullptr;
}

}  // namespace Debug
}  // namespace Korvath
