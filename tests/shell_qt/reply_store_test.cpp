/*
 * Checks a store that hands out each kept reply once. keep() files a text under a page pointer and
 * a document number and returns a path made of kPrefix and a new token; take() trades the token
 * for the text and removes it. forget() drops the page's replies that belong to documents before
 * the given number.
 */
#include "shell_qt/reply_store.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using vyr::shell::qt::ReplyStore;

// take() wants the bare token, so the prefix is checked and cut off here.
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
  // Equal values on purpose: the pages are told apart by address.
  const int a = 0, b = 0;
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) tokens.insert(token_of(store.keep(&a, 1, "a")));
  // The set merges duplicates, so 100 entries mean that no token was repeated.
  EXPECT_EQ(tokens.size(), 100u);
  const std::string a2 = token_of(store.keep(&a, 2, "a2"));
  const std::string b1 = token_of(store.keep(&b, 1, "b1"));
  // Page a loads its third document: its first and second documents' replies go.
  store.forget(&a, 3);
  // Of 102 replies, the 101 for page a are gone and b1 remains.
  EXPECT_EQ(store.waiting(), 1u);
  EXPECT_EQ(store.take(a2), std::nullopt);
  EXPECT_EQ(store.take(b1), "b1");
}

TEST(ReplyStore, ANewDocumentKeepsItsOwnReplies) {
  ReplyStore store;
  const int a = 0;
  const std::string old_doc = token_of(store.keep(&a, 1, "old"));
  const std::string new_doc = token_of(store.keep(&a, 2, "new"));
  // The number names the current document, whose replies must survive even when they were kept
  // before this call.
  store.forget(&a, 2);
  EXPECT_EQ(store.take(old_doc), std::nullopt);
  EXPECT_EQ(store.take(new_doc), "new");
}

}  // namespace

TEST(ReplyStore, TheFormIsKeptWithTheText) {
  ReplyStore store;
  const int page = 0;
  const std::string as_text = token_of(store.keep(&page, 1, "text", ReplyStore::Form::String));
  // No form is given here, so this also checks that Json is the default.
  const std::string as_json = token_of(store.keep(&page, 1, "[1]"));
  // Starts as the opposite of the first expected form, so take() has to write it.
  ReplyStore::Form form = ReplyStore::Form::Json;
  EXPECT_EQ(store.take(as_text, &form), "text");
  EXPECT_EQ(form, ReplyStore::Form::String);
  EXPECT_EQ(store.take(as_json, &form), "[1]");
  EXPECT_EQ(form, ReplyStore::Form::Json);
}
