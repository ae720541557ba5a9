/*
 * Keeps a process-wide table of texts and overwrites their copies with asterisks, in a buffer or
 * in a file. Registration appends under a spin lock and publishes a finished slot by raising the
 * count with release order. Masking takes no lock: it loads the count with acquire order and reads
 * just the slots below it. A file goes through the same buffer masker in overlapping windows, and
 * a window is written back only if something in it was masked.
 */
#include "core/debug/crash_secrets.h"

#include <string.h>

#include <atomic>

namespace Korvath {
namespace Debug {
namespace {

struct Secret {
  char utf8[kMaxCrashSecretLength + 1];
  size_t length;
  wchar_t utf16[kMaxCrashSecretLength + 1];
  size_t units;
};

Secret g_secrets[kMaxCrashSecrets];
std::atomic<size_t> g_count(0);
std::atomic_flag g_writer = ATOMIC_FLAG_INIT;

size_t MaskPattern(char* data, size_t size, const void* pattern, size_t length) {
  // An empty pattern would match everywhere without moving `at`, so the loop would not end. A slot
  // whose UTF-16 conversion failed has zero units and is skipped here.
  if (length == 0 || length > size) return 0;
  size_t masked = 0;
  for (size_t at = 0; at + length <= size;) {
    if (memcmp(data + at, pattern, length) == 0) {
      memset(data + at, '*', length);
      at += length;
      ++masked;
    } else {
      ++at;
    }
  }
  return masked;
}

size_t LongestPattern() {
  size_t longest = 0;
  const size_t count = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    if (g_secrets[i].length > longest) longest = g_secrets[i].length;
    // Lengths count in bytes: 23 ASCII letters take 46 bytes as UTF-16.
    if (g_secrets[i].units * 2 > longest) longest = g_secrets[i].units * 2;
  }
  return longest;
}

}  // namespace

bool RegisterCrashSecret(const char* secret) {
  if (!secret || !*secret) return true;
  const size_t length = strlen(secret);
  if (length > kMaxCrashSecretLength) return false;
  while (g_writer.test_and_set(std::memory_order_acquire)) Sleep(0);
  bool stored = false;
  const size_t count = g_count.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count && !stored; ++i)
    stored = g_secrets[i].length == length && memcmp(g_secrets[i].utf8, secret, length) == 0;
  if (!stored && count < kMaxCrashSecrets) {
    Secret& slot = g_secrets[count];
    memcpy(slot.utf8, secret, length + 1);
    slot.length = length;
    // UTF-8 never yields more UTF-16 units than it has bytes, so the buffer suffices. The explicit
    // length keeps the terminator out of the count.
    const int units = MultiByteToWideChar(CP_UTF8, 0, secret, static_cast<int>(length), slot.utf16,
                                          static_cast<int>(kMaxCrashSecretLength));
    slot.units = units > 0 ? static_cast<size_t>(units) : 0;
    // Must come after the slot is filled, as readers trust what lies below the count.
    g_count.store(count + 1, std::memory_order_release);
    stored = true;
  }
  g_writer.clear(std::memory_order_release);
  return stored;
}

size_t MaskCrashSecrets(char* data, size_t size) {
  size_t masked = 0;
  const size_t count = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    masked += MaskPattern(data, size, g_secrets[i].utf8, g_secrets[i].length);
    masked += MaskPattern(data, size, g_secrets[i].utf16, g_secrets[i].units * sizeof(wchar_t));
  }
  return masked;
}

bool MaskCrashSecretsInFile(HANDLE file) {
  if (g_count.load(std::memory_order_acquire) == 0) return true;
  // Windows overlap by the longest pattern, so that a secret across two
  // chunks is still found.
  static char chunk[65536 + 2 * (kMaxCrashSecretLength + 1) * 2];
  const size_t overlap = LongestPattern();
  const DWORD step = 65536;
  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  for (;;) {
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) return false;
    DWORD got = 0;
    if (!ReadFile(file, chunk, static_cast<DWORD>(step + overlap), &got, nullptr)) return false;
    if (got == 0) return true;
    if (MaskCrashSecrets(chunk, got) > 0) {
      DWORD wrote = 0;
      // The read moved the file pointer, so it goes back to the window's start.
      if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) ||
          !WriteFile(file, chunk, got, &wrote, nullptr) || wrote != got)
        return false;
    }
    if (got < step + overlap) return true;
    offset.QuadPart += step;
  }
}

namespace detail {
void ClearCrashSecrets() { g_count.store(0, std::memory_order_release); }
}  // namespace detail

}  // namespace Debug
}  // namespace Korvath
