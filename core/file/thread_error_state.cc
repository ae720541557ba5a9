/*
 * Builds each thread's error chain and holds it in a thread-local slot together with a code and a
 * system error. A push fetches the calling thread's state, creating it on first use, and replaces
 * its head with the one PrependErrorRecord returns. Each new record copies the previous head's
 * combined text behind its own, so the head alone reads as the history, newest first. Reset
 * empties the state but leaves it allocated for the thread's next use.
 */
#include "core/file/thread_error_state.h"

#include <string.h>

#include "core/memory/memory.h"
#include "core/string/format.h"
#include "core/string/string.h"
#include "core/thread/tls.h"

namespace Korvath {
namespace Debug {
namespace {

constexpr const char kRecordTag[] = "ErrorRecord";

char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(Memory::AllocateEx(length + 1, 0, kRecordTag));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

void FreeRecord(ErrorRecord* record) {
  Memory::Free(record->combinedText);
  Memory::Free(record->message);
  Memory::Free(record);
}

}  // namespace

ErrorRecord* PrependErrorRecord(ErrorRecord* head, uint32_t code, const char* message,
                                uint32_t source) {
  if (!message) message = "";
  const uint32_t index = head ? head->index + 1 : 0;
  const char* older = head ? head->combinedText : "";

  char prefix[64];
  String::Format(prefix, sizeof(prefix), "[%d] err=%d text=", static_cast<int>(index),
                 static_cast<int>(code));
  // Counts one byte for the newline and one for the terminator. Older text is last, so the cap at
  // kCombinedTextSize cuts the oldest history first.
  size_t wanted = String::Length(prefix) + String::Length(message) + 1 + String::Length(older) + 1;
  size_t size = wanted < kCombinedTextSize ? wanted : kCombinedTextSize;

  ErrorRecord* record = static_cast<ErrorRecord*>(
      Memory::AllocateEx(sizeof(ErrorRecord), Memory::FLAG_ZERO, kRecordTag));
  if (!record) return head;
  record->combinedText = static_cast<char*>(Memory::AllocateEx(size, 0, kRecordTag));
  record->message = CopyText(message, String::Length(message));
  // The old head is still untouched here, so the caller keeps a valid chain when either text could
  // not be allocated.
  if (!record->combinedText || !record->message) {
    FreeRecord(record);
    return head;
  }
  String::Format(record->combinedText, size, "[%d] err=%d text=%s\n%s", static_cast<int>(index),
                 static_cast<int>(code), message, older);
  record->index = index;
  record->code = code;
  record->source = source;
  record->next = head;

  // Keep the newest kMaxErrorRecords: cut the chain after that many.
  ErrorRecord* last = record;
  // Stops on the 16th record, or on null when the chain is shorter. With 17 records, last->next is
  // the 17th and is freed; its text survives in the newer records' copies.
  for (uint32_t kept = 1; last && kept < kMaxErrorRecords; ++kept) last = last->next;
  if (last) {
    FreeErrorRecords(last->next);
    last->next = nullptr;
  }
  return record;
}

void FreeErrorRecords(ErrorRecord* head) {
  while (head) {
    ErrorRecord* next = head->next;
    FreeRecord(head);
    head = next;
  }
}

}  // namespace Debug

namespace File {
namespace {

ThreadLocalStorage::Slot s_errorSlot;

void* NewState() {
  return Memory::AllocateEx(sizeof(ThreadErrorState), Memory::FLAG_ZERO, "ThreadErrorState");
}

// Receives the state as a value, so it can free the chain without looking up the slot.
void DeleteState(void* value) {
  ThreadErrorState* state = static_cast<ThreadErrorState*>(value);
  if (!state) return;
  Debug::FreeErrorRecords(state->records);
  Memory::Free(state);
}

}  // namespace

ThreadErrorState* GetThreadErrorState() {
  return static_cast<ThreadErrorState*>(
      ThreadLocalStorage::GetOrCreate(&s_errorSlot, &NewState, &DeleteState));
}

void PushErrorRecord(uint32_t code, const char* message, uint32_t source) {
  ThreadErrorState* state = GetThreadErrorState();
  if (!state) return;
  state->records = Debug::PrependErrorRecord(state->records, code, message, source);
}

void SetErrorCode(uint32_t code) {
  if (ThreadErrorState* state = GetThreadErrorState()) state->code = code;
}

void SetSystemError(uint32_t code, uint32_t systemError) {
  if (ThreadErrorState* state = GetThreadErrorState()) {
    state->code = code;
    state->systemError = systemError;
  }
}

void ResetThreadErrorState() {
  ThreadErrorState* state = GetThreadErrorState();
  if (!state) return;
  Debug::FreeErrorRecords(state->records);
  // Without this the next push would read the freed head for its index and text.
  state->records = nullptr;
  state->code = 0;
  state->systemError = 0;
}

}  // namespace File
}  // namespace Korvath
