// Build-time tool: writes the page's declaration of the wire between the
// native side and the page (ui/src/lib/wire.ts) from the native declarations
// themselves: the command names, the events with their payloads, the records
// the commands take and give, and the kinds a failure or a rejection carries.
//   vyr-write-wire <out.ts>      (scripts/write_wire.sh; scripts/check_wire.sh compares)
// Records come out as the JSON forms their VYR_JSON_RECORD gives: the keys
// in declared order, an optional field as `key?: T | null`.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/command_names.hpp"
#include "auth_service/auth_records.hpp"
#include "commands/auth/auth.hpp"
#include "commands/server/server_records.hpp"
#include "commands/social/social_forms.hpp"
#include "backend_client/social_requests.hpp"
#include "custom_updater/update_records.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/download_failure.hpp"
#include "game_manager/game_records.hpp"
#include "game_manager/manifest.hpp"
#include "json/json.hpp"
#include "notification_db/notification_records.hpp"
#include "overlay_window/overlay_records.hpp"
#include "process_monitor/game_state.hpp"
#include "settings_manager/app_settings.hpp"
#include "utils/file_dialog/file_dialog.hpp"
#include "wire/events.hpp"

namespace {

using vyr::json::detail::IsRecord;
using vyr::json::detail::record_desc_v;

template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;
template <class T>
inline constexpr bool is_map_v = false;
template <class T>
inline constexpr bool is_map_v<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool is_map_v<std::unordered_map<std::string, T>> = true;

class Module {
 public:
  // The page's type of a field type; a record is declared once, before the
  // first record that holds it.
  template <class T>
  std::string type_of() {
    using vyr::json::detail::is_optional_v;
    if constexpr (is_optional_v<T>) {
      return type_of<typename T::value_type>() + " | null";
    } else if constexpr (is_vector_v<T>) {
      std::string inner = type_of<typename T::value_type>();
      return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    } else if constexpr (is_map_v<T>) {
      return "Record<string, " + type_of<typename T::mapped_type>() + ">";
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, vyr::json::DateTime>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else if constexpr (std::is_same_v<T, vyr::json::Value>) {
      return "unknown";
    } else {
      static_assert(IsRecord<T>, "a field type the page has no form for");
      return record<T>();
    }
  }

  // Declares the record (and what it holds) and gives its name.
  template <class T>
  std::string record() {
    const std::string name(record_desc_v<T>.name);
    auto [it, fresh] = names_.emplace(name, std::type_index(typeid(T)));
    if (!fresh) {
      if (it->second != std::type_index(typeid(T))) {
        std::cerr << "two records are named " << name << "\n";
        std::exit(1);
      }
      return name;
    }
    std::string body = "export interface " + name + " {\n";
    std::apply(
        [&](const auto&... f) { ((body += field_line<typename std::remove_cvref_t<decltype(f)>::type>(f.key)), ...); },
        record_desc_v<T>.fields);
    body += "}\n";
    records_ += body + "\n";
    return name;
  }

  template <class Payload>
  void event(const vyr::wire::Event<Payload>& e) {
    std::string payload;
    if constexpr (std::is_same_v<Payload, vyr::wire::InPlace>) payload = std::string(e.form);
    else payload = record<Payload>();
    events_.emplace_back(std::string(e.name), payload);
  }

  template <std::size_t N>
  void kinds(std::string type, std::string list, const std::array<std::string_view, N>& names, std::string note) {
    std::string out = "/** " + note + " */\nexport const " + list + " = [";
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", '" : "'") + std::string(names[i]) + "'";
    out += "] as const;\nexport type " + type + " = (typeof " + list + ")[number];\n\n";
    kinds_ += out;
  }

  std::string text() const {
    std::string out =
        "// Written by vyr-write-wire (src/app/wire_tool) from the native declarations; do not edit.\n"
        "// bash scripts/write_wire.sh writes it again; the test command fails while it differs.\n\n";
    out += "// --- Commands\n\nexport const COMMAND_NAMES = [\n";
    for (auto name : vyr::app::kCommandNames) out += "  '" + std::string(name) + "',\n";
    out += "] as const;\nexport type CommandName = (typeof COMMAND_NAMES)[number];\n\n";
    out += "// --- Failure and rejection kinds\n\n" + kinds_;
    out +=
        "/** Every kind a command's rejection may carry beside its text. */\n"
        "export type RejectionKind = DownloadFailureKind | GameRejectionKind | DialogRejectionKind | "
        "DeployRejectionKind;\n\n";
    out += "// --- Records, as their JSON forms\n\n" + records_;
    out += "// --- Events from the native side, by name, with their payloads\n\nexport const EVENT = {\n";
    for (const auto& [name, payload] : events_) out += "  " + constant_of(name) + ": '" + name + "',\n";
    out += "} as const;\n\nexport interface EventPayloads {\n";
    for (const auto& [name, payload] : events_) out += "  '" + name + "': " + payload + ";\n";
    out += "}\nexport type EventName = keyof EventPayloads;\n";
    return out;
  }

 private:
  template <class T>
  std::string field_line(std::string_view key) {
    using vyr::json::detail::is_optional_v;
    std::string k(key);
    if constexpr (is_optional_v<T>) return "  " + k + "?: " + type_of<T>() + ";\n";
    else return "  " + k + ": " + type_of<T>() + ";\n";
  }

  // "download_progress", "splash-progress" -> DOWNLOAD_PROGRESS, SPLASH_PROGRESS
  static std::string constant_of(const std::string& name) {
    std::string out;
    for (char c : name)
      out += c == '-' || c == '_' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }

  std::map<std::string, std::type_index> names_;
  std::string records_, kinds_;
  std::vector<std::pair<std::string, std::string>> events_;
};

std::string write_module() {
  Module m;
  namespace gm = vyr::game_manager;
  m.kinds("DownloadFailureKind", "DOWNLOAD_FAILURE_KINDS", gm::kFailureKindNames,
          "What went wrong with one file of a download or a check; a game command's rejection may carry one too.");
  m.kinds("GameRejectionKind", "GAME_REJECTION_KINDS", gm::rejection::kAll,
          "The kinds of a game command's own rejection (a failure of no one file).");
  m.kinds("DialogRejectionKind", "DIALOG_REJECTION_KINDS", std::to_array({vyr::file_dialog::kCancelledKind}),
          "A picker closed without a choice.");
  m.kinds("DeployRejectionKind", "DEPLOY_REJECTION_KINDS", vyr::deploy_rejection::kAll,
          "The kind of a rejection of deploy_build whose cause has none of its own (certificate_untrusted).");

  // The records the commands take as arguments and give as results, by
  // subsystem; what they hold comes with them.
  m.record<vyr::AppSettings>();
  m.record<vyr::User>();
  m.record<vyr::LoginRequest>();
  m.record<vyr::RegisterRequest>();
  m.record<vyr::UserCredentials>();
  m.record<vyr::UpdateBattleTagRequest>();
  m.record<vyr::commands::auth::AuthResponse>();
  m.record<vyr::ValidationResult>();
  m.record<vyr::commands::social::Friend>();
  m.record<vyr::commands::social::FriendRequest>();
  m.record<vyr::commands::social::ChatMessage>();
  m.record<vyr::SendFriendRequestRequest>();
  m.record<vyr::RespondToFriendRequestRequest>();
  m.record<vyr::SendMessageRequest>();
  m.record<vyr::UpdateUserStatusRequest>();
  m.record<vyr::NotificationRecord>();
  m.record<vyr::NotificationHistoryQuery>();
  m.record<vyr::NotificationHistoryResult>();
  m.record<vyr::NotificationStats>();
  m.record<vyr::overlay::OverlayInfo>();
  m.record<vyr::ServerInfo>();
  m.record<vyr::AccountDetails>();
  m.record<vyr::FileManifest>();
  m.record<vyr::FtpCredentials>();
  m.record<vyr::DeploymentResult>();
  m.record<vyr::UpdateCheckResult>();

  namespace w = vyr::wire;
  m.event(w::kSplashProgress);
  m.event(w::kScanProgress);
  m.event(w::kValidationProgress);
  m.event(w::kDownloadProgress);
  m.event(w::kDownloadComplete);
  m.event(w::kLaunchStatus);
  m.event(w::kDeploymentProgress);
  m.event(w::kUpdateProgress);
  m.event(w::kUpdaterPreparing);
  m.event(w::kGameStateChanged);
  m.event(w::kNotificationHistoryReplaced);
  m.event(w::kFriendUpdate);
  return m.text();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vyr-write-wire <out.ts>\n";
    return 2;
  }
  const std::string text = write_module();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
