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
//   vyr-e2e-x screenshot FILE  writes the whole screen as a PNG file (what
//                            lies outside a page: dialogs, other windows).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/shape.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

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
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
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

static void png_chunk(std::FILE* f, const char* type, const unsigned char* data, std::size_t size) {
  std::uint32_t be = htonl(static_cast<std::uint32_t>(size));
  std::fwrite(&be, 4, 1, f);
  std::fwrite(type, 1, 4, f);
  if (size) std::fwrite(data, 1, size, f);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, data, static_cast<uInt>(size));
  be = htonl(static_cast<std::uint32_t>(crc));
  std::fwrite(&be, 4, 1, f);
}

static int screenshot_mode(const char* file) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* im = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!im) return 3;
  const int w = a.width, h = a.height;
  // Rows of filter byte 0 and RGB triples.
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      unsigned long p = XGetPixel(im, x, y);
      raw.push_back((p >> 16) & 0xff);
      raw.push_back((p >> 8) & 0xff);
      raw.push_back(p & 0xff);
    }
  }
  XDestroyImage(im);
  XCloseDisplay(d);
  uLongf packed_size = compressBound(raw.size());
  std::vector<unsigned char> packed(packed_size);
  if (compress(packed.data(), &packed_size, raw.data(), raw.size()) != Z_OK) return 4;
  std::FILE* f = std::fopen(file, "wb");
  if (!f) return 5;
  std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
  unsigned char header[13] = {};
  std::uint32_t be = htonl(static_cast<std::uint32_t>(w));
  std::memcpy(header, &be, 4);
  be = htonl(static_cast<std::uint32_t>(h));
  std::memcpy(header + 4, &be, 4);
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  png_chunk(f, "IHDR", header, sizeof header);
  png_chunk(f, "IDAT", packed.data(), packed_size);
  png_chunk(f, "IEND", nullptr, 0);
  return std::fclose(f) == 0 ? 0 : 5;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keys-down") == 0) return keys_down_mode();
  if (argc == 3 && std::strcmp(argv[1], "screenshot") == 0) return screenshot_mode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "window") == 0) return window_mode(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "input-shape") == 0) return input_shape_mode(argv[2]);
  std::fprintf(stderr, "usage: %s window TITLE | input-shape WID | keys-down | screenshot FILE\n", argv[0]);
  return 64;
}
