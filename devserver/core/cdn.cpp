/*
 * Indexes a build folder as a map of hashed files, and answers from it with a manifest for a given
 * base address and with single file records. load_build does the slow walk and hashing on a local
 * map and then swaps it in under mu_, the mutex that also guards the manifest cache, the stored
 * texts and the per-path byte counts. Manifest texts are cached per base address and dropped when
 * a new build is loaded, so a manifest describes one build throughout. The free functions compress
 * bytes with gzip and build default JSON documents.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/state.hpp"

namespace vyr::devserver {

namespace {

// Reads the file in 1 MiB pieces, so memory use does not grow with its size. Failure is reported
// through err alone, which is left untouched on success, so the caller must pass it in empty.
std::string sha256_file(const std::filesystem::path& p, std::uint64_t& size, std::string& err) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + p.string();
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  size = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      err = "cannot read " + p.string();
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    // Counted from the bytes that were hashed rather than asked of the file system, so size and
    // hash describe the same content.
    size += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two digits per byte, high half first: 0xAF gives index 10, then 15, so "af". The 32 bytes
  // become 64 characters.
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

// Returns an empty string on success and the reason otherwise. Every error return comes before the
// swap, so a failed load leaves the previous build in place.
std::string Cdn::load_build(const std::filesystem::path& build_dir, std::string version) {
  std::error_code ec;
  if (!std::filesystem::is_directory(build_dir, ec)) return "not a folder: " + build_dir.string();
  std::map<std::string, CdnFile, std::less<>> files;
  // Symbolic links are not followed: only what lies in the folder is served.
  for (auto it = std::filesystem::recursive_directory_iterator(build_dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file looks through a link to its target, so the second test is what drops a link
    // to a file.
    if (!it->is_regular_file() || it->is_symlink()) continue;
    // The key is relative to the build folder with forward slashes, so build/data/a.bin is stored
    // as data/a.bin. Only the URL below is percent-encoded; lookups use the plain form.
    std::string rel = std::filesystem::relative(it->path(), build_dir).generic_string();
    CdnFile f;
    f.disk_path = it->path();
    std::string err;
    f.info.hash = sha256_file(it->path(), f.info.size, err);
    if (!err.empty()) return err;
    f.info.path = rel;
    f.info.url = "/files/" + percent_encode_path(rel);
    files.emplace(rel, std::move(f));
  }
  // An error in opening or advancing the iterator also ends the loop, so a partial walk has to be
  // told apart from a finished one here.
  if (ec) return "cannot walk " + build_dir.string() + ": " + ec.message();
  // Taken only now, so other threads can go on using the old build while the new one is hashed.
  std::lock_guard lock(mu_);
  files_ = std::move(files);
  version_ = std::move(version);
  // The cached texts hold the old version, hashes and sizes.
  manifest_texts_.clear();
  return "";
}

std::string Cdn::manifest_json(std::string_view base_url) const {
  FileManifest m;
  std::lock_guard lock(mu_);
  if (auto it = manifest_texts_.find(base_url); it != manifest_texts_.end()) return it->second;
  m.version = version_;
  for (const auto& [rel, f] : files_) {
    FileInfo fi = f.info;
    fi.url = std::string(base_url) + fi.url;
    m.total_size += fi.size;
    m.files.emplace(rel, std::move(fi));
  }
  // Checked before the insert, so at most four texts are held; a fifth address empties the cache
  // and starts it again.
  if (manifest_texts_.size() >= 4) manifest_texts_.clear();  // the address comes from the request's Host
  return manifest_texts_.emplace(std::string(base_url), json::write_indented(m)).first->second;
}

// Finds only exact keys recorded by load_build. The record is returned by value, so the caller can
// use it after a later load has replaced the map.
std::optional<CdnFile> Cdn::file(std::string_view rel_path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(rel_path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::size_t Cdn::file_count() const {
  std::lock_guard lock(mu_);
  return files_.size();
}

// The text is stored as given, without parsing it as JSON.
void Cdn::set_latest(std::string text) {
  std::lock_guard lock(mu_);
  latest_ = std::move(text);
}
std::string Cdn::latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}
void Cdn::set_changelog(std::string text) {
  std::lock_guard lock(mu_);
  changelog_ = std::move(text);
}
std::string Cdn::changelog() const {
  std::lock_guard lock(mu_);
  return changelog_;
}

// Bytes add up per path, while range replies share one counter: 100 bytes and then a ranged 50 for
// the same path give 150 bytes and one range reply.
void Cdn::count_served(std::string_view path, std::uint64_t bytes, bool ranged) {
  std::lock_guard lock(mu_);
  served_bytes_[std::string(path)] += bytes;
  if (ranged) ++range_replies_;
}

json::Value Cdn::served_json() const {
  std::lock_guard lock(mu_);
  json::Value::Object bytes;
  for (const auto& [p, n] : served_bytes_) bytes.emplace(p, n);
  // These counters are read with their own load(), so the lock makes a consistent snapshot only of
  // the range replies and the byte map.
  return json::Value::object({{"gzip", gzip_documents_.load()},
                              {"ranges_refused", ranges_refused_.load()},
                              {"range_replies", range_replies_},
                              {"bytes", json::Value(std::move(bytes))}});
}

void Cdn::reset_served() {
  std::lock_guard lock(mu_);
  served_bytes_.clear();
  range_replies_ = 0;
}

// Even empty input yields a gzip header and trailer, so an empty result means that deflateInit2
// failed.
std::string gzip_bytes(std::string_view bytes) {
  z_stream z{};
  // 15 window bits, plus 16: the gzip wrapper rather than zlib's.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the worst case for the settings just made, which is what lets a single
  // deflate call with Z_FINISH complete. The string is cut to the real length afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Only the version field follows the argument; the notes, date and download names are fixed.
std::string default_latest_json(std::string_view version) {
  json::Value v = json::Value::object(
      {{"version", std::string(version)},
       {"notes", "Local build served by the devserver."},
       {"pub_date", "2026-01-01T00:00:00Z"},
       {"platforms",
        json::Value::object(
            {{"linux-x86_64",
              json::Value::object({{"signature", ""}, {"url", "https://127.0.0.1/vyr-launcher.tar.gz"}})},
             {"windows-x86_64",
              json::Value::object({{"signature", ""}, {"url", "https://127.0.0.1/vyr-launcher-setup.exe"}})}})}});
  return json::write_indented(v);
}

std::string default_changelog_json() {
  auto change = [](const char* cat, const char* text) {
    return json::Value::object({{"category", cat}, {"description", text}});
  };
  // Gives each entry the same eight fields. The changes array is taken by value and moved in, so
  // it is not copied again.
  auto entry = [](const char* id, const char* ver, const char* date, const char* title, const char* type,
                  const char* prio, const char* desc, json::Value changes) {
    return json::Value::object({{"id", id},
                                {"version", ver},
                                {"date", date},
                                {"title", title},
                                {"type", type},
                                {"priority", prio},
                                {"description", desc},
                                {"changes", std::move(changes)}});
  };
  // Newest first. The top-level version and lastUpdated below repeat the first entry's version and
  // day, so a new entry at the top means changing those too.
  json::Value entries = json::Value::array(
      {entry("local-004", "1.0.3", "2026-01-20", "Winter Festival", "event", "medium",
             "Seasonal quests and decorations across the capital cities.",
             json::Value::array({change("event", "Winter Festival quests are available"),
                                 change("content", "New festive vendor in every capital")})),
       entry("local-003", "1.0.2", "2026-01-12", "Hotfix 1.0.2", "hotfix", "high",
             "Stability fixes for the last update.",
             json::Value::array({change("bugfix", "Fixed a crash when opening the map"),
                                 change("performance", "Faster loading of the login screen")})),
       entry("local-002", "1.0.1", "2026-01-05", "Balance Update", "update", "medium",
             "Class balance adjustments after the launch week.",
             json::Value::array({change("balance", "Warrior damage reduced by 3%"),
                                 change("balance", "Priest healing increased by 2%"),
                                 change("bugfix", "Quest rewards show their item level"),
                                 change("system", "Mail arrives instantly between friends")})),
       entry("local-001", "1.0.0", "2026-01-01", "Server Launch", "maintenance", "critical",
             "The realm opens its gates.", json::Value::array({change("system", "Realm is online")}))});
  json::Value v = json::Value::object(
      {{"version", "1.0.3"}, {"lastUpdated", "2026-01-20T12:00:00Z"}, {"entries", std::move(entries)}});
  return json::write_indented(v);
}

}  // namespace vyr::devserver
