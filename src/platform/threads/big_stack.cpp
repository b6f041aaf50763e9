/*
 * Runs a function on a pthread created with the requested stack size, while the calling thread
 * blocks in the join. Function pointer and caught exception share one job record on the caller's
 * stack.
 */
#include "platform/threads/big_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace vyr::platform {

namespace {

struct ThreadJob {
  // Borrowed, not copied: the join below keeps the caller's function alive long enough.
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    // An exception leaving a thread's main function would end the process, so it is carried across
    // instead.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

shell::Status run_on_big_stack(std::size_t stack_size, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return shell::Err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // Destroys the attributes on every path out, including the rethrow.
  std::unique_ptr<pthread_attr_t, void (*)(pthread_attr_t*)> guard(&attr,
                                                                   [](pthread_attr_t* a) { pthread_attr_destroy(a); });
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0)
    return shell::Err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  ThreadJob job{&fn, nullptr};
  pthread_t tid;
  if (int rc = pthread_create(&tid, &attr, &thread_main, &job); rc != 0)
    return shell::Err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(tid, "app-context");
  pthread_join(tid, nullptr);
  // Read only after the join, when the thread can no longer write it.
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace vyr::platform
