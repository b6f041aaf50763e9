#include "auth_service/auth_records.hpp"

namespace vyr {

static_assert(json::field_count<User>() == kUserFieldCount);

std::optional<std::size_t> user_field_id(std::string_view key) {
  // The reader's own key table, so this lookup cannot drift from it.
  std::size_t id = json::detail::Codec<User>::find_field(key, 0);
  if (id >= kUserFieldCount) return std::nullopt;
  return id;
}

json::Result<void> check_token_storage_text(std::string_view text) {
  auto read = json::read<TokenStorageData>(text);
  if (!read) return std::move(read).error();
  return {};
}

}  // namespace vyr
