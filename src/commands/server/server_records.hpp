// Fixed answers about the game server and an account.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace vyr {

struct ServerInfo {
  std::string name;
  std::string status;
  std::uint32_t players_online = 0;
  std::uint32_t max_players = 0;
  std::string uptime;

  // Compares every member, so two answers are equal only when all fields match; a member added
  // later joins the comparison without a change here.
  bool operator==(const ServerInfo&) const = default;
};
// The macro sees only the names listed here, so a member added to the struct has to be added to
// this list too.
VYR_JSON_RECORD(ServerInfo, name, status, players_online, max_players, uptime)

struct AccountDetails {
  std::uint32_t id = 0;
  std::string username;
  std::string email;
  std::uint8_t expansion = 0;
  // The optional members keep an absent value apart from an empty string.
  std::optional<std::string> last_login;
  std::optional<std::string> joindate;
  std::optional<std::string> last_ip;
  std::uint32_t failed_logins = 0;
  bool locked = false;
  std::optional<std::string> lock_country;
  bool online = false;
  std::optional<std::string> mutetime;
  std::optional<std::string> mutereason;
  std::optional<std::string> muteby;
  std::uint8_t locale = 0;
  std::optional<std::string> os;

  bool operator==(const AccountDetails&) const = default;
};
VYR_JSON_RECORD(AccountDetails, id, username, email, expansion, last_login, joindate, last_ip, failed_logins, locked,
                lock_country, online, mutetime, mutereason, muteby, locale, os)

}  // namespace vyr
