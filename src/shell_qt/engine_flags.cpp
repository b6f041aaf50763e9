// The web engine's switches and the scene renderer (see engine_flags.hpp).
#include "shell_qt/engine_flags.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdlib>
#include <string>

namespace vyr::shell::qt {

void add_engine_flags() {
  static constexpr const char* kFlags[] = {
      // Timers and rendering of the hidden main window, and of every window
      // behind others, run at full speed, so the start-up sequence keeps its
      // delays.
      "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding",
      "--disable-backgrounding-occluded-windows",
      // Every page is the app's own, one site: its windows share one renderer
      // process, and none is started ahead in reserve. Pages of any other
      // origin are never loaded (navigation stays on the app's pages).
      "--process-per-site",
  };
  const char* given = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = given ? given : "";
  for (const char* f : kFlags) {
    if ((" " + flags + " ").find(std::string(" ") + f + " ") != std::string::npos) continue;
    if (!flags.empty()) flags += ' ';
    flags += f;
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

namespace {

// Whether the display's OpenGL is a software rasteriser (a machine without a
// GPU, a virtual or remote display). Asked of the context Qt shares between
// its windows, before any web view exists.
bool opengl_is_software() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (!shared) return false;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  if (!surface.isValid() || !shared->makeCurrent(&surface)) return false;
  const auto* text = reinterpret_cast<const char*>(shared->functions()->glGetString(GL_RENDERER));
  const std::string renderer = text ? text : "";
  shared->doneCurrent();
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SWR"})
    if (renderer.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

// On emulated OpenGL the web views' frames are composed by Qt Quick's own
// software renderer: emulating the GPU costs more time on the GUI thread (which
// also serves the pages' requests), more memory and a shader compile per
// window, so two windows at start paid it twice. A real GPU keeps OpenGL, and
// a backend the user chose through QT_QUICK_BACKEND is kept.
const char* choose_scene_renderer() {
  const char* chosen = std::getenv("QT_QUICK_BACKEND");
  if (chosen && *chosen) return "as QT_QUICK_BACKEND says";
  if (!opengl_is_software()) return "OpenGL";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return "software";
}

}  // namespace vyr::shell::qt
