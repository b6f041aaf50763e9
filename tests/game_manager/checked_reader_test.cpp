// The reader behind a checked upload, fed through a socket so that the
// source can change while it streams (a regular file is checked for its
// size before the upload starts): the bytes handed over are the source's,
// whatever the sender's buffer's place in memory, and a source that differs
// from its entry fails before its last bytes are handed over.
#include "game_manager/checked_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "game_manager/file_digest.hpp"

namespace vyr::game_manager {
namespace {

constexpr std::size_t kBlock = CheckedReader::kBlock;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string sha_of(const std::string& bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

struct Taken {
  std::string bytes;
  std::string error;
};

// Streams `source` into the reader from another thread and takes every
// byte as the FTP read callback does, into a buffer `at` bytes past a
// cache line.
Taken take_all(const std::string& source, const UploadCheck& check, std::size_t at) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < source.size()) {
      ssize_t n = ::send(sv[1], source.data() + off, source.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;  // the reader stopped reading
      off += static_cast<std::size_t>(n);
    }
    ::close(sv[1]);
  });
  std::vector<char> space(kBlock + 128);
  char* buf = space.data() + (64 - reinterpret_cast<std::uintptr_t>(space.data()) % 64) % 64 + at;
  Taken t;
  {
    BlockPool pool;
    platform::File source(sv[0]);
    {
      CheckedReader reader(source, check, pool);
      for (;;) {
        long n = reader.take(buf, kBlock, t.error);
        if (n <= 0) break;
        t.bytes.append(buf, static_cast<std::size_t>(n));
      }
    }
    (void)source.release();  // closed below, once the writer is done
  }
  ::shutdown(sv[0], SHUT_RDWR);
  writer.join();
  ::close(sv[0]);
  return t;
}

TEST(CheckedReader, HandsOverTheSourceWhereverTheBufferLies) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1000}, kBlock, 3 * kBlock + 7}) {
    const std::string source = random_bytes(size, static_cast<unsigned>(size));
    for (std::size_t at : {0, 8, 16, 40}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", buffer at " + std::to_string(at));
      Taken t = take_all(source, {size, sha_of(source)}, at);
      EXPECT_EQ(t.error, "");
      EXPECT_TRUE(t.bytes == source) << t.bytes.size() << " bytes taken of " << size;
    }
  }
}

TEST(CheckedReader, SourceChangedWhileStreamingFailsBeforeItsLastBytes) {
  struct Case {
    std::string name;
    std::size_t entry_size;
    std::string source;  // what the stream delivers; the entry is its first entry_size bytes
    std::string why;
  };
  std::vector<Case> cases;
  for (std::size_t n : {std::size_t{200'000}, 3 * kBlock + 7}) {
    const std::string tag = " (" + std::to_string(n) + ")", size = std::to_string(n);
    const std::string body = random_bytes(n, 3);
    std::string first = body, last = body;
    first[10] ^= 1;
    last[n - 1] ^= 1;
    const std::string differs = "the local file's SHA-256 differs from its manifest entry";
    cases.push_back({"first block changed" + tag, n, first, differs});
    cases.push_back({"last byte changed" + tag, n, last, differs});
    cases.push_back(
        {"grew" + tag, n, body + "more", "the local file is larger than its manifest entry (" + size + " bytes)"});
    cases.push_back({"grew by a block" + tag, n, body + random_bytes(kBlock, 4),
                     "the local file is larger than its manifest entry (" + size + " bytes)"});
    cases.push_back(
        {"shrank" + tag, n, body.substr(0, n - 5),
         "the local file is shorter than its manifest entry (" + std::to_string(n - 5) + " of " + size + " bytes)"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string entry_bytes = random_bytes(c.entry_size, 3);
    Taken t = take_all(c.source, {c.entry_size, sha_of(entry_bytes)}, 16);
    EXPECT_EQ(t.error, c.why);
    EXPECT_LT(t.bytes.size(), c.entry_size) << "the file's last bytes went out";
    EXPECT_TRUE(t.bytes == c.source.substr(0, t.bytes.size())) << "bytes handed over that the source does not hold";
  }
}

}  // namespace
}  // namespace vyr::game_manager
