/*
 * Decides whether a URL may be connected to and splits an accepted one into the pieces a
 * connection needs. check_url lets libcurl parse the text, then tests the scheme, the loopback
 * rule and the user name in turn; the first failure returns its reason, and nullopt means
 * accepted. The caller's UrlParts is written only after these tests have passed.
 */
#include "net/url_rule.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vyr::net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* v = nullptr;
  if (curl_url_get(u, which, &v, 0) != CURLUE_OK || !v) return std::nullopt;
  std::string s(v);
  curl_free(v);
  return s;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

std::optional<std::string> check_url(std::string_view url, std::string_view secure, std::string_view plain,
                                     bool allow_plain_loopback, UrlParts* out) {
  // The length 5 keeps the final NUL in the set; a NUL in the URL would otherwise end text.c_str()
  // early and leave the rest unparsed.
  if (url.find_first_of(std::string_view("\r\n\t \0", 5)) != std::string_view::npos)
    return "the URL holds blanks or control characters";
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return "out of memory";
  std::string text(url);
  // The flag lets wss and ws parse even if this libcurl does not support them.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "not an absolute URL";
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return "no host";
  std::string s = lower(*scheme);
  bool is_secure = s == secure;
  if (!is_secure && s != plain) return "scheme " + s + " is not " + std::string(secure);
  if (!is_secure && !(allow_plain_loopback && is_loopback_host(*host)))
    return "plain " + s + " is allowed for loopback hosts only, use " + std::string(secure);
  if (part(u.get(), CURLUPART_USER)) return "user names or passwords in the URL are not accepted";
  if (out) {
    out->scheme = s;
    out->host = *host;
    out->secure = is_secure;
    auto port = part(u.get(), CURLUPART_PORT);
    out->port = port ? *port : (is_secure ? "443" : "80");
    std::string target = part(u.get(), CURLUPART_PATH).value_or("/");
    if (target.empty()) target = "/";
    // A fragment is left out: /a?b=1#c gives the target /a?b=1.
    if (auto q = part(u.get(), CURLUPART_QUERY)) target += "?" + *q;
    out->target = target;
  }
  return std::nullopt;
}

}  // namespace vyr::net
