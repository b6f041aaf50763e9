// Window queries on Win32: the foreground window, the creating process, the
// window text, the top-level windows in EnumWindows order and the window
// rectangle, each read through its own call.
#include "platform/window_query/window_query.hpp"

#include <windows.h>

namespace vyr::platform {

namespace {

// The step through uintptr_t matches the pointer's width before the cast, as a handle number
// always has 64 bits.
HWND as_hwnd(WindowHandle h) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h)); }
WindowHandle as_handle(HWND h) { return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(h)); }

BOOL CALLBACK collect(HWND h, LPARAM param) {
  // The parameter is the address of the caller's vector. EnumWindows returns only after its last
  // callback, so that local outlives every use.
  reinterpret_cast<std::vector<WindowHandle>*>(param)->push_back(as_handle(h));
  // TRUE asks for the next window; FALSE would end the listing early.
  return TRUE;
}

class Win32Windows final : public WindowQueries {
 public:
  std::optional<WindowHandle> foreground_window() override {
    HWND h = GetForegroundWindow();
    if (!h) return std::nullopt;
    return as_handle(h);
  }

  std::uint32_t window_process_id(WindowHandle w) override {
    // Stays 0 when the handle names no window, which is the interface's answer for "cannot be
    // read".
    DWORD pid = 0;
    GetWindowThreadProcessId(as_hwnd(w), &pid);
    return static_cast<std::uint32_t>(pid);
  }

  std::u16string window_text(WindowHandle w, std::size_t max_units) override {
    // The count passed includes the terminating NUL.
    std::wstring buf(max_units + 1, L'\0');
    int n = GetWindowTextW(as_hwnd(w), buf.data(), static_cast<int>(max_units + 1));
    // Zero stands for an empty title as well as for a failure, and both give empty text.
    if (n <= 0) return {};
    // wchar_t is a 16-bit unit on Windows, so the units are taken over unchanged. The count leaves
    // out the NUL: with max_units 5, "Notepad" fills a buffer of 6 and yields the 5 units "Notep".
    return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), static_cast<std::size_t>(n));
  }

  std::vector<WindowHandle> top_level_windows() override {
    std::vector<WindowHandle> out;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<ScreenPoint> client_origin(WindowHandle w) override {
    // The client area's own corner is (0, 0) in its coordinates; the call rewrites the point in
    // place to screen coordinates.
    POINT p{0, 0};
    if (!ClientToScreen(as_hwnd(w), &p)) return std::nullopt;
    return ScreenPoint{p.x, p.y};
  }

  std::optional<ScreenPoint> cursor_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return ScreenPoint{p.x, p.y};
  }

  std::optional<ScreenRect> window_rect(WindowHandle w) override {
    RECT r{};
    if (!GetWindowRect(as_hwnd(w), &r)) return std::nullopt;
    return ScreenRect{r.left, r.top, r.right, r.bottom};
  }
};

}  // namespace

std::shared_ptr<WindowQueries> make_system_window_queries() { return std::make_shared<Win32Windows>(); }

}  // namespace vyr::platform
