// Writes and digests the bytes of one downloaded file into its part file.
// A large file is written and digested on threads of its own (one writes,
// one digests behind it): the client's one transfer thread serves every
// transfer at once, so there it only copies the bytes into one of a few
// blocks that the transfer keeps for its whole life (memory stays flat and
// is touched once; no block is allocated per batch; when every block is
// queued the transfer waits). A third thread starts the disk writes of each
// few MiB written and, once the file has grown by some tens of MiB, flushes
// it now and then as it grows, so its flush before the rename does not wait
// for the whole file to leave the device's cache; the writer never waits
// for the device itself, so a busy device does not hold up the transfer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "platform/file_io/part_file.hpp"

namespace vyr::game_manager {

class FileSink {
 public:
  FileSink(platform::PartFile& part, bool threaded) : part_(part), threaded_(threaded) {}
  bool threaded() const { return threaded_; }
  ~FileSink() { abandon(); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // The running digest; fed directly only before the first put.
  Sha256& digest() { return digest_; }

  // The part already holds `kept` bytes that nothing has digested: they
  // are read back in order while the rest arrives, so the request for the
  // rest need not wait for them. Before the first put only.
  void start_backlog(std::uint64_t kept);

  bool put(std::string_view chunk, std::string& error);

  // Every byte written and digested; false with the first write error.
  // A flush of the growing file may still be under way: it ends in settle().
  bool finish(std::string& error);

  // After finish(), and before the part file is closed: waits for such a
  // flush, false with its failure. The flush before the rename may run
  // beside it, so the two wait for the device together.
  bool settle(std::string& error);

  std::string digest_hex() { return digest_.finish_hex(); }

  // Stops the workers; queued bytes are dropped. Also after finish(), when
  // the part is given up.
  void abandon();

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kWritebackEvery = 8 * 1024 * 1024;
  static constexpr std::uint64_t kFlushEvery = 32 * 1024 * 1024;

  // A filled block; `at` is its place in the file once written.
  struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t at = 0;
  };
  // Blocks in file order, at most kBlocks of them: a ring, so a small
  // file's sink, which never queues one, allocates nothing for it.
  struct Queue {
    std::array<Block, kBlocks> at{};
    std::size_t head = 0, count = 0;
    bool empty() const { return count == 0; }
    void clear() { head = count = 0; }
    void push_back(Block b) { at[(head + count++) % kBlocks] = b; }
    Block front() const { return at[head]; }
    void pop_front() {
      head = (head + 1) % kBlocks;
      --count;
    }
  };

  bool take_block(std::string& error);
  bool push(std::string& error);
  void start_workers();
  void write_loop();
  void digest_loop();
  void flush_loop();
  void want_flush(bool full);
  void stop_flusher();
  bool settled(std::string& error);
  void fail_locked(std::string error);

  platform::PartFile& part_;
  const bool threaded_;
  Sha256 digest_;
  char* fill_ = nullptr;  // the block being filled, owned by the transfer thread
  std::size_t filled_ = 0;
  std::size_t since_writeback_ = 0;  // the writer's
  std::uint64_t since_flush_ = 0;    // the writer's
  // File bytes written, and digested in order; the end of the bytes the
  // digester has or will get from memory (under mu_).
  std::uint64_t written_ = 0, digested_ = 0, chain_end_ = 0;
  // One thread writes the blocks, another digests them behind it, so a
  // block costs the slower of the two, not both one after the other.
  std::thread writer_, digester_;
  // Started by the writer when the file first grows by kWritebackEvery; a
  // flush failure fails the sink, as a write failure does (the flush before
  // the rename might not see the error again).
  std::thread flusher_;
  bool writeback_wanted_ = false, flush_wanted_ = false, flush_stop_ = false;
  int flush_errno_ = 0;
  std::condition_variable flush_cv_;
  std::mutex mu_;
  std::condition_variable data_cv_, digest_cv_, space_cv_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<char*> free_;
  Queue queue_;               // filled, waiting for the writer
  Queue written_q_;           // written, waiting for the digester
  bool closed_ = false;       // no block comes any more
  bool writer_done_ = false;  // and every one is written
  bool failed_ = false;
  std::string failure_;
};

// Feeds the first `have` bytes of `part` to `digest`; false when they cannot
// all be read (then the part is emptied and `have` is 0).
bool digest_kept(platform::PartFile& part, Sha256& digest, std::uint64_t& have, std::string& error);

}  // namespace vyr::game_manager
