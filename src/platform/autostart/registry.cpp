/*
 * Stores the start-at-login entry as values under two registry keys, and supplies an in-memory
 * registry with the same interface. Enabling writes the command line under the Run key and then an
 * approval mark under the second key; the query reads them in the same order, and the mark can
 * only turn a present entry into a disabled one. The in-memory registry keeps all keys in one map
 * behind one mutex, and its key handles look their path up again at every call. Failures can be
 * planned per operation and path.
 */
#include "registry.hpp"

#include <algorithm>

#include "utils/utf8/utf8.hpp"

namespace vyr::platform {

namespace {

// A Run value of another type, such as binary, does not count as an entry.
bool is_text(RegType t) { return t == RegType::Sz || t == RegType::ExpandSz || t == RegType::MultiSz; }

}  // namespace

// The eight trailing bytes are zero, which is what is_enabled takes as approved.
std::vector<std::uint8_t> approved_mark() {
  std::vector<std::uint8_t> mark(12, 0);
  mark[0] = 0x02;
  return mark;
}

// The quotes keep a path with spaces in one piece. The space after the closing quote is written
// even without arguments, and arguments are joined as they stand, without quoting.
std::string run_command_line(const AutoStartEntry& entry) {
  std::string line = "\"" + entry.executable + "\" ";
  for (std::size_t i = 0; i < entry.args.size(); ++i) {
    if (i) line += ' ';
    line += entry.args[i];
  }
  return line;
}

RegValue reg_sz(std::string_view text) {
  RegValue v{RegType::Sz, {}};
  // utf8_lossy leaves only well-formed sequences, so every step decodes.
  const std::string valid = utf8_lossy(text);
  std::u16string units;
  for (std::size_t i = 0; i < valid.size();) {
    const utf8::Decoded d = utf8::decode(valid, i);
    utf8::append_utf16(units, d.code_point);
    i += d.length;
  }
  // The terminating zero is part of the stored data, so "A" becomes the four bytes 41 00 00 00,
  // low byte first, and an empty text still takes two bytes.
  units.push_back(0);
  for (char16_t u : units) {
    v.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    v.data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return v;
}

// Both keys are opened for writing. Failing to open the Run key is an error, while failing to open
// the approval key is tolerated.
Status RegistryStartupStore::enable(const AutoStartEntry& entry) {
  auto run = registry_.open_key(kRunKey, true);
  if (!run) return run.error().describe();
  if (auto err = run.value()->set_value(entry.name, reg_sz(run_command_line(entry)))) return err->describe();
  // No approval key: the Run value alone decides.
  auto approved = registry_.open_key(kApprovedRunKey, true);
  if (approved) {
    // The Run value written above stays when this fails.
    if (auto err = approved.value()->set_value(entry.name, RegValue{RegType::Binary, approved_mark()})) {
      return err->describe();
    }
  }
  return std::nullopt;
}

Status RegistryStartupStore::disable(const AutoStartEntry& entry) {
  auto run = registry_.open_key(kRunKey, true);
  if (!run) return run.error().describe();
  // Only the Run value goes; a stale approval value is overwritten by the
  // next enable. A value that is not there is already removed.
  if (auto err = run.value()->delete_value(entry.name); err && err->code != kRegFileNotFound) {
    return err->describe();
  }
  return std::nullopt;
}

// Only a Run key that cannot be opened is reported as an error. A Run value that is missing or
// unreadable answers false.
Result<bool> RegistryStartupStore::is_enabled(const AutoStartEntry& entry) {
  auto run = registry_.open_key(kRunKey, false);
  if (!run) return Result<bool>::failure(run.error().describe());
  auto value = run.value()->get_value(entry.name);
  bool present = value && is_text(value.value().type);
  if (!present) return false;

  // Undecided (no key, no value, any failure, short data) counts as approved.
  auto approved = registry_.open_key(kApprovedRunKey, false);
  if (!approved) return true;
  auto mark = approved.value()->get_value(entry.name);
  // The size check also protects the step back of eight bytes from the end below.
  if (!mark || mark.value().data.size() < 8) return true;
  const auto& d = mark.value().data;
  // Only the last eight bytes count. In a 12-byte mark these are indexes 4 to 11: the mark from
  // approved_mark passes although its first byte is 2, while a nonzero byte at index 5 means
  // disabled.
  return std::all_of(d.end() - 8, d.end(), [](std::uint8_t b) { return b == 0; });
}

// --- in-memory registry -----------------------------------------------------

class InMemoryRegistry::Key final : public RegistryKey {
 public:
  // Holds a reference to the registry, which must outlive the key. It keeps the path instead of a
  // pointer to the values, so a key removed while open is noticed at the next call.
  Key(InMemoryRegistry& reg, std::string path, bool writable)
      : reg_(reg), path_(std::move(path)), writable_(writable) {}

  std::optional<SysError> set_value(std::string_view name, const RegValue& value) override {
    if (!writable_) return SysError{kRegAccessDenied, "Access is denied."};
    // failure() locks `mu_` itself, so it has to run before the lock below is taken. A planned
    // failure therefore wins over a deleted key.
    if (auto f = reg_.failure(Op::Set, path_)) return f;
    std::lock_guard lock(reg_.mu_);
    auto it = reg_.keys_.find(path_);
    if (it == reg_.keys_.end()) return deleted();
    it->second[std::string(name)] = value;
    return std::nullopt;
  }

  std::optional<SysError> delete_value(std::string_view name) override {
    if (!writable_) return SysError{kRegAccessDenied, "Access is denied."};
    if (auto f = reg_.failure(Op::Delete, path_)) return f;
    std::lock_guard lock(reg_.mu_);
    auto it = reg_.keys_.find(path_);
    if (it == reg_.keys_.end()) return deleted();
    auto v = it->second.find(name);
    if (v == it->second.end()) return not_found();
    it->second.erase(v);
    return std::nullopt;
  }

  // Reading needs no write access, so `writable_` is not checked. The value is returned as a copy
  // and stays valid after the lock is released.
  Result<RegValue, SysError> get_value(std::string_view name) override {
    using R = Result<RegValue, SysError>;
    if (auto f = reg_.failure(Op::Get, path_)) return R::failure(*f);
    std::lock_guard lock(reg_.mu_);
    auto it = reg_.keys_.find(path_);
    if (it == reg_.keys_.end()) return R::failure(deleted());
    auto v = it->second.find(name);
    if (v == it->second.end()) return R::failure(not_found());
    return v->second;
  }

 private:
  static SysError not_found() { return {kRegFileNotFound, "The system cannot find the file specified."}; }
  static SysError deleted() {
    return {1018, "Illegal operation attempted on a registry key that has been marked for deletion."};
  }

  InMemoryRegistry& reg_;
  std::string path_;
  bool writable_;
};

// An existing key keeps its values.
void InMemoryRegistry::create_key(std::string_view path) {
  std::lock_guard lock(mu_);
  keys_.try_emplace(std::string(path));
}

void InMemoryRegistry::remove_key(std::string_view path) {
  std::lock_guard lock(mu_);
  if (auto it = keys_.find(path); it != keys_.end()) keys_.erase(it);
}

// Creates the key if needed and overwrites an existing value. Planned failures and write access
// play no part here, nor in find().
void InMemoryRegistry::put(std::string_view path, std::string_view name, RegValue value) {
  std::lock_guard lock(mu_);
  keys_[std::string(path)][std::string(name)] = std::move(value);
}

std::optional<RegValue> InMemoryRegistry::find(std::string_view path, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(path);
  if (it == keys_.end()) return std::nullopt;
  auto v = it->second.find(name);
  if (v == it->second.end()) return std::nullopt;
  return v->second;
}

// A second call for the same operation and path replaces the error. Being returned does not use it
// up.
void InMemoryRegistry::fail(Op op, std::string_view path, SysError err) {
  std::lock_guard lock(mu_);
  failures_[{op, std::string(path)}] = std::move(err);
}

std::optional<SysError> InMemoryRegistry::failure(Op op, std::string_view path) const {
  std::lock_guard lock(mu_);
  auto it = failures_.find({op, std::string(path)});
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// Opening does not create a key, even for writing: the path must have come from create_key or put.
// A planned open failure is reported before the key's existence is checked.
Result<std::unique_ptr<RegistryKey>, SysError> InMemoryRegistry::open_key(std::string_view path, bool for_writing) {
  using R = Result<std::unique_ptr<RegistryKey>, SysError>;
  if (auto f = failure(Op::Open, path)) return R::failure(*f);
  std::lock_guard lock(mu_);
  if (keys_.find(path) == keys_.end()) {
    return R::failure(SysError{kRegFileNotFound, "The system cannot find the file specified."});
  }
  return R(std::make_unique<Key>(*this, std::string(path), for_writing));
}

}  // namespace vyr::platform
