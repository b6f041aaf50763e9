/*
 * Builds requests that carry an endpoint's address and time limits, and supplies the status test,
 * text check and encodings the calls apply around them.
 */
#include "backend_client/endpoint.hpp"

#include <utility>

#include "utils/encoding/encoding.hpp"

namespace vyr::backend {

net::Request request_to(const Endpoint& ep, std::string method, std::string path) {
  net::Request req;
  req.method = std::move(method);
  // Plain joining: the base has no trailing slash, so path must start with one.
  req.url = ep.base_url + path;
  req.connect_timeout = ep.connect_timeout;
  req.total_timeout = ep.request_timeout;
  return req;
}

bool success(long status) { return status >= 200 && status <= 299; }

std::optional<std::string> body_text(const net::Response& r) {
  // None marks bytes that are not UTF-8; an empty body is still a text.
  if (!encoding::is_valid_utf8(r.body)) return std::nullopt;
  return r.body;
}

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up index hex correctly: 0xC3 becomes %C3.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  // "." and ".." would be read as dot segments and move up the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  // Three or more dots are no dot segment and pass unchanged.
  return percent_encode(text);
}

bool header_value_ok(std::string_view value) {
  // CR and LF are refused, as they would end the header line; bytes from 0x80 up pass.
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace vyr::backend
