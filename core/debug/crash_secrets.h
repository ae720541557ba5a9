// Texts that must never reach a crash report or a minidump (the agent's
// authorization token). Kept in a fixed table so that a report can mask them
// without allocating.
#pragma once

#include <stddef.h>

#include "core/base/win32.h"

namespace Korvath {
namespace Debug {

constexpr size_t kMaxCrashSecrets = 16;
constexpr size_t kMaxCrashSecretLength = 511;

// Remembers `secret` (UTF-8; empty, repeated or longer texts are ignored, the
// latter with false). Any thread.
bool RegisterCrashSecret(const char* secret);

// Overwrites every registered secret in `data` with '*' bytes, in its UTF-8
// and its UTF-16 form. Returns the number of places masked.
size_t MaskCrashSecrets(char* data, size_t size);

// Masks the secrets in a whole file, open for reading and writing; false
// when it could not be read or written.
bool MaskCrashSecretsInFile(HANDLE file);

namespace detail {
void ClearCrashSecrets();  // for tests
}  // namespace detail

}  // namespace Debug
}  // namespace Korvath
