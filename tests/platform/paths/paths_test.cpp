/*
 * Pins the order in which user_data_home looks for its folder: an absolute XDG_DATA_HOME, then
 * .local/share under HOME, then the same under the home in the password database. The tests set
 * both variables through scoped guards, since either one inherited from the caller could change
 * the result.
 */
#include "platform/paths/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets or clears one variable for the test's life, then puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the variable changes, because the pointer from getenv may not survive setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDataHome, FromTheEnvironmentFirst) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;
  } cases[] = {
      {"/x/data", "/h", "/x/data"},
      {"relative/data", "/h", "/h/.local/share"},  // a relative XDG_DATA_HOME is ignored
      {"", "/h", "/h/.local/share"},
      {nullptr, "/h", "/h/.local/share"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(vyr::platform::user_data_home(), fs::path(c.want)) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(UserDataHome, WithoutXdgAndHomeTheAccountsHomeNotAFolderOthersShare) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  // The expected home is read from the same account database, so the test holds for whichever user
  // runs it.
  struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr) << "this user has no password database entry";
  auto got = vyr::platform::user_data_home();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, fs::path(pw->pw_dir) / ".local" / "share");
}

}  // namespace
