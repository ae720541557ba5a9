// Builders of the remote form of a streamed file: data blocks followed by
// the 32 hex digits of their MD5, optionally cut into part files.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/hash/md5.h"

namespace StreamingTest {

inline std::string Md5Text(const std::string& data, bool lowerCase) {
  uint8_t digest[Korvath::Hash::MD5::kDigestSize];
  Korvath::Hash::MD5::Digest(digest, data.data(), data.size());
  char hex[Korvath::Hash::MD5::kHexSize];
  Korvath::Hash::MD5::ToHexString(digest, hex);
  std::string text(hex, 32);
  if (lowerCase)
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// `data` with the MD5 text of each `blockSize`-byte block behind it.
inline std::string WithBlockDigests(const std::string& data, size_t blockSize,
                                    bool lowerCase = false) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const std::string block = data.substr(at, blockSize);
    out += block;
    out += Md5Text(block, lowerCase);
  }
  return out;
}

inline std::vector<std::string> CutIntoParts(const std::string& physical, size_t partSize) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < physical.size(); at += partSize)
    parts.push_back(physical.substr(at, partSize));
  return parts;
}

// Flips one hex digit of block `k`'s MD5 text (blocks of `blockSize` data
// bytes in the physical form).
inline void CorruptDigest(std::string* physical, size_t blockSize, size_t k) {
  char& c = (*physical)[k * (blockSize + 32) + blockSize];
  c = c == '0' ? '1' : '0';
}

}  // namespace StreamingTest
