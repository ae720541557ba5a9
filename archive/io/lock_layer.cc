// Layer 0x10: serialises the operations of one stream record.
#include <new>

#include "archive/base/memory.h"
#include "archive/io/io_layers.h"

namespace System_Tavrak {
namespace {

bool LockOpen(LayerDescriptor* d, IORequest* r) {
  // A patch member moving to its delta stack keeps the lock it holds.
  if (r->stream->lock) return PassDown(d, r);
  if (!PassDown(d, r)) return false;
  if (r->stream->lock) return true;  // made by that reopen, below us
  auto* section =
      static_cast<CRITICAL_SECTION*>(Korvath::Tavrak::Allocate(sizeof(CRITICAL_SECTION)));
  if (!section) {
    IORequest close = {};
    close.code = AIO_CLOSE;
    close.stream = r->stream;
    PassDown(d, &close);
    return false;
  }
  InitializeCriticalSection(section);
  r->stream->lock = section;
  return true;
}

bool LockClose(LayerDescriptor* d, IORequest* r) {
  bool ok = PassDown(d, r);
  if (CRITICAL_SECTION* section = r->stream->lock) {
    r->stream->lock = nullptr;
    DeleteCriticalSection(section);
    Korvath::Tavrak::Free(section);
  }
  return ok;
}

bool Locked(LayerDescriptor* d, IORequest* r) {
  CRITICAL_SECTION* section = r->stream->lock;
  EnterCriticalSection(section);
  bool ok = PassDown(d, r);
  LeaveCriticalSection(section);
  return ok;
}

const LayerDescriptor kLock = {
    LAYER_LOCK,
    nullptr,
    {LockOpen, LockClose, Locked, Locked, Locked, Locked, Locked, Locked, Locked, Locked, nullptr},
};

}  // namespace

const LayerDescriptor& LockLayerTemplate() { return kLock; }

}  // namespace System_Tavrak
