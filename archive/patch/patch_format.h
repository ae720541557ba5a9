// Layout constants and message texts of the two binary patch formats: the
// legacy patch (a 24-byte header before the transform data) and the V2 patch
// (tagged chunks).
#pragma once

#include <cstdint>

namespace Korvath {
namespace Patch {

// A four-character code as the little-endian 32-bit word of its bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Chunk tags of V2 patches.
constexpr uint32_t kTagPatch = FourCC('P', 'T', 'C', 'H');
constexpr uint32_t kTagMd5 = FourCC('M', 'D', '5', '_');
constexpr uint32_t kTagTransform = FourCC('X', 'F', 'R', 'M');

// Transform types.
constexpr uint32_t kTransformCopy = FourCC('C', 'O', 'P', 'Y');
constexpr uint32_t kTransformBsdiff = FourCC('B', 'S', 'D', 'P');
constexpr uint32_t kTransformPackedBsdiff = FourCC('B', 'S', 'D', '0');
constexpr uint32_t kTransformCopyLegacy = FourCC('C', 'P', 'O', 'G');
constexpr uint32_t kTransformCoup = FourCC('C', 'O', 'U', 'P');

// Every chunk: tag, then the size of the whole chunk including this head.
constexpr uint32_t kChunkHeadSize = 8;
// "PTCH": head, size of the whole patch, source size, target size. The walk
// always steps 16 bytes over it.
constexpr uint32_t kPatchChunkSize = 16;
constexpr uint32_t kPatchChunkSourceSize = 8;
constexpr uint32_t kPatchChunkTargetSize = 12;
// "MD5_": head, MD5 of the source, MD5 of the target.
constexpr uint32_t kMd5ChunkSize = 40;
constexpr uint32_t kMd5ChunkSource = 8;
constexpr uint32_t kMd5ChunkTarget = 24;
// "XFRM": head, transform type, transform data (chunk size - 12 bytes).
constexpr uint32_t kTransformChunkHeadSize = 12;
constexpr uint32_t kTransformChunkType = 8;

// Legacy header.
constexpr uint32_t kLegacyHeaderSize = 24;
constexpr uint8_t kLegacyVersion = 4;
constexpr uint32_t kLegacyHeaderSizeField = 0;  // 16-bit
constexpr uint32_t kLegacyVersionField = 2;     // 8-bit
constexpr uint32_t kLegacyFlagField = 3;        // 8-bit
constexpr uint32_t kLegacySourceCrcField = 4;
constexpr uint32_t kLegacySourceSizeField = 8;
constexpr uint32_t kLegacyTargetSizeField = 12;
constexpr uint8_t kLegacyFlagCopy = 1;
constexpr uint8_t kLegacyFlagBsdiff = 2;
constexpr uint8_t kLegacyFlagPackedBsdiff = 4;
constexpr uint8_t kLegacyFlagCopyLegacy = 16;
constexpr uint8_t kLegacyFlagCoup = 32;

// BSDIFF40 stream: magic, then three 8-byte slots of which only the low 4
// bytes count (control length, difference length, target size), then the
// control block of 12-byte triples, the difference block and the extra block.
constexpr char kBsdiffMagic[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
constexpr uint32_t kBsdiffHeaderSize = 32;
constexpr uint32_t kBsdiffControlLength = 8;
constexpr uint32_t kBsdiffDifferenceLength = 16;
constexpr uint32_t kBsdiffTargetSize = 24;
constexpr uint32_t kBsdiffTripleSize = 12;

// Run-length packed stream: a size word, then codes.
constexpr uint32_t kPackedSizeWord = 4;

// Error code of apply failures.
constexpr uint32_t kErrorApplyPatch = 1006;

// Factory messages, for the caller's log.
constexpr char kMessageNoMd5Chunk[] = "New style patch - couldn't find MD5 chunk";
constexpr char kMessageNoTransformChunk[] = "New style patch - couldn't find transform chunk";
constexpr char kMessageLegacyTooShort[] = "Failed to read old-style header - too short?";
constexpr char kMessageLegacyHeaderSize[] = "Old style patch - header size mismatch";
constexpr char kMessageLegacyVersion[] = "Old style patch - version mismatch";
constexpr char kMessageLegacyFlag[] = "Old style patch - Invalid flag for transform type";
constexpr char kMessageUnknownPatch[] = "Unknown patch type!";

// Source check messages.
constexpr char kMessageCrcMismatch[] = "(CRC mismatch: expected 0x%08x, actual 0x%08x.)";
constexpr char kMessageMd5Mismatch[] = "(MD5 mismatch: expected 0x%s, actual 0x%s.)";

constexpr char kApplyTransformName[] = "Korvath::Patch::ApplyTransform";
constexpr char kApplyPatchErrorFormat[] = "%s - apply patch error %u %u %u %u";

}  // namespace Patch
}  // namespace Korvath
