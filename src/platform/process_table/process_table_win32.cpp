// The process table of Windows: a Toolhelp snapshot of the processes, each
// named by its executable's file name.
#include "platform/process_table/process_table.hpp"

#include <windows.h>
#include <tlhelp32.h>

namespace vyr::platform {

namespace {

// The length leaves out the terminator, so the result holds no trailing NUL.
std::string narrow(const wchar_t* w) {
  const int len = static_cast<int>(wcslen(w));
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

class ToolhelpTable final : public ProcessTable {
 public:
  ToolhelpTable() { refresh(); }

  void refresh() override {
    // Cleared before the snapshot is taken, so a failed snapshot leaves an empty list, not the
    // previous one.
    list_.clear();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
      list_.push_back({static_cast<std::uint32_t>(e.th32ProcessID),
                       narrow(e.szExeFile),
                       static_cast<std::uint32_t>(e.th32ParentProcessID),
                       {}});
    CloseHandle(snap);
  }

  const std::vector<ProcessEntry>& processes() const override { return list_; }

  // The parent is not looked up here: only the name is read fresh.
  std::optional<ProcessEntry> running(std::uint32_t pid) override {
    // The limited right is enough for both the exit code and the image path, and is granted for
    // more processes than the full query right.
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    DWORD code = 0;
    // A process object outlives its process while a handle to it stays open, so OpenProcess can
    // succeed after the end; the exit code tells the two cases apart.
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    std::optional<ProcessEntry> out;
    if (alive) {
      wchar_t path[MAX_PATH];
      DWORD size = MAX_PATH;
      if (QueryFullProcessImageNameW(h, 0, path, &size)) {
        // Moves past each separator in turn, so "C:\Games\a.exe" ends at "a.exe"; a path without
        // separators is kept whole.
        const wchar_t* base = path;
        for (const wchar_t* c = path; *c; ++c)
          if (*c == L'\\' || *c == L'/') base = c + 1;
        out = ProcessEntry{pid, narrow(base), 0, {}};
      }
    }
    CloseHandle(h);
    return out;
  }

 private:
  std::vector<ProcessEntry> list_;
};

}  // namespace

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<ToolhelpTable>(); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace vyr::platform
