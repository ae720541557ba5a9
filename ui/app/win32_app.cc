/*
 * Runs the setup window: it creates the window, pumps its messages, passes mouse and keyboard
 * input to the active screen and paints that screen through a bitmap kept between frames. Ticks
 * drive the changes: a posted message or the timer runs one, and NextTickDelay then decides when
 * the timer fires next. Invalidate compares the screen with the kept frame and repaints all of it,
 * a part or nothing. The message loop ends with the quit message that Close or WM_DESTROY posts.
 */
#include "ui/app/win32_app.h"

#include <algorithm>
#include <cmath>

#include "bootstrapper/errors/error_codes.h"
#include "bootstrapper/base/main_log.h"
#include "core/string/format.h"
#include "core/time/time.h"
#include "ui/app/com_scope.h"
#include "ui/app/folder_picker.h"
#include "ui/app/wide_text.h"
#include "ui/app/window_geometry.h"
#include "ui/drawing/gdi_objects.h"
#include "ui/resources/resource_data.h"
#include "ui/strings/string_table.h"
#include "ui/widgets/label.h"
#include "ui/widgets/progress.h"

namespace Bootstrapper {

namespace {

// ProgramRun::kClassName holds the same text, and the tools find this window by it, so the two
// have to change together.
constexpr wchar_t kClassName[] = L"Korvath Bootstrapper";
constexpr UINT_PTR kTimerId = 0;
// The first ticks come at once; waits then set the timer longer.
constexpr UINT kFirstTimerIntervalMs = 1;
// A tick requested by another thread (or after input).
constexpr UINT kTickMessage = WM_APP + 1;
constexpr uint32_t kBootstrapTextIntervalMs = 100;
constexpr uint64_t kBootstrapDotsStepMs = 500;

int WINAPI DefaultMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ::MessageBoxW(owner, text, caption, type);
}

int WINAPI DefaultSystemMetrics(int index) { return ::GetSystemMetrics(index); }

// The topmost visible widget that `accepts` and contains the point.
template <typename Accept>
ui::Layer* HitTest(ui::Screen& screen, float x, float y, Accept accepts) {
  // Walks from the last widget to the first, so where two overlap the later one gets the input.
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

Win32App::Win32App(GuiDependencies parts, const Platform& platform)
    : GuiController(std::move(parts)), platform_(platform) {}

Win32App::~Win32App() {
  // Close destroys the window but leaves window_ set, so the handle is checked before it is used
  // again. Setting closed_ first makes a Close called during the destruction return at once.
  if (window_ && IsWindow(window_)) {
    closed_ = true;
    DestroyWindow(window_);
  }
}

int Win32App::Run() {
  // The folder dialogs and the shell need COM on the GUI thread.
  ComScope com;
  // The window is created before the worker starts, because RequestTick drops a request while
  // window_ is null. On failure CreateMainWindow has already set the exit code to 1.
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

  // The wanted size is that of the client area; this adds what the window styles need around it.
  RECT rect = {0, 0, clientWidth_, clientHeight_};
  AdjustWindowRectEx(&rect, style_, FALSE, extendedStyle_);
  windowWidth_ = rect.right - rect.left;
  windowHeight_ = rect.bottom - rect.top;
  int x = 0, y = 0;
  InitialWindowPosition(platform_.GetSystemMetrics(SM_CXSCREEN),
                        platform_.GetSystemMetrics(SM_CYSCREEN), windowWidth_, windowHeight_, &x,
                        &y);
  // The last argument hands this object to WindowProcedure, which stores it while CreateWindowExW
  // is still running.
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
  // The value given to PostQuitMessage arrives in wParam and becomes the program's exit code.
  if (message.message == WM_QUIT) exitCode_ = static_cast<int>(message.wParam);
  return exitCode_;
}

LRESULT CALLBACK Win32App::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Win32App*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // WM_CREATE arrives before CreateWindowExW returns, and OnCreate already needs window_ for the
    // timer and the first tick.
    self->window_ = window;
  }
  // Handled without the object, since the window may be destroyed from the object's own
  // destructor.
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
  // The coordinates are signed 16-bit values: a low word of 0xFFF6 means -10, not 65526. They go
  // negative when a captured mouse moves left of or above the window.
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
      // The pair only marks the window's update region as valid; without it Windows would keep
      // sending WM_PAINT. Paint draws through a DC of its own.
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      Paint();
      return 0;
    }
    case WM_CLOSE:
      // DefWindowProcW would destroy the window right here, so the message is turned into a quit
      // request and not passed on.
      RequestQuit();
      return 0;
    case WM_KEYDOWN:
      if (wParam != VK_RETURN) break;
      OnEnterKey();
      RequestTick();
      return 0;
    case WM_TIMER:
      RunTick();
      return 0;
    case kTickMessage:
      // Cleared before the tick runs, so that a request made during the tick posts a new message
      // and is not lost.
      tickPosted_.store(false, std::memory_order_release);
      RunTick();
      return 0;
    // Input changes widgets and may request states: the next tick shows it
    // at once rather than when the timer would come.
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click. It
    // counts as a normal press, or fast clicking would lose every other one.
    case WM_LBUTTONDBLCLK:
      OnPress(x, y);
      RequestTick();
      return 0;
    case WM_LBUTTONUP:
      OnRelease(x, y);
      RequestTick();
      return 0;
    case WM_MOUSEMOVE:
      OnMove(x, y);
      RequestTick();
      return 0;
    case WM_CAPTURECHANGED:
      OnCaptureChanged();
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      RequestTick();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void Win32App::OnCreate() {
  const void* data = nullptr;
  size_t size = 0;
  // The font is loaded from memory before the first tick, so it is there when the first screen is
  // drawn. A missing resource leaves the run going without it.
  if (ui::LoadResourceData(nullptr, L"KorvathReg.ttf", "FONT", &data, &size)) {
    DWORD count = 0;
    font_.Reset(
        AddFontMemResourceEx(const_cast<void*>(data), static_cast<DWORD>(size), nullptr, &count));
  }
  timerInterval_ = kFirstTimerIntervalMs;
  SetTimer(window_, kTimerId, timerInterval_, nullptr);
  // The first tick (which may show the first screen) comes as soon as the
  // loop runs, not when the timer first fires.
  RequestTick();
}

void Win32App::RequestTick() {
  HWND window = window_;
  // The flag allows one tick message in the queue at a time, so a burst of mouse moves costs one
  // tick. If posting fails the flag is cleared again; otherwise no later request would get
  // through.
  if (!window || tickPosted_.exchange(true, std::memory_order_acq_rel)) return;
  if (!PostMessageW(window, kTickMessage, 0, 0))
    tickPosted_.store(false, std::memory_order_release);
}

void Win32App::RunTick() {
  Tick();
  // The tick may have closed the window, and a timer must not be set on it after that.
  if (!window_ || closed_) return;
  // Each tick under Wine costs a round trip to its server whether or not
  // anything changed, so a waiting screen is ticked only when its next
  // change is due; what other threads hand over posts a tick of its own.
  const uint32_t interval = NextTickDelay();
  // The timer repeats by itself, and setting it again would restart its wait, so it is touched
  // only when the interval changes.
  if (interval == timerInterval_) return;
  timerInterval_ = interval;
  SetTimer(window_, kTimerId, interval, nullptr);
}

// Adds the bootstrap screen's text to the base class's delay: its dots move with time alone, so a
// tick has to come when they are due.
uint32_t Win32App::NextTickDelay() {
  uint32_t delay = GuiController::NextTickDelay();
  ui::Screen* screen = GetActiveScreen();
  if (!screen || GetActiveScreenName() != "bootstrap") return delay;
  if (!bootstrapTextShown_) return 1;
  const uint32_t now = static_cast<uint32_t>(Korvath::Time::GetTickCount64());
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  const uint32_t sinceRefresh = now - lastBootstrapTextRefresh_;
  // The wait until the text may be refreshed again: 30 ms after the last refresh it is 70, and
  // from 100 ms on it is 1.
  const uint32_t toRefresh =
      sinceRefresh >= kBootstrapTextIntervalMs ? 1 : kBootstrapTextIntervalMs - sinceRefresh;
  auto* text = screen->Find<ui::Label>("bootstrap_text");
  // The label is already out of date, so the tick comes as soon as a refresh is allowed.
  if (text && text->text != BootstrapText()) return std::min(delay, toRefresh);
  // The time to the next dot: at 1300 ms the remainder is 300, so 200 ms are left.
  const uint32_t toDots = static_cast<uint32_t>(
      kBootstrapDotsStepMs - Korvath::Time::MonotonicMilliseconds() % kBootstrapDotsStepMs);
  // The later of the two counts, because a tick before the refresh is allowed would leave the text
  // as it is. With 20 ms to the dot and 70 to the refresh, it waits 70.
  return std::min(delay, std::max(toDots, toRefresh));
}

// Input handlers keep the screen they started with: a handler may open a
// modal dialog whose loop runs ticks that change the active screen.
void Win32App::OnPress(float x, float y) {
  // DragBy places the window by this point, so it is noted for each press, whatever was hit.
  dragOriginX_ = static_cast<int>(x);
  dragOriginY_ = static_cast<int>(y);
  // With the capture held, moves and the release still arrive when the cursor leaves the window.
  SetCapture(window_);
  ui::Screen* screen = GetActiveScreen();
  if (!screen) return;
  ui::Layer* hit = HitTest(*screen, x, y, [](const ui::Layer& w) { return w.IsInteractive(); });
  // Stored before the handler is called, and a press on empty space stores null, which drops an
  // earlier one.
  screen->pressed = hit;
  if (hit) hit->OnMouseDown(x, y);
}

void Win32App::OnRelease(float x, float y) {
  ui::Screen* screen = GetActiveScreen();
  if (screen) {
    // The release goes to the widget that was pressed, even when the cursor is no longer over it.
    // The hit test is used when no press is recorded.
    ui::Layer* target = screen->pressed;
    screen->pressed = nullptr;
    if (!target)
      target = HitTest(*screen, x, y, [](const ui::Layer& w) { return w.IsInteractive(); });
    if (target) target->OnMouseUp(x, y);
  }
  // This sends WM_CAPTURECHANGED, whose handler clears the pressed widget, so it comes after the
  // release has been delivered.
  ReleaseCapture();
}

void Win32App::OnMove(float x, float y) {
  ui::Screen* screen = GetActiveScreen();
  if (!screen) return;
  // While a widget is pressed it gets every move, and the hover state of the others stays as it
  // was.
  if (screen->pressed) {
    screen->pressed->OnMouseMove(x, y);
    return;
  }
  // Windows reports the leave once per request, so tracking is asked for again after each
  // WM_MOUSELEAVE, which clears the flag.
  if (!trackingMouseLeave_) {
    TRACKMOUSEEVENT track = {sizeof track, TME_LEAVE, window_, 0};
    trackingMouseLeave_ = TrackMouseEvent(&track) != FALSE;
  }
  ui::Layer* hit = HitTest(*screen, x, y, [](const ui::Layer& w) { return w.TracksHover(); });
  ui::Layer* previous = screen->hovered;
  // The old widget is told before the new one. OnMouseEnter is called on each move over a widget,
  // not just on the first.
  if (previous && previous != hit) previous->OnMouseLeave(x, y);
  screen->hovered = hit;
  if (hit) hit->OnMouseEnter(x, y);
}

void Win32App::OnCaptureChanged() {
  // Once the capture is gone the release may never arrive, so the press is dropped without telling
  // the widget.
  if (ui::Screen* screen = GetActiveScreen()) screen->pressed = nullptr;
}

void Win32App::OnMouseLeave() {
  if (ui::Screen* screen = GetActiveScreen()) {
    // The point (-1, -1) lies outside the client area.
    if (screen->hovered) screen->hovered->OnMouseLeave(-1, -1);
    screen->hovered = nullptr;
  }
  trackingMouseLeave_ = false;
}

void Win32App::FitToScreen() {
  ui::Screen* screen = GetActiveScreen();
  // SetWindowPos below sends WM_SIZE, which leads back here; fitting_ stops that second call.
  if (!screen || !window_ || fitting_ || screen->Widgets().empty()) return;
  fitting_ = true;
  // The first widget's bounds give the size the window takes, so that widget has to span the whole
  // screen layout.
  const ui::Rect& bounds = screen->Widgets().front()->bounds;
  RECT current;
  GetWindowRect(window_, &current);
  const WindowPlacement p = FitWindow(current.left, current.top, current.right - current.left,
                                      current.bottom - current.top, static_cast<int>(bounds.w),
                                      static_cast<int>(bounds.h));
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
  // The text is refreshed on the first call and then at most every 100 ms, while the bar follows
  // the progress on each call.
  if (!bootstrapTextShown_ || now - lastBootstrapTextRefresh_ >= kBootstrapTextIntervalMs) {
    if (auto* text = screen->Find<ui::Label>("bootstrap_text")) text->SetText(BootstrapText());
    lastBootstrapTextRefresh_ = now;
    bootstrapTextShown_ = true;
  }
  if (auto* bar = screen->Find<ui::Progress>("bootstrap_progress")) bar->SetPercent(GetProgress());
}

std::string Win32App::BootstrapText() const {
  // The number of dots goes from 0 to 3 and starts over: at 1700 ms 1700 / 500 = 3 gives three, at
  // 2000 ms 4 % 4 gives none.
  const uint64_t dots = (Korvath::Time::MonotonicMilliseconds() / kBootstrapDotsStepMs) % 4;
  return GetStatusText() + std::string(static_cast<size_t>(dots), '.');
}

void Win32App::ShowError() {
  ui::Screen* screen = GetActiveScreen();
  const std::string code = GetErrorCodeText();
  // The labels are filled only when the code differs from the last one shown, so repeated calls do
  // not mark the screen as changed.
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
  if (!screen || !screen->NeedsRedraw()) return;
  // The area is rounded outward, so a change from x = 10.4 to 20.2 repaints 10 to 21. Cutting it
  // shorter would leave old pixels at the edges.
  ui::Rect changed;
  // A partial repaint needs a kept frame that shows this same screen; without one, or without a
  // known area, everything is drawn.
  if (!window_ || !frame_ || screen != framedScreen_ || !screen->ChangedArea(&changed)) {
    Paint();
    return;
  }
  // Whole pixels that cover the changed area, inside the frame.
  RECT area = {std::max(0, static_cast<int>(std::floor(changed.x))),
               std::max(0, static_cast<int>(std::floor(changed.y))),
               std::min(frame_->Width(), static_cast<int>(std::ceil(changed.Right()))),
               std::min(frame_->Height(), static_cast<int>(std::ceil(changed.Bottom())))};
  if (area.left >= area.right || area.top >= area.bottom) {
    screen->MarkPainted();  // what changed lies outside the window
    return;
  }
  PaintFrame(&area);
}

void Win32App::Paint() { PaintFrame(nullptr); }

// Draws into the kept frame and hands it to the window; a null area means all of it. The area is
// in frame pixels.
void Win32App::PaintFrame(const RECT* area) {
  ui::Screen* screen = GetActiveScreen();
  if (!window_ || !screen) return;
  ui::WindowDC window(window_);
  if (!window) return;
  HDC windowDc = window.Get();
  {
    ui::MemoryDC memory(CreateCompatibleDC(windowDc));
    if (memory) {
      SetLayout(memory.Get(), GetLayout(windowDc));
      SetBkMode(windowDc, TRANSPARENT);
      SetBkMode(memory.Get(), TRANSPARENT);
      SetMapMode(windowDc, MM_TEXT);
      SetMapMode(memory.Get(), MM_TEXT);

      RECT rect;
      GetWindowRect(window_, &rect);
      SIZE size = {rect.right - rect.left, rect.bottom - rect.top};
      // The frame has to match the window's size exactly; after a resize it is made anew and drawn
      // in full.
      if (!frame_ || frame_->Width() != size.cx || frame_->Height() != size.cy) {
        frame_ = std::make_unique<ui::Bitmap>(windowDc, size.cx, size.cy);
        area = nullptr;  // a new frame holds nothing yet
      }
      // Old pixels are cleared first, or whatever a widget no longer covers would stay in the
      // frame.
      if (area)
        frame_->ClearRect(area->left, area->top, area->right, area->bottom);
      else
        frame_->Clear();

      ui::SelectedObject selected(memory.Get(), frame_->Handle());
      const COLORREF oldColour = SetTextColor(memory.Get(), textColour_);
      const UINT oldAlign = SetTextAlign(memory.Get(), TA_LEFT);
      if (area) {
        // A widget may reach beyond the changed area. The clip keeps it from being drawn a second
        // time over pixels that were not cleared.
        IntersectClipRect(memory.Get(), area->left, area->top, area->right, area->bottom);
        const ui::Rect clip = {static_cast<float>(area->left), static_cast<float>(area->top),
                               static_cast<float>(area->right - area->left),
                               static_cast<float>(area->bottom - area->top)};
        screen->DrawArea(memory.Get(), clip);
        SelectClipRgn(memory.Get(), nullptr);
      } else {
        screen->Draw(memory.Get());
      }
      SetTextColor(memory.Get(), oldColour);
      SetTextAlign(memory.Get(), oldAlign);
      // GDI may hold drawing calls back in a batch; this finishes them before the bitmap is handed
      // over.
      GdiFlush();

      POINT source = {0, 0};
      BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      // The last field limits the update to the changed area; null updates the whole window.
      UPDATELAYEREDWINDOWINFO update = {sizeof update, nullptr, nullptr, &size,     memory.Get(),
                                        &source,       0,       &blend,  ULW_ALPHA, area};
      UpdateLayeredWindowIndirect(window_, &update);
      // Invalidate checks this to see whether the frame belongs to the active screen.
      framedScreen_ = screen;
      ++paintCount_;
      if (area) ++partialPaintCount_;
    }
  }
}

void Win32App::FatalMessage() {
  // The box has no owner window, so the setup window is hidden first and does not stay on screen
  // behind it.
  if (window_) ShowWindow(window_, SW_HIDE);
  platform_.MessageBoxW(nullptr, Wide(GetErrorMessage()).c_str(), Wide(GetWindowTitle()).c_str(),
                        MB_ICONWARNING);
}

void Win32App::Close() {
  if (closed_) return;
  // Set before the window is destroyed, so a second call does nothing and RunTick leaves the timer
  // alone.
  closed_ = true;
  PostQuitMessage(0);
  if (window_) DestroyWindow(window_);
}

void Win32App::SetTitle() {
  if (window_) SetWindowTextW(window_, Wide(GetWindowTitle()).c_str());
}

void Win32App::UserQuit() { RequestQuit(); }

void Win32App::DragBy(float, float) {
  // The offsets passed in are ignored and the cursor's screen position is used, since client
  // coordinates shift as the window moves. Pressed at (30, 10) with the cursor now at (530, 310),
  // the window goes to (500, 300).
  POINT cursor;
  if (!window_ || !GetCursorPos(&cursor)) return;
  SetWindowPos(window_, nullptr, cursor.x - dragOriginX_, cursor.y - dragOriginY_, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32App::Minimize() {
  if (window_ && !IsIconic(window_)) ShowWindow(window_, SW_MINIMIZE);
}

}  // namespace Bootstrapper
