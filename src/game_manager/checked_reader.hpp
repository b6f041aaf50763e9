// The bytes of a checked upload, read and hashed beside the transfer
// (ftp_client.cpp sends them). Internal to game_manager.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "game_manager/ftp_client.hpp"
#include "platform/file_io/file.hpp"

namespace vyr::game_manager {

// A read block. Where its bytes start on a cache line is chosen (kLine
// bytes of room for that): on some processors (AMD Zen 3 among them) a
// large copy whose destination lies 1 to 31 bytes past its source on a
// line runs at a fifth of the speed, and malloc puts a large buffer, such
// as libcurl's, 16 bytes into a page.
struct BlockFree {
  void operator()(char* p) const { std::free(p); }
};
using BlockPtr = std::unique_ptr<char, BlockFree>;

// The read blocks of a connection's checked uploads, lent to each upload in
// turn: a deployment of many small files allocates and faults in its few
// blocks once, not for every file.
using BlockPool = std::vector<BlockPtr>;

// A checked file's bytes, read on the sender's thread as it asks for them
// (as a plain upload reads) and hashed on a thread of their own, so the
// digest, slower than a loopback send, runs beside the transfer. Each block
// is read once; the sender copies it out and the digest reads the same
// memory, so the bytes sent are the bytes hashed. The size is checked as
// they come, and the last bytes are handed over only once the whole digest
// has matched. Up to kBlocks blocks wait for the digest; a block is filled
// again only once hashed, so memory stays the same whatever the file's size.
// A file that fits in one block is read and hashed at once, on the calling
// thread: a thread of its own would cost more than its digest.
class CheckedReader {
 public:
  static constexpr std::size_t kBlock = 256 << 10;
  static constexpr std::size_t kBlocks = 4;
  static constexpr std::size_t kLine = 64;

  CheckedReader(platform::File& file, const UploadCheck& check, BlockPool& pool)
      : file_(file), check_(check), pool_(pool), ring_(check.size < kBlock ? 1 : kBlocks) {
    for (std::size_t i = 0; i < ring_; ++i) {
      if (pool_.empty()) pool_.push_back(new_block());
      blocks_[i].data = std::move(pool_.back());
      pool_.pop_back();
    }
    if (ring_ == 1) {
      // One read settles it: the whole file, or more than its entry.
      Block& b = blocks_[0];
      bool end = false;
      if (read_into(b.data.get(), kBlock, b.len, end)) hash_all();
    } else {
      hasher_ = std::thread([this] { hash_all(); });
    }
  }
  ~CheckedReader() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    hash_cv_.notify_all();
    if (hasher_.joinable()) hasher_.join();
    for (std::size_t i = 0; i < ring_; ++i) pool_.push_back(std::move(blocks_[i].data));
  }
  CheckedReader(const CheckedReader&) = delete;
  CheckedReader& operator=(const CheckedReader&) = delete;

  // Up to `want` bytes into `buf`: the count, 0 at the end, or -1 with
  // `error` set when the file is not what its entry says.
  long take(char* buf, std::size_t want, std::string& error) {
    if (ring_ == 1) {
      // Read and judged already.
      if (!error_.empty()) return fail(error);
      const Block& b = blocks_[0];
      const std::size_t n = std::min(want, b.len - handed_);
      std::memcpy(buf, b.data.get() + handed_, n);
      handed_ += n;
      return static_cast<long>(n);
    }
    std::unique_lock lk(mu_);
    if (!error_.empty()) return fail(error);
    if (read_done_) return 0;
    // A block is filled again once the digest is past what it held.
    take_cv_.wait(lk, [&] { return !error_.empty() || read_ - hashed_ < ring_; });
    if (!error_.empty()) return fail(error);
    Block& b = blocks_[read_ % ring_];
    lk.unlock();
    // The file's pages start on a line: the block's bytes start on it, or
    // half a line or more past it, and no more than half a line before
    // `buf`'s (see BlockPtr).
    const std::size_t to = reinterpret_cast<std::uintptr_t>(buf) % kLine;
    b.at = to == 0 || to >= kLine / 2 ? to : to + kLine / 2;
    std::size_t len = 0;
    bool end = false;
    if (!read_into(b.data.get() + b.at, std::min(want, kBlock), len, end)) {
      lk.lock();
      return fail(error);
    }
    b.len = len;
    std::memcpy(buf, b.data.get() + b.at, len);
    lk.lock();
    ++read_;
    read_done_ = end;
    lk.unlock();
    hash_cv_.notify_one();
    lk.lock();
    if (read_done_) {
      // The file's last bytes: only after the digest has been compared.
      take_cv_.wait(lk, [&] { return !error_.empty() || matched_; });
      if (!error_.empty()) return fail(error);
    }
    return static_cast<long>(len);
  }

 private:
  struct Block {
    BlockPtr data;
    std::size_t at = 0;  // where the bytes start
    std::size_t len = 0;
  };

  static BlockPtr new_block() {
    void* p = std::aligned_alloc(kLine, kBlock + kLine);
    if (!p) throw std::bad_alloc();
    return BlockPtr(static_cast<char*>(p));
  }

  long fail(std::string& error) {
    error = error_;
    return -1;
  }

  // The first fault wins; the digest stops at it. False, for the caller.
  bool fault(std::string why) {
    {
      std::lock_guard lk(mu_);
      if (error_.empty()) error_ = std::move(why);
    }
    hash_cv_.notify_all();
    return false;
  }

  // Reads the file's next bytes into `to` (up to `room`, fewer only at its
  // end), checking the size as they come; `end` once the file ended at its
  // entry's size. False on a fault.
  bool read_into(char* to, std::size_t room, std::size_t& len, bool& end) {
    const std::string larger = "the local file is larger than its manifest entry (" + std::to_string(check_.size) +
                               " bytes)";
    len = 0;
    bool eof = false;
    int err = 0;
    while (len < room) {
      long got = file_.read(to + len, room - len, err);
      if (got < 0) return fault(std::string("Failed to read file: ") + std::strerror(err));
      if (got == 0) {
        eof = true;
        break;
      }
      len += static_cast<std::size_t>(got);
      if (total_ + len >= check_.size) break;
    }
    total_ += len;
    if (total_ > check_.size) return fault(larger);
    if (!eof && total_ == check_.size) {
      // As long as its entry: one more read tells whether it ends here.
      char probe[1];
      long got = file_.read(probe, sizeof probe, err);
      if (got < 0) return fault(std::string("Failed to read file: ") + std::strerror(err));
      if (got > 0) return fault(larger);
      eof = true;
    }
    if (eof && total_ < check_.size)
      return fault("the local file is shorter than its manifest entry (" + std::to_string(total_) + " of " +
                   std::to_string(check_.size) + " bytes)");
    end = eof;
    return true;
  }

  // Hashes the blocks in file order, then compares the whole digest.
  void hash_all() {
    Sha256 sha;
    if (ring_ == 1) {
      sha.update(blocks_[0].data.get(), blocks_[0].len);
    } else {
      for (;;) {
        const Block* b;
        {
          std::unique_lock lk(mu_);
          hash_cv_.wait(lk, [&] { return stop_ || !error_.empty() || hashed_ < read_ || read_done_; });
          if (stop_ || !error_.empty()) return;
          if (hashed_ == read_) break;  // all read, all hashed
          b = &blocks_[hashed_ % ring_];
        }
        sha.update(b->data.get() + b->at, b->len);
        {
          std::lock_guard lk(mu_);
          ++hashed_;
        }
        take_cv_.notify_one();
      }
    }
    const bool same = sha.finish_hex() == check_.hash;
    {
      std::lock_guard lk(mu_);
      if (!same && error_.empty()) error_ = "the local file's SHA-256 differs from its manifest entry";
      matched_ = same;
    }
    take_cv_.notify_one();
  }

  platform::File& file_;
  const UploadCheck check_;
  BlockPool& pool_;
  const std::size_t ring_;
  std::array<Block, kBlocks> blocks_;
  std::mutex mu_;
  // The digest waits for blocks; the sender for a free block or the match.
  std::condition_variable hash_cv_, take_cv_;
  // Blocks counted from the file's start, block k in blocks_[k % ring_]:
  // filled (by the sender) and hashed.
  std::uint64_t read_ = 0, hashed_ = 0;
  std::uint64_t total_ = 0;   // bytes read (the sender's own)
  std::uint64_t handed_ = 0;  // of a file in one block
  bool read_done_ = false;    // the end was read, at the entry's size
  bool matched_ = false;      // the digest of every byte read matched
  bool stop_ = false;
  std::string error_;
  std::thread hasher_;  // last: started once everything above is set
};

}  // namespace vyr::game_manager
