#include "shell_qt/reply_store.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using vyr::shell::qt::ReplyStore;

std::string token_of(const std::string& path) {
  EXPECT_TRUE(path.starts_with(ReplyStore::kPrefix)) << path;
  return path.substr(ReplyStore::kPrefix.size());
}

TEST(ReplyStore, AReplyIsReadOnceWholeAndAnUnknownTokenServesNothing) {
  ReplyStore store;
  const int page = 0;
  std::string text(200000, 'x');
  text += "\"\\\xC3\xA9\xF0\x9F\x98\x80";  // escapes and multi-byte UTF-8 stay as they are
  const std::string token = token_of(store.keep(&page, 1, text));
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(store.take("0123456789abcdef0123456789abcdef"), std::nullopt);
  EXPECT_EQ(store.take(""), std::nullopt);
  EXPECT_EQ(store.take(token), text);
  EXPECT_EQ(store.take(token), std::nullopt);  // spent
  EXPECT_EQ(store.waiting(), 0u);
}

TEST(ReplyStore, TokensDifferAndAGoneDocumentsRepliesAreDropped) {
  ReplyStore store;
  const int a = 0, b = 0;
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) tokens.insert(token_of(store.keep(&a, 1, "a")));
  EXPECT_EQ(tokens.size(), 100u);
  const std::string a2 = token_of(store.keep(&a, 2, "a2"));
  const std::string b1 = token_of(store.keep(&b, 1, "b1"));
  // Page a loads its third document: its first and second documents' replies go.
  store.forget(&a, 3);
  EXPECT_EQ(store.waiting(), 1u);
  EXPECT_EQ(store.take(a2), std::nullopt);
  EXPECT_EQ(store.take(b1), "b1");
}

TEST(ReplyStore, ANewDocumentKeepsItsOwnReplies) {
  ReplyStore store;
  const int a = 0;
  const std::string old_doc = token_of(store.keep(&a, 1, "old"));
  const std::string new_doc = token_of(store.keep(&a, 2, "new"));
  store.forget(&a, 2);
  EXPECT_EQ(store.take(old_doc), std::nullopt);
  EXPECT_EQ(store.take(new_doc), "new");
}

}  // namespace

// A reply that is one string waits as that string's own text;
// anything else, or a string UTF-8 cannot carry, stays JSON of the same value.
TEST(ReplyStore, AStringReplyBecomesItsOwnTextAndAnyOtherStaysJson) {
  struct Case {
    std::string json;
    bool string_form;
    std::string after;
  };
  const Case cases[] = {
      {R"("")", true, ""},
      {R"("plain text")", true, "plain text"},
      {R"("q\" b\\ s\/ \b\f\n\r\t")", true, "q\" b\\ s/ \b\f\n\r\t"},
      {R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", true,
       std::string("\0\x1f", 2) + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {R"("\ufeffx")", true, "\xEF\xBB\xBFx"},
      {"\"raw \xC3\xA9 stays\"", true, "raw \xC3\xA9 stays"},
      // Lone surrogates: JSON again, what was unescaped escaped once more.
      {R"("a\nb\ud800")", false, R"("a\u000ab\ud800")"},
      {R"("\udc00 low")", false, R"("\udc00 low")"},
      {R"("\ud83dx")", false, R"("\ud83dx")"},
      // Not one string value.
      {R"({"a":1})", false, R"({"a":1})"},
      {R"("a"b")", false, R"("a"b")"},
      {R"("bad \x")", false, R"("bad \x")"},
      {R"("short \u12")", false, R"("short \u12")"},
      {"\"", false, "\""},
  };
  for (const auto& c : cases) {
    std::string text = c.json;
    EXPECT_EQ(ReplyStore::to_string_form(text), c.string_form) << c.json;
    EXPECT_EQ(text, c.after) << c.json;
  }
}

TEST(ReplyStore, TheFormIsKeptWithTheText) {
  ReplyStore store;
  const int page = 0;
  const std::string as_text = token_of(store.keep(&page, 1, "text", ReplyStore::Form::String));
  const std::string as_json = token_of(store.keep(&page, 1, "[1]"));
  ReplyStore::Form form = ReplyStore::Form::Json;
  EXPECT_EQ(store.take(as_text, &form), "text");
  EXPECT_EQ(form, ReplyStore::Form::String);
  EXPECT_EQ(store.take(as_json, &form), "[1]");
  EXPECT_EQ(form, ReplyStore::Form::Json);
}
