#include "backend_client/backend_replies.hpp"

namespace vyr {

static_assert(json::field_count<BackendMessage>() == kBackendMessageFieldCount);

std::size_t backend_message_field_id(std::string_view key) {
  // The reader's own key table, so this lookup cannot drift from it.
  return json::detail::Codec<BackendMessage>::find_field(key, 0);
}

}  // namespace vyr
