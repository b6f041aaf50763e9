// The backend's reply records: envelope variants, conversation messages,
// search hits and the bare-array replies.
#include "backend_client/backend_replies.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

// Feeds literal JSON text to the backend reply readers and checks both the records that come out
// and the exact error text. Envelope replies are read by a list reader, which insists on an array
// for `data`, and by a value reader, which keeps other JSON kinds too. Conversation and search
// replies are bare arrays with no envelope around them. Failure checks mostly go through error_of,
// which turns a result into its error text, or into "<read>" when the reader accepted the input,
// so an unexpected success shows up as a plain string mismatch.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("<read>") : r.error().display();
}

TEST(ApiResponseJson, OnlySuccessIsRequired) {
  for (bool success : {true, false}) {
    auto r = read_api_list_response(success ? R"({"success":true})" : R"({"success":false})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->success, success);
    EXPECT_FALSE(r->data);
    EXPECT_FALSE(r->message);
    EXPECT_FALSE(r->error);
  }
  // A missing field is only known once the object ends, so the position is that of the closing
  // brace: column 24 of a 24-character text.
  EXPECT_EQ(error_of(read_api_list_response(R"({"data":[1],"error":"x"})")),
            "missing field `success` at line 1 column 24");
  EXPECT_EQ(error_of(read_api_value_response(R"({"success":"true"})")),
            "invalid type: string \"true\", expected a boolean at line 1 column 17");
  // The repeat is refused as soon as the second key has been read, before its value: column 25 is
  // that key's closing quote.
  EXPECT_EQ(error_of(read_api_value_response(R"({"success":true,"success":true})")),
            "duplicate field `success` at line 1 column 25");
  auto failed = read_api_value_response(R"({"success":false,"error":"Not found","message":"m"})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->error, "Not found");
  EXPECT_EQ(failed->message, "m");
}

TEST(ApiResponseJson, ListVariantData) {
  auto list = read_api_list_response(R"({"success":true,"data":[{"id":1,"b":[null]},null,"x",-2,1.5]})");
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_TRUE(list->data);
  ASSERT_EQ(list->data->size(), 5u);
  EXPECT_EQ((*list->data)[0]["id"].as_uint(), 1u);
  EXPECT_TRUE((*list->data)[1].is_null());
  EXPECT_EQ((*list->data)[3].as_negint(), -2);
  EXPECT_TRUE((*list->data)[4].is_float());

  auto empty = read_api_list_response(R"({"success":true,"data":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->data);  // an empty list, not none
  EXPECT_TRUE(empty->data->empty());

  // An explicit null means no data, unlike the empty array above, which gives a list of size zero.
  // Callers can therefore tell the two apart.
  auto null = read_api_list_response(R"({"success":true,"data":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->data);

  // The wrong kind is noticed by peeking at the brace, which is not consumed, so column 23 is the
  // colon before it. A wrong string is read in full first, hence column 27, its closing quote, in
  // the next check.
  EXPECT_EQ(error_of(read_api_list_response(R"({"success":true,"data":{"friends":[]}})")),
            "invalid type: map, expected a sequence at line 1 column 23");
  EXPECT_EQ(error_of(read_api_list_response(R"({"success":true,"data":"[]"})")),
            "invalid type: string \"[]\", expected a sequence at line 1 column 27");
}

TEST(ApiResponseJson, ValueVariantKeepsAnyPayload) {
  // The value reader gives the same result for a null `data` and an absent one, so the difference
  // is lost after reading.
  for (const char* body : {R"({"success":true,"data":null})", R"({"success":true})"}) {
    auto r = read_api_value_response(body);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->data) << body;
  }
  // Payloads that are false, zero or empty still count as data. Writing each one back must
  // reproduce its text, which shows that nothing was converted on the way.
  for (const char* payload : {"false", "0", "\"\"", "{}", "[]", R"({"n":[1,2],"status":"online"})"}) {
    auto r = read_api_value_response(std::string(R"({"success":true,"data":)") + payload + "}");
    ASSERT_TRUE(r) << payload;
    ASSERT_TRUE(r->data) << payload;
    EXPECT_EQ(json::write_compact(*r->data), payload);
  }
}

TEST(ApiResponseJson, ArrayForm) {
  // An envelope may also come as an array, with its members by position: success, data, message,
  // error. All four places must be filled, so an absent value is written as null.
  auto r = read_api_value_response(R"([true,null,"the message","the error"])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->data);
  EXPECT_EQ(r->message, "the message");
  EXPECT_EQ(r->error, "the error");
  EXPECT_EQ(error_of(read_api_list_response(R"([true,null,"m"])")),
            "invalid length 3, expected struct ApiResponse with 4 elements at line 1 column 15");
  // Four elements complete the record, and what follows decides the error: a fifth element gives
  // trailing characters, a comma before the bracket gives trailing comma. Both are reported at
  // column 18, just after the last comma.
  EXPECT_EQ(error_of(read_api_list_response(R"([true,[],"m","e","x"])")), "trailing characters at line 1 column 18");
  EXPECT_EQ(error_of(read_api_list_response(R"([true,[],"m","e",])")), "trailing comma at line 1 column 18");
  EXPECT_EQ(error_of(read_api_value_response("true")),
            "invalid type: boolean `true`, expected struct ApiResponse at line 1 column 4");
}

// A valid message with escaped quotes in its content, a null `read_at` and no `edited_at`. Other
// tests embed it as the good element of a list.
constexpr const char* kMessage =
    R"({"id":"m-1","sender_id":7,"recipient_id":-1,"content":"hi \"you\"","message_type":"text","sent_at":"2024-05-01T12:00:00Z","read_at":null})";

TEST(BackendMessageJson, ReadsConversationReplies) {
  // Mixes an object and an eight-element array in one reply, with whitespace around the list, to
  // show that both forms may stand side by side.
  auto conv =
      read_conversation_reply(std::string(" [") + kMessage + R"(,["m-2",1,2,"c","voice","t","r","e"]] )" + "\n");
  ASSERT_TRUE(conv) << conv.error().display();
  ASSERT_EQ(conv->size(), 2u);
  const BackendMessage& m = (*conv)[0];
  EXPECT_EQ(m.id, "m-1");
  EXPECT_EQ(m.sender_id, 7);
  EXPECT_EQ(m.recipient_id, -1);
  EXPECT_EQ(m.content, "hi \"you\"");
  EXPECT_EQ(m.sent_at, "2024-05-01T12:00:00Z");
  EXPECT_FALSE(m.read_at);
  EXPECT_FALSE(m.edited_at);
  EXPECT_EQ((*conv)[1], (BackendMessage{"m-2", 1, 2, "c", "voice", "t", "r", "e"}));

  auto empty = read_conversation_reply("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Unknown members are skipped even when nested, and key matching is case-sensitive: `Read_at` is
  // just another unknown member, so `read_at` stays empty.
  auto extra = read_conversation_reply(
      R"([{"attachments":{"a":[{"b":1}]},"id":"x","sender_id":1,"recipient_id":2,"content":"","message_type":"t","sent_at":"s","Read_at":"no"}])");
  ASSERT_TRUE(extra) << extra.error().display();
  EXPECT_FALSE((*extra)[0].read_at);
}

TEST(BackendMessageJson, OneBadMessageFailsTheReply) {
  // Builds a list of one good message and a second one that ends with the given extra members.
  // Reading it with no extras first proves that a later failure comes from the addition.
  auto with = [](const std::string& member_text) {
    return "[" + std::string(kMessage) +
           R"(,{"id":"x","sender_id":1,"recipient_id":2,"content":"","message_type":"t","sent_at":"s")" + member_text +
           "}]";
  };
  const std::string base = with("");
  ASSERT_TRUE(read_conversation_reply(base));

  struct Case {
    std::string text;
    std::string message;
  };
  // The numbers lie one step outside the i32 range on each side. Quoted numbers and 1.0 are
  // refused as well, since nothing is converted to an integer. A bad element fails the reply
  // whether it comes before or after a good one.
  const Case cases[] = {
      {R"([{"id":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"id":"a","sender_id":2147483648}])", "invalid value: integer `2147483648`, expected i32"},
      {R"([{"id":"a","sender_id":-2147483649}])", "invalid value: integer `-2147483649`, expected i32"},
      {R"([{"id":"a","sender_id":"12"}])", "invalid type: string \"12\", expected i32"},
      {R"([{"id":"a","sender_id":1.0}])", "invalid type: floating point `1.0`, expected i32"},
      {R"([{"id":"a","sender_id":1,"recipient_id":2,"content":"","sent_at":"s"}])", "missing field `message_type`"},
      {with(R"(,"read_at":null,"read_at":"later")"), "duplicate field `read_at`"},
      {R"([{"id":"a"},)" + std::string(kMessage) + "]", "missing field `sender_id`"},
      {R"({"success":true,"data":[]})", "invalid type: map, expected a sequence"},
      {"[" + std::string(kMessage) + "] x", "trailing characters"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto r = read_conversation_reply(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_GT(r.error().line, 0u) << c.text;
  }
  auto bounds = read_conversation_reply(
      R"([{"id":"a","sender_id":-2147483648,"recipient_id":2147483647,"content":"","message_type":"t","sent_at":"s"}])");
  ASSERT_TRUE(bounds);
  EXPECT_EQ((*bounds)[0].sender_id, -2147483648);
}

TEST(BackendMessageJson, FieldIds) {
  const char* keys[] = {"id",           "sender_id", "recipient_id", "content",
                        "message_type", "sent_at",   "read_at",      "edited_at"};
  // The id is the key's position in this list, and 8, the number of known keys, stands for an
  // unknown one. Reordering the fields changes these ids.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(backend_message_field_id(keys[i]), i) << keys[i];
  for (const char* other : {"ID", "Sender_id", "read_at ", "", "edited", "data"})
    EXPECT_EQ(backend_message_field_id(other), 8u) << other;
}

TEST(UserSearchResultJson, ReadAndWrittenBack) {
  auto hits = read_search_reply(
      R"([{"username":"Ayla","battle_tag":"Ayla#1","is_friend":true,"is_blocked":false},{"is_blocked":true,"is_friend":false,"username":"Bo"},["Cy",null,false,false]])");
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_FALSE((*hits)[1].battle_tag);
  EXPECT_TRUE((*hits)[1].is_blocked);
  // Output follows a fixed member order whatever the input order was, and an absent battle tag
  // becomes an explicit null. The array-form hit is written as an object too.
  EXPECT_EQ(
      write_search_results(*hits),
      R"([{"username":"Ayla","battle_tag":"Ayla#1","is_friend":true,"is_blocked":false},{"username":"Bo","battle_tag":null,"is_friend":false,"is_blocked":true},{"username":"Cy","battle_tag":null,"is_friend":false,"is_blocked":false}])");
  EXPECT_EQ(write_search_results({}), "[]");
  auto again = read_search_reply(write_search_results(*hits));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *hits);

  auto empty = read_search_reply(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  EXPECT_EQ(error_of(read_search_reply(R"([{"username":"Bo","is_friend":false}])")),
            "missing field `is_blocked` at line 1 column 36");
  // Column 0 means nothing had been consumed: the opening brace was only peeked at when the kind
  // mismatch was found.
  EXPECT_EQ(error_of(read_search_reply(R"({"success":true,"data":[]})")),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error_of(read_search_reply(R"([["Bo",null,false]])")),
            "invalid length 3, expected struct UserSearchResult with 4 elements at line 1 column 18");
}

}  // namespace
}  // namespace vyr
