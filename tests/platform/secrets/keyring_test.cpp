// The protector against a real Secret Service: run by CTest inside its own
// D-Bus session with gnome-keyring-daemon (see keyring_session.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secrets/secret_protector.hpp"
#include "support/temp_dir.hpp"

namespace vyr::platform {
namespace {

namespace fs = std::filesystem;

TEST(SecretServiceKeyring, KeyLivesInTheKeyringAndNotOnDisk) {
  if (!std::getenv("VYR_KEYRING_SESSION")) GTEST_SKIP() << "needs the keyring session of keyring_session.sh";
  test_support::TempDir tmp;
  fs::path data = tmp.path() / "data";
  auto first = SecretProtector::for_data_dir(data);
  auto sealed = first->protect("keyring-secret");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(first->key_source(), "secret-service");
  EXPECT_FALSE(fs::exists(data / "secret_key"));
  // A protector made anew (as a later run would) finds the key again.
  SecretProtector again(secret_service_key_store(data), key_file_store(data));
  EXPECT_EQ(again.unprotect(*sealed), "keyring-secret");
  EXPECT_EQ(again.key_source(), "secret-service");
  // Another data folder has its own item, so its key differs.
  SecretProtector other(secret_service_key_store(tmp.path() / "other"), key_file_store(tmp.path() / "other"));
  ASSERT_TRUE(other.protect("x"));
  EXPECT_EQ(other.unprotect(*sealed), std::nullopt);
}

TEST(SecretServiceKeyring, WithoutASessionBusTheKeyFileIsUsed) {
  test_support::TempDir tmp;
  fs::path data = tmp.path() / "data";
  std::string saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  std::string saved_runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  SecretProtector p(secret_service_key_store(data), key_file_store(data));
  auto sealed = p.protect("file-secret");
  if (!saved_bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (!saved_runtime.empty()) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(p.key_source(), "key-file");
  EXPECT_TRUE(fs::exists(data / "secret_key" / "protector.key"));
}

}  // namespace
}  // namespace vyr::platform
