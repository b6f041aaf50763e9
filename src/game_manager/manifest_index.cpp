#include "game_manager/manifest_index.hpp"

#include <algorithm>
#include <cstring>

namespace vyr::game_manager {

namespace {

// The manifest's record forms with their texts viewed in the JSON text.
struct FileInfoView {
  std::string_view hash;
  std::uint64_t size = 0;
  std::string_view path;
  std::string_view url;
};
VYR_JSON_RECORD_AS(FileInfoView, "FileInfo", hash, size, path, url)

struct ManifestView {
  json::Members<FileInfoView> files;
  std::string version;
  std::uint64_t total_size = 0;
};
VYR_JSON_RECORD_AS(ManifestView, "FileManifest", files, version, total_size)

// The 8 bytes of `s` from `at`, big-endian, zero past its end: as numbers
// they order as the bytes do, a tie left to the bytes themselves.
std::uint64_t word_at(std::string_view s, std::size_t at) {
  std::uint64_t w = 0;
  if (at + 8 <= s.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    for (int i = 0; i < 8; ++i) w = (w << 8) | p[i];  // one load and a byte swap
    return w;
  }
  for (std::size_t i = at; i < at + 8; ++i) w = (w << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return w;
}

// Asks for the cache line at `p` ahead of its use.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
constexpr std::size_t kAhead = 16;

using Entry = ManifestIndex::Entry;

// The entries of `source` (read order: of a key repeated, the later one
// counts) in ascending order of their keys, each key once. `key_of` gives
// an element's key, `make` its entry.
template <class Source, class KeyOf, class Make>
std::vector<Entry> sorted_entries(const Source& source, KeyOf key_of, Make make) {
  const std::size_t n = source.size();
  std::vector<Entry> sorted;
  sorted.reserve(n);
  // A manifest written in key order (a sorted map, a tool that sorts) is
  // taken as it comes.
  bool ascending = true;
  for (std::size_t i = 1; i < n && ascending; ++i) ascending = key_of(source[i - 1]) < key_of(source[i]);
  if (ascending) {
    for (const auto& e : source) sorted.push_back(make(e));
    return sorted;
  }

  // Each key is compared by its first 32 bytes, read once and held beside
  // its index, so that most comparisons touch no key text: the keys lie
  // scattered through a large text, and comparing them through it was most
  // of the sort's time. Keys that agree that far are told apart by the rest.
  constexpr std::size_t kWords = 4, kHeld = kWords * 8;
  struct Keyed {
    std::uint64_t w[kWords];
    std::size_t index;  // in read order: of equal keys the later one wins
  };
  std::vector<Keyed> keyed(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The keys lie in the text's order, a record apart: fetched ahead, they
    // are not waited for one by one.
    if (i + kAhead < n) prefetch(key_of(source[i + kAhead]).data());
    const std::string_view key = key_of(source[i]);
    for (std::size_t k = 0; k < kWords; ++k) keyed[i].w[k] = word_at(key, k * 8);
    keyed[i].index = i;
  }
  // Held words that tie may still differ where one key ended and the other
  // holds zero bytes: the whole keys decide then.
  auto compare = [&](const Keyed& a, const Keyed& b) {
    for (std::size_t k = 0; k < kWords; ++k)
      if (a.w[k] != b.w[k]) return a.w[k] < b.w[k] ? -1 : 1;
    const std::string_view ka = key_of(source[a.index]), kb = key_of(source[b.index]);
    if (ka.size() < kHeld || kb.size() < kHeld) return ka.compare(kb);
    return ka.substr(kHeld).compare(kb.substr(kHeld));
  };
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (int c = compare(a, b)) return c < 0;
    return a.index < b.index;
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) prefetch(&source[keyed[i + kAhead].index]);
    if (i + 1 == n || compare(keyed[i], keyed[i + 1]) != 0) sorted.push_back(make(source[keyed[i].index]));
  }
  return sorted;
}

}  // namespace

json::Result<ManifestIndex> ManifestIndex::read(std::string text) {
  ManifestIndex index;
  index.text_ = std::make_unique<std::string>(std::move(text));
  {
    auto view = json::read<ManifestView>(*index.text_);
    if (view) {
      index.entries_ = sorted_entries(
          view->files, [](const auto& m) { return m.first; },
          [](const auto& m) {
            return Entry{m.first, m.second.hash, m.second.path, m.second.url, m.second.size};
          });
      index.version_ = std::move(view->version);
      index.total_size_ = view->total_size;
      return index;
    }
  }
  // A text whose strings hold escapes has no views of them, and one that is
  // no manifest fails: read as the record, which says why it fails in the
  // reader's own words.
  auto record = json::read<FileManifest>(*index.text_);
  if (!record) return std::move(record).error();
  index.text_.reset();
  index.record_ = std::make_unique<FileManifest>(std::move(*record));
  ManifestIndex owned = of(*index.record_);
  owned.record_ = std::move(index.record_);
  return owned;
}

ManifestIndex ManifestIndex::of(const FileManifest& manifest) {
  std::vector<Entry> entries;
  entries.reserve(manifest.files.size());
  for (const auto& [key, f] : manifest.files) entries.push_back({key, f.hash, f.path, f.url, f.size});
  ManifestIndex index;
  index.entries_ = sorted_entries(
      entries, [](const Entry& e) { return e.key; }, [](const Entry& e) { return e; });
  index.version_ = manifest.version;
  index.total_size_ = manifest.total_size;
  return index;
}

const ManifestIndex::Entry* ManifestIndex::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

FileManifest ManifestIndex::subset(const std::vector<std::string>& keys) const {
  FileManifest m;
  m.version = version_;
  m.total_size = total_size_;
  m.files.reserve(keys.size());
  for (const auto& key : keys)
    if (const Entry* e = find(key))
      m.files.try_emplace(key, FileInfo{std::string(e->hash), e->size, std::string(e->path), std::string(e->url)});
  return m;
}

}  // namespace vyr::game_manager
