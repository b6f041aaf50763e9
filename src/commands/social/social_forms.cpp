/*
 * Holds the rules the social commands apply to text and JSON, without I/O or shared state. The
 * list mappers read backend items through small accessors that treat a missing field and one of
 * the wrong type alike, so a damaged field becomes a default instead of an error. The text checks
 * decode UTF-8 through for_each_scalar and therefore count code points, not bytes; they return the
 * first failure text or none. The word translators lower-case their input before comparing it.
 */
#include "commands/social/social_forms.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace vyr::commands::social {

namespace {

// The code points of UTF-8 text; a malformed sequence reads as a negative
// value, which no rule below accepts.
template <class F>
void for_each_scalar(std::string_view text, F&& f) {
  // U8_NEXT works on unsigned bytes, while string_view holds char, which may be signed.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    // Moves i forward by at least one byte even on a malformed sequence, so the loop ends.
    U8_NEXT(s, i, n, c);
    // The callback returns false to stop early, once the outcome can no longer change.
    if (!f(c)) return;
  }
}

bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_letter_or_number(UChar32 c) {
  if (c < 0) return false;
  // Covers letters of all scripts; the categories below add digits and other numbers, such as a
  // superscript two.
  if (u_isUAlphabetic(c)) return true;
  const auto t = static_cast<UCharCategory>(u_charType(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Accepts null and non-objects, so lookups can be chained without checking each level.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

// The fallback replaces only a missing or non-string value; an empty string is kept.
std::string string_or(const json::Value* v, std::string fallback) {
  return v && v->is_string() ? v->as_string() : std::move(fallback);
}

std::optional<std::string> string_opt(const json::Value* v) {
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// Decimal text of an integer in the signed 64-bit range; "" otherwise.
std::string id_text(const json::Value* v) {
  // Integers are stored as negative or unsigned, so each kind is read by its own accessor.
  // 9223372036854775807 is still written; one more gives "".
  if (!v) return "";
  if (v->is_negint()) return std::to_string(v->as_negint());
  if (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::to_string(v->as_uint());
  return "";
}

}  // namespace

std::string friend_status(const json::Value* s) {
  // Matching is exact in case, and an unknown word counts as offline.
  if (!s || !s->is_string()) return "offline";
  const std::string& v = s->as_string();
  if (v == "Online") return "online";
  if (v == "Away") return "away";
  if (v == "Invisible") return "invisible";
  if (v == "DoNotDisturb") return "dnd";
  return "offline";
}

std::vector<Friend> map_friends(const std::vector<json::Value>& items) {
  std::vector<Friend> out;
  for (const json::Value& item : items) {
    // Only the key has to exist: a profile that is null still yields an entry, with id "" and
    // username "Unknown".
    if (!item.is_object() || !item.contains("profile")) continue;
    const json::Value* p = item.find("profile");
    Friend f;
    f.id = id_text(member(p, "account_id"));
    f.username = string_or(member(p, "username"), "Unknown");
    f.battle_tag = string_opt(member(p, "battle_tag"));
    f.status = friend_status(member(p, "status"));
    f.last_seen = string_opt(member(p, "last_seen"));
    const json::Value* online = item.find("is_online");
    // True only for the JSON boolean; a number 1 or the text "true" gives false.
    f.is_online = online && online->is_bool() && online->as_bool();
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<FriendRequest> map_friend_requests(const std::vector<json::Value>& items) {
  std::vector<FriendRequest> out;
  for (const json::Value& item : items) {
    // The recipient's profile is not required; without it to_username becomes "Unknown".
    if (!item.is_object() || !item.contains("request") || !item.contains("from_profile")) continue;
    const json::Value* r = item.find("request");
    FriendRequest fr;
    fr.id = string_or(member(r, "id"), "");
    fr.from_username = string_or(member(item.find("from_profile"), "username"), "Unknown");
    fr.to_username = string_or(member(item.find("to_profile"), "username"), "Unknown");
    fr.message = string_opt(member(r, "message"));
    fr.created_at = string_or(member(r, "created_at"), "");
    fr.status = string_or(member(r, "status"), "Pending");
    out.push_back(std::move(fr));
  }
  return out;
}

std::vector<ChatMessage> map_conversation_messages(const std::vector<BackendMessage>& messages) {
  std::vector<ChatMessage> out;
  out.reserve(messages.size());
  // Every message is kept. The read flag comes from whether a read time exists, not from its
  // value.
  for (const BackendMessage& m : messages)
    out.push_back(ChatMessage{m.id, std::to_string(m.sender_id), std::to_string(m.recipient_id), m.content, m.sent_at,
                              m.read_at.has_value()});
  return out;
}

bool is_blank(std::string_view text) {
  // Empty text is blank because no code point disproves it; the first non-space ends the scan.
  bool blank = true;
  for_each_scalar(text, [&](UChar32 c) {
    if (!is_space(c)) blank = false;
    return blank;
  });
  return blank;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for_each_scalar(text, [&](UChar32) {
    ++n;
    return true;
  });
  return n;
}

std::string lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "I" into a dotless i and break the word comparisons.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> check_friend_request(const std::string& to_username,
                                                const std::optional<std::string>& message) {
  if (is_blank(to_username)) return "Username cannot be empty";
  // Fifty two-byte letters pass, although they take 100 bytes.
  if (scalar_count(to_username) > 50) return "Username too long (max 50 characters)";
  if (message && scalar_count(*message) > 500) return "Friend request message too long (max 500 characters)";
  // A name with '#' is judged as a battle tag and returns within this block, so the letter rule
  // below never sees it.
  if (to_username.find('#') != std::string::npos) {
    const auto hash = to_username.find('#');
    const std::string name = to_username.substr(0, hash);
    const std::string number = to_username.substr(hash + 1);
    // Splitting at the first '#' leaves a second one in the number: "Ana#12#3" gives "12#3" and is
    // refused, as are "#12" and "Ana#".
    if (name.empty() || number.empty() || number.find('#') != std::string::npos)
      return "Invalid battle tag format. Use: Username#1234";
    // Only ASCII digits count here, while the rule below also takes digits of other scripts.
    for (char c : number)
      if (c < '0' || c > '9') return "Battle tag number must contain only digits";
    return std::nullopt;
  }
  bool ok = true;
  for_each_scalar(to_username, [&](UChar32 c) {
    ok = c == '_' || is_letter_or_number(c);
    return ok;
  });
  if (!ok) return "Username can only contain letters, numbers, and underscores";
  return std::nullopt;
}

std::optional<std::string> check_message(const std::string& content, std::int32_t recipient_id) {
  if (is_blank(content)) return "Message content cannot be empty";
  if (scalar_count(content) > 2000) return "Message too long (max 2000 characters)";
  if (recipient_id <= 0) return "Invalid recipient ID";
  return std::nullopt;
}

std::string normalize_friend_request_action(const std::string& action) {
  const std::string l = lower(action);
  if (l == "accept") return "Accept";
  if (l == "decline") return "Decline";
  if (l == "block") return "Block";
  // Returns the original text, not the lower-cased copy.
  return action;
}

// Undone by status_from_backend: "Busy" becomes "dnd", which reads back as "busy".
std::string status_to_backend(const std::string& status) {
  std::string l = lower(status);
  if (l == "ingame") return "in-game";
  if (l == "busy") return "dnd";
  return l;
}

std::string status_from_backend(const std::string& status) {
  std::string l = lower(status);
  if (l == "in-game") return "ingame";
  if (l == "dnd") return "busy";
  return l;
}

std::optional<std::string> normalize_message_type(const std::optional<std::string>& type) {
  if (!type) return std::nullopt;
  std::string l = lower(*type);
  if (l == "system") return "System";
  if (l == "text") return "Text";
  // Unlike an unknown action, an unknown type is returned in lower case.
  return l;
}

}  // namespace vyr::commands::social
