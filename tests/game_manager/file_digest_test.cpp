// The file digest against known vectors and against a one-shot digest of
// the same bytes across block boundaries.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <vector>

#include "game_manager/file_digest.hpp"
#include "support/temp_dir.hpp"

namespace vyr::game_manager {
namespace {

using test_support::TempDir;

// Writes in binary mode, so the file holds exactly the given bytes, and returns the path so that
// the call can sit inside hash_file_hex(...). The unnamed stream is closed at the end of its own
// statement, so the data is on file before the caller hashes it. An existing file is truncated,
// which lets one test reuse the name "f".
std::string write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

// The reference digest: OpenSSL hashes the whole buffer in one call, so a mistake at a block
// boundary in the code under test cannot also be in the expected value.
std::string one_shot(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return to_hex(md, sizeof md);
}

TEST(HashFileHex, KnownVectors) {
  TempDir dir("vyr-digest");
  auto empty = hash_file_hex(write_file(dir.path() / "empty", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto abc = hash_file_hex(write_file(dir.path() / "abc", "abc"));
  ASSERT_TRUE(abc.ok());
  EXPECT_EQ(*abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashFileHex, SizesAroundTheReadBlockMatchAOneShotDigest) {
  TempDir dir("vyr-digest");
  std::string bytes;
  std::uint32_t x = 12345;
  // One byte below, at and above 262144, then three such blocks and a 17-byte tail (786449 bytes),
  // so that full, short and repeated reads all occur.
  for (std::size_t size : {std::size_t{1}, std::size_t{8191}, std::size_t{8192}, std::size_t{262143},
                           std::size_t{262144}, std::size_t{262145}, std::size_t{3 * 262144 + 17}}) {
    bytes.resize(size);
    // Varied bytes matter: with a constant fill, a block read twice in place of another would give
    // the same digest. The bits above 16 are taken because the low bits of such a generator repeat
    // quickly.
    for (auto& c : bytes) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    auto got = hash_file_hex(write_file(dir.path() / "f", bytes));
    ASSERT_TRUE(got.ok()) << size;
    EXPECT_EQ(*got, one_shot(bytes)) << size;
  }
}

TEST(HashFileHex, StreamingDigestEqualsTheFileDigest) {
  Sha256 s;
  s.update("ab");
  s.update("");
  s.update("c");
  EXPECT_EQ(s.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A digest saved part way and restored goes on to the digest of the whole,
// at every offset around the 64-byte block; a state text that is not one is
// refused.
TEST(Sha256State, ASavedStateGoesOnToTheWholeDigestAndABadTextIsRefused) {
  std::string bytes(300, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 200u, 300u}) {
    SCOPED_TRACE(cut);
    Sha256 first;
    first.update(std::string_view(bytes).substr(0, cut));
    EXPECT_EQ(first.size(), cut);
    auto restored = Sha256::restore_state(first.save_state());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->size(), cut);
    restored->update(std::string_view(bytes).substr(cut));
    EXPECT_EQ(restored->finish_hex(), one_shot(bytes));
  }
  // 70 bytes are one whole 64-byte block and 6 buffered bytes, so the saved text has to carry
  // both.
  Sha256 some;
  some.update(std::string_view(bytes).substr(0, 70));
  const std::string good = some.save_state();
  const std::vector<std::string> bad = {
      "", "sha256", good.substr(0, good.size() - 2), good + " 0", "md5" + good.substr(6), good + "x",
  };
  for (const auto& text : bad) EXPECT_FALSE(Sha256::restore_state(text).has_value()) << text;
  // A buffered count that does not follow from the byte count.
  std::string skewed = good;
  // After eleven steps `at` is the eleventh space, and the field behind it is replaced. For 70
  // bytes the buffered count must be 70 % 64 = 6, so 5 contradicts it. The index is tied to the
  // field order of save_state: if that changes, this loop must follow, or it damages some other
  // field and the test can still pass.
  std::size_t at = 0;
  for (int i = 0; i < 11; ++i) at = skewed.find(' ', at + 1);
  skewed.replace(at + 1, skewed.find(' ', at + 1) - at - 1, "5");
  EXPECT_FALSE(Sha256::restore_state(skewed).has_value());
}

TEST(HashFileHex, FailuresCarryTheirPrefix) {
  TempDir dir("vyr-digest");
  auto missing = hash_file_hex((dir.path() / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open file: No such file or directory");
  auto folder = hash_file_hex(dir.path().string());  // opens, but cannot be read
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Failed to read file for hashing: Is a directory");
}

}  // namespace
}  // namespace vyr::game_manager
