// A manifest as the checks walk it: its entries in ascending key order, each
// text a view into the manifest's own JSON text, in a handful of
// allocations. Read into its record form, a large game's manifest is a
// table node and four strings per entry, built one by one, sorted through
// pointers and freed one by one again; on a game of 200,000 files that was
// most of a check's time outside the file-system calls.
//
//   auto index = ManifestIndex::read(std::move(text));   // or ManifestIndex::of(manifest)
//   for (const auto& e : index->entries()) ...           // e.key, e.size, e.hash, ...
//   const ManifestIndex::Entry* exe = index->find("Vyr.exe");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game_manager/manifest.hpp"
#include "json/json.hpp"

namespace vyr::game_manager {

class ManifestIndex {
 public:
  struct Entry {
    std::string_view key;  // the relative path the manifest maps
    std::string_view hash;
    std::string_view path;
    std::string_view url;
    std::uint64_t size = 0;
  };

  ManifestIndex() = default;
  ManifestIndex(ManifestIndex&&) noexcept = default;
  ManifestIndex& operator=(ManifestIndex&&) noexcept = default;
  ManifestIndex(const ManifestIndex&) = delete;
  ManifestIndex& operator=(const ManifestIndex&) = delete;

  // Reads a manifest's JSON text: the entries, version and total that
  // json::read<FileManifest> gives (of a key repeated, its last entry), and
  // on failure its error.
  static json::Result<ManifestIndex> read(std::string text);
  // Views of a manifest held as a record, which must outlive the index.
  static ManifestIndex of(const FileManifest& manifest);

  // Ascending bytes of the key, each key once.
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry* find(std::string_view key) const;
  const std::string& version() const { return version_; }
  std::uint64_t total_size() const { return total_size_; }

  // The record form of the listed entries the manifest has, with its
  // version and total: what a download of them is given.
  FileManifest subset(const std::vector<std::string>& keys) const;

 private:
  std::unique_ptr<std::string> text_;     // the JSON text the views point into,
  std::unique_ptr<FileManifest> record_;  // or the record, for a text with escapes
  std::vector<Entry> entries_;
  std::string version_;
  std::uint64_t total_size_ = 0;
};

}  // namespace vyr::game_manager
