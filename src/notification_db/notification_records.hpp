// Records of the notification history: one recorded notification, the history
// query and its result, and the statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vyr {

// Argument `record` of save_notification_to_db; written in the history result
// (compact) and in the export (indented). Times are RFC 3339 in UTC.
struct NotificationRecord {
  std::string id;
  std::string notification_type;
  std::string title;
  std::string message;
  json::DateTime timestamp;
  std::optional<json::DateTime> dismissed_at;
  std::optional<json::DateTime> clicked_at;
  std::optional<std::string> action_taken;
  std::string priority;
  std::optional<std::int64_t> duration;
  std::optional<std::string> sound_played;
  std::optional<std::string> metadata;

  bool operator==(const NotificationRecord&) const = default;
};
VYR_JSON_RECORD(NotificationRecord, id, notification_type, title, message, timestamp, dismissed_at, clicked_at,
                action_taken, priority, duration, sound_played, metadata)

// Argument `query` of get_notification_history. The dates stay plain strings
// here; the history query parses them itself.
struct NotificationHistoryQuery {
  std::optional<std::int64_t> limit;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> search_query;
  std::optional<std::string> notification_type;

  bool operator==(const NotificationHistoryQuery&) const = default;
};
VYR_JSON_RECORD(NotificationHistoryQuery, limit, start_date, end_date, search_query, notification_type)

// Result of get_notification_history; written only.
struct NotificationHistoryResult {
  std::vector<NotificationRecord> notifications;
  std::int64_t total_count = 0;
  bool has_more = false;

  bool operator==(const NotificationHistoryResult&) const = default;
};
VYR_JSON_RECORD(NotificationHistoryResult, notifications, total_count, has_more)

// Result of get_notification_stats; written only.
struct NotificationStats {
  std::int64_t total_notifications = 0;
  std::int64_t notifications_today = 0;
  std::int64_t notifications_this_week = 0;
  std::optional<std::string> most_common_type;
  std::optional<double> average_duration;
  double click_through_rate = 0.0;

  bool operator==(const NotificationStats&) const = default;
};
VYR_JSON_RECORD(NotificationStats, total_notifications, notifications_today, notifications_this_week, most_common_type,
                average_duration, click_through_rate)

}  // namespace vyr
