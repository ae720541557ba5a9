// The per-user identifier: value "UserUUID" (REG_SZ, an upper-case UUID of 36
// characters) under the maker's sub key "Korvath Error". Other programs of
// the maker read and write the same value. Stateless; any thread.
#pragma once

#include <stddef.h>

#include <string>

namespace Korvath {
namespace Win32 {

constexpr size_t kUuidBufferSize = 64;
constexpr char kUserUuidSubKey[] = "Korvath Error";
constexpr char kUserUuidValue[] = "UserUUID";

// Writes a new UUID as upper-case 8-4-4-4-12 text. Returns false, leaving the
// buffer unchanged, when no UUID or no text could be made.
bool CreateUuidString(char (&out)[kUuidBufferSize]);

// The per-user identifier: the stored one, or, when none (or an empty text)
// is stored, a new one that is stored now. A new identifier that cannot be
// stored is still returned. "" only when none could be made either.
std::string GetUserUuid();

// Reads "UserUUID": REG_SZ is converted to UTF-8 (cut to 63 bytes),
// REG_DWORD is written as unsigned decimal, any other type leaves `out`
// unchanged. True whenever the value could be read.
bool ReadUserUuid(char (&out)[kUuidBufferSize]);

// Stores the UTF-8 `text` as "UserUUID" (UTF-16 with its terminator).
bool StoreUserUuid(const char* text);

// Creates or opens the key and sets "UserUUID" = `data` (`byteSize` bytes) as
// REG_SZ. On failure sets the thread's last error to the registry error and
// returns false.
bool WriteUserUuid(const wchar_t* data, unsigned long byteSize);

}  // namespace Win32
}  // namespace Korvath
