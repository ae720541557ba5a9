/*
 * Finds a resource by name and UTF-8 type and returns a pointer to its bytes in the module, with
 * nothing for the caller to free. The outputs are cleared first, so each failure leaves them
 * empty.
 */
#include "ui/resource_data.h"

#include <string>

namespace ui {

bool LoadResourceData(HMODULE module, const wchar_t* name, const char* type, const void** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  // The length -1 makes the count include the terminator.
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, type, -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wideType(units, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, type, -1, &wideType[0], units);
  HRSRC info = FindResourceW(module, name, wideType.c_str());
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
