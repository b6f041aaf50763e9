// A small X11 client for the end-to-end tests.
//
//   vyr-e2e-x window TITLE   waits for a line on standard input, then maps
//                            a titled top-level window that carries its own
//                            pid (_NET_WM_PID), prints its id and stays
//                            until it is ended; started under the game's
//                            program name it stands in for the game client.
//   vyr-e2e-x input-shape WID  prints the number of rectangles of the
//                            window's input shape and their total area.
//   vyr-e2e-x keys-down      prints the names of the keys the server holds
//                            pressed, one a line (none: nothing printed).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

static int window_mode(const char* title) {
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  Window w = XCreateSimpleWindow(d, root, 300, 200, 640, 360, 0, 0, 0x336699);
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  XStoreName(d, w, title);
  XMapWindow(d, w);
  XSync(d, False);
  std::printf("%lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

static int input_shape_mode(const char* wid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window w = static_cast<Window>(std::strtoul(wid, nullptr, 0));
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  long area = 0;
  for (int i = 0; i < count; ++i) area += long(r[i].width) * r[i].height;
  if (r) XFree(r);
  std::printf("%d %ld\n", count, area);
  XCloseDisplay(d);
  return 0;
}

static int keys_down_mode() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  char map[32];
  XQueryKeymap(d, map);
  for (int code = 0; code < 256; ++code) {
    if (!(map[code / 8] >> (code % 8) & 1)) continue;
    const char* name = XKeysymToString(XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0));
    std::printf("%s\n", name ? name : std::to_string(code).c_str());
  }
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keys-down") == 0) return keys_down_mode();
  if (argc == 3 && std::strcmp(argv[1], "window") == 0) return window_mode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "input-shape") == 0) return input_shape_mode(argv[2]);
  std::fprintf(stderr, "usage: %s window TITLE | input-shape WID | keys-down\n", argv[0]);
  return 64;
}
