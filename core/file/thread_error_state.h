// The per-thread error state of the core, archive and streaming libraries.
// Their operations report failure by a false, null or zero result and leave
// the cause here: the layers write the code and the Win32 system error, and
// push records onto a chain that keeps the 16 newest.
//
// The state belongs to the calling thread; none of these functions takes a
// lock, and none may be used on another thread's state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/file/file_types.h"

namespace Korvath {
namespace Debug {

// One record of a thread's error chain; the newest is the head.
struct ErrorRecord {
  ErrorRecord* next;   // older record
  uint32_t index;      // 0 for a thread's first record, then head + 1
  char* combinedText;  // "[index] err=code text=message\n" + the older head's text
  char* message;
  uint32_t code;
  uint32_t source;  // Korvath::File::ErrorSource
};

constexpr uint32_t kMaxErrorRecords = 16;
// Longest combined text, terminator included.
constexpr size_t kCombinedTextSize = 4096;

// Puts a new record in front of `head` (a null message counts as "") and
// returns the new head; when memory runs out nothing is added and `head` is
// returned. Texts and records are allocated through Korvath::Memory. Keeps
// only the kMaxErrorRecords newest records of the chain.
ErrorRecord* PrependErrorRecord(ErrorRecord* head, uint32_t code, const char* message,
                                uint32_t source);

// Frees `head` and every older record with their texts; null is ignored.
void FreeErrorRecords(ErrorRecord* head);

}  // namespace Debug

namespace File {

struct ThreadErrorState {
  uint32_t code;                // ErrorCode, or an archive-library code
  uint32_t systemError;         // GetLastError where a layer stored it
  Debug::ErrorRecord* records;  // newest first
};

// The calling thread's state, created zeroed on first use and destroyed
// with its records when the thread ends. Null only when thread-local storage
// cannot be had.
ThreadErrorState* GetThreadErrorState();

// Adds a record to the calling thread's chain. Never changes the code or
// the system error.
void PushErrorRecord(uint32_t code, const char* message, uint32_t source);

// Stores a code (and a system error) in the calling thread's state.
void SetErrorCode(uint32_t code);
void SetSystemError(uint32_t code, uint32_t systemError);

// Clears the calling thread's code and system error and frees its chain;
// the next record gets index 0 again.
void ResetThreadErrorState();

}  // namespace File
}  // namespace Korvath
