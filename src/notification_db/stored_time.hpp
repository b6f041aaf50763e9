// The date-time form of the notification database: RFC 3339 in UTC with the
// offset written +00:00 and the same 0/3/6/9-digit fraction as the JSON form.
// All stored and bound values share it, so the engine's byte-wise text
// comparison is time order.
#pragma once

#include <string>

#include "json/datetime.hpp"

namespace vyr::notification_db {

std::string to_stored(const json::DateTime& t);

// 00:00:00 UTC of the calendar day that holds t.
json::DateTime start_of_utc_day(const json::DateTime& t);

json::DateTime plus_seconds(const json::DateTime& t, std::int64_t seconds);

}  // namespace vyr::notification_db
