/*
 * Keeps one face name for the whole process and replaces it when the language calls for another.
 */
#include "ui/widgets/interface_face.h"

#include "ui/strings/string_table.h"

namespace ui {
namespace {

std::string& Face() {
  // Never deleted, so references to it stay valid during static destruction.
  static auto* face = new std::string(kDefaultFace);
  return *face;
}

}  // namespace

const std::string& GetInterfaceFace() { return Face(); }

void SetInterfaceFace(const std::string& face) { Face() = face; }

void ChooseInterfaceFace() {
  const Bootstrapper::StringTable& table = Bootstrapper::StringTable::Instance();
  const std::string face = table.GetLocaleFont(table.GetCurrentLanguage());
  SetInterfaceFace(face.empty() ? kDefaultFace : face);
}

}  // namespace ui
