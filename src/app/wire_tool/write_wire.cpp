// Build-time tool: writes the page's declaration of the wire between the
// native side and the page (ui/src/lib/wire.ts) from the native declarations
// themselves: the command names, each command's argument keys and result as
// the table built at start-up declares them (shell/command_table.hpp), the
// events with their payloads, the records all of these hold, and the kinds a
// failure or a rejection carries.
//   vyr-write-wire <out.ts>      (scripts/write_wire.sh; scripts/check_wire.sh compares)
// Records come out as the JSON forms their VYR_JSON_RECORD gives: the keys
// in declared order, an optional field as `key?: T | null`.
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_names.hpp"
#include "app/register_commands.hpp"
#include "custom_updater/update_records.hpp"
#include "game_manager/deploy_records.hpp"
#include "game_manager/download_failure.hpp"
#include "game_manager/game_records.hpp"
#include "game_manager/manifest.hpp"
#include "json/shape.hpp"
#include "process_monitor/game_state.hpp"
#include "shell/command_table.hpp"
#include "utils/file_dialog/file_dialog.hpp"
#include "wire/events.hpp"

namespace {

using vyr::json::Shape;

class Module {
 public:
  // The page's type of a field type; a record is declared once, before the
  // first record that holds it.
  std::string type_of(const Shape& s) {
    using K = Shape::Kind;
    switch (s.kind) {
      case K::null: return "null";
      case K::boolean: return "boolean";
      case K::number: return "number";
      case K::string: return "string";
      case K::any: return "unknown";
      case K::optional: return type_of(s.inner()) + " | null";
      case K::list: {
        std::string inner = type_of(s.inner());
        return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
      }
      case K::map: return "Record<string, " + type_of(s.inner()) + ">";
      case K::record: return record(s);
    }
    return "unknown";
  }

  template <class T>
  std::string record() {
    return record(vyr::json::shape_of<T>());
  }

  // Declares the record (and what it holds) and gives its name.
  std::string record(const Shape& s) {
    const std::string name(s.name);
    auto [it, fresh] = names_.emplace(name, &s);
    if (!fresh) {
      if (it->second != &s) {
        std::cerr << "two records are named " << name << "\n";
        std::exit(1);
      }
      return name;
    }
    // A type, not an interface: a record may then stand where the page reads
    // a wider object (one with an index signature).
    std::string body = "export type " + name + " = {\n";
    for (const auto& f : s.fields) body += field_line(f.key, f.shape());
    body += "};\n";
    records_ += body + "\n";
    return name;
  }

  // What a command reads and answers, as its table entry declares them.
  void command(const vyr::shell::Command& c) {
    // A key the command does not read, or reads as none when it is absent
    // or null, is one the page may leave out.
    std::string args;
    for (const auto& a : c.args) {
      args += args.empty() ? "{ " : "; ";
      args += std::string(a.key) + (a.optional ? "?: " : ": ") + type_of(a.shape());
    }
    args = args.empty() ? "Record<string, never>" : args + " }";
    const std::string result = c.result.shape ? type_of(c.result.shape()) : std::string(c.result.form);
    command_args_ += "  '" + c.name + "': " + args + ";\n";
    command_results_ += "  '" + c.name + "': " + result + ";\n";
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
    out +=
        "// --- What each command takes (its argument keys as the page sends them) and answers\n\n"
        "export interface CommandArgs {\n" +
        command_args_ + "}\n\nexport interface CommandResults {\n" + command_results_ + "}\n\n";
    out += "// --- Events from the native side, by name, with their payloads\n\nexport const EVENT = {\n";
    for (const auto& [name, payload] : events_) out += "  " + constant_of(name) + ": '" + name + "',\n";
    out += "} as const;\n\nexport interface EventPayloads {\n";
    for (const auto& [name, payload] : events_) out += "  '" + name + "': " + payload + ";\n";
    out += "}\nexport type EventName = keyof EventPayloads;\n";
    return out;
  }

 private:
  std::string field_line(std::string_view key, const Shape& s) {
    std::string k(key);
    if (s.kind == Shape::Kind::optional) return "  " + k + "?: " + type_of(s) + ";\n";
    return "  " + k + ": " + type_of(s) + ";\n";
  }

  // "download_progress", "splash-progress" -> DOWNLOAD_PROGRESS, SPLASH_PROGRESS
  static std::string constant_of(const std::string& name) {
    std::string out;
    for (char c : name)
      out += c == '-' || c == '_' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }

  std::map<std::string, const Shape*> names_;
  std::string records_, kinds_, command_args_, command_results_;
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

  // Every command of the list, as the table the program builds at start-up
  // declares it; the records they take and give come with them.
  const vyr::shell::CommandTable table = vyr::app::build_command_table();
  for (auto name : vyr::app::kCommandNames) {
    const vyr::shell::Command* c = table.find(name);
    if (!c) {
      std::cerr << "vyr-write-wire: no module registers the command " << name << "\n";
      std::exit(1);
    }
    m.command(*c);
  }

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
