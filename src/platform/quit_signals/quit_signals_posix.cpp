/*
 * Turns quit signals into bytes on one process-wide pipe: the handler writes, and the reader
 * drains the end it was given.
 */
#include "platform/quit_signals/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace vyr::platform {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char c = 1;
  (void)!::write(g_signal_pipe[1], &c, 1);
}

}  // namespace

int watch_quit_signals() {
  if (g_signal_pipe[0] < 0) {
    // Non-blocking, so the handler cannot hang on a full pipe and draining stops at an empty one.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  return g_signal_pipe[0];
}

void drain_quit_signals(int fd) {
  char buf[16];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace vyr::platform
