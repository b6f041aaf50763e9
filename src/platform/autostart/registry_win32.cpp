// The current user's registry hive as a Registry, the executable path, and
// the startup store of Windows (the Run key layout of registry.cpp).
#include "registry.hpp"

#include <windows.h>

namespace vyr::platform {

namespace {

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// size. Empty input returns early because the API rejects a zero length. The explicit length means
// no terminator is counted, so callers pass the result on through c_str().
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Measures, then fills, like widen. `len` counts UTF-16 units without a terminator, so `w` need
// not end in NUL.
std::string narrow(const wchar_t* w, std::size_t len) {
  if (len == 0) return {};
  // Unpaired surrogates become U+FFFD.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's message for a code, as the runtime formats it.
SysError win_error(LSTATUS code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the function stores the address of a buffer it allocates itself, hence
  // the cast of `&buf` and the LocalFree once the text is copied. IGNORE_INSERTS is needed because
  // no arguments are supplied for placeholders in the message.
  DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg = len ? narrow(buf, len) : "Unknown error";
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  return SysError{static_cast<long>(code), msg};
}

// A type without a counterpart becomes None, so a reader still gets the bytes but not the original
// type.
RegType from_win(DWORD t) {
  switch (t) {
    case REG_SZ: return RegType::Sz;
    case REG_EXPAND_SZ: return RegType::ExpandSz;
    case REG_MULTI_SZ: return RegType::MultiSz;
    case REG_BINARY: return RegType::Binary;
    case REG_DWORD: return RegType::Dword;
    case REG_QWORD: return RegType::Qword;
    default: return RegType::None;
  }
}

DWORD to_win(RegType t) {
  switch (t) {
    case RegType::Sz: return REG_SZ;
    case RegType::ExpandSz: return REG_EXPAND_SZ;
    case RegType::MultiSz: return REG_MULTI_SZ;
    case RegType::Binary: return REG_BINARY;
    case RegType::Dword: return REG_DWORD;
    case RegType::Qword: return REG_QWORD;
    default: return REG_NONE;
  }
}

// Owns an open key handle and closes it on destruction, so it must be given only a handle that was
// opened successfully.
class WinKey final : public RegistryKey {
 public:
  explicit WinKey(HKEY k) : key_(k) {}
  ~WinKey() override { RegCloseKey(key_); }

  std::optional<SysError> set_value(std::string_view name, const RegValue& v) override {
    // The size is in bytes, so string data must already hold its UTF-16 terminator, as reg_sz
    // produces it. The widened name is a temporary that lives until the call returns.
    LSTATUS rc =
        RegSetValueExW(key_, widen(name).c_str(), 0, to_win(v.type), v.data.data(), static_cast<DWORD>(v.data.size()));
    if (rc != ERROR_SUCCESS) return win_error(rc);
    return std::nullopt;
  }

  std::optional<SysError> delete_value(std::string_view name) override {
    // Deleting a value that is not there fails with code 2, which equals kRegFileNotFound, so a
    // caller can tell it from a real failure.
    LSTATUS rc = RegDeleteValueW(key_, widen(name).c_str());
    if (rc != ERROR_SUCCESS) return win_error(rc);
    return std::nullopt;
  }

  Result<RegValue, SysError> get_value(std::string_view name) override {
    using R = Result<RegValue, SysError>;
    const std::wstring wname = widen(name);
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the type and size. If the value grows
    // before the second query, that one fails with ERROR_MORE_DATA, which is reported like other
    // failures.
    LSTATUS rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return R::failure(win_error(rc));
    RegValue v{from_win(type), std::vector<std::uint8_t>(size)};
    rc = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, v.data.data(), &size);
    if (rc != ERROR_SUCCESS) return R::failure(win_error(rc));
    // The second query updates `size` to the bytes really copied, so a value that shrank in
    // between leaves no zero padding behind.
    v.data.resize(size);
    return v;
  }

 private:
  HKEY key_;
};

class CurrentUserRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>, SysError> open_key(std::string_view path, bool for_writing) override {
    using R = Result<std::unique_ptr<RegistryKey>, SysError>;
    HKEY k = nullptr;
    // KEY_SET_VALUE is enough for setting and deleting values but grants no reading: get_value on
    // a key opened for writing is denied. A missing key is an error here, since this call does not
    // create keys.
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, for_writing ? KEY_SET_VALUE : KEY_READ, &k);
    if (rc != ERROR_SUCCESS) return R::failure(win_error(rc));
    return R(std::make_unique<WinKey>(k));
  }
};

// Bundles the store with the registry it works on, because RegistryStartupStore keeps only a
// reference and default_startup_store has to return one self-contained object.
class OwningRegistryStore final : public StartupStore {
 public:
  Status enable(const AutoStartEntry& e) override { return store_.enable(e); }
  Status disable(const AutoStartEntry& e) override { return store_.disable(e); }
  Result<bool> is_enabled(const AutoStartEntry& e) override { return store_.is_enabled(e); }

 private:
  // Must stay declared before `store_`: members are built in this order and destroyed in reverse,
  // so the reference stays valid throughout.
  CurrentUserRegistry registry_;
  RegistryStartupStore store_{registry_};
};

}  // namespace

Result<std::string> current_executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the buffer size is returned, so only `n < buf.size()`
    // proves it complete. With 260 units, a path of 259 fits; a longer one returns 260 and is
    // tried again with 520.
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Result<std::string>::failure(win_error(static_cast<LSTATUS>(GetLastError())).describe());
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::unique_ptr<StartupStore> default_startup_store() { return std::make_unique<OwningRegistryStore>(); }

}  // namespace vyr::platform
