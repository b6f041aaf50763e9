// The bytes of a checked upload, read and hashed beside the transfer
// (ftp_client.cpp sends them). Internal to game_manager.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "game_manager/ftp_client.hpp"

namespace vyr::game_manager {

// The read blocks of a connection's checked uploads, lent to each upload in
// turn: a deployment of many small files allocates and faults in its few
// blocks once, not for every file.
using BlockPool = std::vector<std::unique_ptr<char[]>>;

// A checked file's bytes, read and hashed on a thread of their own so the
// digest runs beside the transfer instead of between its writes. The bytes
// sent are the bytes hashed (one read feeds both), the size is checked as
// they come, and the last bytes are handed over only once the whole digest
// has matched. At most kBlocks blocks are held, whatever the file's size.
// A file that fits in one block is read and hashed at once, on the calling
// thread: a thread of its own would cost more than its digest.
class CheckedReader {
 public:
  static constexpr std::size_t kBlock = 256 << 10;
  static constexpr std::size_t kBlocks = 4;

  CheckedReader(int fd, const UploadCheck& check, BlockPool& pool) : fd_(fd), check_(check), pool_(pool) {
    const bool one_block = check.size < kBlock;
    for (std::size_t i = 0; i < (one_block ? 1 : kBlocks); ++i) {
      if (pool_.empty()) pool_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      spare_.push_back(Block{std::move(pool_.back()), 0});
      pool_.pop_back();
    }
    if (one_block) run();
    else thread_ = std::thread([this] { run(); });
  }
  ~CheckedReader() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (auto& b : spare_) pool_.push_back(std::move(b.data));
    for (auto& b : full_) pool_.push_back(std::move(b.data));
  }
  CheckedReader(const CheckedReader&) = delete;
  CheckedReader& operator=(const CheckedReader&) = delete;

  // Up to `want` bytes into `buf`: the count, 0 at the end, or -1 with
  // `error` set when the file is not what its entry says.
  long take(char* buf, std::size_t want, std::string& error) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !error_.empty() || !full_.empty() || done_; });
    if (!error_.empty()) return fail(error);
    if (full_.empty()) return 0;
    Block& b = full_.front();
    const std::size_t n = std::min(want, b.len - front_off_);
    if (handed_ + n == check_.size) {
      // The file's last bytes: only after the digest has been compared.
      cv_.wait(lk, [&] { return !error_.empty() || done_; });
      if (!error_.empty()) return fail(error);
    }
    std::memcpy(buf, b.data.get() + front_off_, n);
    front_off_ += n;
    handed_ += n;
    if (front_off_ == b.len) {
      front_off_ = 0;
      spare_.push_back(std::move(b));
      full_.pop_front();
      lk.unlock();
      cv_.notify_all();
    }
    return static_cast<long>(n);
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t len = 0;
  };

  long fail(std::string& error) {
    error = error_;
    return -1;
  }

  // Reads into `to`; the count, or -1 with errno set.
  ssize_t read_some(char* to, std::size_t size) {
    ssize_t got;
    do {
      got = ::read(fd_, to, size);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  void finish(std::string error) {
    {
      std::lock_guard lk(mu_);
      error_ = std::move(error);
      done_ = true;
    }
    cv_.notify_all();
  }

  void run() {
    Sha256 sha;
    std::uint64_t total = 0;
    const std::string larger = "the local file is larger than its manifest entry (" + std::to_string(check_.size) +
                               " bytes)";
    for (;;) {
      Block b;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stop_ || !spare_.empty(); });
        if (stop_) return;
        b = std::move(spare_.back());
        spare_.pop_back();
      }
      b.len = 0;
      bool eof = false;
      while (b.len < kBlock) {
        ssize_t got = read_some(b.data.get() + b.len, kBlock - b.len);
        if (got < 0) return finish(std::string("Failed to read file: ") + std::strerror(errno));
        if (got == 0) {
          eof = true;
          break;
        }
        b.len += static_cast<std::size_t>(got);
        if (total + b.len >= check_.size) break;
      }
      total += b.len;
      if (total > check_.size) return finish(larger);
      sha.update(b.data.get(), b.len);
      if (!eof && total == check_.size) {
        // As long as its entry: one more read tells whether it ends here.
        char probe[1];
        ssize_t got = read_some(probe, sizeof probe);
        if (got < 0) return finish(std::string("Failed to read file: ") + std::strerror(errno));
        if (got > 0) return finish(larger);
        eof = true;
      }
      {
        std::lock_guard lk(mu_);
        if (b.len > 0) full_.push_back(std::move(b));
        else spare_.push_back(std::move(b));
      }
      cv_.notify_all();
      if (eof) {
        if (total < check_.size)
          return finish("the local file is shorter than its manifest entry (" + std::to_string(total) + " of " +
                        std::to_string(check_.size) + " bytes)");
        if (sha.finish_hex() != check_.hash) return finish("the local file's SHA-256 differs from its manifest entry");
        return finish("");
      }
    }
  }

  const int fd_;
  const UploadCheck check_;
  BlockPool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Block> full_;
  std::vector<Block> spare_;
  std::size_t front_off_ = 0;
  std::uint64_t handed_ = 0;
  bool done_ = false;
  bool stop_ = false;
  std::string error_;
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace vyr::game_manager
