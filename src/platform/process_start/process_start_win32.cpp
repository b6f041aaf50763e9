// CreateProcessW with the program named outright (no search), the command
// line of windows_command_line, the game folder as current directory and no
// inherited handle; both handles are closed at once, nobody waits.
#include <windows.h>

#include "platform/process_start/process_start.hpp"

namespace vyr::platform {

namespace {

// Two calls: the first only measures, the second fills. MB_ERR_INVALID_CHARS makes ill-formed
// UTF-8 fail instead of passing with replacement characters, so such input gives an empty string,
// as empty input does.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The caller gives the length, so the result carries no terminator; a failed conversion gives an
// empty string.
std::string narrow(const wchar_t* s, int n) {
  int len = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
  if (len > 0) WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), len, nullptr, nullptr);
  return out;
}

std::string os_error(DWORD err) {
  wchar_t* buf = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &buf and the LocalFree below. IGNORE_INSERTS is
  // needed because no values are passed for markers such as %1.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(buf, static_cast<int>(n)) : "unknown error";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace

StartOutcome start_process(const ProcessStart& spec) {
  if (auto why = process_start_problem(spec)) return StartOutcome{false, 0, *why};
  const std::wstring program = spec.program.wstring();
  const std::wstring dir = spec.working_dir.wstring();
  const std::u8string program_utf8 = spec.program.u8string();
  // Kept in a non-const string because CreateProcessW may write into its command line buffer.
  std::wstring line =
      wide(windows_command_line(std::string(reinterpret_cast<const char*>(program_utf8.data()), program_utf8.size()),
                                spec.arguments));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      dir.c_str(), &si, &pi))
    return StartOutcome{false, 0, os_error(GetLastError())};
  // Closing the handles does not end the child; it only gives up this process's hold on it. The id
  // in pi is a plain number and stays readable afterwards.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return StartOutcome{true, static_cast<std::int64_t>(pi.dwProcessId), {}};
}

}  // namespace vyr::platform
