// The web engine's switches and the scene renderer, chosen once before the
// engine starts. No Qt header here.
#pragma once

namespace vyr::shell::qt {

// The engine's switches, read from QTWEBENGINE_CHROMIUM_FLAGS when the engine
// starts (it ignores them among the program's arguments). Switches the user
// set there are kept. Runs before the application object, while no other
// thread reads the environment.
void add_engine_flags();

// The renderer that composes the web views' frames: Qt Quick's software one
// on emulated OpenGL, OpenGL on a real GPU, or the user's QT_QUICK_BACKEND.
// Returns its name for the start-up trace. Runs after the application object
// is made, before any web view exists.
const char* choose_scene_renderer();

}  // namespace vyr::shell::qt
