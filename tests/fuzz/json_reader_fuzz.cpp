// libFuzzer target for the JSON reader: text to Value, text to records, the
// value path, and the write/read round trips, over the records that come from
// outside: the manifest, settings.json and the backend's replies. Built by
// scripts/fuzz.sh only.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backend_client/backend_replies.hpp"
#include "game_manager/manifest.hpp"
#include "json/json.hpp"
#include "settings_manager/app_settings.hpp"

namespace fuzz {
using vyr::json::DateTime;
using vyr::json::Value;

// The real manifest records: the shapes the launcher reads most.
using vyr::FileInfo;
using vyr::FileManifest;
// settings.json, as the start-up load reads it.
using vyr::AppSettings;
// The backend's reply envelopes and the bare arrays it answers with.
using vyr::ApiListResponse;
using vyr::ApiValueResponse;
using vyr::BackendMessage;
using vyr::UserSearchResult;

struct Mixed {
  std::optional<std::int32_t> i;
  std::optional<std::uint8_t> u;
  std::optional<bool> b;
  std::optional<DateTime> at;
  std::optional<Value> any;
  std::vector<std::vector<std::string>> lists;
  std::map<std::string, std::optional<std::int64_t>> ints;
  std::optional<FileInfo> info;
  double f = 0;
};
VYR_JSON_RECORD(Mixed, i, u, b, at, any, lists, ints, info, (f, "float"))

[[noreturn]] void die(const char* what) {
  __builtin_trap();
  (void)what;
}

template <class T>
void round_trip_record(std::string_view text) {
  auto r = vyr::json::read<T>(text);
  if (!r) {
    if (r.error().line == 0) die("text failure without position");
    return;
  }
  // What was read writes and reads back to the same record.
  std::string compact = vyr::json::write_compact(*r);
  auto again = vyr::json::read<T>(compact);
  if (!again) die("written record does not read back");
  std::string indented = vyr::json::write_indented(*r);
  auto again2 = vyr::json::read<T>(indented);
  if (!again2) die("indented record does not read back");
  if constexpr (requires { *r == *again; }) {
    if (!(*r == *again) || !(*r == *again2)) die("record changed in round trip");
  }
  if (vyr::json::write_compact(*again) != compact) die("compact text unstable");
}

// What reads from text also reads from the parsed value, to the same record.
// (Not the other way round: only the text path refuses a repeated key.)
template <class T>
void paths_agree(std::string_view text, const Value& v) {
  auto from_text = vyr::json::read<T>(text);
  auto from_val = vyr::json::from_value<T>(v);
  if (!from_text) return;
  if (!from_val) die("text path read what the value path refused");
  if (vyr::json::write_compact(*from_val) != vyr::json::write_compact(*from_text)) {
    if constexpr (requires { *from_text == *from_val; }) {
      if (!(*from_text == *from_val)) die("text and value paths read different records");
    } else {
      die("text and value paths read different records");
    }
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = vyr::json::parse(text);
  if (v) {
    std::string compact = vyr::json::write_compact(*v);
    for (bool indented : {false, true}) {
      vyr::json::detail::Sizer sizer(indented);
      sizer.value(*v);
      std::size_t written = indented ? vyr::json::write_indented(*v).size() : compact.size();
      if (sizer.size() != written) fuzz::die("measured size differs from the text");
    }
    auto back = vyr::json::parse(compact);
    if (!back) fuzz::die("written value does not parse");
    if (vyr::json::write_compact(*back) != compact) fuzz::die("value text unstable");
    auto back2 = vyr::json::parse(vyr::json::write_indented(*v));
    if (!back2 || vyr::json::write_compact(*back2) != compact) fuzz::die("indented differs");
    fuzz::paths_agree<fuzz::FileManifest>(text, *v);
    fuzz::paths_agree<fuzz::Mixed>(text, *v);
    fuzz::paths_agree<std::vector<fuzz::FileInfo>>(text, *v);
    fuzz::paths_agree<fuzz::AppSettings>(text, *v);
    fuzz::paths_agree<fuzz::ApiListResponse>(text, *v);
    fuzz::paths_agree<fuzz::ApiValueResponse>(text, *v);
    fuzz::paths_agree<std::vector<fuzz::BackendMessage>>(text, *v);
    fuzz::paths_agree<std::vector<fuzz::UserSearchResult>>(text, *v);
  } else if (v.error().line == 0) {
    fuzz::die("parse failure without position");
  }

  fuzz::round_trip_record<fuzz::FileManifest>(text);
  fuzz::round_trip_record<fuzz::Mixed>(text);
  fuzz::round_trip_record<std::vector<fuzz::FileInfo>>(text);
  fuzz::round_trip_record<fuzz::AppSettings>(text);
  fuzz::round_trip_record<fuzz::ApiListResponse>(text);
  fuzz::round_trip_record<fuzz::ApiValueResponse>(text);
  fuzz::round_trip_record<std::vector<fuzz::BackendMessage>>(text);
  fuzz::round_trip_record<std::vector<fuzz::UserSearchResult>>(text);

  // Date-time parser on raw bytes.
  auto dt = vyr::json::parse_rfc3339(text);
  if (dt) {
    auto again = vyr::json::parse_rfc3339(vyr::json::format_rfc3339(*dt));
    if (!again || !(*again == *dt)) fuzz::die("date-time round trip");
  }
  return 0;
}
