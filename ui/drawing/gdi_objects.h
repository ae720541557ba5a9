// Small owners of GDI handles, so that no early return leaks one: traits for
// core's handle template where a kind fits one, a holder for window device
// contexts, and a scope for a selection.
#pragma once

#include "core/base/win32.h"
#include "core/util/scoped_handle.h"

namespace ui {

// A memory device context of CreateCompatibleDC, deleted with DeleteDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle dc) { return dc != nullptr; }
  static bool Close(Handle dc) { return DeleteDC(dc) != 0; }
};
using MemoryDC = Korvath::Util::UniqueHandle<MemoryDcTraits>;

// The screen's device context of GetDC(nullptr). ReleaseDC needs the window
// a context came from; for the screen that is always null, so the traits
// carry it.
struct ScreenDcTraits {
  using Handle = HDC;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle dc) { return dc != nullptr; }
  static bool Close(Handle dc) { return ReleaseDC(nullptr, dc) == 1; }
};
using ScreenDC = Korvath::Util::UniqueHandle<ScreenDcTraits>;

// Any GDI object deleted with DeleteObject (bitmaps, fonts, brushes).
template <typename ObjectHandle>
struct GdiObjectTraits {
  using Handle = ObjectHandle;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle object) { return object != nullptr; }
  static bool Close(Handle object) { return DeleteObject(object) != 0; }
};
template <typename ObjectHandle>
using GdiObject = Korvath::Util::UniqueHandle<GdiObjectTraits<ObjectHandle>>;

// Fonts added from memory with AddFontMemResourceEx.
struct FontResourceTraits {
  using Handle = HANDLE;
  static Handle Null() { return nullptr; }
  static bool IsValid(Handle fonts) { return fonts != nullptr; }
  static bool Close(Handle fonts) { return RemoveFontMemResourceEx(fonts) != 0; }
};
using FontResource = Korvath::Util::UniqueHandle<FontResourceTraits>;

// A window's device context (GetWindowDC), released with the object.
// ReleaseDC needs the window as well as the context, which a traits class
// cannot carry, so this holder keeps both.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(GetWindowDC(window)) {}
  ~WindowDC() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  HDC Get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a context and restores the previous one.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object)
      : dc_(dc), previous_(object ? SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (previous_) SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;
  bool Selected() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace ui
