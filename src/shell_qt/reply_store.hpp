// Large command replies on their way to the page, each read once from the
// app's own scheme. No Qt here, so it is tested without a display.
//
// Through the web channel a reply's text becomes a QString (UTF-16), a
// member of Qt's JSON message (CBOR inside), the message's JSON text with the
// reply escaped again, and in the page a string parsed out of that message:
// for a large reply most of the call's time and several times its size in
// memory. A reply of at least kByAddress bytes instead waits here under an
// unguessable token; the channel carries only its address, and the page reads
// the text as it is and parses it once. A reply that is one string (an
// export, say) arrives and waits as that string's own text instead: it is
// never escaped on its way, and the page takes it as it arrives, with
// nothing to parse.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::shell::qt {

class ReplyStore {
 public:
  static constexpr std::size_t kByAddress = 64 * 1024;
  // The path under the app's origin where a kept reply is read.
  static constexpr std::string_view kPrefix = "/__vyr/reply/";

  // What a kept text is: the reply's JSON text, or (String) the UTF-8 text
  // of the one string the reply is. The page reads a String behind one
  // quote, which keeps a leading byte-order mark from being taken for one.
  enum class Form { Json, String };

  // Keeps `text` for the document `generation` of the page `owner`; returns
  // the path the page reads it from (kPrefix and a token).
  std::string keep(const void* owner, int generation, std::string text, Form form = Form::Json);

  // The text under `token`, once, and its form; nothing for an unknown or
  // spent token.
  std::optional<std::string> take(std::string_view token, Form* form = nullptr);

  // The documents of `owner` before `generation_below` are gone (a new one
  // loads, or the window closes): their replies will never be read.
  void forget(const void* owner, int generation_below);

  std::size_t waiting() const;

 private:
  struct Entry {
    const void* owner;
    int generation;
    std::string text;
    Form form;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> replies_;
};

}  // namespace vyr::shell::qt
