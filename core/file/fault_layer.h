// A pass-through layer for tests of code that does file I/O: pushed on the
// global file stack, it counts every operation, records reads and writes,
// and on request fails, shortens or blocks chosen operations. Everything it
// does not change goes to the layers below unchanged.
//
// Configure it before the calls it should affect; the counters and records
// may be read from any thread. One FaultLayer object per pushed layer; it
// pops itself when destroyed.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/file/layer.h"

namespace Korvath {
namespace File {

class FaultLayer {
 public:
  // One read or write that reached the layer.
  struct Transfer {
    uint32_t operation;
    uint64_t offset;   // 0 for OP_READ and OP_WRITE
    uint32_t count;    // bytes asked for
    std::string path;  // the stream's path
  };

  FaultLayer();
  ~FaultLayer();
  FaultLayer(const FaultLayer&) = delete;
  FaultLayer& operator=(const FaultLayer&) = delete;

  // Pushes the layer on the global stack / pops it again. Push fails when it
  // is already pushed.
  bool Push();
  void Pop();

  // Number of calls of `operation` since the layer was made or Clear.
  uint32_t Count(uint32_t operation) const;
  std::vector<Transfer> Transfers() const;
  // Forgets the counts, transfers and every rule.
  void Clear();

  // Makes calls of `operation` fail with `code` and `systemError` in the
  // thread's error state, without reaching the layers below: the calls
  // numbered `first` (1 = the next one) to first + times - 1; times 0 means
  // every call from `first` on. A non-empty `pathPart` limits the rule to
  // paths (or stream paths) that contain it.
  void FailCalls(uint32_t operation, uint32_t code, uint32_t systemError, uint32_t first = 1,
                 uint32_t times = 0, const std::string& pathPart = std::string());

  // Lets reads pass down asking for at most `maxBytes` bytes (0: read
  // nothing and succeed), as a layer that serves short reads would.
  void ShortenReads(uint32_t maxBytes);

  // Holds calls of `operation` inside the layer until Unblock (or, at the
  // latest, 30 seconds).
  void Block(uint32_t operation);
  void Unblock();
  // Waits up to `milliseconds` until a call is held; true when one is.
  bool WaitUntilBlocked(uint32_t milliseconds);

  // The layer table of FaultLayer objects (identifies its nodes).
  const LayerTable& Table() const { return anchor_.table; }

 private:
  struct FailRule {
    uint32_t operation;
    uint32_t code;
    uint32_t systemError;
    uint32_t first;
    uint32_t last;  // 0: no end
    std::string pathPart;
  };

  static bool Handle(const LayerRef& layer, Request* request);
  bool Intercept(const LayerRef& layer, Request* request);

  // A node's `kind` points at anchor_.table, which leads back to the object.
  struct Anchor {
    LayerTable table;
    FaultLayer* owner;
  };

  Anchor anchor_;
  bool pushed_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t counts_[kOperationCount] = {};
  std::vector<Transfer> transfers_;
  std::vector<FailRule> rules_;
  bool shorten_ = false;
  uint32_t maxReadBytes_ = 0;
  int32_t blockedOperation_ = -1;
  uint32_t held_ = 0;
};

}  // namespace File
}  // namespace Korvath
