// Resident memory and time of the game folder's checks on a large game, in
// one process, as the page reaches them (the real setup step and dispatcher,
// the devserver as the CDN over HTTPS):
//   - a generated build of 200,000 small files (plus the game client) is
//     served by the devserver and installed into an empty folder by the
//     launcher's own download, which leaves its verified record;
//   - then the home page's check (`validate_game_files`) ten times, and
//     Play's (`launch_game`, which checks the folder the same way and then
//     starts the client, a script that ends at once) ten times.
// Prints the resident memory before them, after each (once it has had
// `settle_ms` to give memory back, 1000 by default) and the peak of each,
// and each check's time beside `find DIR -type f -printf '%s %p\n'` over the
// same folder, run after every check. Summary rows, per kind of check:
// resident memory after the tenth over after the first (at most 1.1), the
// peak above the memory before the first over the manifest's size (at most
// 3), the median time over find's median (at most 1.5).
//
//   game_check_memory_bench [entries] [settle_ms]
//
// The build and the game folder are made in the temporary folder ($TMPDIR,
// else /tmp) and removed at the end.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/register_commands.hpp"
#include "app/setup.hpp"
#include "json/json.hpp"
#include "net/http_client.hpp"
#include "shell/testing/fake_shell.hpp"
#include "state/config.hpp"
#include "support/devserver_fixture.hpp"
#include "../process_memory.hpp"
#include "../summary_row.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vyr::bench::peak_rss_kib;
using vyr::bench::reset_peak_rss;
using vyr::bench::rss_kib;
using vyr::bench::summary_row;
using vyr::bench::summary_row_missing;
using vyr::test_support::DevServer;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

// The standard output of the commands (their log lines) goes to /dev/null
// while they run, so that the figures stay readable.
class Quiet {
 public:
  Quiet() : devnull_(std::fopen("/dev/null", "w")), saved_(::dup(1)) {}
  ~Quiet() {
    if (devnull_) std::fclose(devnull_);
    if (saved_ >= 0) ::close(saved_);
  }
  template <class F>
  auto operator()(F&& f) {
    std::fflush(stdout);
    if (devnull_) ::dup2(::fileno(devnull_), 1);
    struct Back {
      int fd;
      ~Back() {
        std::fflush(stdout);
        if (fd >= 0) ::dup2(fd, 1);
      }
    } back{saved_};
    return f();
  }

 private:
  std::FILE* devnull_;
  int saved_;
};

struct Kind {
  std::string name;     // "home-page check", "Play's check"
  std::string command;  // what the page invokes
  std::string args;
  std::vector<double> after_mib, peak_mib, secs, find_secs;
  std::string failure;  // the first failed call's text
};

}  // namespace

int main(int argc, char** argv) {
  const auto t_start = std::chrono::steady_clock::now();
  auto stage = [&](const char* what) { std::fprintf(stderr, "[%6.1f s] %s\n", seconds_since(t_start), what); };
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const int settle_ms = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int rounds = 10;
  const std::string work = "game of " + std::to_string(entries) + " entries";
  auto did_not_run = [&](const std::string& why) {
    std::fprintf(stderr, "did not run: %s\n", why.c_str());
    for (const char* kind : {"home-page check", "Play's check"}) {
      summary_row_missing(std::string(kind) + ", " + work + ", RSS after 10th", "after the 1st", why);
      summary_row_missing(std::string(kind) + ", " + work + ", peak above idle", "manifest size", why);
      summary_row_missing(std::string(kind) + ", " + work + ", time", "find -printf", why);
    }
    return 1;
  };

  const vyr::test_support::TempDir work_dir("vyr-check-memory-bench");
  const fs::path root = work_dir.path();
  if (root.empty()) return did_not_run("cannot make a work folder under " + fs::temp_directory_path().string());

  // The build: 100 top folders of 10 sub-folders, files of 1 to 64 bytes,
  // and the game client, a script that ends at once.
  const fs::path build = root / "build";
  const fs::path game = root / "game";
  {
    std::string bytes(4096 + 64, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7919) % 26);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::string rel = "Data/Archive" + std::to_string(i % 100) + "/sub" + std::to_string((i / 100) % 10) +
                              "/file_" + std::to_string(i) + (i % 3 ? ".pak" : ".dat");
      const fs::path p = build / rel;
      if (i < 1000) fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(bytes.data() + (i % 4096), static_cast<std::streamsize>(1 + i % 64));
    }
    std::ofstream(build / "Brimvale-VyR.exe", std::ios::binary) << "#!/bin/sh\nexit 0\n";
    fs::create_directories(game);
  }

  stage("build generated");
  std::optional<DevServer> srv;
  try {
    srv.emplace(vyr::test_support::DevServerOptions{.build_dir = build, .start_limit = std::chrono::seconds(900)});
  } catch (const std::exception& e) {
    return did_not_run(std::string("the devserver did not start: ") + e.what());
  }
  const std::size_t manifest_bytes = srv->raw_request("GET", "/manifest.json").body.size();

  stage("devserver started");
  vyr::shell::testing::FakeShell shell;
  shell.set_app_data_dir(root / "data");
  vyr::rt::Runtime runtime;  // as the launcher's: one worker per core
  auto config = *vyr::app::build_app_config([](const std::string&) { return std::nullopt; });
  vyr::shell::CommandTable table = vyr::app::build_command_table();
  vyr::app::Dispatcher dispatcher{table, runtime};
  auto hooks = vyr::app::default_setup_hooks();
  hooks.load_settings_file = nullptr;
  hooks.make_game_manager =
      [&](const vyr::shell::AppConfig&) -> vyr::shell::Result<std::shared_ptr<vyr::app::GameManager>> {
    auto gm = std::make_shared<vyr::app::GameManager>();
    gm->cdn_base_url = srv->https_url();
    gm->client = vyr::net::HttpClient::create({.ca_file = DevServer::ca_file()});
    return gm;
  };
  if (!vyr::app::setup_app(shell, runtime, config, hooks).ok()) return did_not_run("the setup step failed");
  vyr::shell::Builder b;
  b.invoke = dispatcher.handler();
  shell.install(std::move(b));

  Quiet quiet;
  const std::string game_arg = vyr::json::write_compact(vyr::json::Value(game.string()));
  auto call = [&](const std::string& command, const std::string& args) {
    auto r = quiet([&] { return shell.call(command, args, "main", std::chrono::minutes(30)); });
    shell.clear_events();
    return r;
  };

  // Installed and verified: everything downloaded, then one check that
  // finds the folder whole.
  const auto t_install = std::chrono::steady_clock::now();
  auto installed = call("start_download", "{\"gamePath\":" + game_arg + ",\"filesToDownload\":[]}");
  const double install_secs = seconds_since(t_install);
  if (!installed.ok) return did_not_run("the install failed: " + installed.text.substr(0, 300));
  {
    auto check = call("validate_game_files", "{\"gamePath\":" + game_arg + "}");
    auto v = vyr::json::parse(check.text);
    const vyr::json::Value* valid = v ? v->find("valid") : nullptr;
    if (!check.ok || !valid || !valid->is_bool() || !valid->as_bool())
      return did_not_run("the installed folder did not check as whole: " + check.text.substr(0, 300));
  }
  std::printf("%s: manifest %.1f MB of JSON, installed in %.1f s\n", work.c_str(), manifest_bytes / 1e6, install_secs);

  const std::string find_cmd = "find '" + game.string() + "' -type f -printf '%s %p\\n' > /dev/null";
  auto time_find = [&]() -> double {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(find_cmd.c_str()) != 0) return -1;
    return seconds_since(t0);
  };
  if (time_find() < 0) return did_not_run("find failed");

  std::vector<Kind> kinds{
      {"home-page check", "validate_game_files", "{\"gamePath\":" + game_arg + "}", {}, {}, {}, {}, {}},
      {"Play's check", "launch_game", "{\"gamePath\":" + game_arg + ",\"launchParameters\":\"\"}", {}, {}, {}, {}, {}},
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  const std::uint64_t idle = rss_kib();
  std::printf("resident memory before the checks: %.1f MiB\n", mib(idle));
  for (Kind& k : kinds) {
    for (int i = 0; i < rounds; ++i) {
      reset_peak_rss();
      const auto t0 = std::chrono::steady_clock::now();
      auto r = call(k.command, k.args);
      const double secs = seconds_since(t0);
      const std::uint64_t peak = peak_rss_kib();
      if (!r.ok && k.failure.empty()) k.failure = r.text.substr(0, 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
      const std::uint64_t after = rss_kib();
      k.secs.push_back(secs);
      k.peak_mib.push_back(mib(peak));
      k.after_mib.push_back(mib(after));
      k.find_secs.push_back(time_find());
      std::printf("%s %2d: %6.0f ms, peak %7.1f MiB, after %7.1f MiB; find %5.0f ms\n", k.name.c_str(), i + 1,
                  secs * 1e3, mib(peak), mib(after), k.find_secs.back() * 1e3);
    }
  }

  stage("checks done");
  int status = 0;
  const double idle_mib = mib(idle);
  const double manifest_mib = static_cast<double>(manifest_bytes) / (1024.0 * 1024.0);
  for (const Kind& k : kinds) {
    const std::string row = k.name + ", " + work;
    if (!k.failure.empty()) {
      std::printf("%s: a call failed: %s\n", k.name.c_str(), k.failure.c_str());
      summary_row_missing(row + ", RSS after 10th", "after the 1st", "a call failed");
      summary_row_missing(row + ", peak above idle", "manifest size", "a call failed");
      summary_row_missing(row + ", time", "find -printf", "a call failed");
      status = 1;
      continue;
    }
    const double peak = *std::max_element(k.peak_mib.begin(), k.peak_mib.end());
    const double grow = k.after_mib.back() / k.after_mib.front();
    const double above = (peak - idle_mib) / manifest_mib;
    const double ours = median(k.secs), peer = median(k.find_secs);
    std::printf(
        "%s: RSS after the 1st %.1f MiB, after the 10th %.1f MiB (%.2fx, target <= 1.1); highest peak %.1f MiB, "
        "%.1f MiB above idle = %.2fx the manifest's %.1f MiB (target <= 3); median %.0f ms against find's %.0f ms "
        "(%.2fx, target <= 1.5)\n",
        k.name.c_str(), k.after_mib.front(), k.after_mib.back(), grow, peak, peak - idle_mib, above, manifest_mib,
        ours * 1e3, peer * 1e3, ours / peer);
    summary_row(row + ", RSS after 10th", "after the 1st", grow, "<= 1.1");
    summary_row(row + ", peak above idle", "manifest size", above, "<= 3");
    if (peer > 0) summary_row(row + ", time", "find -printf", ours / peer, "<= 1.5");
    else summary_row_missing(row + ", time", "find -printf", "find failed");
  }
  return status;
}
