/*
 * Looks up a resource whose type is given in UTF-8 and hands out its bytes in place, without a
 * copy. The outputs are set only after the last step succeeded.
 */
#include "ui/resources/resource_data.h"

#include "core/string/utf.h"

namespace ui {

bool LoadResourceData(HMODULE module, const wchar_t* name, const char* type, const void** data,
                      size_t* size) {
  *data = nullptr;
  *size = 0;
  Korvath::String::WideBuffer wideType;
  // A null type fails here, before any conversion.
  if (!type || !wideType.AssignUtf8(type)) return false;
  HRSRC info = FindResourceW(module, name, wideType.Data());
  if (!info) return false;
  const DWORD length = SizeofResource(module, info);
  HGLOBAL handle = LoadResource(module, info);
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes) return false;
  *data = bytes;
  *size = length;
  return true;
}

}  // namespace ui
