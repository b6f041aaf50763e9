#include <gtest/gtest.h>

#include "json/json.hpp"

namespace {
struct UserCredentials {
  std::string username;
  std::string password;
};
VYR_JSON_RECORD(UserCredentials, username, password)
}  // namespace

using namespace vyr;

TEST(JsonRead, ReadsUserCredentials) {
  auto r = json::read<UserCredentials>(R"({"username":"a","password":"b"})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->username, "a");
  EXPECT_EQ(json::write_compact(*r), R"({"username":"a","password":"b"})");
}
