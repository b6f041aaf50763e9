// Window queries: the text conversions, and the X11 queries against a
// private Xvfb whose root properties this test sets as a window manager
// would (active window, stacking list, frame extents).
#include "platform/window_query/window_query.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable, which posix_spawn needs to hand on the environment.
extern char** environ;

namespace vyr::platform {
namespace {

// Each byte that is not valid UTF-8 becomes the unit 0xDC00 plus the byte, so 0xFF gives 0xDCFF.
// The literal with that byte is split because b is a hex digit and would otherwise join the
// escape.
TEST(TitleText, Utf8AndUtf16) {
  EXPECT_EQ(utf16_from_utf8_lossless("Torvanis \xC3\xA9\xF0\x9F\x8E\xAE"), u"Torvanis \u00e9\U0001F3AE");
  // Bytes that are no UTF-8 stay recognisable as faults.
  EXPECT_EQ(utf16_from_utf8_lossless("a\xFF"
                                     "b\xC3"),
            (std::u16string{u'a', char16_t(0xDCFF), u'b', char16_t(0xDCC3)}));
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids, so all three are kept as
  // separate faults.
  EXPECT_EQ(utf16_from_utf8_lossless("\xED\xA0\x80"),
            (std::u16string{char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}));
  EXPECT_EQ(utf8_from_utf16(u"\u00e9\U0001F3AE", false), "\xC3\xA9\xF0\x9F\x8E\xAE");
  // A high surrogate with no low one after it: the strict form refuses the whole text, the lenient
  // one puts U+FFFD (EF BF BD) in its place.
  const std::u16string unpaired{u'x', char16_t(0xD83C)};
  EXPECT_EQ(utf8_from_utf16(unpaired, false), std::nullopt);
  EXPECT_EQ(utf8_from_utf16(unpaired, true), "x\xEF\xBF\xBD");
}

// A private X server for the test, on a display it picks itself.
class PrivateX {
 public:
  // Each early return leaves display_ empty, which the fixture takes as the sign to skip.
  PrivateX() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Xvfb picks a free display and writes its number to descriptor 3, the pipe's write end, so
    // parallel runs don't clash over a fixed number.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1280x800x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
    if (posix_spawn(&pid_, "/usr/bin/Xvfb", &fa, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end before reading; otherwise a server that dies without
    // writing would leave the read waiting forever instead of seeing the end of the pipe.
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return;
    // Cuts at the newline, so "99\n" becomes ":99". The buffer is zeroed and one byte is held
    // back, so the text is terminated.
    display_ = ":" + std::string(buf, strcspn(buf, "\n"));
  }
  ~PrivateX() {
    // The guard matters: kill with pid 0 would signal the test's own process group.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

class X11Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x.display().empty()) GTEST_SKIP() << "no Xvfb";
    old_display_ = getenv("DISPLAY") ? std::optional<std::string>(getenv("DISPLAY")) : std::nullopt;
    // The queries under test find their server through DISPLAY, so this must be set before a test
    // makes them.
    setenv("DISPLAY", x.display().c_str(), 1);
    dpy = XOpenDisplay(x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    root = DefaultRootWindow(dpy);
  }
  void TearDown() override {
    // TearDown also runs after a SetUp that skipped or failed, when no connection was opened.
    if (dpy) XCloseDisplay(dpy);
    if (old_display_) setenv("DISPLAY", old_display_->c_str(), 1);
    else unsetenv("DISPLAY");
  }
  Atom atom(const char* n) { return XInternAtom(dpy, n, False); }
  Window make(int x0, int y0, unsigned w, unsigned h, std::optional<long> pid, const char* utf8_name,
              const char* wm_name = nullptr) {
    Window win = XCreateSimpleWindow(dpy, root, x0, y0, w, h, 0, 0, 0);
    if (pid) set_cardinals(win, "_NET_WM_PID", {*pid});
    // Without a UTF-8 name the property is left out altogether, so the title can only come from
    // WM_NAME.
    if (utf8_name)
      XChangeProperty(dpy, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(utf8_name), static_cast<int>(strlen(utf8_name)));
    if (wm_name) XStoreName(dpy, win, wm_name);
    XMapWindow(dpy, win);
    return win;
  }
  void set_cardinals(Window w, const char* prop, std::vector<long> v) {
    // Xlib takes format 32 data as an array of long even where long has 64 bits, hence the vector
    // of long.
    XChangeProperty(dpy, w, atom(prop), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v.data()),
                    static_cast<int>(v.size()));
  }
  void set_windows(const char* prop, std::vector<long> v) {
    XChangeProperty(dpy, root, atom(prop), XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(v.data()),
                    static_cast<int>(v.size()));
  }

  // Each test gets a fresh server with no leftover properties, and it outlives dpy, which TearDown
  // closes before the members are destroyed.
  PrivateX x;
  Display* dpy = nullptr;
  Window root = 0;
  std::optional<std::string> old_display_;
};

TEST_F(X11Queries, AnswersFromTheWindowManagersProperties) {
  const Window game = make(100, 50, 640, 480, 4321, "Torvanis \xE2\x80\x94 VyR");
  const Window other = make(0, 0, 200, 100, 99, nullptr, "plain WM_NAME");
  const Window broken = make(0, 0, 10, 10, std::nullopt, "bad\xFF");
  set_cardinals(game, "_NET_FRAME_EXTENTS", {4, 6, 24, 2});                           // left, right, top, bottom
  set_windows("_NET_CLIENT_LIST_STACKING", {long(broken), long(game), long(other)});  // bottom to top
  // Requests wait in this connection's buffer, and the queries don't share it. XSync returns once
  // the server has handled them, so the queries see the new state.
  XSync(dpy, False);

  auto q = make_system_window_queries();
  EXPECT_EQ(q->foreground_window(), std::nullopt);  // no _NET_ACTIVE_WINDOW, no input focus
  set_windows("_NET_ACTIVE_WINDOW", {long(game)});
  XSync(dpy, False);
  EXPECT_EQ(q->foreground_window(), WindowHandle(game));
  set_windows("_NET_ACTIVE_WINDOW", {0});
  XSync(dpy, False);
  EXPECT_EQ(q->foreground_window(), std::nullopt);

  EXPECT_EQ(q->top_level_windows(), (std::vector<WindowHandle>{other, game, broken}));  // topmost first
  EXPECT_EQ(q->window_process_id(game), 4321u);
  EXPECT_EQ(q->window_process_id(broken), 0u);
  EXPECT_EQ(q->window_text(game, 255), u"Torvanis \u2014 VyR");
  EXPECT_EQ(q->window_text(game, 4), u"Torv");
  EXPECT_EQ(q->window_text(other, 255), u"plain WM_NAME");
  EXPECT_EQ(q->window_text(broken, 255), (std::u16string{u'b', u'a', u'd', char16_t(0xDCFF)}));
  // The frame is added around the client area: left 100-4=96, top 50-24=26, right 100+640+6=746,
  // bottom 50+480+2=532.
  EXPECT_EQ(q->window_rect(game), (ScreenRect{96, 26, 746, 532}));
  EXPECT_EQ(q->window_rect(other), (ScreenRect{0, 0, 200, 100}));

  // A window that has gone answers nothing, and the process lives on.
  XDestroyWindow(dpy, game);
  XSync(dpy, False);
  // Requests on a destroyed window raise BadWindow, and Xlib's default error handler would exit
  // the process. The queries must turn that into 0, empty text or no rectangle.
  EXPECT_EQ(q->window_process_id(game), 0u);
  EXPECT_EQ(q->window_text(game, 255), u"");
  EXPECT_EQ(q->window_rect(game), std::nullopt);
}

TEST_F(X11Queries, WithoutAWindowManagerTheRootsChildrenAndTheFocusStandIn) {
  const Window a = make(0, 0, 50, 50, 1, "a");
  const Window b = make(0, 0, 50, 50, 2, "b");
  XSetInputFocus(dpy, b, RevertToParent, CurrentTime);
  XSync(dpy, False);
  auto q = make_system_window_queries();
  auto list = q->top_level_windows();
  ASSERT_GE(list.size(), 2u);
  // New windows are stacked on top, so b, made last, comes before a.
  EXPECT_EQ(list[0], WindowHandle(b));
  EXPECT_EQ(list[1], WindowHandle(a));
  EXPECT_EQ(q->foreground_window(), WindowHandle(b));
}

TEST(X11NoDisplay, EveryQueryAnswersNothing) {
  const char* old = getenv("DISPLAY");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DISPLAY", ":4093", 1);
  auto q = make_system_window_queries();
  EXPECT_EQ(q->foreground_window(), std::nullopt);
  EXPECT_TRUE(q->top_level_windows().empty());
  EXPECT_EQ(q->window_process_id(1), 0u);
  if (saved) setenv("DISPLAY", saved->c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vyr::platform
