// The session hand-over and the battle-tag placeholder through the dispatcher.
#include <gtest/gtest.h>

#include "commands/auth/launcher_fixture.hpp"

namespace vyr {
namespace {

using test_support::AccountsLauncher;

// The good call goes first so that the two refused ones have a session they could damage. It also
// shows that an empty username is accepted and that an unknown key in the user is ignored.
TEST(SyncAuthContext, ReplacesTheSessionAndABadUserChangesNothing) {
  AccountsLauncher l;
  auto r = l.call("sync_auth_context",
                  R"({"user":{"id":9,"username":"","email":"e","role":"admin","extra":1},"token":"tk-1"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(l.out, "Syncing auth context for user: \nAuth context synced successfully for user: \n");
  EXPECT_EQ(*l.state()->auth_context->lock_blocking(), (app::AuthContext{"", "tk-1", 9}));

  auto bad = l.call("sync_auth_context", R"({"user":{"id":3,"username":"x"},"token":"tk-2"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `user` for command `sync_auth_context`: missing field `email`", 0), 0u)
      << bad.text;
  auto no_token = l.call("sync_auth_context", R"({"user":{"id":3,"username":"x","email":""}})");
  EXPECT_FALSE(no_token.ok);
  // Still id 9 and "tk-1": neither the missing email nor the missing token let part of the new
  // values through.
  EXPECT_EQ(*l.state()->auth_context->lock_blocking(), (app::AuthContext{"", "tk-1", 9}));
  // The launcher keeps the output of the latest call alone, so this speaks for the call without a
  // token.
  EXPECT_EQ(l.out, "");
}

TEST(ClearAuthContext, EndsTheSessionAndIsHarmlessWithoutOne) {
  AccountsLauncher l;
  *l.state()->auth_context->lock_blocking() = app::AuthContext{"root", "tk-admin", 1};
  auto r = l.call("clear_auth_context");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(l.out, "Auth context cleared\n");
  EXPECT_FALSE(l.state()->auth_context->lock_blocking()->has_value());
  // Clearing again with no session left must succeed too, so callers need not check first.
  EXPECT_TRUE(l.call("clear_auth_context").ok);
  EXPECT_FALSE(l.state()->auth_context->lock_blocking()->has_value());
}

TEST(UpdateBattleTag, LogsAndReportsSuccessWithoutSendingAnything) {
  AccountsLauncher l;
  // Neither a negative account id nor the lack of a session stops this call, and the id is printed
  // as given.
  auto r = l.call("update_battletag", R"({"request":{"account_id":-5,"new_battle_tag":"Neo#1"}})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "\"Battle tag updated successfully\"");
  EXPECT_EQ(l.out, "Updating battle tag for account -5: Neo#1\n");
  EXPECT_FALSE(l.state()->auth_context->lock_blocking()->has_value());
}

}  // namespace
}  // namespace vyr
