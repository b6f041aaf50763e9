#include "game_manager/file_sink.hpp"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "platform/file_io/file_io.hpp"

namespace vyr::game_manager {

void FileSink::start_backlog(std::uint64_t kept) {
  if (!threaded_ || kept == 0) return;
  written_ = kept;
  digested_ = 0;
  if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
}

bool FileSink::put(std::string_view chunk, std::string& error) {
  if (!threaded_) {
    if (!part_.write(chunk, error)) return false;
    digest_.update(chunk);
    return true;
  }
  if (!worker_.joinable()) worker_ = std::thread([this] { drain(); });
  while (!chunk.empty()) {
    if (!fill_ && !take_block(error)) return false;
    std::size_t n = std::min(chunk.size(), kBlock - filled_);
    std::memcpy(fill_ + filled_, chunk.data(), n);
    filled_ += n;
    chunk.remove_prefix(n);
    if (filled_ == kBlock && !push(error)) return false;
  }
  return true;
}

bool FileSink::finish(std::string& error) {
  if (threaded_ && worker_.joinable()) {
    if (fill_ && filled_ > 0 && !push(error)) return false;
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    data_cv_.notify_one();
    worker_.join();
    if (failed_) {
      error = failure_;
      return false;
    }
  }
  return true;
}

void FileSink::abandon() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    failed_ = true;
    queue_.clear();
  }
  data_cv_.notify_one();
  space_cv_.notify_all();
  worker_.join();
}

// A free block to fill: a returned one, else a new one while fewer than
// kBlocks exist, else wait for the worker to return one.
bool FileSink::take_block(std::string& error) {
  std::unique_lock l(mu_);
  if (free_.empty() && blocks_.size() < kBlocks) {
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    free_.push_back(blocks_.back().get());
  }
  space_cv_.wait(l, [&] { return !free_.empty() || failed_; });
  if (failed_) {
    error = failure_;
    return false;
  }
  fill_ = free_.back();
  free_.pop_back();
  filled_ = 0;
  return true;
}

bool FileSink::push(std::string& error) {
  {
    std::lock_guard l(mu_);
    if (failed_) {
      error = failure_;
      return false;
    }
    queue_.push_back({fill_, filled_});
  }
  fill_ = nullptr;
  filled_ = 0;
  data_cv_.notify_one();
  return true;
}

// Writes the queued blocks as they come; their digest follows the file's
// order: a block is digested from memory once everything before it was,
// else read back from the file (the kept part of a resumed transfer,
// then what was written meanwhile), between the writes.
void FileSink::drain() {
  std::vector<char> back;
  std::unique_lock l(mu_);
  while (true) {
    data_cv_.wait(l, [&] { return failed_ || !queue_.empty() || closed_ || digested_ < written_; });
    if (failed_) return;
    std::string error;
    bool ok = true;
    if (!queue_.empty()) {
      auto [block, size] = queue_.front();
      queue_.pop_front();
      l.unlock();
      std::string_view bytes(block, size);
      ok = part_.write(bytes, error);
      if (ok) {
        if (digested_ == written_) {
          digest_.update(bytes);
          digested_ += size;
        }
        written_ += size;
        if ((since_writeback_ += size) >= kWritebackEvery) {
          part_.start_writeback();
          since_writeback_ = 0;
        }
      }
      l.lock();
      free_.push_back(block);
    } else if (digested_ < written_) {
      l.unlock();
      if (back.empty()) back.resize(1 << 20);
      ssize_t n = part_.read_at(digested_, back.data(),
                                static_cast<std::size_t>(std::min<std::uint64_t>(back.size(), written_ - digested_)));
      if (n > 0) {
        digest_.update(back.data(), static_cast<std::size_t>(n));
        digested_ += static_cast<std::uint64_t>(n);
      } else {
        ok = false;
        error = "Failed to read the part file: " +
                (n < 0 ? platform::os_error_message(errno) : std::string("it is shorter than written"));
      }
      l.lock();
    } else {
      return;  // closed, and every byte written and digested
    }
    if (!ok && !failed_) {
      failed_ = true;
      failure_ = error;
      queue_.clear();
    }
    space_cv_.notify_all();
  }
}

bool digest_kept(platform::PartFile& part, Sha256& digest, std::uint64_t& have, std::string& error) {
  std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(have, 1 << 20)));
  std::uint64_t done = 0;
  while (done < have) {
    ssize_t n =
        part.read_at(done, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), have - done)));
    if (n <= 0) break;
    digest.update(buf.data(), static_cast<std::size_t>(n));
    done += static_cast<std::uint64_t>(n);
  }
  if (done == have) return true;
  digest = Sha256();
  have = 0;
  return part.restart(error);
}

}  // namespace vyr::game_manager
