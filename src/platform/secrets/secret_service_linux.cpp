// The protector key in the desktop keyring (Secret Service over D-Bus).
#include <libsecret/secret.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/secrets/secret_protector.hpp"
#include "utils/encoding/encoding.hpp"

namespace vyr::platform {

namespace fs = std::filesystem;
using shell::Err;

namespace {

// Built once and shared by the lookup and the store, which have to agree on it. Items are matched
// by the schema name as well as by data_folder, so changing either one hides keys that are already
// in the keyring. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.brimvale.vyr-launcher.ProtectorKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"data_folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Without a session bus, libsecret would try to start one (and may wait on
// an X display); then there is simply no keyring.
bool session_bus_known() {
  // An empty variable counts as unset.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    struct stat st {};
    // The path has to be a socket, so a plain file left under that name does not count as a bus.
    return ::stat((fs::path(r) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  return false;
}

// Takes ownership of the error: the message is copied out before the error is freed, so callers
// must not use it afterwards.
std::string take_error(GError* e) {
  std::string m = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return m;
}

class SecretServiceStore final : public KeyStore {
 public:
  // The folder's text is the lookup attribute and is compared as a string, so another spelling of
  // the same folder finds a different item.
  explicit SecretServiceStore(fs::path data_dir) : folder_(std::move(data_dir).string()) {}
  std::string name() const override { return "secret-service"; }

  shell::Result<std::optional<std::string>> load() override {
    // An error, not an empty result: "cannot ask" must stay distinct from "no key stored".
    if (!session_bus_known()) return Err("No session bus");
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "data_folder", folder_.c_str(), nullptr);
    if (error) return Err("Secret Service: " + take_error(error));
    if (!text) return std::optional<std::string>{};
    std::string encoded(text);
    secret_password_free(text);
    auto key = decode_stored(encoded);
    // An item that does not decode is also an error, so it is not mistaken for an absent key.
    if (!key) return Err("Secret Service item holds no key");
    return std::optional<std::string>(std::move(*key));
  }

  shell::Status store(std::string_view key) override {
    if (!session_bus_known()) return Err("No session bus");
    // The keyring call takes a NUL-terminated string and a raw key may contain zero bytes, so the
    // key travels as base64: 32 bytes become 44 characters.
    std::string encoded = encode(key);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "VyR Launcher protection key",
                                             encoded.c_str(), nullptr, &error, "data_folder", folder_.c_str(), nullptr);
    // Wiped before the results are looked at, so the failure returns below leave no encoded copy
    // in this buffer either.
    std::fill(encoded.begin(), encoded.end(), '\0');
    if (error) return Err("Secret Service: " + take_error(error));
    if (!ok) return Err("Secret Service refused the key");
    // Read it back: a keyring that accepts but does not keep is no keyring.
    auto back = load();
    // The order matters: first that the load worked, then that it found a key, and only then the
    // comparison of the bytes.
    if (!back || !*back || **back != key) return Err("Secret Service did not keep the key");
    return {};
  }

 private:
  static std::string encode(std::string_view key) { return encoding::base64_encode(key); }
  static std::optional<std::string> decode_stored(std::string_view text) {
    auto raw = encoding::base64_decode(text);
    // Exactly 256 bits, the size of a secretbox key; any other length is refused.
    if (!raw || raw->size() != 32) return std::nullopt;
    return std::move(raw).value();
  }
  std::string folder_;
};

}  // namespace

std::unique_ptr<KeyStore> secret_service_key_store(const fs::path& data_dir) {
  return std::make_unique<SecretServiceStore>(data_dir);
}

}  // namespace vyr::platform
