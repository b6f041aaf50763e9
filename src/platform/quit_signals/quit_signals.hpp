// SIGTERM, SIGINT and SIGHUP as bytes on a pipe, so that an event loop can
// end on them like on a real close (a signal handler may do nothing more).
#pragma once

namespace vyr::platform {

// Installs the handlers and gives the read end of their pipe (made once,
// non-blocking, closed on exec); -1, with no handler installed, when no pipe
// could be made.
int watch_quit_signals();

// Reads away what the handlers wrote to `fd`.
void drain_quit_signals(int fd);

}  // namespace vyr::platform
