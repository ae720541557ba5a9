/*
 * Puts a layer on the global file stack that counts calls, logs transfers and can fail, shorten or
 * hold them. Handle serves as the handler for all operations and finds its object through the
 * anchor, then Intercept decides under the mutex and acts after releasing it. Tests set rules and
 * read counts from other threads through the same mutex. Requests that are not failed or answered
 * here go on to the layer below.
 */
#include "core/file/fault_layer.h"

#include <stddef.h>

#include <chrono>

#include "core/file/thread_error_state.h"

namespace Korvath {
namespace File {
namespace {

// Falls back from the request's path to the stream's, then to an empty string, so the result is
// never null.
const char* PathOf(const Request* request) {
  if (request->path) return request->path;
  if (request->stream && request->stream->path) return request->stream->path;
  return "";
}

bool IsRead(uint32_t operation) { return operation == OP_READ || operation == OP_READ_AT; }
bool IsWrite(uint32_t operation) { return operation == OP_WRITE || operation == OP_WRITE_AT; }

}  // namespace

FaultLayer::FaultLayer() {
  for (Handler& handler : anchor_.table.handlers) handler = &FaultLayer::Handle;
  anchor_.owner = this;
}

FaultLayer::~FaultLayer() {
  // Held calls are released first, so that they do not wait out their time limit while the layer
  // is being removed.
  Unblock();
  Pop();
}

bool FaultLayer::Push() {
  // A second push returns false although the layer is in place, which keeps the table from being
  // linked twice.
  if (pushed_) return false;
  pushed_ = GetGlobalStack().Push(anchor_.table);
  return pushed_;
}

void FaultLayer::Pop() {
  if (pushed_) GetGlobalStack().Pop(anchor_.table);
  pushed_ = false;
}

uint32_t FaultLayer::Count(uint32_t operation) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The operation code divided by 4 is the counter index, so code 8 reads counter 2. Codes past
  // the table count as 0.
  return operation / 4 < kOperationCount ? counts_[operation / 4] : 0;
}

std::vector<FaultLayer::Transfer> FaultLayer::Transfers() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return transfers_;
}

// Call numbers start again from 1. A block set earlier stays in force.
void FaultLayer::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (uint32_t& count : counts_) count = 0;
  transfers_.clear();
  rules_.clear();
  shorten_ = false;
}

void FaultLayer::FailCalls(uint32_t operation, uint32_t code, uint32_t systemError, uint32_t first,
                           uint32_t times, const std::string& pathPart) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Call numbers count from the calls already made.
  uint32_t base = operation / 4 < kOperationCount ? counts_[operation / 4] : 0;
  // After 3 calls, first 2 and times 2 give the range 5 to 6. With times 0 the last call is 0,
  // which means no end.
  FailRule rule{operation, code, systemError, base + first, times ? base + first + times - 1 : 0,
                pathPart};
  rules_.push_back(rule);
}

void FaultLayer::ShortenReads(uint32_t maxBytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  shorten_ = true;
  maxReadBytes_ = maxBytes;
}

// Only one operation can be blocked; a later call replaces the earlier choice.
void FaultLayer::Block(uint32_t operation) {
  std::lock_guard<std::mutex> hold(mutex_);
  blockedOperation_ = static_cast<int32_t>(operation);
}

void FaultLayer::Unblock() {
  std::lock_guard<std::mutex> hold(mutex_);
  blockedOperation_ = -1;
  changed_.notify_all();
}

bool FaultLayer::WaitUntilBlocked(uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                           [this] { return held_ > 0; });
}

bool FaultLayer::Handle(const LayerRef& layer, Request* request) {
  // The table is the first member of the owner's anchor.
  const Anchor* anchor = reinterpret_cast<const Anchor*>(layer->kind);
  return anchor->owner->Intercept(layer, request);
}

bool FaultLayer::Intercept(const LayerRef& layer, Request* request) {
  const uint32_t operation = request->operation;
  const std::string path = PathOf(request);
  bool fail = false;
  uint32_t code = 0, systemError = 0;
  uint32_t limit = request->count;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // Counts the call before any rule is checked, so failed calls are numbered too and the first
    // call is 1.
    const uint32_t call = ++counts_[operation / 4];
    if (IsRead(operation) || IsWrite(operation)) {
      transfers_.push_back(Transfer{
          operation, operation == OP_READ_AT || operation == OP_WRITE_AT ? request->offset : 0,
          request->count, path});
    }
    // The first rule that matches wins, in the order they were added.
    for (const FailRule& rule : rules_) {
      if (rule.operation != operation || call < rule.first || (rule.last && call > rule.last)) {
        continue;
      }
      if (!rule.pathPart.empty() && path.find(rule.pathPart) == std::string::npos) continue;
      fail = true;
      code = rule.code;
      systemError = rule.systemError;
      break;
    }
    if (shorten_ && IsRead(operation) && limit > maxReadBytes_) limit = maxReadBytes_;
    if (blockedOperation_ == static_cast<int32_t>(operation)) {
      ++held_;
      changed_.notify_all();
      // The wait gives up the mutex, so other threads can still call Unblock. After 30 seconds the
      // call goes on even if it is still blocked. Its outcome was settled above, so rules added
      // meanwhile do not affect it.
      changed_.wait_for(hold, std::chrono::seconds(30),
                        [this, operation] { return blockedOperation_ != int32_t(operation); });
      --held_;
    }
  }
  if (fail) {
    SetSystemError(code, systemError);
    if (IsRead(operation) || IsWrite(operation)) request->count = 0;
    return false;
  }
  if (limit != request->count) {
    // A limit of zero succeeds with no bytes, as at the end of a file, and the layers below never
    // see the read.
    if (limit == 0) {
      request->count = 0;
      return true;
    }
    request->count = limit;
  }
  return PassDown(layer, request);
}

}  // namespace File
}  // namespace Korvath
