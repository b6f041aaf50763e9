// vyr-devserver: the local backend and CDN for tests and the demo.
// See devserver/README.md for the options and the control routes.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "core/router.hpp"
#include "core/server.hpp"
#include "core/state.hpp"

using namespace vyr::devserver;
namespace json = vyr::json;

namespace {

// Turns the command line into a State, a ServerOptions and a list of fault rules, then starts the
// server and stays in it until a stop is asked for. The accounts, build, latest and changelog
// files are loaded after the option loop, so --build-version may come before or after --build-dir.
// The routes are added next, stop signals are blocked, and the port is published once the socket
// is listening. A bad option or a failed load ends the process through die() with status 2.
const char* kUsage =
    "usage: vyr-devserver [options]\n"
    "  --host ADDR            loopback address to listen on (127.0.0.1)\n"
    "  --port N               port, 0 picks a free one (0)\n"
    "  --port-file FILE       write the port there once listening\n"
    "  --cert FILE --key FILE PEM certificate chain and key; enables HTTPS on the same port\n"
    "  --threads N            worker threads (4)\n"
    "  --accounts FILE        seed accounts (JSON array)\n"
    "  --build-dir DIR        game build served under /files/ and in manifest.json\n"
    "  --build-version V      the manifest's version (1.0.0)\n"
    "  --latest FILE          latest.json served as given\n"
    "  --latest-version V     version of the generated latest.json (the launcher's own)\n"
    "  --changelog FILE       changelog.json served as given\n"
    "  --ftp-credentials JSON FTP server handed to administrators ({host,port,username,password})\n"
    "  --token-lifetime S     lifetime of issued tokens in seconds (3600)\n"
    "  --token-iat UNIX       fixed issue time of tokens\n"
    "  --token-key-file FILE  sign tokens with the key in FILE (made when missing), so they\n"
    "                         stay valid across a restart; without it every start has a new key\n"
    "  --fault JSON           a fault rule, as POST /__control/faults takes it (repeatable)\n"
    "  --latency-ms N --rate BYTES_PER_S --stall-after BYTES --truncate-after BYTES\n"
    "  --tamper --close-after-headers --hang\n"
    "                         the same knobs for every path\n"
    "  --status PATH=CODE[:BODY]  answer PATH with CODE and BODY\n"
    "  --control              serve the loopback /__control routes (tests only)\n"
    "  --stop-with-parent     end when the process that started this one ends\n"
    "  --hash-password        read a password on stdin, print its hash, exit\n";

// Reads the file as raw bytes. The caller must look at ok, since an unreadable file and an empty
// one both give an empty string.
std::string read_file(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Being noreturn lets to_u64 end in its catch block without a return value.
[[noreturn]] void die(const std::string& msg) {
  std::cerr << "vyr-devserver: " << msg << "\n";
  std::exit(2);
}

std::uint64_t to_u64(const std::string& flag, const std::string& v) {
  try {
    std::size_t used = 0;
    unsigned long long n = std::stoull(v, &used);
    // stoull stops at the first character it cannot use and wraps a leading minus sign, so both
    // are checked here: "12x" uses 2 of 3 characters, and "-1" would come back as
    // 18446744073709551615. Empty and too large input makes stoull itself throw.
    if (used != v.size() || v.starts_with('-')) throw std::invalid_argument(v);
    return n;
  } catch (...) {
    die(flag + " wants a non-negative number, not \"" + v + "\"");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before any hashing or key work. sodium_init returns 1 when it has already run, so
  // just a negative result is a failure.
  if (sodium_init() < 0) die("libsodium failed to start");
  State state;
  ServerOptions opts;
  std::string port_file, accounts_file, build_dir, build_version = "1.0.0";
  std::string latest_file, changelog_file, latest_version = VYR_DEVSERVER_LAUNCHER_VERSION;
  // The knobs given without a path gather in this one rule, while --fault and --status append
  // complete rules to faults.
  Fault global;
  std::vector<Fault> faults;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Fetches the option's argument and moves i past it, so a branch must call it exactly once per
    // argument; a second call would swallow the next option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--hash-password") {
      // Acts as soon as it is reached, so later options are not read. getline drops the newline,
      // which therefore is not part of the hashed password.
      std::string pw;
      std::getline(std::cin, pw);
      std::cout << hash_password(pw) << "\n";
      return 0;
    } else if (a == "--stop-with-parent") {
      // SIGTERM reaches the waiting thread below like any other stop request.
      pid_t parent = getppid();
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The parent may have ended before prctl took effect, and then no signal would come. A
      // changed parent id shows that case, and the process leaves at once.
      if (getppid() != parent) return 0;
    } else if (a == "--control") {
      state.control_routes = true;
    } else if (a == "--host") {
      opts.host = value();
    } else if (a == "--port") {
      auto n = to_u64(a, value());
      // Checked before the cast, because 65536 would narrow to 0 and quietly mean "pick a free
      // port".
      if (n > 65535) die("--port out of range");
      opts.port = static_cast<std::uint16_t>(n);
    } else if (a == "--port-file") {
      port_file = value();
    } else if (a == "--cert") {
      opts.cert_file = value();
    } else if (a == "--key") {
      opts.key_file = value();
    } else if (a == "--threads") {
      // Out of range counts are pulled in rather than refused: 0 becomes 1 and 500 becomes 64.
      opts.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(to_u64(a, value()), 1, 64));
    } else if (a == "--accounts") {
      accounts_file = value();
    } else if (a == "--build-dir") {
      build_dir = value();
    } else if (a == "--build-version") {
      build_version = value();
    } else if (a == "--latest") {
      latest_file = value();
    } else if (a == "--latest-version") {
      latest_version = value();
    } else if (a == "--changelog") {
      changelog_file = value();
    } else if (a == "--ftp-credentials") {
      std::string text = value();
      auto v = json::parse(text);
      if (!v || !v->is_object()) die("--ftp-credentials wants a JSON object of host, port, username, password");
      // Written back from the parsed value, so the credentials route can parse it again. An empty
      // string there means that no FTP server was given.
      state.ftp_credentials_json = json::write_compact(*v);
    } else if (a == "--token-lifetime") {
      state.tokens.set_lifetime(std::chrono::seconds(to_u64(a, value())));
    } else if (a == "--token-key-file") {
      // An empty string means success, the same convention as load_seed, load_build and listen
      // below.
      std::string err = state.tokens.use_key_file(value());
      if (!err.empty()) die(err);
    } else if (a == "--token-iat") {
      state.tokens.set_fixed_iat(static_cast<std::int64_t>(to_u64(a, value())));
    } else if (a == "--fault") {
      auto v = json::parse(value());
      if (!v) die("--fault: " + v.error().display());
      auto f = Fault::from_json(*v);
      if (!f) die("--fault: " + f.error().display());
      faults.push_back(*f);
    } else if (a == "--latency-ms") {
      global.latency_ms = to_u64(a, value());
    } else if (a == "--rate") {
      global.rate_bytes_per_s = to_u64(a, value());
    } else if (a == "--stall-after") {
      global.stall_after_bytes = to_u64(a, value());
    } else if (a == "--truncate-after") {
      global.truncate_after_bytes = to_u64(a, value());
    } else if (a == "--tamper") {
      global.tamper = true;
    } else if (a == "--close-after-headers") {
      global.close_after_headers = true;
    } else if (a == "--hang") {
      global.hang = true;
    } else if (a == "--status") {
      std::string v = value();
      auto eq = v.rfind('=');
      if (eq == std::string::npos || eq == 0) die("--status wants PATH=CODE[:BODY]");
      Fault f;
      f.path = v.substr(0, eq);
      std::string rest = v.substr(eq + 1);
      auto colon = rest.find(':');
      // "/news=503:down" gives the path "/news", code 503 and body "down". Without a colon,
      // substr(0, npos) takes the whole rest as the code and status_body keeps its default.
      auto code = to_u64(a, rest.substr(0, colon));
      if (code < 100 || code > 999) die("--status code out of range");
      f.status = static_cast<unsigned>(code);
      if (colon != std::string::npos) f.status_body = rest.substr(colon + 1);
      faults.push_back(f);
    } else {
      die("unknown option " + a + "\n" + kUsage);
    }
  }
  // The two differ in emptiness exactly when one of them is missing.
  if (opts.cert_file.empty() != opts.key_file.empty()) die("--cert and --key go together");
  // Skipped when no knob was given, so a plain start registers no rule for every path.
  if (global.any()) state.faults.set(global);
  for (auto& f : faults) state.faults.set(f);

  if (!accounts_file.empty()) {
    std::string err = state.accounts.load_seed(accounts_file);
    if (!err.empty()) die(err);
  }
  if (!build_dir.empty()) {
    std::string err = state.cdn.load_build(build_dir, build_version);
    if (!err.empty()) die(err);
  }
  // Starts true because the built-in defaults do not go through read_file, which is what sets it.
  bool ok = true;
  state.cdn.set_latest(latest_file.empty() ? default_latest_json(latest_version) : read_file(latest_file, ok));
  if (!ok) die("cannot read " + latest_file);
  state.cdn.set_changelog(changelog_file.empty() ? default_changelog_json() : read_file(changelog_file, ok));
  if (!ok) die("cannot read " + changelog_file);

  Router router;
  add_all_route_groups(router);

  // Signals go to one waiting thread, which stops the server.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // A new thread inherits the mask of the thread that starts it, so this must stay ahead of the
  // server and the waiter. A thread left unblocked could take SIGTERM and end the process without
  // server.stop().
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  Server server(opts, state, router);
  std::string err = server.listen();
  if (!err.empty()) die(err);
  if (!port_file.empty()) {
    // Written under another name and renamed into place, so a program polling for the port file
    // does not see it half written. The inner scope closes the stream before the rename.
    std::string tmp = port_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << server.port() << "\n";
      if (!out) die("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), port_file.c_str()) != 0) die("cannot write " + port_file);
  }
  std::cout << "vyr-devserver listening on " << opts.host << ":" << server.port()
            << (opts.cert_file.empty() ? " (http)" : " (http and https)") << ", " << state.accounts.all().size()
            << " accounts, " << state.cdn.file_count() << " build files" << std::endl;

  // sigwait takes the blocked signal as an ordinary return value, so stop() is called from normal
  // thread code and not from a signal handler.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&sigs, &sig);
    server.stop();
  });
  server.run();
  // run() also ends without a signal only if stop() came from elsewhere.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // The waiter uses sigs and server by reference, so it has to end before main's locals go;
  // destroying a joinable std::thread would also terminate the process.
  waiter.join();
  return 0;
}
