/*
 * Rebuilds a target from a source and a BSDIFF40 stream, and expands the run-length form such a
 * stream may be packed in. The two transforms are independent: a caller with a packed stream
 * unpacks it first and passes the result on. Both check a length against what remains before they
 * copy, and both report failure as a constant text that the caller must not free.
 */
#include "archive/patch/bsdiff.h"

#include <cstring>

#include "archive/patch/patch_format.h"
#include "core/util/little_endian.h"

namespace Korvath {
namespace Patch {
namespace {

using Util::LoadLe32;

// Each code yields at most 128 bytes, so a size above this cannot be reached.
constexpr uint64_t kMaxRunLength = 128;

}  // namespace

// The low 31 bits are the magnitude: 0x80000005 gives -5, and 0x80000000 gives plain 0. The 64-bit
// result leaves callers room to add several such values.
int64_t ReadSignMagnitude(const uint8_t* p) {
  uint32_t word = LoadLe32(p);
  int64_t magnitude = word & 0x7FFFFFFFu;
  return (word & 0x80000000u) ? -magnitude : magnitude;
}

const char* ApplyBsdiff40(const uint8_t* stream, uint32_t length, uint8_t* target,
                          uint32_t targetSize, const uint8_t* source, uint32_t sourceSize) {
  if (!stream || length < kBsdiffHeaderSize) return "stream shorter than its header";
  if (std::memcmp(stream, kBsdiffMagic, sizeof kBsdiffMagic) != 0) return "no BSDIFF40 signature";
  int64_t controlLength = ReadSignMagnitude(stream + kBsdiffControlLength);
  int64_t differenceLength = ReadSignMagnitude(stream + kBsdiffDifferenceLength);
  int64_t storedTarget = ReadSignMagnitude(stream + kBsdiffTargetSize);
  if (controlLength < 0 || differenceLength < 0) return "negative block length";
  if (storedTarget != int64_t(targetSize)) return "target size differs";
  // Both lengths are at most 0x7FFFFFFF, so the 64-bit sum cannot overflow. Passing this check
  // also keeps extraLength below from going negative.
  if (kBsdiffHeaderSize + controlLength + differenceLength > int64_t(length))
    return "blocks overrun the stream";
  if (targetSize && !target) return "no target";

  // The blocks lie back to back; the extra block has no stored length and takes whatever is left.
  const uint8_t* control = stream + kBsdiffHeaderSize;
  const uint8_t* difference = control + controlLength;
  const uint8_t* extra = difference + differenceLength;
  const int64_t extraLength =
      int64_t(length) - kBsdiffHeaderSize - controlLength - differenceLength;
  const int64_t newSize = targetSize;
  // A null source counts as empty, so no source byte is ever added.
  const int64_t oldSize = source ? int64_t(sourceSize) : 0;

  int64_t controlAt = 0, differenceAt = 0, extraAt = 0;
  int64_t oldPosition = 0, newPosition = 0;
  // A triple with x and y both zero writes nothing but still uses up control bytes, so the loop
  // ends on such streams too.
  while (newPosition < newSize) {
    if (controlAt + kBsdiffTripleSize > controlLength) return "control block overrun";
    int64_t x = ReadSignMagnitude(control + controlAt);
    int64_t y = ReadSignMagnitude(control + controlAt + 4);
    int64_t z = ReadSignMagnitude(control + controlAt + 8);
    controlAt += kBsdiffTripleSize;
    // Negative copy lengths would run backwards over the target.
    if (x < 0 || y < 0) return "negative copy length";

    if (newPosition + x > newSize) return "difference run past the target";
    if (differenceAt + x > differenceLength) return "difference block overrun";
    uint8_t* out = target + newPosition;
    std::memcpy(out, difference + differenceAt, size_t(x));
    // Only the part of the run that meets the source is added.
    int64_t from = oldPosition < 0 ? -oldPosition : 0;
    // With 40 source bytes, oldPosition -20 and x 30, from is 20 and to is 30: out[20] to out[29]
    // gain source[0] to source[9]. Past the source's end, to goes negative and the loop does not
    // run.
    int64_t to = oldSize - oldPosition < x ? oldSize - oldPosition : x;
    for (int64_t i = from; i < to; ++i) out[i] = uint8_t(out[i] + source[oldPosition + i]);
    differenceAt += x;

    if (newPosition + x + y > newSize) return "extra run past the target";
    if (extraAt + y > extraLength) return "extra block overrun";
    std::memcpy(out + x, extra + extraAt, size_t(y));
    extraAt += y;

    // The extra bytes do not move the source position; z then shifts it, possibly before the start
    // or past the end.
    oldPosition += x + z;
    newPosition += x + y;
  }
  // A full target is not enough: leftover bytes in a block also fail the stream. For an empty
  // target the loop never runs, so the blocks must be empty.
  if (controlAt != controlLength || differenceAt != differenceLength || extraAt != extraLength)
    return "blocks not consumed";
  return nullptr;
}

const char* UnpackRunLength(const uint8_t* packed, uint32_t length, uint32_t sizeAdjust,
                            Tavrak::ArrayBuffer<uint8_t>* output) {
  if (!packed || length < kPackedSizeWord) return "packed stream shorter than its size word";
  uint32_t word = LoadLe32(packed);
  if (word < sizeAdjust) return "packed size below its header";
  uint64_t size = uint64_t(word) - sizeAdjust;
  const uint8_t* in = packed + kPackedSizeWord;
  const uint64_t inLength = length - kPackedSizeWord;
  // Checked before the allocation, so a tiny stream cannot ask for a huge buffer: one code byte
  // allows 128 bytes, and 129 is refused.
  if (size > inLength * kMaxRunLength) return "packed size beyond its codes";
  if (!output->Resize(size)) return "no memory for the unpacked stream";
  if (size == 0) return nullptr;

  uint8_t* out = output->data();
  uint64_t done = 0, at = 0;
  while (done < size) {
    if (at >= inLength) return "packed codes end early";
    uint8_t code = in[at++];
    uint64_t run = uint64_t(code & 0x7F) + 1;
    // The last run may promise more than is wanted; it is cut to the room left.
    if (run > size - done) run = size - done;
    if (code & 0x80) {
      if (run > inLength - at) return "literal run past the codes";
      std::memcpy(out + done, in + at, size_t(run));
      // Advances by the full run, even a clipped one. That can move past inLength, but a clipped
      // run also completes the output, so the loop ends before another read.
      at += uint64_t(code & 0x7F) + 1;
    } else {
      std::memset(out + done, 0, size_t(run));
    }
    done += run;
  }
  return nullptr;
}

}  // namespace Patch
}  // namespace Korvath
