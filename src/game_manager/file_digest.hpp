// SHA-256 of game files as 64 lower-case hexadecimal characters, over
// OpenSSL (which takes the CPU's SHA instructions where it has them).
//
// Shared by the validation of a game folder, the downloads (which digest
// the bytes as they arrive) and the manifest generation of the
// administration tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io/file.hpp"
#include "shell/result.hpp"

namespace vyr::game_manager {

// A running SHA-256 digest. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest as lower-case hex; the object is spent afterwards.
  std::string finish_hex();

  // Bytes fed so far.
  std::uint64_t size() const;
  // The running state as one line of text, so that a later process can go
  // on where this one stopped (a download keeps it beside its part file);
  // restore_state() gives nullopt for a text that is not such a state.
  std::string save_state() const;
  static std::optional<Sha256> restore_state(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A buffer for large reads of a file, starting on a page. read() copies the
// page cache, whose bytes start on a page, into it: on some processors (AMD
// Zen 3 among them) a large copy whose destination lies 1 to 31 bytes past
// its source on a 64-byte line runs several times slower, and malloc starts
// a large block 16 bytes into a page.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size = 0) { resize(size); }
  // Contents are not kept.
  void resize(std::size_t size);
  char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
};

// 32 bytes as 64 lower-case hexadecimal characters.
std::string to_hex(const unsigned char* bytes, std::size_t size);

// The digest of a whole file, read in large blocks. Errors:
// "Failed to open file: {}" and "Failed to read file for hashing: {}" with
// the system's text. Interrupted reads are retried.
shell::Result<std::string> hash_file_hex(const std::string& path);

// The digest of what is left to read of an open file, read to its end.
// `size` is what the caller knows of its length: a file that fits one block
// is read without the read-ahead hint. Error: "Failed to read file for
// hashing: {}".
shell::Result<std::string> hash_open_file_hex(platform::File& file, std::uint64_t size);

}  // namespace vyr::game_manager
