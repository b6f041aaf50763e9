// The statement texts of the notification database, with their positional
// parameters. Shared with the benchmark, which runs the same texts through
// the sqlite3 tool.
#pragma once

#include <string>

namespace vyr::notification_db::sql {

inline const std::string kColumns =
    "id, notification_type, title, message, timestamp, dismissed_at, clicked_at, action_taken, priority, "
    "duration, sound_played, metadata";

inline const std::string kInsert =
    "INSERT INTO notifications (id, notification_type, title, message, timestamp, priority, duration, "
    "sound_played, metadata) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
inline const std::string kMarkDismissed = "UPDATE notifications SET dismissed_at = ? WHERE id = ?";
inline const std::string kMarkClicked = "UPDATE notifications SET clicked_at = ?, action_taken = ? WHERE id = ?";

// The type filters are written "+notification_type = ?": the unary plus
// keeps the engine on the timestamp index, which yields the rows already in
// order and stops at the limit, instead of the type index, which would fetch
// every row of a common type and sort them all.
inline const std::string kRecent = "SELECT " + kColumns + " FROM notifications ORDER BY timestamp DESC LIMIT ?";
inline const std::string kRecentOfType =
    "SELECT " + kColumns + " FROM notifications WHERE +notification_type = ? ORDER BY timestamp DESC LIMIT ?";
// The search is a substring test, ASCII letters in either case, as LIKE
// would match with its wildcards escaped; but LIKE reads its text and its
// pattern only up to the first NUL, so a search holding one would match
// every row. instr and lower keep the whole length of a text.
inline const std::string kSearchMatch = "(instr(lower(title), lower(?)) > 0 OR instr(lower(message), lower(?)) > 0)";
inline const std::string kSearch = "SELECT " + kColumns + " FROM notifications WHERE " + kSearchMatch +
                                   " ORDER BY timestamp DESC LIMIT ?";
inline const std::string kSearchOfType = "SELECT " + kColumns + " FROM notifications WHERE " + kSearchMatch +
                                         " AND +notification_type = ? ORDER BY timestamp DESC LIMIT ?";
inline const std::string kByDate =
    "SELECT " + kColumns + " FROM notifications WHERE timestamp BETWEEN ? AND ? ORDER BY timestamp DESC LIMIT ?";
inline const std::string kByDateOfType =
    "SELECT " + kColumns +
    " FROM notifications WHERE timestamp BETWEEN ? AND ? AND +notification_type = ?"
    " ORDER BY timestamp DESC LIMIT ?";
inline const std::string kExport = "SELECT " + kColumns +
                                   " FROM notifications WHERE timestamp BETWEEN ? AND ? ORDER BY timestamp DESC";

inline const std::string kCountAll = "SELECT COUNT(*) FROM notifications";
inline const std::string kCountDay = "SELECT COUNT(*) FROM notifications WHERE timestamp >= ? AND timestamp < ?";
inline const std::string kCountSince = "SELECT COUNT(*) FROM notifications WHERE timestamp >= ?";
inline const std::string kMostCommonType =
    "SELECT notification_type FROM notifications GROUP BY notification_type ORDER BY COUNT(*) DESC LIMIT 1";
inline const std::string kAverageDuration = "SELECT AVG(duration) FROM notifications WHERE duration IS NOT NULL";
inline const std::string kCountClicked = "SELECT COUNT(*) FROM notifications WHERE clicked_at IS NOT NULL";

inline const std::string kCleanup =
    "DELETE FROM notifications WHERE id NOT IN ( SELECT id FROM notifications ORDER BY timestamp DESC LIMIT ? )";

inline const std::string kSaveSetting =
    "INSERT OR REPLACE INTO notification_settings (key, value, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)";
inline const std::string kGetSetting = "SELECT value FROM notification_settings WHERE key = ?";

}  // namespace vyr::notification_db::sql
