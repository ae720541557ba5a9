/*
 * Looks a font up under a text key of face and height and creates it on a miss.
 */
#include "ui/drawing/font_cache.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/system/text.h"

namespace ui {

HFONT GetFont(const std::string& face, float size) {
  // Fonts are never deleted: widgets and the text renderer hold the handles.
  static auto* cache = new std::unordered_map<std::string, HFONT>();
  // The sign is dropped, so 12 and -12 share an entry. The key keeps the fraction that the font
  // loses: 12 and 12.5 are two entries, both 12 pixels high.
  const double height = std::fabs(static_cast<double>(size));
  char key[512];
  std::snprintf(key, sizeof(key), "%s-%f-%s", face.c_str(), height, "normal");
  auto found = cache->find(key);
  if (found != cache->end()) return found->second;
  std::wstring wideFace;
  Korvath::System::ToUtf16(face, &wideFace);
  // A negative height asks GDI for character height, not cell height. A null result is cached too
  // and is not retried.
  HFONT font = CreateFontW(-static_cast<int>(height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           CLEARTYPE_QUALITY, DEFAULT_PITCH, wideFace.c_str());
  (*cache)[key] = font;
  return font;
}

}  // namespace ui
