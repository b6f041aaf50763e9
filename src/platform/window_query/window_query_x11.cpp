// Window queries on X11 through the window manager's EWMH properties:
// _NET_ACTIVE_WINDOW for the foreground, _NET_WM_PID for the creating
// process, _NET_WM_NAME (else WM_NAME) for the title, _NET_CLIENT_LIST_STACKING
// for the top-level windows and _NET_FRAME_EXTENTS for the outer rectangle.
// Without an EWMH window manager the root's children and the input focus
// stand in.
#include "platform/window_query/window_query.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vyr::platform {

namespace {

// Xlib's error handler is process-wide and its default ends the process.
// A window can vanish between two requests (BadWindow), which is no reason
// to end anything: errors on our own connections are dropped, every other
// display keeps the handler that was there before.
std::atomic<XErrorHandler> g_previous_handler{nullptr};
// Guards the list below. The error handler takes it while a query holds mu_, so it is always the
// inner lock, and it must not be held across an Xlib call that can report an error.
std::mutex g_displays_mu;
// The connections whose errors are dropped, one for each object that has opened its display.
std::vector<Display*> g_displays;

int on_x_error(Display* d, XErrorEvent* e) {
  {
    // The lock ends with this block, so the earlier handler runs without it.
    std::lock_guard lock(g_displays_mu);
    for (Display* own : g_displays)
      if (own == d) return 0;
  }
  XErrorHandler prev = g_previous_handler.load();
  return prev ? prev(d, e) : 0;
}

void install_error_handler() {
  static std::once_flag once;
  // Once only: a second installation would get on_x_error back as the previous handler, and it
  // would then call itself without end for a foreign display.
  std::call_once(once, [] { g_previous_handler = XSetErrorHandler(on_x_error); });
}

// Each object has its own connection, opened by the first query that needs it. The public queries
// take mu_ and call open() before anything else; the private helpers expect both to be done, and
// as mu_ is not recursive they must not lock it again.
class X11Windows final : public WindowQueries {
 public:
  ~X11Windows() override {
    std::lock_guard lock(mu_);
    close_display();
  }

  std::optional<WindowHandle> foreground_window() override {
    std::lock_guard lock(mu_);
    if (!open()) return std::nullopt;
    bool present = false;
    auto active = window_property(root_, net_active_window_, &present);
    if (present) {
      // The property exists but names no window: the manager says that nothing is active, so the
      // input focus is not consulted.
      if (active.empty() || active[0] == 0) return std::nullopt;
      return active[0];
    }
    // No EWMH manager: the input focus, raised to its top-level window.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    // PointerRoot means that the focus follows the pointer; neither value is a real window.
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return top_level_of(focus);
  }

  std::uint32_t window_process_id(WindowHandle w) override {
    std::lock_guard lock(mu_);
    if (!open()) return 0;
    bool present = false;
    auto v = cardinal_property(static_cast<Window>(w), net_wm_pid_, &present);
    // An absent property, one of another type and a vanished window all leave the list empty,
    // hence 0.
    return v.empty() ? 0 : static_cast<std::uint32_t>(v[0]);
  }

  std::u16string window_text(WindowHandle w, std::size_t max_units) override {
    std::lock_guard lock(mu_);
    if (!open()) return {};
    std::string utf8;
    // An empty _NET_WM_NAME counts as found and stays the title; WM_NAME is read only when the
    // property is missing or not UTF-8.
    if (!utf8_property(static_cast<Window>(w), net_wm_name_, &utf8)) {
      XTextProperty prop{};
      if (XGetTextProperty(dpy_, static_cast<Window>(w), &prop, XA_WM_NAME) && prop.value) {
        char** list = nullptr;
        int count = 0;
        // A positive result is the number of characters that could not be converted, with the text
        // still delivered; only negative results are errors. Only the first string of the list is
        // used.
        if (Xutf8TextPropertyToTextList(dpy_, &prop, &list, &count) >= Success && list && count > 0) utf8 = list[0];
        if (list) XFreeStringList(list);
        XFree(prop.value);
      }
    }
    std::u16string units = utf16_from_utf8_lossless(utf8);
    // Cut after the conversion because the limit counts UTF-16 units, not bytes; the cut can
    // separate a surrogate pair.
    if (units.size() > max_units) units.resize(max_units);
    return units;
  }

  std::vector<WindowHandle> top_level_windows() override {
    std::lock_guard lock(mu_);
    if (!open()) return {};
    bool present = false;
    // Bottom to top; reversed so the topmost comes first, as Win32 lists.
    auto list = window_property(root_, net_client_list_stacking_, &present);
    // This list is in mapping order, oldest first, so the reversal below puts the most recently
    // mapped window first.
    if (!present) list = window_property(root_, net_client_list_, &present);
    std::vector<WindowHandle> out;
    if (present) {
      // An empty list that is present is an answer too: the root's children are not asked.
      out.assign(list.rbegin(), list.rend());
      return out;
    }
    Window root_ret = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, root_, &root_ret, &parent, &children, &n) && children) {
      // The tree also runs bottom to top. Counting from n down to 1 and indexing with i - 1 keeps
      // the unsigned counter from wrapping: three children are added as 2, 1, 0.
      for (unsigned i = n; i > 0; --i) out.push_back(children[i - 1]);
      XFree(children);
    }
    return out;
  }

  std::optional<ScreenPoint> client_origin(WindowHandle w) override {
    std::lock_guard lock(mu_);
    if (!open()) return std::nullopt;
    Window child = 0;
    int ax = 0, ay = 0;
    // Translates the window's own (0, 0) to the root, which works at any nesting depth; it fails
    // when the window is on another screen.
    if (!XTranslateCoordinates(dpy_, static_cast<Window>(w), root_, 0, 0, &ax, &ay, &child)) return std::nullopt;
    return ScreenPoint{ax, ay};
  }

  std::optional<ScreenPoint> cursor_position() override {
    std::lock_guard lock(mu_);
    if (!open()) return std::nullopt;
    Window root_ret = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // False when the pointer is on another screen of the display.
    if (!XQueryPointer(dpy_, root_, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return ScreenPoint{rx, ry};
  }

  std::optional<ScreenRect> window_rect(WindowHandle w) override {
    std::lock_guard lock(mu_);
    if (!open()) return std::nullopt;
    const Window win = static_cast<Window>(w);
    Window root_ret = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Only the size is used from here. The position is relative to the parent, which may be the
    // manager's frame, so it is asked for separately below.
    if (!XGetGeometry(dpy_, win, &root_ret, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    Window child = 0;
    int ax = 0, ay = 0;
    if (!XTranslateCoordinates(dpy_, win, root_, 0, 0, &ax, &ay, &child)) return std::nullopt;
    // The frame the window manager drew around it: left, right, top, bottom.
    bool present = false;
    auto ext = cardinal_property(win, net_frame_extents_, &present);
    long l = 0, r = 0, t = 0, b = 0;
    // Without all four values the extents stay 0 and the rectangle is that of the client area.
    if (ext.size() >= 4) {
      l = static_cast<long>(ext[0]);
      r = static_cast<long>(ext[1]);
      t = static_cast<long>(ext[2]);
      b = static_cast<long>(ext[3]);
    }
    ScreenRect rect;
    // The extents widen the client area on each side. A client of 800 by 600 at (105, 130) with
    // extents 5, 5, 30, 5 gives left 100, top 100, right 910 and bottom 735.
    rect.left = static_cast<std::int32_t>(ax - l);
    rect.top = static_cast<std::int32_t>(ay - t);
    rect.right = static_cast<std::int32_t>(ax + static_cast<long>(width) + r);
    rect.bottom = static_cast<std::int32_t>(ay + static_cast<long>(height) + b);
    return rect;
  }

 private:
  bool open() {
    if (dpy_) return true;
    install_error_handler();
    dpy_ = XOpenDisplay(nullptr);
    // dpy_ stays null after a failure, so the next query tries again.
    if (!dpy_) return false;
    {
      std::lock_guard lock(g_displays_mu);
      // Registered before the first window request, so that an error from a vanished window
      // already finds this connection in the list.
      g_displays.push_back(dpy_);
    }
    root_ = DefaultRootWindow(dpy_);
    // False makes the server create a missing atom, so a property nobody has set still gets a
    // valid atom and simply reads as absent.
    auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
    net_active_window_ = atom("_NET_ACTIVE_WINDOW");
    net_wm_pid_ = atom("_NET_WM_PID");
    net_wm_name_ = atom("_NET_WM_NAME");
    net_client_list_ = atom("_NET_CLIENT_LIST");
    net_client_list_stacking_ = atom("_NET_CLIENT_LIST_STACKING");
    net_frame_extents_ = atom("_NET_FRAME_EXTENTS");
    utf8_string_ = atom("UTF8_STRING");
    return true;
  }

  void close_display() {
    if (!dpy_) return;
    // Closed while still listed, so errors that arrive during the close are dropped. The list's
    // lock is taken only afterwards, because the handler needs it for those errors.
    XCloseDisplay(dpy_);
    std::lock_guard lock(g_displays_mu);
    std::erase(g_displays, dpy_);
    dpy_ = nullptr;
  }

  // The 32-bit items of a property (Xlib hands them over as longs).
  std::vector<unsigned long> long_property(Window w, Atom prop, Atom type, bool* present) {
    *present = false;
    std::vector<unsigned long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 4 MiB are read.
    if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) != Success)
      return out;
    // True also when the property has another type than the one asked for; the server then returns
    // no items, so callers can see "present" with an empty list.
    if (actual != None) *present = true;
    if (data && format == 32) {
      // For format 32 Xlib fills an array of longs, 8 bytes each on 64-bit Linux; reading it as
      // 32-bit integers would give every value's halves separately.
      auto* items = reinterpret_cast<unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }
  std::vector<unsigned long> window_property(Window w, Atom prop, bool* present) {
    return long_property(w, prop, XA_WINDOW, present);
  }
  std::vector<unsigned long> cardinal_property(Window w, Atom prop, bool* present) {
    return long_property(w, prop, XA_CARDINAL, present);
  }

  bool utf8_property(Window w, Atom prop, std::string* out) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 16, False, utf8_string_, &actual, &format, &count, &after, &data) !=
        Success)
      return false;
    // On a type mismatch the server names the actual type and returns no data, so the type has to
    // be compared before the text is believed.
    const bool found = actual == utf8_string_ && format == 8;
    // Copied by count, so a NUL inside the property does not end the title.
    if (found && data) out->assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return found;
  }

  WindowHandle top_level_of(Window w) {
    for (;;) {
      Window root_ret = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      // A window that vanishes during the climb ends it, and the last one reached is the answer.
      if (!XQueryTree(dpy_, w, &root_ret, &parent, &children, &n)) return w;
      if (children) XFree(children);
      // Stops at the direct child of the root, which under a manager that reparents is the frame.
      // Parent 0 means that w is the root itself.
      if (parent == root_ret || parent == 0) return w;
      w = parent;
    }
  }

  // Held for the whole of a query, so the requests and replies of two threads do not mix on the
  // connection.
  std::mutex mu_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  Atom net_active_window_ = 0, net_wm_pid_ = 0, net_wm_name_ = 0, net_client_list_ = 0, net_client_list_stacking_ = 0,
       net_frame_extents_ = 0, utf8_string_ = 0;
};

}  // namespace

// Nothing is connected here, so this succeeds without a display too.
std::shared_ptr<WindowQueries> make_system_window_queries() { return std::make_shared<X11Windows>(); }

}  // namespace vyr::platform
