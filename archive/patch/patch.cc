/*
 * Recognises a patch in either of two layouts and applies it to a source. CreatePatch tries the
 * chunked layout first, then the legacy one, and returns an object that owns the buffer over the
 * patch bytes. Both kinds of object hand their BSDIFF40 data to the same helper, which unpacks it
 * if needed; a chunked patch gets there through ApplyTransform, which also works on a bare chunk.
 * The chunk finders for buffers, streams and files share one walk and differ only in how they
 * fetch a chunk head.
 */
#include "archive/patch/patch.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "archive/base/array_buffer.h"
#include "archive/base/error.h"
#include "archive/patch/bsdiff.h"
#include "archive/patch/patch_format.h"
#include "core/hash/crc32.h"
#include "core/hash/md5.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Patch {
namespace {

constexpr char kLegacyApplyName[] = "Korvath::Patch::LegacyPatch::Apply";
constexpr char kV2ApplyName[] = "Korvath::Patch::V2Patch::Apply";

using Util::LoadLe16;
using Util::LoadLe32;

// Returns false in every case, so a caller can record the error and leave in one statement.
bool Fail(const char* function, const char* reason) {
  Tavrak::RecordError(kErrorApplyPatch, "%s - %s", function, reason);
  return false;
}

// The walk shared by the three readers. Every step moves at least one chunk
// head forward, so it ends within length / 8 steps.
template <typename ReadHead>
bool WalkChunks(uint64_t length, uint32_t wanted, uint64_t* offset, ReadHead readHead) {
  uint64_t at = *offset;
  for (;;) {
    // The first comparison must come first: with at beyond length the unsigned subtraction would
    // wrap to a large number.
    if (at > length || length - at < kChunkHeadSize) return false;
    uint8_t head[kChunkHeadSize];
    if (!readHead(at, head)) return false;
    uint32_t tag = LoadLe32(head);
    // A match is reported before its size field is looked at, so callers must check the size of
    // the chunk they asked for.
    if (tag == wanted) {
      *offset = at;
      return true;
    }
    // This chunk is stepped over by its fixed size; the word after its tag is not used as a
    // length.
    if (tag == kTagPatch) {
      at += kPatchChunkSize;
    } else {
      uint32_t size = LoadLe32(head + 4);
      // A size counts its own head, so a smaller value is invalid, and zero would keep the walk on
      // the same chunk forever.
      if (size < kChunkHeadSize) return false;
      // This may land past the end, which the check at the top of the loop then refuses.
      at += size;
    }
  }
}

// Applies a BSDIFF40 stream, unpacking it first when it is packed.
bool ApplyBsdiff(const char* function, const uint8_t* data, uint32_t length, bool packed,
                 uint32_t sizeAdjust, void* target, uint32_t targetSize, const void* source,
                 uint32_t sourceSize) {
  // Owns the unpacked bytes that data points to from then on, so it must live until ApplyBsdiff40
  // has returned.
  Tavrak::ArrayBuffer<uint8_t> unpacked;
  if (packed) {
    if (const char* fault = UnpackRunLength(data, length, sizeAdjust, &unpacked))
      return Fail(function, fault);
    data = unpacked.data();
    // The cast loses nothing: the unpacked size comes from a 32-bit word less the adjustment.
    length = static_cast<uint32_t>(unpacked.size());
  }
  const char* fault = ApplyBsdiff40(data, length, static_cast<uint8_t*>(target), targetSize,
                                    static_cast<const uint8_t*>(source), sourceSize);
  return fault ? Fail(function, fault) : true;
}

// A null pointer is accepted only together with a size of zero. The target buffer may be larger
// than the target; the surplus is left alone.
bool CheckBuffers(const char* function, const void* source, uint32_t sourceSize, const void* target,
                  uint32_t capacity, uint32_t targetSize) {
  if ((!source && sourceSize) || (!target && capacity)) return Fail(function, "missing buffer");
  if (capacity < targetSize) return Fail(function, "target buffer too small");
  return true;
}

}  // namespace

// A patch with one fixed header followed directly by its data. CreateLegacyPatch checks the header
// size, version and flag before it builds one, so the methods read the fields without checking
// them again.
class LegacyPatch : public Patch {
 public:
  // Takes over `buffer`, whose whole patch is available.
  explicit LegacyPatch(StreamBuffer* buffer) : buffer_(buffer), header_(buffer->data()) {}
  ~LegacyPatch() override { delete buffer_; }

  uint32_t GetSourceSize() const override { return LoadLe32(header_ + kLegacySourceSizeField); }
  uint32_t GetTargetSize() const override { return LoadLe32(header_ + kLegacyTargetSizeField); }
  uint32_t GetTransformType() const override {
    switch (header_[kLegacyFlagField]) {
      case kLegacyFlagCopy:
        return kTransformCopy;
      case kLegacyFlagBsdiff:
        return kTransformBsdiff;
      case kLegacyFlagPackedBsdiff:
        return kTransformPackedBsdiff;
      case kLegacyFlagCopyLegacy:
        return kTransformCopyLegacy;
      default:
        // Creation lets five flags through and four are handled above, so this stands for
        // kLegacyFlagCoup.
        return kTransformCoup;
    }
  }
  const char* GetName() const override { return "legacy"; }
  const uint8_t* GetTransformData(uint32_t* length) const override {
    // Cannot wrap, because creation has made sure that a whole header is present.
    if (length) *length = buffer_->total() - kLegacyHeaderSize;
    return header_ + kLegacyHeaderSize;
  }
  uint32_t GetTransformDataOffset() const override { return kLegacyHeaderSize; }

  bool Apply(const void* source, uint32_t sourceSize, void* target, uint32_t capacity) override {
    uint32_t targetSize = GetTargetSize();
    if (!CheckBuffers(kLegacyApplyName, source, sourceSize, target, capacity, targetSize))
      return false;
    if (sourceSize != GetSourceSize()) return Fail(kLegacyApplyName, "source size differs");
    // Checked before anything is written, so a wrong source leaves the target untouched.
    if (Hash::Crc32(source, sourceSize, 0) != LoadLe32(header_ + kLegacySourceCrcField))
      return Fail(kLegacyApplyName, "source CRC-32 differs");
    uint32_t length = 0;
    const uint8_t* data = GetTransformData(&length);
    switch (header_[kLegacyFlagField]) {
      case kLegacyFlagPackedBsdiff:
        // The packed size word of this layout counts the header as well, hence the adjustment: the
        // unpacked stream is kLegacyHeaderSize bytes shorter than the word says.
        return ApplyBsdiff(kLegacyApplyName, data, length, true, kLegacyHeaderSize, target,
                           targetSize, source, sourceSize);
      case kLegacyFlagBsdiff:
        return ApplyBsdiff(kLegacyApplyName, data, length, false, 0, target, targetSize, source,
                           sourceSize);
      case kLegacyFlagCopy:
      case kLegacyFlagCopyLegacy:
        // The data is the target; less of it would leave the target short.
        if (length < targetSize) return Fail(kLegacyApplyName, "copy data shorter than the target");
        // Skipped for an empty target, whose pointer may be null; memcpy does not allow null even
        // for zero bytes.
        if (targetSize) std::memcpy(target, data, targetSize);
        return true;
      default:
        return false;
    }
  }

  bool VerifySource(const void* source, uint32_t sourceSize, char* message,
                    size_t messageSize) const override {
    uint32_t expected = LoadLe32(header_ + kLegacySourceCrcField);
    uint32_t actual = Hash::Crc32(source, sourceSize, 0);
    if (expected == actual) return true;
    // The text is optional: without a buffer the result alone tells of the mismatch. snprintf cuts
    // the text to fit and ends it with a zero.
    if (message && messageSize)
      std::snprintf(message, messageSize, kMessageCrcMismatch, expected, actual);
    return false;
  }

 private:
  StreamBuffer* buffer_;
  const uint8_t* header_;
};

// A patch made of separate chunks. It keeps direct pointers into the buffer, taken once at
// construction, so the buffer's bytes must stay in place for the life of the object.
class V2Patch : public Patch {
 public:
  // Takes over `buffer`; the three chunks lie within it and are available.
  V2Patch(StreamBuffer* buffer, uint32_t patchChunk, uint32_t md5Chunk, uint32_t transformChunk)
      : buffer_(buffer),
        patch_(buffer->data() + patchChunk),
        md5_(buffer->data() + md5Chunk),
        transform_(buffer->data() + transformChunk),
        transformOffset_(transformChunk) {}
  ~V2Patch() override { delete buffer_; }

  uint32_t GetSourceSize() const override { return LoadLe32(patch_ + kPatchChunkSourceSize); }
  uint32_t GetTargetSize() const override { return LoadLe32(patch_ + kPatchChunkTargetSize); }
  uint32_t GetTransformType() const override { return LoadLe32(transform_ + kTransformChunkType); }
  const char* GetName() const override { return "v2patch"; }
  const uint8_t* GetTransformData(uint32_t* length) const override {
    // The stored size includes the chunk head; CreateV2Patch has refused anything smaller than
    // that head, so the subtraction cannot wrap.
    if (length) *length = LoadLe32(transform_ + 4) - kTransformChunkHeadSize;
    return transform_ + kTransformChunkHeadSize;
  }
  // Counted from the start of the patch, not from the chunk: the chunk's offset plus its head.
  uint32_t GetTransformDataOffset() const override {
    return transformOffset_ + kTransformChunkHeadSize;
  }

  // Does not compare the source with the MD5 chunk; that is left to VerifySource, which the caller
  // runs separately.
  bool Apply(const void* source, uint32_t sourceSize, void* target, uint32_t capacity) override {
    uint32_t targetSize = GetTargetSize();
    if (!CheckBuffers(kV2ApplyName, source, sourceSize, target, capacity, targetSize)) return false;
    // The chunk's own size can serve as the available length because creation made that many bytes
    // available.
    return ApplyTransform(transform_, LoadLe32(transform_ + 4), target, targetSize, source,
                          sourceSize);
  }

  bool VerifySource(const void* source, uint32_t sourceSize, char* message,
                    size_t messageSize) const override {
    uint8_t actual[Hash::MD5::kDigestSize];
    // A null source is hashed as zero bytes, whatever sourceSize says.
    Hash::MD5::Digest(actual, source, source ? sourceSize : 0);
    const uint8_t* expected = md5_ + kMd5ChunkSource;
    if (!Hash::MD5::Differs(expected, actual)) return true;
    if (message && messageSize) {
      char expectedText[Hash::MD5::kHexSize], actualText[Hash::MD5::kHexSize];
      Hash::MD5::ToHexString(expected, expectedText);
      Hash::MD5::ToHexString(actual, actualText);
      std::snprintf(message, messageSize, kMessageMd5Mismatch, expectedText, actualText);
    }
    return false;
  }

 private:
  StreamBuffer* buffer_;
  const uint8_t* patch_;
  const uint8_t* md5_;
  const uint8_t* transform_;
  uint32_t transformOffset_;
};

namespace {

// Null without a message when the bytes hold no "PTCH" chunk.
Patch* CreateV2Patch(StreamBuffer* buffer, const char** message) {
  uint32_t patchChunk = 0;
  // Leaving the message unset here is what lets CreatePatch go on to the legacy layout.
  if (!FindChunkInBuffer(*buffer, kTagPatch, &patchChunk) ||
      !buffer->EnsureAvailable(patchChunk, kPatchChunkSize))
    return nullptr;
  uint32_t md5Chunk = 0;
  // Each search starts again at offset 0, so the MD5 and transform chunks may come in either
  // order. From here on a failure sets a message, and the patch is not tried as a legacy one.
  if (!FindChunkInBuffer(*buffer, kTagMd5, &md5Chunk) ||
      !buffer->EnsureAvailable(md5Chunk, kMd5ChunkSize) ||
      LoadLe32(buffer->data() + md5Chunk + 4) < kMd5ChunkSize) {
    *message = kMessageNoMd5Chunk;
    return nullptr;
  }
  uint32_t transformChunk = 0;
  if (!FindChunkInBuffer(*buffer, kTagTransform, &transformChunk) ||
      !buffer->EnsureAvailable(transformChunk, kTransformChunkHeadSize)) {
    *message = kMessageNoTransformChunk;
    return nullptr;
  }
  // The whole chunk, data included, must lie within the patch.
  uint32_t transformSize = LoadLe32(buffer->data() + transformChunk + 4);
  // FindChunkInBuffer vouches only for the chunk head, so the size is checked here before V2Patch
  // relies on it.
  if (transformSize < kTransformChunkHeadSize ||
      !buffer->EnsureAvailable(transformChunk, transformSize)) {
    *message = kMessageNoTransformChunk;
    return nullptr;
  }
  return new (std::nothrow) V2Patch(buffer, patchChunk, md5Chunk, transformChunk);
}

Patch* CreateLegacyPatch(StreamBuffer* buffer, const char** message) {
  // The header must be available before its fields are read below.
  if (!buffer->EnsureAvailable(0, kLegacyHeaderSize)) {
    *message = kMessageLegacyTooShort;
    return nullptr;
  }
  // No message is set, so CreatePatch reports kMessageUnknownPatch.
  if (!buffer->EnsureAvailable(0, buffer->total())) return nullptr;
  const uint8_t* header = buffer->data();
  if (LoadLe16(header + kLegacyHeaderSizeField) != kLegacyHeaderSize) {
    *message = kMessageLegacyHeaderSize;
    return nullptr;
  }
  if (header[kLegacyVersionField] != kLegacyVersion) {
    *message = kMessageLegacyVersion;
    return nullptr;
  }
  // Listing the flags here is what allows LegacyPatch to treat its default case as a known flag.
  switch (header[kLegacyFlagField]) {
    case kLegacyFlagCopy:
    case kLegacyFlagBsdiff:
    case kLegacyFlagPackedBsdiff:
    case kLegacyFlagCopyLegacy:
    case kLegacyFlagCoup:
      return new (std::nothrow) LegacyPatch(buffer);
    default:
      *message = kMessageLegacyFlag;
      return nullptr;
  }
}

}  // namespace

// Owns the buffer until a patch object exists, then the object does; on failure it is deleted
// here. The caller deletes the returned patch.
Patch* CreatePatch(const void* patch, uint32_t size, const char** message) {
  const char* text = nullptr;
  StreamBuffer* buffer = new (std::nothrow) StreamBuffer(static_cast<const uint8_t*>(patch), size);
  Patch* result = nullptr;
  if (buffer) {
    result = CreateV2Patch(buffer, &text);
    // A message means that the chunked layout was recognised but is damaged, so its error is kept
    // instead of being replaced by a legacy one.
    if (!result && !text) result = CreateLegacyPatch(buffer, &text);
    if (!result) {
      if (!text) text = kMessageUnknownPatch;
      delete buffer;
    }
  } else {
    text = kMessageUnknownPatch;
  }
  // The pointer may be null. On success the message is cleared, so an old text does not linger.
  if (message) *message = result ? nullptr : text;
  return result;
}

bool ApplyPatch(const void* patch, uint32_t patchSize, void* target, uint32_t capacity,
                const void* source, uint32_t sourceSize) {
  Patch* object = CreatePatch(patch, patchSize);
  if (!object) return false;
  // VerifySource is not called here; a source check happens only where the patch's own Apply makes
  // one.
  bool applied = object->Apply(source, sourceSize, target, capacity);
  delete object;
  return applied;
}

// chunk points at the chunk head and chunkAvailable counts the bytes from there on. The size
// stored in the head must fit into that count, and only then is the data behind it used.
bool ApplyTransform(const uint8_t* chunk, uint32_t chunkAvailable, void* target,
                    uint32_t targetSize, const void* source, uint32_t sourceSize) {
  if (!chunk || chunkAvailable < kTransformChunkHeadSize)
    return Fail(kApplyTransformName, "no transform chunk");
  uint32_t size = LoadLe32(chunk + 4);
  if (size < kTransformChunkHeadSize || size > chunkAvailable)
    return Fail(kApplyTransformName, "transform chunk size outside the patch");
  if ((!source && sourceSize) || (!target && targetSize))
    return Fail(kApplyTransformName, "missing buffer");
  uint32_t type = LoadLe32(chunk + kTransformChunkType);
  const uint8_t* data = chunk + kTransformChunkHeadSize;
  uint32_t length = size - kTransformChunkHeadSize;
  switch (type) {
    case kTransformPackedBsdiff:
      // No adjustment: in this layout the packed size word gives the unpacked stream alone.
      return ApplyBsdiff(kApplyTransformName, data, length, true, 0, target, targetSize, source,
                         sourceSize);
    case kTransformBsdiff:
      return ApplyBsdiff(kApplyTransformName, data, length, false, 0, target, targetSize, source,
                         sourceSize);
    case kTransformCopy:
      // The data is the target. Without data, a patch of equal sizes leaves
      // the file as it is.
      if (length == targetSize) {
        if (targetSize) std::memcpy(target, data, targetSize);
        return true;
      }
      // Example: no data and sizes of 10 and 10 copy the source across; sizes of 10 and 12 fall
      // through to the error below.
      if (length == 0 && targetSize == sourceSize) {
        if (targetSize) std::memcpy(target, source, targetSize);
        return true;
      }
      break;
    case kTransformCoup:
      // Returns at once instead of breaking out, so this type fails without the error record
      // below.
      return false;
    default:
      break;
  }
  // Reached by an unknown type or by a copy whose length does not fit; the sizes are recorded to
  // tell the two apart.
  Tavrak::RecordError(kErrorApplyPatch, kApplyPatchErrorFormat, kApplyTransformName, type, length,
                      targetSize, sourceSize);
  return false;
}

// offset is both the start of the search and its result; it keeps its old value when nothing is
// found.
bool FindChunkInBuffer(StreamBuffer& buffer, uint32_t wanted, uint32_t* offset) {
  uint64_t at = *offset;
  bool found = WalkChunks(buffer.total(), wanted, &at, [&buffer](uint64_t where, uint8_t* head) {
    // Asks for one chunk head at a time, so the search does not need the whole patch to be
    // available. The data pointer is read after that call, not before.
    if (!buffer.EnsureAvailable(where, kChunkHeadSize)) return false;
    std::memcpy(head, buffer.data() + where, kChunkHeadSize);
    return true;
  });
  if (found) *offset = static_cast<uint32_t>(at);
  return found;
}

bool FindChunkInStream(const IStream& stream, uint32_t wanted, uint32_t* offset) {
  uint64_t at = *offset;
  bool found =
      WalkChunks(stream.GetLength(), wanted, &at, [&stream](uint64_t where, uint8_t* head) {
        // A failed read ends the walk and counts as not found.
        return stream.Read(static_cast<uint32_t>(where), head, kChunkHeadSize);
      });
  if (found) *offset = static_cast<uint32_t>(at);
  return found;
}

bool FindChunkInFile(MemberReader read, void* context, uint64_t memberSize, uint32_t wanted,
                     uint64_t* offset) {
  if (!read) return false;
  // Offsets are 64-bit here, so the walk updates the caller's value directly, and only on a match.
  return WalkChunks(memberSize, wanted, offset, [read, context](uint64_t where, uint8_t* head) {
    return read(context, where, head, kChunkHeadSize);
  });
}

}  // namespace Patch
}  // namespace Korvath
