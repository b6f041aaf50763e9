/*
 * Converts window titles between UTF-8 and UTF-16 and implements the scripted desktop. The
 * conversion to UTF-16 marks bad bytes with unpaired surrogates, which the conversion back either
 * refuses or replaces. The fake keeps windows, their order, the foreground, client origins and the
 * cursor as separate records under one mutex, so setters and queries may run on different threads;
 * setting one record does not check it against the others.
 */
#include "platform/window_query/window_query.hpp"

#include <algorithm>

#include "utils/utf8/utf8.hpp"

namespace vyr::platform {

std::u16string utf16_from_utf8_lossless(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::decode(s, i);
    if (d.length == 0) {
      // One bad byte is consumed at a time and decoding resumes at the next: byte 0xFF becomes
      // 0xDCFF.
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i])));
      ++i;
      continue;
    }
    utf8::append_utf16(out, d.code_point);
    i += d.length;
  }
  return out;
}

std::optional<std::string> utf8_from_utf16(std::u16string_view u, bool replace) {
  std::string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    const char16_t c = u[i];
    // The bounds test comes before the look at the next unit, so a high half at the very end falls
    // through to the unpaired case.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second half is then skipped.
      utf8::append(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A single unpaired half rejects the whole text; what was converted so far is discarded.
      if (!replace) return std::nullopt;
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// FakeWindowQueries

void FakeWindowQueries::put(WindowHandle h, std::uint32_t pid, std::string_view title, std::optional<ScreenRect> rect) {
  put_raw(h, Window{pid, utf16_from_utf8_lossless(title), rect});
}

void FakeWindowQueries::put_raw(WindowHandle h, Window w) {
  std::lock_guard lock(mu_);
  // A new handle goes to the end, that is, to the bottom; replacing a window keeps its place.
  if (!windows_.count(h)) order_.push_back(h);
  windows_[h] = std::move(w);
}

void FakeWindowQueries::remove(WindowHandle h) {
  std::lock_guard lock(mu_);
  windows_.erase(h);
  order_.erase(std::remove(order_.begin(), order_.end(), h), order_.end());
  // A removed window must not go on being reported as the foreground one.
  if (foreground_ == h) foreground_.reset();
}

void FakeWindowQueries::set_foreground(std::optional<WindowHandle> h) {
  std::lock_guard lock(mu_);
  foreground_ = h;
}

void FakeWindowQueries::set_order(std::vector<WindowHandle> topmost_first) {
  std::lock_guard lock(mu_);
  order_ = std::move(topmost_first);
}

void FakeWindowQueries::set_client_origin(WindowHandle h, std::optional<ScreenPoint> origin) {
  std::lock_guard lock(mu_);
  // An origin stored as none is still an entry: client_origin() then answers none instead of using
  // the rectangle.
  origins_[h] = origin;
}

void FakeWindowQueries::set_cursor(std::optional<ScreenPoint> at) {
  std::lock_guard lock(mu_);
  cursor_ = at;
}

void FakeWindowQueries::clear() {
  std::lock_guard lock(mu_);
  windows_.clear();
  order_.clear();
  foreground_.reset();
  origins_.clear();
  cursor_.reset();
}

std::optional<WindowHandle> FakeWindowQueries::foreground_window() {
  std::lock_guard lock(mu_);
  return foreground_;
}

std::uint32_t FakeWindowQueries::window_process_id(WindowHandle w) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(w);
  return it == windows_.end() ? 0 : it->second.pid;
}

std::u16string FakeWindowQueries::window_text(WindowHandle w, std::size_t max_units) {
  std::lock_guard lock(mu_);
  // Logged before the lookup, so calls for unknown windows are recorded too.
  text_calls_.emplace_back(w, max_units);
  auto it = windows_.find(w);
  if (it == windows_.end()) return {};
  // Counts UTF-16 units, so the cut can fall between the halves of a surrogate pair.
  return it->second.title.substr(0, max_units);
}

std::vector<WindowHandle> FakeWindowQueries::top_level_windows() {
  std::lock_guard lock(mu_);
  return order_;
}

std::optional<ScreenRect> FakeWindowQueries::window_rect(WindowHandle w) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(w);
  if (it == windows_.end()) return std::nullopt;
  return it->second.rect;
}

std::optional<ScreenPoint> FakeWindowQueries::client_origin(WindowHandle w) {
  std::lock_guard lock(mu_);
  // An explicit origin wins, even for a handle with no window. Otherwise a rectangle at left 10,
  // top 20 gives the point (10, 20).
  if (auto o = origins_.find(w); o != origins_.end()) return o->second;
  auto it = windows_.find(w);
  if (it == windows_.end() || !it->second.rect) return std::nullopt;
  return ScreenPoint{it->second.rect->left, it->second.rect->top};
}

std::optional<ScreenPoint> FakeWindowQueries::cursor_position() {
  std::lock_guard lock(mu_);
  return cursor_;
}

std::vector<std::pair<WindowHandle, std::size_t>> FakeWindowQueries::text_calls() const {
  std::lock_guard lock(mu_);
  return text_calls_;
}

}  // namespace vyr::platform
