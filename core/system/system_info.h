// Facts about the machine.
#pragma once

#include <stddef.h>

namespace Korvath {
namespace System {

// The computer's name in UTF-8 into a buffer of 256 bytes, or "<unknown>"
// when it cannot be read. Returns the buffer; null for a null buffer.
char* GetComputerName(char* buffer);

// The common application-data folder in UTF-8. False when the buffer is null
// or smaller than 260 bytes, when the call fails or when the path does not fit.
bool GetCommonAppDataPath(char* buffer, size_t size);

}  // namespace System
}  // namespace Korvath
