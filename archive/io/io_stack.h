// The archive library's I/O stacks. Every file the library opens, a member
// or a disk file, is reached through a chain of layer descriptors chosen by
// a bit mask; stacks are built once per mask and shared by every stream
// opened with it. Each open file has its own stream record, which the
// layers use for their per-file state.
//
// A descriptor's slot for an operation holds the function that carries it
// out; an implementation passes a request on by calling the same slot of
// its descriptor's next. Stacks live until module shutdown, so descriptors
// are used without references.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "archive/format/tvk_records.h"
#include "core/file/file_types.h"
#include "core/memory/dynamic_buffer.h"
#include "core/base/win32.h"

namespace System_TFile {
struct ArchiveRecord;
using HTARCHIVE = uint64_t;
}  // namespace System_TFile

namespace Korvath {
namespace Tavrak {
class TvkErrorHandler;
}
}  // namespace Korvath

namespace System_Tavrak {

// Layer bits. In a mask 0x8000 means "omit the base-offset layer"; as a
// layer's own bit it is the base-offset layer.
enum LayerBit : uint32_t {
  LAYER_DISK = 0x1,
  LAYER_MEMBER = 0x2,
  LAYER_MEMORY = 0x4,
  LAYER_ATTRIBUTES = 0x8,
  LAYER_LOCK = 0x10,
  LAYER_ALIGNED = 0x40,
  LAYER_UNIT_CACHE = 0x80,
  LAYER_UNIT_VERIFY = 0x100,
  LAYER_METADATA = 0x200,
  LAYER_DELTA = 0x400,
  LAYER_MD5_CHUNKS = 0x4000,
  LAYER_BASE_OFFSET = 0x8000,
};

// Operation codes: the byte offset of the operation's slot in a descriptor
// of the 32-bit layout.
enum IOOperation : int32_t {
  AIO_OPEN = 8,
  AIO_CLOSE = 12,
  AIO_READ = 16,
  AIO_WRITE = 20,
  AIO_FLUSH = 24,
  AIO_GET_SIZE = 28,
  AIO_SET_SIZE = 32,
  AIO_SET_POSITION = 36,
  AIO_REOPEN = 40,
  AIO_DISCARD_CACHE = 44,
  AIO_PHYSICAL_SPAN = 48,
};
constexpr int kOperationSlots = 11;
constexpr int SlotIndex(int32_t code) { return (code - AIO_OPEN) / 4; }

// Request flags.
constexpr int32_t kRequestWrite = 0x4;
constexpr int32_t kRequestSkipMd5 = 0x1;
constexpr int32_t kRequestMetadataReopen = 0x10000;
constexpr int32_t kRequestFromDelta = 0x20000;

struct LayerDescriptor;
struct IORequest;
struct IOStreamRecord;
class IOHandler;

using LayerFunction = bool (*)(LayerDescriptor* descriptor, IORequest* request);

struct LayerDescriptor {
  uint32_t bits;
  LayerDescriptor* next;
  LayerFunction slots[kOperationSlots];
};

// Byte offset of the slot of `code` in a descriptor (what FillLayerSlot
// takes); equals the code on the 32-bit target.
constexpr uint32_t SlotOffset(int32_t code) {
  return static_cast<uint32_t>(offsetof(LayerDescriptor, slots) +
                               sizeof(LayerFunction) * SlotIndex(code));
}

// The memory layer's block: the caller's, or the layer's own.
struct MemoryBlockState {
  Korvath::Util::DynamicBuffer block;    // the layer's own
  Korvath::Util::DynamicBuffer* caller;  // the caller's, when given
  uint8_t owned;
  Korvath::Util::DynamicBuffer& Active() { return owned ? block : *caller; }
};

// One operation on its way down a stack; built zero-filled by the caller.
struct IORequest {
  int32_t code;
  IOStreamRecord* stream;
  const char* name;  // path or member name (open)
  const char* path;  // the disk layer's second path, when given
  Korvath::File::StreamRecord* fileStream;
  int32_t openFlags;  // Korvath::File open flags (disk open)
  int32_t flags;      // request flags
  const System_TFile::BlockEntry* blockEntry;
  Korvath::Util::DynamicBuffer* memoryBlock;
  void* buffer;
  int64_t offset;
  uint32_t count;
  uint8_t allowInit;
};

using ReadEntry = bool (*)(IOHandler* handler, void* buffer, uint64_t offset, uint32_t* count);
using WriteEntry = bool (*)(IOHandler* handler, const void* buffer, uint64_t offset,
                            uint32_t* count);

// Per-file state of a stream. Allocated zero-filled with its inline name;
// the layers keep their state in their own fields.
struct IOStreamRecord {
  System_TFile::BlockEntry entry;
  int32_t blockIndex;                       // -2 for none
  uint64_t position;                        // of the last member-layer read
  uint64_t filePosition;                    // the handle's sequential position
  Korvath::File::StreamRecord* fileStream;  // the disk file under the stack
  char* name;
  void* attributeState;    // layer 0x8
  CRITICAL_SECTION* lock;  // layer 0x10
  IOHandler* handler;      // member handler
  Korvath::Tavrak::TvkErrorHandler* errorHandler;
  ReadEntry readFunction;
  WriteEntry writeFunction;
  LayerDescriptor* stack;  // top descriptor
  System_TFile::ArchiveRecord* archive;
  System_TFile::HTARCHIVE archiveHandle;
  std::atomic<int32_t> references;
  MemoryBlockState* memoryBlock;  // layer 0x4
  void* alignState;               // layer 0x40
  void* unitCache;                // layer 0x80
  void* verifyState;              // layer 0x100
  void* delta;                    // layer 0x400
  void* md5Verify;                // layer 0x4000
  uint64_t baseOffset;            // added to offsets by layer 0x8000
  uint8_t repaired;
  uint8_t patchChainComplete;
  char inlineName[1];
};

// A new zero-filled record with `name` inline and no reference (the
// HTFILERecord that takes it adds the first). Null when out of memory.
IOStreamRecord* NewStreamRecord(const char* name);
// Frees a record whose stack was never opened or is already closed.
void FreeStreamRecord(IOStreamRecord* record);

// The stack manager: the top descriptor of the stack of `mask`, built on
// first use. Any thread; never null (a mask without layers gives the
// terminal); stacks live until module shutdown.
class IOStackManager {
 public:
  static LayerDescriptor* GetStack(uint32_t mask);
  // Number of stacks built so far (cached nodes); for tests.
  static uint32_t CachedStackCount();
};

// Pushes the layer `layerTemplate` on the stack whose top is `top` (a
// descriptor that the caller owns): the old top moves into a new block, the
// template takes its place, and the empty slots are filled from below.
// False when out of memory (the stack is unchanged).
bool PushLayer(LayerDescriptor* top, const LayerDescriptor& layerTemplate);

// The terminal descriptor: slots 8 to 44 answer false, 48 answers true.
const LayerDescriptor& TerminalTemplate();

// Sends a request to the top of `stack`'s chain.
inline bool CallSlot(LayerDescriptor* descriptor, IORequest* request) {
  LayerFunction f = descriptor->slots[SlotIndex(request->code)];
  return f && f(descriptor, request);
}
// Passes a request to the layer below.
inline bool PassDown(LayerDescriptor* descriptor, IORequest* request) {
  return descriptor->next && CallSlot(descriptor->next, request);
}

// Module shutdown: frees every built stack. No stream may be open.
void ShutdownStacks();

}  // namespace System_Tavrak
