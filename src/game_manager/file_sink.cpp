#include "game_manager/file_sink.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/file_io/file_io.hpp"

namespace vyr::game_manager {

namespace {

// Bytes read back at a time: small enough to stay in the core's own cache
// until digested. A larger buffer spills to the shared cache, and with the
// stream's copies beside it a read back then costs about as much as the
// digest itself.
constexpr std::size_t kReadBack = 128 * 1024;

}  // namespace

void FileSink::start_workers() {
  if (writer_.joinable()) return;
  writer_ = std::thread([this] { write_loop(); });
  digester_ = std::thread([this] { digest_loop(); });
}

void FileSink::start_backlog(std::uint64_t kept) {
  if (!threaded_ || kept == 0) return;
  {
    std::lock_guard l(mu_);
    written_ = kept;
    digested_ = 0;
    chain_end_ = 0;
  }
  start_workers();
}

bool FileSink::put(std::string_view chunk, std::string& error) {
  if (!threaded_) {
    if (!part_.write(chunk, error)) return false;
    digest_.update(chunk);
    return true;
  }
  start_workers();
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
  if (threaded_ && writer_.joinable()) {
    if (fill_ && filled_ > 0 && !push(error)) return false;
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    data_cv_.notify_one();
    writer_.join();
    digester_.join();
    // No flush starts any more; one under way is waited for in settle().
    // The blocks are given back now: the part may wait a while for its
    // flush and rename, and the next transfers' blocks can reuse them.
    {
      std::lock_guard l(mu_);
      flush_stop_ = true;
      free_.clear();
      blocks_.clear();
    }
    fill_ = nullptr;
    flush_cv_.notify_one();
    return settled(error);
  }
  return true;
}

bool FileSink::settle(std::string& error) {
  stop_flusher();
  return settled(error);
}

bool FileSink::settled(std::string& error) {
  std::lock_guard l(mu_);
  if (!failed_) return true;
  if (flush_errno_ != 0) return part_.failed_flush(flush_errno_, error);
  error = failure_;
  return false;
}

void FileSink::stop_flusher() {
  if (!flusher_.joinable()) return;
  {
    std::lock_guard l(mu_);
    flush_stop_ = true;
  }
  flush_cv_.notify_one();
  flusher_.join();
}

// The writer's: the disk writes of what it wrote are due, or (`full`) a
// flush. A flush still running covers what was written before it began;
// the next one starts when it ends.
void FileSink::want_flush(bool full) {
  {
    std::lock_guard l(mu_);
    if (flush_stop_ || failed_) return;
    (full ? flush_wanted_ : writeback_wanted_) = true;
  }
  if (!flusher_.joinable()) {
    try {
      flusher_ = std::thread([this] { flush_loop(); });
    } catch (const std::system_error&) {
      // No thread to be had: the writer starts the disk writes itself, and
      // the flush before the rename does the rest.
      {
        std::lock_guard l(mu_);
        writeback_wanted_ = flush_wanted_ = false;
      }
      if (!full) part_.start_writeback();
      return;
    }
  }
  flush_cv_.notify_one();
}

// Starting the disk writes may wait for the device's queue, and a flush
// for the device: here, not on the writer, which meanwhile goes on writing
// into the cache.
void FileSink::flush_loop() {
  std::unique_lock l(mu_);
  while (true) {
    flush_cv_.wait(l, [&] { return flush_wanted_ || writeback_wanted_ || flush_stop_ || failed_; });
    if (flush_stop_ || failed_) return;
    if (!flush_wanted_) {
      writeback_wanted_ = false;
      l.unlock();
      part_.start_writeback();
      l.lock();
      continue;
    }
    // The flush writes whatever is waiting too.
    flush_wanted_ = writeback_wanted_ = false;
    l.unlock();
    const int err = part_.flush_early();
    l.lock();
    if (err != 0) {
      if (!failed_) flush_errno_ = err;
      fail_locked("Failed to write to file: " + platform::os_error_message(err));
      return;
    }
  }
}

void FileSink::abandon() {
  if (!writer_.joinable()) {
    stop_flusher();
    return;
  }
  {
    std::lock_guard l(mu_);
    closed_ = true;
    failed_ = true;
    queue_.clear();
    written_q_.clear();
  }
  data_cv_.notify_one();
  digest_cv_.notify_one();
  space_cv_.notify_all();
  writer_.join();
  digester_.join();
  stop_flusher();
}

// A free block to fill: a returned one, else a new one while fewer than
// kBlocks exist, else wait for the digester to return one.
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
    queue_.push_back({fill_, filled_, 0});
  }
  fill_ = nullptr;
  filled_ = 0;
  data_cv_.notify_one();
  return true;
}

void FileSink::fail_locked(std::string error) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(error);
  queue_.clear();
  written_q_.clear();
  data_cv_.notify_one();
  digest_cv_.notify_one();
  space_cv_.notify_all();
  flush_cv_.notify_one();
}

// Writes the queued blocks as they come and hands each to the digester.
void FileSink::write_loop() {
  std::unique_lock l(mu_);
  while (true) {
    data_cv_.wait(l, [&] { return failed_ || !queue_.empty() || closed_; });
    if (failed_ || queue_.empty()) break;  // failed, or closed and every block written
    Block b = queue_.front();
    queue_.pop_front();
    l.unlock();
    std::string error;
    const bool ok = part_.write(std::string_view(b.data, b.size), error);
    if (ok && (since_flush_ += b.size) >= kFlushEvery) {
      since_flush_ = since_writeback_ = 0;
      want_flush(true);
    } else if (ok && (since_writeback_ += b.size) >= kWritebackEvery) {
      since_writeback_ = 0;
      want_flush(false);
    }
    l.lock();
    if (!ok) {
      fail_locked(std::move(error));
      break;
    }
    if (failed_) break;
    b.at = written_;
    written_ += b.size;
    if (b.at == chain_end_) {
      // Right behind what the digester has: digested from memory.
      chain_end_ = written_;
      written_q_.push_back(b);
    } else {
      // The digester is reading back older bytes and will read these too:
      // the block goes back at once, so the transfer does not wait for it.
      free_.push_back(b.data);
      space_cv_.notify_one();
    }
    digest_cv_.notify_one();
  }
  writer_done_ = true;
  digest_cv_.notify_one();
}

// Digests the written bytes in the file's order: a block from memory when
// everything before it was digested or is on its way here, else (the kept
// part of a resumed transfer, then what was written meanwhile) the bytes are
// read back from the file.
void FileSink::digest_loop() {
  ReadBuffer back;
  std::unique_lock l(mu_);
  while (true) {
    digest_cv_.wait(l, [&] { return failed_ || !written_q_.empty() || digested_ < written_ || writer_done_; });
    if (failed_) return;
    if (!written_q_.empty() && written_q_.front().at == digested_) {
      Block b = written_q_.front();
      written_q_.pop_front();
      l.unlock();
      digest_.update(b.data, b.size);
      l.lock();
      digested_ += b.size;
      free_.push_back(b.data);
      space_cv_.notify_one();
      continue;
    }
    // Blocks out of order (none come so): read back instead.
    bool freed = false;
    while (!written_q_.empty()) {
      free_.push_back(written_q_.front().data);
      written_q_.pop_front();
      freed = true;
    }
    if (freed) {
      chain_end_ = digested_;
      space_cv_.notify_one();
    }
    if (digested_ < written_) {
      const std::uint64_t from = digested_;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBack, written_ - from));
      l.unlock();
      back.resize(kReadBack);
      int err = 0;
      const long n = part_.read_at(from, back.data(), want, err);
      if (n > 0) digest_.update(back.data(), static_cast<std::size_t>(n));
      l.lock();
      if (n <= 0) {
        fail_locked("Failed to read the part file: " +
                    (n < 0 ? platform::os_error_message(err) : std::string("it is shorter than written")));
        return;
      }
      digested_ += static_cast<std::uint64_t>(n);
      chain_end_ = std::max(chain_end_, digested_);
      continue;
    }
    if (writer_done_) return;  // every byte written and digested
  }
}

bool digest_kept(platform::PartFile& part, Sha256& digest, std::uint64_t& have, std::string& error) {
  ReadBuffer buf(static_cast<std::size_t>(std::min<std::uint64_t>(have, kReadBack)));
  std::uint64_t done = 0;
  while (done < have) {
    int err = 0;
    const long n =
        part.read_at(done, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), have - done)), err);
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
