// Which manifest paths, file addresses and game folders the game manager
// accepts, and the fixed path lists of the game build.
//
// A manifest comes from the network, so every key is checked before it is
// joined to the game folder: a key must be a plain relative path below the
// folder ("Data/patch.MPQ"), never one that climbs out of it, names a root
// or a drive, or hides a separator or a control byte.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::game_manager {

// Files whose absence or emptiness matters more than any other's.
inline constexpr std::array<std::string_view, 13> kCriticalGameFiles = {
    "Vyr.exe",
    "VyrError.exe",
    "Data/common.MPQ",
    "Data/common-2.MPQ",
    "Data/expansion.MPQ",
    "Data/Vornhal.MPQ",
    "Data/patch.MPQ",
    "Data/patch-2.MPQ",
    "Data/patch-3.MPQ",
    "Data/enUS/locale-enUS.MPQ",
    "Data/enUS/patch-enUS.MPQ",
    "Data/enUS/patch-enUS-2.MPQ",
    "Data/enUS/patch-enUS-3.MPQ",
};

// The game client the launch starts.
inline constexpr std::string_view kGameExecutable = "Brimvale-VyR.exe";

// Any one of these in a folder, or the client itself, means the game is
// installed there; tried in this order.
inline constexpr std::array<std::string_view, 9> kGamePresenceFiles = {
    "VyR.exe",          "Torvanis.exe",   "Vyr.exe",          "Data/common.MPQ",  "Data/expansion.MPQ",
    "Data/Vornhal.MPQ", "Data/patch.MPQ", "Data/patch-2.MPQ", "Data/patch-3.MPQ",
};

// How a check or a download names an entry it would not use:
// "Refused manifest path KEY: why".
inline constexpr std::string_view kRefusedPrefix = "Refused manifest path ";

// Backslashes read as "/", ASCII letters compared without case.
bool is_critical_path(std::string_view path);

// Why a manifest key cannot be used as a path below the game folder, or
// nullopt when it can: empty, absolute, drive letter, backslash, NUL or
// another control byte, an empty, "." or ".." component.
std::optional<std::string> manifest_path_problem(std::string_view path);

// Why a key cannot be a file below `root` on this system, or nullopt: a
// component longer than a file name may be, or the joined path longer than
// a path may be (counted for a part file beside it too).
std::optional<std::string> path_length_problem(std::string_view root, std::string_view key);

// Why a game folder path is refused, or nullopt: it must be a non-empty
// absolute path without NUL bytes.
std::optional<std::string> game_path_problem(std::string_view path);

// Why a file address is refused, or nullopt: https, or plain http on a
// loopback host (127.0.0.1, localhost, [::1]) only.
std::optional<std::string> file_url_problem(std::string_view url);

// The path as it may be shown in a line of text: control bytes written as
// \xNN so a hostile key cannot break a log line or an error list apart.
std::string printable_path(std::string_view path);

// Whether `path` is `root` or lies below it; both canonical, "/" separated.
bool is_inside(std::string_view root, std::string_view path);

}  // namespace vyr::game_manager
