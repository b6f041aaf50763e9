// The notification history commands, over the database of notification_db:
//   init_notification_db                      -> null (opens notifications.db once)
//   save_notification_to_db {record}          -> null
//   mark_notification_dismissed {notificationId, dismissedAt}
//   mark_notification_clicked {notificationId, clickedAt, action?}
//   get_notification_history {query}          -> {notifications, total_count, has_more}
//   export_notification_history {startDate?, endDate?} -> the indented JSON text
//   get_notification_stats                    -> NotificationStats
//   cleanup_notification_history {keepCount?} -> rows deleted
//   save_notification_setting {key, value}    -> null
//   get_notification_setting {key}            -> the value or null
// Until init_notification_db has succeeded every other one answers
// "Database not initialized". Overlapping inits share one opening.
#pragma once

#include "state/app_state.hpp"
#include "shell/command_table.hpp"

namespace vyr::commands::notifications {

inline constexpr const char* kNotInitialized = "Database not initialized";
// Emitted when a damaged notifications.db was kept aside under a name of its own
// and a new file started: {path, kept_as, error}.
inline constexpr const char* kHistoryReplacedEvent = "notification-history-replaced";
inline constexpr std::int64_t kDefaultHistoryLimit = 100;
inline constexpr std::int64_t kDefaultKeepCount = 100;

void register_notification_commands(shell::CommandTable& table);

}  // namespace vyr::commands::notifications
