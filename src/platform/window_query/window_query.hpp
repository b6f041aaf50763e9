// Questions about the desktop's top-level windows: which one has the
// foreground, which process made a window, its title and its outer
// rectangle, and the list of all of them. Win32 answers them directly; on
// X11 they come from the window manager's EWMH properties.
//
// Every query may run on any thread; an implementation serialises its own
// connection. A window that has gone away answers "nothing" (no pid, empty
// title, no rectangle) rather than failing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::platform {

// A window's handle as a number: the HWND value on Windows, the X11 window
// id on X11.
using WindowHandle = std::uint64_t;

// A window's outer rectangle in screen pixels, edges as Win32 reports them.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A point on the desktop in screen pixels.
struct ScreenPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

class WindowQueries {
 public:
  virtual ~WindowQueries() = default;

  // The window that has the foreground (the active window); none when no
  // window has it.
  virtual std::optional<WindowHandle> foreground_window() = 0;
  // The id of the process that made the window; 0 when it cannot be read.
  virtual std::uint32_t window_process_id(WindowHandle w) = 0;
  // The window's title as UTF-16 code units, at most `max_units` of them;
  // empty when it has none or it cannot be read. Text that is not valid in
  // the system's own encoding keeps its fault (X11: each byte that is not
  // valid UTF-8 becomes an unpaired surrogate), so callers decide.
  virtual std::u16string window_text(WindowHandle w, std::size_t max_units) = 0;
  // Every top-level window, topmost first.
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  // The outer rectangle (frame included); none when it cannot be read.
  virtual std::optional<ScreenRect> window_rect(WindowHandle w) = 0;
  // Where the window's client area (its page) begins on the desktop; none
  // when it cannot be read.
  virtual std::optional<ScreenPoint> client_origin(WindowHandle w) = 0;
  // The mouse cursor's position on the desktop; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
};

// The window system of this machine: X11 (the display of $DISPLAY, opened
// on first use and again after a failed open) or Win32. Without a display
// every query answers nothing.
std::shared_ptr<WindowQueries> make_system_window_queries();

// UTF-8 to UTF-16; every byte that does not belong to a valid sequence
// becomes the unpaired surrogate 0xDC00 + byte.
std::u16string utf16_from_utf8_lossless(std::string_view utf8);
// UTF-16 to UTF-8. nullopt when `units` holds an unpaired surrogate, unless
// `replace` is set: then each one becomes U+FFFD.
std::optional<std::string> utf8_from_utf16(std::u16string_view units, bool replace);

// A desktop that tests script. Windows are listed in insertion order
// (topmost first) unless reordered with set_order().
class FakeWindowQueries final : public WindowQueries {
 public:
  struct Window {
    std::uint32_t pid = 0;
    std::u16string title;
    std::optional<ScreenRect> rect = ScreenRect{0, 0, 800, 600};
  };

  // Adds or replaces a window; the title is given as UTF-8.
  void put(WindowHandle h, std::uint32_t pid, std::string_view title,
           std::optional<ScreenRect> rect = ScreenRect{0, 0, 800, 600});
  void put_raw(WindowHandle h, Window w);
  void remove(WindowHandle h);
  void set_foreground(std::optional<WindowHandle> h);
  void set_order(std::vector<WindowHandle> topmost_first);
  // The client origin of a window; by default its rectangle's top-left corner.
  void set_client_origin(WindowHandle h, std::optional<ScreenPoint> origin);
  void set_cursor(std::optional<ScreenPoint> at);
  void clear();

  std::optional<WindowHandle> foreground_window() override;
  std::uint32_t window_process_id(WindowHandle w) override;
  std::u16string window_text(WindowHandle w, std::size_t max_units) override;
  std::vector<WindowHandle> top_level_windows() override;
  std::optional<ScreenRect> window_rect(WindowHandle w) override;
  std::optional<ScreenPoint> client_origin(WindowHandle w) override;
  std::optional<ScreenPoint> cursor_position() override;

  // Which window_text() calls were made, as (handle, max_units).
  std::vector<std::pair<WindowHandle, std::size_t>> text_calls() const;

 private:
  mutable std::mutex mu_;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> order_;
  std::optional<WindowHandle> foreground_;
  std::map<WindowHandle, std::optional<ScreenPoint>> origins_;
  std::optional<ScreenPoint> cursor_;
  std::vector<std::pair<WindowHandle, std::size_t>> text_calls_;
};

}  // namespace vyr::platform
