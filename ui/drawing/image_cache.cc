/*
 * Turns a resource name into a bitmap once: the resource bytes go through an in-memory source to
 * the PNG decoder, and the result is kept under the name.
 */
#include "ui/drawing/image_cache.h"

#include <mutex>
#include <unordered_map>

#include "core/system/text.h"
#include "ui/drawing/byte_source.h"
#include "ui/drawing/png_decode.h"
#include "ui/resources/resource_data.h"

namespace ui {

HBITMAP LoadImage(const std::string& name) {
  // Never freed: the bitmaps outlive every screen.
  static auto* lock = new std::mutex();
  static auto* cache = new std::unordered_map<std::string, HBITMAP>();
  // Held through loading and decoding, so two threads cannot decode the same name twice.
  std::lock_guard<std::mutex> guard(*lock);
  auto found = cache->find(name);
  if (found != cache->end()) return found->second;

  std::wstring wideName;
  if (name.empty() || !Korvath::System::ToUtf16(name, &wideName)) return nullptr;
  const void* data = nullptr;
  size_t size = 0;
  if (!LoadResourceData(nullptr, wideName.c_str(), "PNG", &data, &size)) return nullptr;
  CReadFromBuffer source(data, static_cast<uint32_t>(size));
  HBITMAP image = DecodePng(source);
  (*cache)[name] = image;
  return image;
}

}  // namespace ui
