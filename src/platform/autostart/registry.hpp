// A small per-user registry interface (the subset of HKEY_CURRENT_USER that
// start at login needs), the startup store laid out over it, and an
// in-memory registry that tests drive and break at will.
#pragma once

#include "autostart.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace vyr::platform {

enum class RegType { None, Sz, ExpandSz, Binary, Dword, MultiSz, Qword };

struct RegValue {
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;

  bool operator==(const RegValue&) const = default;
};

// Codes the registry reports, as on Windows.
inline constexpr long kRegFileNotFound = 2;
inline constexpr long kRegAccessDenied = 5;

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  virtual std::optional<SysError> set_value(std::string_view name, const RegValue& value) = 0;
  virtual std::optional<SysError> delete_value(std::string_view name) = 0;
  virtual Result<RegValue, SysError> get_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key under the current user's hive; never creates it.
  virtual Result<std::unique_ptr<RegistryKey>, SysError> open_key(std::string_view path, bool for_writing) = 0;
};

inline constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kApprovedRunKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The approved mark: 02 followed by eleven zero bytes.
std::vector<std::uint8_t> approved_mark();

// The Run value's text: the quoted executable, one blank, the arguments
// joined by blanks. Encoded as REG_SZ (UTF-16LE with its terminating NUL).
std::string run_command_line(const AutoStartEntry& entry);
RegValue reg_sz(std::string_view utf8);

// Start at login kept in the Run key and its StartupApproved companion.
class RegistryStartupStore final : public StartupStore {
 public:
  explicit RegistryStartupStore(Registry& registry) : registry_(registry) {}
  Status enable(const AutoStartEntry& entry) override;
  Status disable(const AutoStartEntry& entry) override;
  Result<bool> is_enabled(const AutoStartEntry& entry) override;

 private:
  Registry& registry_;
};

// A registry held in memory. Keys exist only once created; every operation
// can be made to fail with a chosen error.
class InMemoryRegistry final : public Registry {
 public:
  void create_key(std::string_view path);
  void remove_key(std::string_view path);
  void put(std::string_view path, std::string_view name, RegValue value);
  std::optional<RegValue> find(std::string_view path, std::string_view name) const;

  enum class Op { Open, Set, Delete, Get };
  void fail(Op op, std::string_view path, SysError err);

  Result<std::unique_ptr<RegistryKey>, SysError> open_key(std::string_view path, bool for_writing) override;

 private:
  class Key;
  std::optional<SysError> failure(Op op, std::string_view path) const;

  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, RegValue, std::less<>>, std::less<>> keys_;
  std::map<std::pair<Op, std::string>, SysError> failures_;
};

}  // namespace vyr::platform
