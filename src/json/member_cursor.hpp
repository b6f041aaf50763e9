// Reads the members of one object of a JSON text one at a time, in the
// order of the text, without building the object: for a large document
// that is read alongside something else kept in the same order.
//
//   json::MemberCursor c(text);
//   if (!c.enter("files")) ...            // the top object's member "files"
//   std::string key; json::Value v;
//   while (c.next(key, v)) ...            // each member of "files", in turn
//                                         // (or c.next_text(key, text): its text)
//   if (!c.ok()) ... c.error().display()
//
// The text must outlive the cursor. What follows the object entered last is
// not read.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "json/result.hpp"

namespace vyr::json {

class MemberCursor {
 public:
  explicit MemberCursor(std::string_view text) : text_(text), r_(text) {}

  // Steps into the value of `key` in the object entered last (the text's
  // top-level object at first), passing over the members before it. False
  // when there is no such member, it is not an object, or the text fails
  // (then ok() is false too).
  bool enter(std::string_view key) {
    if (!ok_ || done_) return false;
    if (!started_ && !open_object()) return false;
    for (;;) {
      std::string_view k;
      if (!next_key(k)) return false;
      if (k == key) {
        if (r_.peek_ws() == '{') return open_object();
        done_ = true;  // nothing further to walk
        return false;
      }
      if (!check(r_.skip_value())) return false;
    }
  }

  // The next member of the object entered last: its key and its value read
  // as T (any type json::read reads). False at the end of the object (ok()
  // stays true) or on a failure.
  template <class T>
  bool next(std::string& key, T& value) {
    if (!ok_ || done_ || !started_) return false;
    // The key's view lasts only until the next key is read, which the value
    // may hold: it is copied first.
    std::string_view k;
    if (!next_key(k)) return false;
    key.assign(k);
    value = T{};
    return check(detail::Codec<T>::read(r_, value));
  }

  // The next member's key and its value's text as it stands (its first
  // byte to its last), for a caller that reads it in a way of its own.
  // False at the end of the object or on a failure, as next() is.
  bool next_text(std::string& key, std::string_view& value_text) {
    if (!ok_ || done_ || !started_) return false;
    std::string_view k;
    if (!next_key(k)) return false;
    key.assign(k);
    r_.peek_ws();
    const std::size_t start = r_.consumed();
    if (!check(r_.skip_value())) return false;
    value_text = text_.substr(start, r_.consumed() - start);
    return true;
  }

  bool ok() const { return ok_; }
  const Error& error() const { return r_.error(); }

 private:
  // The next member's key, its colon passed; false at the end of the
  // object (done) or on a failure.
  bool next_key(std::string_view& k) {
    bool more = false;
    if (!check(r_.has_next_key(first_, more))) return false;
    if (!more) {
      done_ = true;
      return false;
    }
    return check(r_.read_key(k)) && check(r_.parse_colon());
  }
  bool open_object() {
    if (r_.peek_ws() != '{') return check(r_.invalid_type("an object"));
    if (!check(r_.enter())) return false;
    started_ = true;
    first_ = true;
    return true;
  }
  bool check(bool fine) {
    ok_ = ok_ && fine;
    return fine;
  }

  std::string_view text_;
  detail::TextReader r_;
  bool started_ = false;
  bool first_ = true;
  bool done_ = false;
  bool ok_ = true;
};

}  // namespace vyr::json
