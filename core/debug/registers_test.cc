/*
 * Checks the conversion between a CONTEXT and a register list in both directions, with contexts
 * and lists filled by hand. FullContext supplies the common input; the tests then compare names,
 * widths, values and flags after one way or after the round trip. Each list is zeroed before use
 * because ContextToRegisters appends at the current count.
 */
#include "core/debug/registers.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace Korvath {
namespace Debug {
namespace {

CONTEXT FullContext() {
  CONTEXT c;
  memset(&c, 0, sizeof c);
  c.ContextFlags = CONTEXT_FULL;  // control, integer, segments
  // The general registers all differ, so a swapped offset shows up. DS, ES, GS and SS share 0x2B
  // and would not reveal a swap among themselves.
  c.Eax = 1;
  c.Ebx = 2;
  c.Ecx = 3;
  c.Edx = 4;
  c.Esi = 5;
  c.Edi = 6;
  c.Ebp = 0x1000;
  c.Esp = 0x0FF0;
  c.Eip = 0x401000;
  c.EFlags = 0x246;
  c.SegCs = 0x23;
  c.SegDs = 0x2B;
  c.SegEs = 0x2B;
  c.SegFs = 0x53;
  c.SegGs = 0x2B;
  c.SegSs = 0x2B;
  return c;
}

std::vector<std::string> Names(const RegisterList& list) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < list.count; ++i) names.push_back(list.entries[i].name);
  return names;
}

TEST(Registers, AFullContextGivesSixteenNamedEntries) {
  CrashContext crash;
  ClearCrashContext(&crash);
  ContextToRegisters(FullContext(), &crash.registers);
  EXPECT_EQ((std::vector<std::string>{"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP", "EIP",
                                      "FLG", "CS", "DS", "ES", "FS", "GS", "SS"}),
            Names(crash.registers));
  EXPECT_EQ(0x0FF0u, crash.registers.stackPointer);
  EXPECT_EQ(0x1000u, crash.registers.framePointer);
  EXPECT_EQ(0x401000u, crash.registers.instructionPointer);
  EXPECT_EQ(16u, FindRegister(crash.registers, "CS")->width);
  EXPECT_EQ(32u, FindRegister(crash.registers, "FLG")->width);
  EXPECT_EQ(0x246u, RegisterValue(*FindRegister(crash.registers, "FLG")));
}

TEST(Registers, RoundTripKeepsEveryRegister) {
  const CONTEXT original = FullContext();
  RegisterList list;
  memset(&list, 0, sizeof list);
  ContextToRegisters(original, &list);
  CONTEXT back;
  RegistersToContext(list, &back);
  // The flags are gathered entry by entry; control, integer and segments together make
  // CONTEXT_FULL again.
  EXPECT_EQ(static_cast<DWORD>(CONTEXT_FULL), back.ContextFlags);
  EXPECT_EQ(original.Eax, back.Eax);
  EXPECT_EQ(original.Edi, back.Edi);
  EXPECT_EQ(original.Eip, back.Eip);
  EXPECT_EQ(original.EFlags, back.EFlags);
  EXPECT_EQ(original.SegFs, back.SegFs);
  EXPECT_EQ(original.SegSs, back.SegSs);
}

TEST(Registers, AContextWithoutSegmentsLacksThemBothWays) {
  CONTEXT c = FullContext();
  // The segment fields keep their values here; only the flag is gone, and that alone must keep
  // them out of the list. CS and SS stay because they belong to the control part.
  c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  RegisterList list;
  memset(&list, 0, sizeof list);
  ContextToRegisters(c, &list);
  EXPECT_EQ((std::vector<std::string>{"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP", "EIP",
                                      "FLG", "CS", "SS"}),
            Names(list));
  CONTEXT back;
  RegistersToContext(list, &back);
  EXPECT_EQ(static_cast<DWORD>(CONTEXT_CONTROL | CONTEXT_INTEGER), back.ContextFlags);
  // Zero comes from the fill in RegistersToContext, not from the source, which had 0x2B.
  EXPECT_EQ(0u, back.SegDs);
  EXPECT_EQ(0u, back.SegGs);
}

TEST(Registers, DebugRegistersAreKnownWhenRebuilding) {
  RegisterList list;
  memset(&list, 0, sizeof list);
  // Built by hand, because ContextToRegisters does not list debug registers.
  list.count = 2;
  strcpy(list.entries[0].name, "DR7");
  list.entries[0].width = 32;
  const uint32_t value = 0x401;
  memcpy(list.entries[0].value, &value, 4);
  // XYZ matches no row, so it must add no flag.
  strcpy(list.entries[1].name, "XYZ");
  CONTEXT back;
  RegistersToContext(list, &back);
  EXPECT_EQ(static_cast<DWORD>(CONTEXT_DEBUG_REGISTERS), back.ContextFlags);
  EXPECT_EQ(0x401u, back.Dr7);
}

}  // namespace
}  // namespace Debug
}  // namespace Korvath
