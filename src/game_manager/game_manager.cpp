#include "game_manager/game_manager.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>

#include "game_manager/game_paths.hpp"
#include "json/json.hpp"

namespace vyr::game {

std::string http_status_text(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 418: phrase = "I'm a teapot"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

void log_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stdout);  // one write per line: lines of tasks never interleave
  std::fflush(stdout);
}

rt::Task<shell::Result<FileManifest>> fetch_manifest(const GameManager& gm) {
  const std::string url = gm.cdn_base_url + "/manifest.json";
  log_line("Fetching manifest from: " + url);
  if (!gm.client) co_return shell::Err("Failed to fetch manifest: no HTTP client");
  net::Request req;
  req.url = url;
  req.total_timeout = gm.request_timeout;
  auto sending = gm.client->send(std::move(req));
  net::Result res = co_await std::move(sending);
  if (!res.ok()) co_return shell::Err("Failed to fetch manifest: " + res.error().message);
  const net::Response& resp = res.value();
  if (resp.status < 200 || resp.status > 299)
    co_return shell::Err("Manifest request failed with status: " + http_status_text(resp.status));
  auto manifest = json::read<FileManifest>(resp.body);
  if (!manifest) co_return shell::Err("Failed to parse manifest JSON: " + manifest.error().display());
  log_line("Manifest loaded: " + std::to_string(manifest->files.size()) + " files, version " + manifest->version);
  co_return std::move(*manifest);
}

rt::Task<shell::Result<ValidationResult>> validate_installation(const GameManager& gm,
                                                                const std::string& game_path,
                                                                shell::Shell& app) {
  if (auto why = game_path_problem(game_path)) co_return shell::Err("Invalid game path: " + *why);
  struct stat st;
  if (::stat(game_path.c_str(), &st) != 0 && errno == ENOENT) {
    ValidationResult r;
    r.validation_errors.push_back("Game directory does not exist");
    co_return r;
  }
  auto fetching = fetch_manifest(gm);
  auto manifest = co_await std::move(fetching);
  if (!manifest) co_return shell::Err(manifest.error());
  const FileManifest* m = &manifest.value();
  const std::string* path = &game_path;
  shell::Shell* shell = &app;
  auto job = rt::spawn_blocking([m, path, shell] { return fast_validate_files(*path, *m, *shell); });
  ValidationResult r = co_await std::move(job);
  co_return r;
}

}  // namespace vyr::game
