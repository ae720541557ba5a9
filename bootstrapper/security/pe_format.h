// The parts of the PE file format that the certificate-table reader uses
// (32-bit images; all fields little-endian).
#pragma once

#include <stdint.h>

namespace Bootstrapper {
namespace PeFormat {

// DOS header.
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr uint32_t kNtHeaderOffsetField = 60;

// NT headers: signature, file header and the 32-bit optional header.
constexpr uint32_t kNtHeadersSize = 248;
constexpr uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
// Data directory entry 4 ("security"): a file offset and a size.
constexpr uint32_t kSecurityDirectoryOffsetField = 152;
constexpr uint32_t kSecurityDirectorySizeField = 156;

// Certificate-table entries: length (header included, padding not), revision,
// type, then the data; each entry starts on an 8-byte boundary.
constexpr uint32_t kCertificateHeaderSize = 8;
constexpr uint32_t kCertificateAlignment = 8;
constexpr uint16_t kCertificateTypeAuthenticode = 2;
constexpr uint16_t kCertificateTypeEmbeddedData = 5;

}  // namespace PeFormat
}  // namespace Bootstrapper
