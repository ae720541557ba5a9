#include "ui/app/win32_app.h"

#include "bootstrapper/error_codes.h"
#include "bootstrapper/main_log.h"
#include "core/string/format.h"
#include "core/time/time.h"
#include "ui/app/com_scope.h"
#include "ui/app/folder_picker.h"
#include "ui/app/wide_text.h"
#include "ui/app/window_geometry.h"
#include "ui/gdi_objects.h"
#include "ui/label.h"
#include "ui/progress.h"
#include "ui/resource_data.h"
#include "ui/string_table.h"

namespace Bootstrapper {

namespace {

constexpr wchar_t kClassName[] = L"Korvath Bootstrapper";
constexpr UINT_PTR kTimerId = 0;
constexpr uint32_t kBootstrapTextIntervalMs = 100;

int WINAPI DefaultMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ::MessageBoxW(owner, text, caption, type);
}

int WINAPI DefaultSystemMetrics(int index) { return ::GetSystemMetrics(index); }

// The topmost visible widget that `accepts` and contains the point.
template <typename Accept>
ui::Layer* HitTest(ui::Screen& screen, float x, float y, Accept accepts) {
  const auto& widgets = screen.Widgets();
  for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
    ui::Layer* widget = it->get();
    if (widget->visible && accepts(*widget) && widget->Contains(x, y)) return widget;
  }
  return nullptr;
}

}  // namespace

const Win32App::Platform& Win32App::DefaultPlatform() {
  static const Platform platform = {
      [](HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
        return DefaultMessageBox(owner, text, caption, type);
      },
      [](int index) { return DefaultSystemMetrics(index); }, PickFolder};
  return platform;
}

Win32App::Win32App(GuiParts parts, const Platform& platform)
    : GuiController(std::move(parts)), platform_(platform) {}

Win32App::~Win32App() {
  if (window_ && IsWindow(window_)) {
    closed_ = true;
    DestroyWindow(window_);
  }
  if (font_) RemoveFontMemResourceEx(font_);
}

int Win32App::Run() {
  // The folder dialogs and the shell need COM on the GUI thread.
  ComScope com;
  if (!CreateMainWindow()) return exitCode_;
  if (!GetBootstrap() || !GetBootstrap()->StartWorkerThread()) {
    // Without a worker nothing would ever end the run.
    ZORV_LOG(GetMainLog(), zorv::log::kError) << "The worker thread could not be started";
    platform_.MessageBoxW(nullptr, L"Worker thread creation failed", L"Error!", MB_ICONERROR);
    exitCode_ = 1;
    return exitCode_;
  }
  return RunMessageLoop();
}

bool Win32App::CreateMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = &Win32App::WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, L"ICON");
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  // A second window of the process (tests) finds the class registered.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    platform_.MessageBoxW(nullptr, L"Window registration Failed!", L"Error!", MB_ICONERROR);
    exitCode_ = 1;
    return false;
  }

  RECT rect = {0, 0, clientWidth_, clientHeight_};
  AdjustWindowRectEx(&rect, style_, FALSE, extendedStyle_);
  windowWidth_ = rect.right - rect.left;
  windowHeight_ = rect.bottom - rect.top;
  int x = 0, y = 0;
  InitialWindowPosition(platform_.GetSystemMetrics(SM_CXSCREEN),
                        platform_.GetSystemMetrics(SM_CYSCREEN), windowWidth_, windowHeight_, &x,
                        &y);
  window_ = CreateWindowExW(extendedStyle_, kClassName, Wide(GetWindowTitle()).c_str(), style_, x,
                            y, windowWidth_, windowHeight_, nullptr, nullptr, instance, this);
  if (!window_) {
    platform_.MessageBoxW(nullptr, L"Window creation failed", L"Error!", MB_ICONERROR);
    exitCode_ = 1;
    return false;
  }
  return true;
}

int Win32App::RunMessageLoop() {
  MSG message;
  // GetMessageW blocks between messages; the timer keeps the ticks coming.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (message.message == WM_QUIT) exitCode_ = static_cast<int>(message.wParam);
  return exitCode_;
}

LRESULT CALLBACK Win32App::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Win32App*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO) have no object yet.
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT Win32App::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  const float x = static_cast<float>(static_cast<int16_t>(LOWORD(lParam)));
  const float y = static_cast<float>(static_cast<int16_t>(HIWORD(lParam)));
  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_SIZE:
      if (wParam != SIZE_RESTORED) break;
      FitToScreen();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      Paint();
      return 0;
    }
    case WM_CLOSE:
      RequestQuit();
      return 0;
    case WM_KEYDOWN:
      if (wParam != VK_RETURN) break;
      OnEnterKey();
      return 0;
    case WM_TIMER:
      Tick();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnPress(x, y);
      return 0;
    case WM_LBUTTONUP:
      OnRelease(x, y);
      return 0;
    case WM_MOUSEMOVE:
      OnMove(x, y);
      return 0;
    case WM_CAPTURECHANGED:
      OnCaptureChanged();
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32App::OnCreate() {
  const void* data = nullptr;
  size_t size = 0;
  if (ui::LoadResourceData(nullptr, L"KorvathReg.ttf", "FONT", &data, &size)) {
    DWORD count = 0;
    font_ = AddFontMemResourceEx(const_cast<void*>(data), static_cast<DWORD>(size), nullptr, &count);
  }
  SetTimer(window_, kTimerId, 1, nullptr);
}

// Input handlers keep the screen they started with: a handler may open a
// modal dialog whose loop runs ticks that change the active screen.
void Win32App::OnPress(float x, float y) {
  dragOriginX_ = static_cast<int>(x);
  dragOriginY_ = static_cast<int>(y);
  SetCapture(window_);
  ui::Screen* screen = GetActiveScreen();
  if (!screen) return;
  ui::Layer* hit =
      HitTest(*screen, x, y, [](const ui::Layer& w) { return w.IsInteractive(); });
  screen->pressed = hit;
  if (hit) hit->OnMouseDown(x, y);
}

void Win32App::OnRelease(float x, float y) {
  ui::Screen* screen = GetActiveScreen();
  if (screen) {
    ui::Layer* target = screen->pressed;
    screen->pressed = nullptr;
    if (!target)
      target = HitTest(*screen, x, y, [](const ui::Layer& w) { return w.IsInteractive(); });
    if (target) target->OnMouseUp(x, y);
  }
  ReleaseCapture();
}

void Win32App::OnMove(float x, float y) {
  ui::Screen* screen = GetActiveScreen();
  if (!screen) return;
  if (screen->pressed) {
    screen->pressed->OnMouseMove(x, y);
    return;
  }
  if (!trackingMouseLeave_) {
    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window_, 0};
    trackingMouseLeave_ = TrackMouseEvent(&track) != FALSE;
  }
  ui::Layer* hit = HitTest(*screen, x, y, [](const ui::Layer& w) { return w.TracksHover(); });
  ui::Layer* previous = screen->hovered;
  if (previous && previous != hit) previous->OnMouseLeave(x, y);
  screen->hovered = hit;
  if (hit) hit->OnMouseEnter(x, y);
}

void Win32App::OnCaptureChanged() {
  if (ui::Screen* screen = GetActiveScreen()) screen->pressed = nullptr;
}

void Win32App::OnMouseLeave() {
  if (ui::Screen* screen = GetActiveScreen()) {
    if (screen->hovered) screen->hovered->OnMouseLeave(-1, -1);
    screen->hovered = nullptr;
  }
  trackingMouseLeave_ = false;
}

void Win32App::FitToScreen() {
  ui::Screen* screen = GetActiveScreen();
  if (!screen || !window_ || fitting_ || screen->Widgets().empty()) return;
  fitting_ = true;
  const ui::Rect& bounds = screen->Widgets().front()->bounds;
  RECT current;
  GetWindowRect(window_, &current);
  const WindowPlacement p =
      FitWindow(current.left, current.top, current.right - current.left,
                current.bottom - current.top, static_cast<int>(bounds.w), static_cast<int>(bounds.h));
  UINT flags = SWP_SHOWWINDOW | SWP_NOZORDER;
  if (!p.move) flags |= SWP_NOMOVE;
  SetWindowPos(window_, nullptr, p.x, p.y, p.width, p.height, flags);
  screen->Invalidate();
  fitting_ = false;
}

bool Win32App::ChooseFolder(std::string& path, const std::string& folderName) {
  const StringTable& table = StringTable::Instance();
  return platform_.PickFolder(window_, path, folderName, table.Lookup("WindowTitle_Choose_Folder"),
                              table.Lookup("Btn_SelectFolder"));
}

void Win32App::ShowBootstrapProgress() {
  ui::Screen* screen = GetActiveScreen();
  if (!screen) return;
  const uint32_t now = static_cast<uint32_t>(Korvath::Time::GetTickCount64());
  if (!bootstrapTextShown_ || now - lastBootstrapTextRefresh_ >= kBootstrapTextIntervalMs) {
    if (auto* text = screen->Find<ui::Label>("bootstrap_text")) {
      const uint64_t dots = (Korvath::Time::MonotonicMilliseconds() / 500) % 4;
      text->SetText(GetStatusText() + std::string(static_cast<size_t>(dots), '.'));
    }
    lastBootstrapTextRefresh_ = now;
    bootstrapTextShown_ = true;
  }
  if (auto* bar = screen->Find<ui::Progress>("bootstrap_progress")) bar->SetPercent(GetProgress());
}

void Win32App::ShowError() {
  ui::Screen* screen = GetActiveScreen();
  const std::string code = GetErrorCodeText();
  if (screen && code != lastShownErrorCode_) {
    if (auto* text = screen->Find<ui::Label>("error_text")) text->SetText(GetErrorMessage());
    if (auto* link = screen->Find<ui::Link>("error_link")) {
      link->SetText(StringTable::Instance().Lookup("Error_Link_Label") + ": " + code);
      link->SetUrl(GetErrorPageUrl(code));
    }
    lastShownErrorCode_ = code;
  }
  Invalidate();
}

void Win32App::Invalidate() {
  ui::Screen* screen = GetActiveScreen();
  // A tick with nothing changed paints nothing.
  if (screen && screen->NeedsRedraw()) Paint();
}

void Win32App::Paint() {
  ui::Screen* screen = GetActiveScreen();
  if (!window_ || !screen) return;
  HDC windowDc = GetWindowDC(window_);
  if (!windowDc) return;
  {
    ui::MemoryDC memory(windowDc);
    if (memory) {
      SetLayout(memory.Get(), GetLayout(windowDc));
      SetBkMode(windowDc, TRANSPARENT);
      SetBkMode(memory.Get(), TRANSPARENT);
      SetMapMode(windowDc, MM_TEXT);
      SetMapMode(memory.Get(), MM_TEXT);

      RECT rect;
      GetWindowRect(window_, &rect);
      SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
      if (!frame_ || frame_->Width() != size.cx || frame_->Height() != size.cy)
        frame_ = std::make_unique<ui::Bitmap>(windowDc, size.cx, size.cy);
      frame_->Clear();

      ui::SelectedObject selected(memory.Get(), frame_->Handle());
      const COLORREF oldColour = SetTextColor(memory.Get(), textColour_);
      const UINT oldAlign = SetTextAlign(memory.Get(), TA_LEFT);
      screen->Draw(memory.Get());
      SetTextColor(memory.Get(), oldColour);
      SetTextAlign(memory.Get(), oldAlign);
      GdiFlush();

      POINT source = {0, 0};
      BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      UpdateLayeredWindow(window_, nullptr, nullptr, &size, memory.Get(), &source, 0, &blend,
                          ULW_ALPHA);
      ++paintCount_;
    }
  }
  ReleaseDC(window_, windowDc);
}

void Win32App::FatalMessage() {
  if (window_) ShowWindow(window_, SW_HIDE);
  platform_.MessageBoxW(nullptr, Wide(GetErrorMessage()).c_str(), Wide(GetWindowTitle()).c_str(),
                        MB_ICONWARNING);
}

void Win32App::Close() {
  if (closed_) return;
  closed_ = true;
  PostQuitMessage(0);
  if (window_) DestroyWindow(window_);
}

void Win32App::SetTitle() {
  if (window_) SetWindowTextW(window_, Wide(GetWindowTitle()).c_str());
}

void Win32App::UserQuit() { RequestQuit(); }

void Win32App::DragBy(float, float) {
  POINT cursor;
  if (!window_ || !GetCursorPos(&cursor)) return;
  SetWindowPos(window_, nullptr, cursor.x - dragOriginX_, cursor.y - dragOriginY_, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32App::Minimize() {
  if (window_ && !IsIconic(window_)) ShowWindow(window_, SW_MINIMIZE);
}

}  // namespace Bootstrapper
