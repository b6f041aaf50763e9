/*
 * Parks reply texts in a map behind random tokens, guarded by one mutex. keep() stores a text and
 * returns its path; take() moves it out and erases its entry, so a second read of the same token
 * finds nothing; forget() drops what a page's older documents never fetched.
 */
#include "shell_qt/reply_store.hpp"

#include <cstdint>
#include <random>

namespace vyr::shell::qt {

namespace {

// 128 random bits as hex: only the page that made the call learns it.
std::string new_token() {
  static thread_local std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  // Four 32-bit draws give eight hex digits each, lowest four bits first: a draw of 0x1A adds
  // "a1000000".
  for (int i = 0; i < 4; ++i) {
    std::uint32_t r = source();
    for (int b = 0; b < 8; ++b, r >>= 4) token += kHex[r & 15];
  }
  return token;
}

}  // namespace

std::string ReplyStore::keep(const void* owner, int generation, std::string text, Form form) {
  std::string token = new_token();
  std::lock_guard lk(mu_);
  while (replies_.contains(token)) token = new_token();
  std::string path = std::string(kPrefix) + token;
  replies_.emplace(std::move(token), Entry{owner, generation, std::move(text), form});
  return path;
}

std::optional<std::string> ReplyStore::take(std::string_view token, Form* form) {
  std::lock_guard lk(mu_);
  auto it = replies_.find(token);
  if (it == replies_.end()) return std::nullopt;
  if (form) *form = it->second.form;
  std::string text = std::move(it->second.text);
  replies_.erase(it);
  return text;
}

void ReplyStore::forget(const void* owner, int generation_below) {
  std::lock_guard lk(mu_);
  // Strictly below: with generation_below 3, the owner's entries of generations 1 and 2 go and 3
  // stays.
  std::erase_if(replies_,
                [&](const auto& kv) { return kv.second.owner == owner && kv.second.generation < generation_below; });
}

std::size_t ReplyStore::waiting() const {
  std::lock_guard lk(mu_);
  return replies_.size();
}

}  // namespace vyr::shell::qt
