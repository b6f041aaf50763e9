#include "notification_db/stored_time.hpp"

namespace vyr::notification_db {

std::string to_stored(const json::DateTime& t) {
  std::string s;
  s.reserve(36);
  json::append_rfc3339(s, t);
  // The JSON form ends in "Z"; the stored form spells the offset out.
  s.pop_back();
  s.append("+00:00");
  return s;
}

json::DateTime start_of_utc_day(const json::DateTime& t) {
  return json::DateTime{std::chrono::floor<std::chrono::days>(t.seconds), 0};
}

json::DateTime plus_seconds(const json::DateTime& t, std::int64_t seconds) {
  return json::DateTime{t.seconds + std::chrono::seconds(seconds), t.nanos};
}

}  // namespace vyr::notification_db
