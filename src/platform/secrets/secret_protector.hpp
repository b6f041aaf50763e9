// Protection of secrets at rest for the signed-in desktop user.
//
// protect() seals bytes with libsodium's secretbox under a 256-bit key kept
// outside the files it protects: in the Secret Service (the desktop keyring,
// through libsecret) when one answers, else in a key file readable by this
// user only (<data folder>/secret_key/protector.key, folder 0700, file 0600).
// There is no key in the program: the first protect() makes one at random.
//
// A protected value is "vyr1" + 24-byte nonce + sealed bytes. unprotect()
// refuses any value it did not seal with this key (wrong prefix, too short,
// or a failed authentication), which is how older unprotected values are
// recognised by the callers.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vyr::platform {

// Where a protector key is kept. load(): the key, nothing when none is
// stored, or an error when the store cannot be asked. store(): keeps it.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual std::string name() const = 0;
  virtual shell::Result<std::optional<std::string>> load() = 0;
  virtual shell::Status store(std::string_view key) = 0;
};

// The desktop keyring over D-Bus, one item per data folder. Not asked at all
// when there is no session bus.
std::unique_ptr<KeyStore> secret_service_key_store(const std::filesystem::path& data_dir);
// The key file under the data folder.
std::unique_ptr<KeyStore> key_file_store(const std::filesystem::path& data_dir);

class SecretProtector {
 public:
  // `keyring` may be null (no keyring); `file` is the fallback.
  SecretProtector(std::unique_ptr<KeyStore> keyring, std::unique_ptr<KeyStore> file);

  // The protector of a data folder, made once per process and folder.
  static std::shared_ptr<SecretProtector> for_data_dir(const std::filesystem::path& data_dir);

  // Sealed bytes, or why no key could be had.
  shell::Result<std::string> protect(std::string_view clear);
  // The clear bytes, or nothing when the value is not one this protector
  // sealed (or no key exists yet).
  std::optional<std::string> unprotect(std::string_view sealed);

  // "secret-service" or "key-file" once a key is in use, else empty.
  std::string key_source();

 private:
  shell::Result<std::string> key(bool create);

  std::mutex mu_;
  std::unique_ptr<KeyStore> keyring_;
  std::unique_ptr<KeyStore> file_;
  std::string key_;  // empty until loaded or made
  std::string source_;
};

}  // namespace vyr::platform
