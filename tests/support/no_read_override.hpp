// Makes mode bits count for the calling thread even when the tests run as
// root: the thread's effective CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are
// cleared while the guard lives and given back after. Linux keeps
// capabilities per thread, so other threads are not affected.
//
//   vyr::test_support::NoReadOverride guard;
//   ASSERT_TRUE(guard.ok());  // a folder of mode 000 is now unreadable here
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vyr::test_support {

class NoReadOverride {
 public:
  NoReadOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~NoReadOverride() {
    if (ok_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  NoReadOverride(const NoReadOverride&) = delete;
  NoReadOverride& operator=(const NoReadOverride&) = delete;

  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

}  // namespace vyr::test_support
