/*
 * Wraps and unwraps table data as a three-word header in the clear, followed by an encrypted body
 * that may be compressed. Encoding compresses before it encrypts, so decoding decrypts first. The
 * header does not record compression: the decoder infers it from a body shorter than the decoded
 * size.
 */
#include <cstring>

#include "archive/compression/tcomp.h"
#include "archive/format/het_bet.h"
#include "archive/format/tvk_cipher.h"

namespace System_TFile {
namespace {

// Decoded HET or BET data larger than this is not accepted from a file.
constexpr uint32_t kMaxExtTableData = 1u << 28;

}  // namespace

bool DecodeExtTable(const uint8_t* stored, uint32_t storedSize, uint32_t magic, uint32_t key,
                    ArrayBuffer<uint8_t>* data, uint64_t maxDecoded) {
  if (storedSize <= kExtTableHeaderSize) return false;
  uint32_t header[3];
  std::memcpy(header, stored, sizeof header);
  const uint32_t decodedSize = header[2];
  const uint32_t bodySize = storedSize - kExtTableHeaderSize;
  if (header[0] != magic || header[1] != kExtTableVersion || decodedSize > kMaxExtTableData ||
      decodedSize > maxDecoded)
    return false;
  if (bodySize > decodedSize) return false;
  ArrayBuffer<uint8_t> body;
  if (!body.Resize(bodySize)) return false;
  std::memcpy(body.data(), stored + kExtTableHeaderSize, bodySize);
  // Decrypts the copy in place, since the caller's bytes are const.
  DecryptData(body.data(), bodySize, key);
  if (bodySize == decodedSize) {
    *data = std::move(body);
    return true;
  }
  // Asked before allocating the size the header claims, which may be as large as kMaxExtTableData.
  if (!System_TComp::CanDecodeTo(body.data(), bodySize, decodedSize)) return false;
  ArrayBuffer<uint8_t> decoded;
  if (!decoded.Resize(decodedSize)) return false;
  uint32_t size = decodedSize;
  if (!System_TComp::Decompress(decoded.data(), &size, body.data(), bodySize) ||
      size != decodedSize)
    return false;
  *data = std::move(decoded);
  return true;
}

bool EncodeExtTable(const uint8_t* data, uint32_t size, uint32_t magic, uint32_t key, bool compress,
                    ArrayBuffer<uint8_t>* stored) {
  ArrayBuffer<uint8_t> out;
  if (!out.Resize(uint64_t(kExtTableHeaderSize) + size)) return false;
  uint32_t bodySize = size;
  if (compress) {
    const System_TComp::CompressionCandidate zlib = {System_TComp::kMethodZlib, 0};
    // bodySize goes in as the room behind the header; the value it holds afterwards sets how much
    // is encrypted and kept.
    if (!System_TComp::Compress(out.data() + kExtTableHeaderSize, &bodySize, nullptr, data, size, 1,
                                &zlib))
      return false;
  } else if (size) {
    std::memcpy(out.data() + kExtTableHeaderSize, data, size);
  }
  const uint32_t header[3] = {magic, kExtTableVersion, size};
  std::memcpy(out.data(), header, sizeof header);
  EncryptData(out.data() + kExtTableHeaderSize, bodySize, key);
  // The decoder works out the body length from the stored size, so the unused tail has to go.
  if (!out.Resize(uint64_t(kExtTableHeaderSize) + bodySize)) return false;
  *stored = std::move(out);
  return true;
}

}  // namespace System_TFile
