/*
 * Finds the embedded JSON resources by name, converting it to UTF-16 for the lookup; a name that
 * cannot be converted counts as missing.
 */
#include "ui/screens/screen_resources.h"

#include "core/system/text.h"
#include "ui/resources/resource_data.h"

namespace ui {
namespace {

bool FindJson(const std::string& name, const void** data, size_t* size) {
  std::wstring wide;
  if (!Korvath::System::ToUtf16(name + ".json", &wide)) return false;
  return LoadResourceData(nullptr, wide.c_str(), "JSON", data, size);
}

}  // namespace

std::string LoadScreenJson(const std::string& name) {
  const void* data = nullptr;
  size_t size = 0;
  if (!FindJson(name, &data, &size)) return std::string();
  // The length is passed along because resource data need not end in a zero.
  return std::string(static_cast<const char*>(data), size);
}

bool HasInterstitialScreen() {
  const void* data = nullptr;
  size_t size = 0;
  return FindJson("screen.interstitial", &data, &size);
}

}  // namespace ui
