// The protector of secrets at rest with the key-file fallback and with a
// keyring stand-in, and the private file writes it relies on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/secrets/private_files.hpp"
#include "platform/secrets/secret_protector.hpp"
#include "support/temp_dir.hpp"

namespace vyr::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_all;
using test_support::TempDir;

unsigned mode_of(const fs::path& p) {
  // The struct starts zeroed and the result of stat is not checked, so a missing path reads as
  // mode 0, which fails a 0700 or 0600 expectation rather than comparing stray memory.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits, so a folder whose st_mode is 040700 compares as 0700.
  return st.st_mode & 0777;
}

// A keyring that answers (or not), and counts what it was given.
struct FakeKeyring final : KeyStore {
  bool answers = true;
  std::optional<std::string> kept;
  // Counts accepted keys only: a refused store returns before the increment.
  int stores = 0;
  std::string name() const override { return "secret-service"; }
  shell::Result<std::optional<std::string>> load() override {
    if (!answers) return shell::Err("no keyring");
    // While kept is empty this is a success holding no key, which differs from the error above:
    // the keyring answers but has nothing yet.
    return kept;
  }
  shell::Status store(std::string_view key) override {
    if (!answers) return shell::Err("no keyring");
    ++stores;
    kept = std::string(key);
    return {};
  }
};

// A protector owns its stores through unique_ptr, so this forwards to a FakeKeyring the test
// keeps. The test can then switch answers, read stores, and let two protectors share one keyring.
// The pointer is not owned, so the FakeKeyring must outlive the protector.
struct SharedKeyring final : KeyStore {
  FakeKeyring* real;
  explicit SharedKeyring(FakeKeyring* r) : real(r) {}
  std::string name() const override { return real->name(); }
  shell::Result<std::optional<std::string>> load() override { return real->load(); }
  shell::Status store(std::string_view key) override { return real->store(key); }
};

TEST(SecretProtector, KeyFileFallbackSealsAndOpensAcrossInstances) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  SecretProtector p(nullptr, key_file_store(data));
  EXPECT_FALSE(p.unprotect("vyr1" + std::string(60, 'x')));
  EXPECT_FALSE(fs::exists(data / "secret_key"));  // opening never makes a key

  auto sealed = p.protect("s3cret");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->find("s3cret"), std::string::npos);
  EXPECT_EQ(p.key_source(), "key-file");
  EXPECT_EQ(mode_of(data / "secret_key"), 0700u);
  EXPECT_EQ(mode_of(data / "secret_key" / "protector.key"), 0600u);
  EXPECT_EQ(p.unprotect(*sealed), "s3cret");
  EXPECT_NE(*p.protect("s3cret"), *sealed);  // a fresh nonce each time

  // A later process reads the same key file.
  SecretProtector again(nullptr, key_file_store(data));
  EXPECT_EQ(again.unprotect(*sealed), "s3cret");
  // An empty string that was never sealed is refused, while an empty secret that was sealed opens
  // as an empty string; the two must stay distinct.
  EXPECT_EQ(again.unprotect(""), std::nullopt);
  EXPECT_EQ(again.unprotect(*again.protect("")), "");
}

TEST(SecretProtector, RefusesWhatItDidNotSeal) {
  TempDir a, b;
  SecretProtector pa(nullptr, key_file_store(a.path()));
  SecretProtector pb(nullptr, key_file_store(b.path()));
  std::string sealed = *pa.protect("value");
  // Opening makes no key, so b has to seal something first. Otherwise the refusal below could come
  // from a missing key rather than a different one.
  ASSERT_TRUE(pb.protect("other"));
  EXPECT_EQ(pb.unprotect(sealed), std::nullopt);  // another user's key
  std::string flipped = sealed;
  flipped.back() ^= 1;
  EXPECT_EQ(pa.unprotect(flipped), std::nullopt);  // altered bytes
  EXPECT_EQ(pa.unprotect(sealed.substr(0, 20)), std::nullopt);
  EXPECT_EQ(pa.unprotect("value"), std::nullopt);  // an older clear value
  // Only the first four bytes differ here; the key and the rest of the value are right, so the
  // prefix alone must cause the refusal.
  EXPECT_EQ(pa.unprotect("xyz1" + sealed.substr(4)), std::nullopt);
}

TEST(SecretProtector, KeyringIsPreferredWhenItAnswersAndAKeptFileKeyStillWins) {
  TempDir tmp;
  FakeKeyring ring;
  {
    SecretProtector p(std::make_unique<SharedKeyring>(&ring), key_file_store(tmp.path()));
    std::string sealed = *p.protect("x");
    EXPECT_EQ(p.key_source(), "secret-service");
    EXPECT_EQ(ring.stores, 1);
    EXPECT_FALSE(fs::exists(tmp.path() / "secret_key"));
    // The second protector has no key file to read, so opening the value proves it loaded the key
    // kept in the ring.
    SecretProtector q(std::make_unique<SharedKeyring>(&ring), key_file_store(tmp.path()));
    EXPECT_EQ(q.unprotect(sealed), "x");
  }
  // No keyring: the fallback file; when the keyring shows up later the file
  // key is kept, so values sealed meanwhile stay readable.
  TempDir other;
  FakeKeyring down;
  down.answers = false;
  SecretProtector p(std::make_unique<SharedKeyring>(&down), key_file_store(other.path()));
  std::string sealed = *p.protect("y");
  EXPECT_EQ(p.key_source(), "key-file");
  // The keyring now answers but holds no key, so the key must still come from the file.
  down.answers = true;
  SecretProtector later(std::make_unique<SharedKeyring>(&down), key_file_store(other.path()));
  EXPECT_EQ(later.unprotect(sealed), "y");
  // Zero also shows that the file key was not copied into the keyring once it answered.
  EXPECT_EQ(down.stores, 0);
}

TEST(SecretProtector, UnreadableKeyFileIsNeverReplaced) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "secret_key");
  std::ofstream(tmp.path() / "secret_key" / "protector.key") << "not a key";
  SecretProtector p(nullptr, key_file_store(tmp.path()));
  auto r = p.protect("x");
  // Sealing has to fail here: a new key written over the file would leave values sealed under the
  // earlier one unreadable.
  EXPECT_FALSE(r);
  EXPECT_EQ(read_all(tmp.path() / "secret_key" / "protector.key"), "not a key");
}

TEST(PrivateFiles, FoldersAre0700FilesAre0600AndReplacedWhole) {
  TempDir tmp;
  fs::path dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(make_private_dir(dir));
  EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  ::chmod(dir.c_str(), 0755);
  // The folder already exists with mode 0755, so this call must tighten it, not just accept it.
  ASSERT_TRUE(make_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_TRUE(write_private_file(dir / "f", "one"));
  ASSERT_TRUE(write_private_file(dir / "f", "two"));
  EXPECT_EQ(read_all(dir / "f"), "two");
  EXPECT_EQ(mode_of(dir / "f"), 0600u);
  std::ofstream(tmp.path() / "plain") << "x";
  EXPECT_FALSE(make_private_dir(tmp.path() / "plain"));
}

}  // namespace
}  // namespace vyr::platform
