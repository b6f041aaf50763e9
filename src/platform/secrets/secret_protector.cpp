/*
 * Seals short texts with libsodium's secretbox under one key per data folder, and opens them
 * again. Both directions get the key from a common lookup that tries the memory copy, then the
 * keyring, then the key file; only sealing may create a key when none is found. A sealed value is
 * the magic, the nonce and the box in a row, so it carries all that opening needs except the key.
 * A mutex guards the cached key and the name of its source.
 */
#include "platform/secrets/secret_protector.hpp"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secrets/private_files.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::platform {

namespace fs = std::filesystem;
using shell::Err;

namespace {

constexpr std::string_view kMagic = "vyr1";
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

// The static runs sodium_init once, even with several threads; it returns 1 when already
// initialised, so only a negative result is failure.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// A stored key is Base64 of exactly 32 bytes; anything else is not a key.
std::optional<std::string> decode_key(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto raw = encoding::base64_decode(text);
  if (!raw || raw->size() != kKeyBytes) return std::nullopt;
  return std::move(raw).value();
}

class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(fs::path data_dir) : dir_(std::move(data_dir) / "secret_key") {}
  std::string name() const override { return "key-file"; }

  shell::Result<std::optional<std::string>> load() override {
    fs::path file = dir_ / "protector.key";
    // O_NOFOLLOW makes the open fail when the key file itself is a symbolic link.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // A missing file is an empty success, not an error: the caller may create a key after the
      // former but not after the latter.
      if (errno == ENOENT) return std::optional<std::string>{};
      return Err("Failed to read key file: " + os_error_text(errno));
    }
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the very one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return Err("Key file is not a regular file of this user");
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    // Ample room: Base64 of 32 bytes is 44 characters plus a possible line end.
    std::string text(256, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n < 0) return Err("Failed to read key file: " + os_error_text(errno));
    text.resize(static_cast<std::size_t>(n));
    auto key = decode_key(text);
    // Wipes the encoded key from memory before the string is freed; this comes after decoding,
    // which still needs the text.
    sodium_memzero(text.data(), text.size());
    if (!key) return Err("Key file holds no key");
    return std::optional<std::string>(std::move(*key));
  }

  shell::Status store(std::string_view key) override {
    if (auto r = make_private_dir(dir_); !r) return Err("Failed to create key folder: " + r.error());
    std::string text = encoding::base64_encode(key);
    auto r = write_private_file(dir_ / "protector.key", text);
    sodium_memzero(text.data(), text.size());
    if (!r) return Err("Failed to write key file: " + r.error());
    return {};
  }

 private:
  fs::path dir_;
};

}  // namespace

std::unique_ptr<KeyStore> key_file_store(const fs::path& data_dir) { return std::make_unique<KeyFileStore>(data_dir); }

SecretProtector::SecretProtector(std::unique_ptr<KeyStore> keyring, std::unique_ptr<KeyStore> file)
    : keyring_(std::move(keyring)), file_(std::move(file)) {}

// Hands out one shared instance per data folder, kept until the process ends. Sharing matters
// because the lock and the cached key belong to the instance: two instances could each find no key
// and create different ones.
std::shared_ptr<SecretProtector> SecretProtector::for_data_dir(const fs::path& data_dir) {
  static std::mutex mu;
  static std::map<fs::path, std::shared_ptr<SecretProtector>> made;
  std::lock_guard lock(mu);
  auto& p = made[data_dir];
  if (!p) p = std::make_shared<SecretProtector>(secret_service_key_store(data_dir), key_file_store(data_dir));
  return p;
}

// Callers hold mu_, since this reads and sets key_ and source_. Either store may be null. An error
// in the file store stops creation, while an error in the keyring only rules the keyring out as
// the place for a new key.
shell::Result<std::string> SecretProtector::key(bool create) {
  if (!key_.empty()) return key_;
  // A key already kept wins wherever it is, so values sealed before a
  // keyring appeared or went away stay readable.
  bool keyring_answers = false;
  if (keyring_) {
    auto k = keyring_->load();
    if (k) {
      // Set even when the keyring holds no key: it answered, so a fresh key may be offered to it.
      keyring_answers = true;
      if (*k) {
        key_ = std::move(**k);
        source_ = keyring_->name();
        return key_;
      }
    }
  }
  std::string file_error;
  if (file_) {
    auto k = file_->load();
    if (k && *k) {
      key_ = std::move(**k);
      source_ = file_->name();
      return key_;
    }
    if (!k) file_error = k.error();
  }
  // Opening stops here: a newly made key could not open a value sealed under another one.
  if (!create) return Err("No protection key");
  if (!file_error.empty()) return Err(file_error);  // never overwrite a key we could not read
  if (!sodium_ready()) return Err("Failed to initialise libsodium");
  std::string fresh(kKeyBytes, '\0');
  crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
  // If the keyring refuses the key, the same key goes on to the file store. key_ is set only after
  // a store has accepted it, so nothing is sealed under a key that was not kept.
  if (keyring_answers && keyring_->store(fresh)) {
    key_ = std::move(fresh);
    source_ = keyring_->name();
    return key_;
  }
  if (!file_) return Err("No place to keep the protection key");
  if (auto r = file_->store(fresh); !r) {
    sodium_memzero(fresh.data(), fresh.size());
    return Err(r.error());
  }
  key_ = std::move(fresh);
  source_ = file_->name();
  return key_;
}

shell::Result<std::string> SecretProtector::protect(std::string_view clear) {
  if (!sodium_ready()) return Err("Failed to initialise libsodium");
  std::lock_guard lock(mu_);
  auto k = key(true);
  if (!k) return Err(k.error());
  // With a 4-byte magic, 24-byte nonce and 16-byte MAC, 10 clear bytes give 54 sealed ones.
  std::string out(kMagic.size() + kNonceBytes + kMacBytes + clear.size(), '\0');
  auto* base = reinterpret_cast<unsigned char*>(out.data());
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  unsigned char* nonce = base + kMagic.size();
  // The key is reused across calls, so each call needs its own nonce; it is no secret and is
  // stored in the clear before the box.
  randombytes_buf(nonce, kNonceBytes);
  crypto_secretbox_easy(nonce + kNonceBytes, reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        reinterpret_cast<const unsigned char*>(k->data()));
  return out;
}

std::optional<std::string> SecretProtector::unprotect(std::string_view sealed) {
  if (!sodium_ready()) return std::nullopt;
  // The length check also keeps the subtractions below from wrapping around, as the sizes are
  // unsigned.
  if (sealed.size() < kMagic.size() + kNonceBytes + kMacBytes || sealed.substr(0, kMagic.size()) != kMagic)
    return std::nullopt;
  std::lock_guard lock(mu_);
  auto k = key(false);
  if (!k) return std::nullopt;
  const auto* base = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = base + kMagic.size();
  // The box is MAC plus ciphertext: 54 sealed bytes leave 54 - 4 - 24 = 26, and 26 - 16 gives the
  // 10 clear ones.
  std::size_t boxed = sealed.size() - kMagic.size() - kNonceBytes;
  std::string out(boxed - kMacBytes, '\0');
  // Non-zero means the MAC did not match: a different key or altered bytes. The caller gets
  // nullopt for this as for a missing key.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + kNonceBytes, boxed, nonce,
                                 reinterpret_cast<const unsigned char*>(k->data())) != 0)
    return std::nullopt;
  return out;
}

// Set by the key lookup, so it names a store only after a protect or unprotect has obtained a key.
std::string SecretProtector::key_source() {
  std::lock_guard lock(mu_);
  return source_;
}

}  // namespace vyr::platform
