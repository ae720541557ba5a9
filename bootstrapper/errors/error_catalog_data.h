// The catalog blobs, generated at build time from resources/errors/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Bootstrapper {

extern const uint8_t kAgtCatalogData[];
extern const size_t kAgtCatalogSize;
extern const uint8_t kBtsCatalogData[];
extern const size_t kBtsCatalogSize;

}  // namespace Bootstrapper
