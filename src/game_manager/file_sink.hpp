// Writes and digests the bytes of one downloaded file into its part file.
// A large file is written and digested on a thread of its own: the client's
// one transfer thread serves every transfer at once, so there it only copies
// the bytes into one of a few blocks that the transfer keeps for its whole
// life (memory stays flat and is touched once; no block is allocated per
// batch; when every block is queued the transfer waits).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

  // The part already holds `kept` bytes that nothing has digested: the
  // worker reads them back in order while the rest arrives, so the request
  // for the rest need not wait for them. Before the first put only.
  void start_backlog(std::uint64_t kept);

  bool put(std::string_view chunk, std::string& error);

  // Every byte written; false with the first write error.
  bool finish(std::string& error);

  std::string digest_hex() { return digest_.finish_hex(); }

  // Stops the worker; queued bytes are dropped.
  void abandon();

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kBlocks = 8;
  static constexpr std::size_t kWritebackEvery = 8 * 1024 * 1024;

  bool take_block(std::string& error);
  bool push(std::string& error);
  void drain();

  platform::PartFile& part_;
  const bool threaded_;
  Sha256 digest_;
  char* fill_ = nullptr;  // the block being filled, owned by the transfer thread
  std::size_t filled_ = 0;
  std::size_t since_writeback_ = 0;           // the worker's
  std::uint64_t written_ = 0, digested_ = 0;  // the worker's: file bytes written, and digested in order
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable data_cv_, space_cv_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<char*> free_;
  std::deque<std::pair<char*, std::size_t>> queue_;
  bool closed_ = false;
  bool failed_ = false;
  std::string failure_;
};

// Feeds the first `have` bytes of `part` to `digest`; false when they cannot
// all be read (then the part is emptied and `have` is 0).
bool digest_kept(platform::PartFile& part, Sha256& digest, std::uint64_t& have, std::string& error);

}  // namespace vyr::game_manager
