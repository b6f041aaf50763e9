// The pure parts of the social commands: reading the backend's list items,
// the word translations and the encodings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/social/social_forms.hpp"
#include "json/json.hpp"

namespace vyr::commands::social {
namespace {

// EXPECT_TRUE records a failure without leaving the function, so text that does not parse fails
// the test with that text shown and the caller goes on with a default Value. ASSERT_TRUE could not
// stand here, since it needs a function that returns void.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// An id survives only when account_id is an integer that fits a signed 64-bit number:
// 9223372036854775807 and -7 are kept as text, while "42", 4.5, 42.0 and 18446744073709551615
// leave it empty. Only the item's own is_online counts, and only as a boolean: the one inside the
// profile is passed over, and 1 reads as false.
TEST(SocialForms, FriendItems) {
  struct Case {
    std::string item;
    // Leaving out depends on the profile key: {"profile":null} still gives a friend full of
    // defaults, while an item without the key, or one that is an array, gives none.
    std::string friend_json;  // empty: the item is left out
  } cases[] = {
      {R"({"profile":{"account_id":42,"status":"Away"},"is_online":true})",
       R"({"id":"42","username":"Unknown","battle_tag":null,"status":"away","last_seen":null,"is_online":true})"},
      {R"({"profile":{"account_id":1,"is_online":true}})",
       R"({"id":"1","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":"42"}})",
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":4.5}})",
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":42.0}})",
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":18446744073709551615}})",
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":9223372036854775807}})",
       R"({"id":"9223372036854775807","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"profile":{"account_id":-7,"username":"x","battle_tag":"x#1","last_seen":"t","status":"DoNotDisturb"},"is_online":1})",
       R"({"id":"-7","username":"x","battle_tag":"x#1","status":"dnd","last_seen":"t","is_online":false})"},
      {R"({"profile":null})",
       R"({"id":"","username":"Unknown","battle_tag":null,"status":"offline","last_seen":null,"is_online":false})"},
      {R"({"is_online":true})", ""},
      {R"([1])", ""},
  };
  // Every item is mapped alone in a list, so the expected text is its object in brackets, or []
  // when it is left out. The comparison is on the written text, which makes the order of the keys
  // count too.
  for (const auto& c : cases) {
    auto got = map_friends({parse(c.item)});
    EXPECT_EQ(json::write_compact(got), c.friend_json.empty() ? "[]" : "[" + c.friend_json + "]") << c.item;
  }
  struct Status {
    std::string backend;
    std::string shown;
  } statuses[] = {{R"("Online")", "online"},       {R"("Away")", "away"},
                  {R"("Invisible")", "invisible"}, {R"("DoNotDisturb")", "dnd"},
                  {R"("online")", "offline"},      {R"("Busy")", "offline"},
                  {R"("Offline")", "offline"},     {"3", "offline"}};
  // Status words match by exact case: "Online" is known, but "online" falls to offline like an
  // unknown word or the number 3.
  for (const auto& s : statuses) {
    json::Value v = parse(s.backend);
    EXPECT_EQ(friend_status(&v), s.shown) << s.backend;
  }
  EXPECT_EQ(friend_status(nullptr), "offline");
}

// The two directions are no inverses of each other: BUSY goes out as dnd, and DND comes in as
// busy. DoNotDisturb is merely lowercased by both, although friend_status turns it into dnd. The É
// row shows that lowercasing reaches beyond ASCII.
TEST(SocialForms, Words) {
  struct Case {
    std::string in, action, to_backend, from_backend;
    std::optional<std::string> type;
  } cases[] = {
      {"ACCEPT", "Accept", "accept", "accept", "accept"},
      {"Ignore", "Ignore", "ignore", "ignore", "ignore"},
      {"InGame", "InGame", "in-game", "ingame", "ingame"},
      {"in-game", "in-game", "in-game", "ingame", "in-game"},
      {"BUSY", "BUSY", "dnd", "busy", "busy"},
      {"DND", "DND", "dnd", "busy", "dnd"},
      {"DoNotDisturb", "DoNotDisturb", "donotdisturb", "donotdisturb", "donotdisturb"},
      {"SYSTEM", "SYSTEM", "system", "system", "System"},
      {"Text", "Text", "text", "text", "Text"},
      {"ÉTÉ", "ÉTÉ", "été", "été", "été"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_friend_request_action(c.in), c.action) << c.in;
    EXPECT_EQ(status_to_backend(c.in), c.to_backend) << c.in;
    EXPECT_EQ(status_from_backend(c.in), c.from_backend) << c.in;
    EXPECT_EQ(normalize_message_type(c.in), c.type) << c.in;
  }
  // An absent type stays absent, unlike the empty string in the table, which comes back as an
  // empty string.
  EXPECT_EQ(normalize_message_type(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vyr::commands::social
