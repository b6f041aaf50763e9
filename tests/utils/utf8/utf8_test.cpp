// The one UTF-8 coder: every scalar value survives the trip, each kind
// of ill-formed sequence is refused at its first byte, and a cut keeps whole characters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utils/utf8/utf8.hpp"

namespace vyr::utf8 {
namespace {

TEST(Utf8Coder, EveryScalarValueDecodesToItselfAndSurrogatesArePairedInUtf16) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    append(bytes, cp);
    const Decoded d = decode(bytes, 0);
    ASSERT_EQ(d.length, bytes.size()) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(std::uint32_t(d.code_point), std::uint32_t(cp)) << std::hex << std::uint32_t(cp);
    ASSERT_TRUE(is_valid(bytes)) << std::hex << static_cast<std::uint32_t>(cp);
    std::u16string units;
    append_utf16(units, cp);
    ASSERT_EQ(units.size(), cp < 0x10000 ? 1u : 2u) << std::hex << static_cast<std::uint32_t>(cp);
    if (units.size() == 2) {
      const char32_t back = 0x10000 + ((char32_t(units[0]) - 0xD800) << 10) + (char32_t(units[1]) - 0xDC00);
      ASSERT_EQ(std::uint32_t(back), std::uint32_t(cp));
    }
  }
  // The shortest form at each length boundary.
  struct Boundary {
    char32_t cp;
    const char* bytes;
  } boundaries[] = {{0x7F, "\x7F"},
                    {0x80, "\xC2\x80"},
                    {0x7FF, "\xDF\xBF"},
                    {0x800, "\xE0\xA0\x80"},
                    {0xFFFF, "\xEF\xBF\xBF"},
                    {0x10000, "\xF0\x90\x80\x80"},
                    {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& b : boundaries) {
    std::string bytes;
    append(bytes, b.cp);
    EXPECT_EQ(bytes, b.bytes) << std::hex << static_cast<std::uint32_t>(b.cp);
  }
}

TEST(Utf8Coder, RefusesEachKindOfIllFormedSequence) {
  const char* cases[] = {
      "\x80",              // a continuation byte alone
      "\xC0\xAF",          // overlong, two bytes
      "\xC1\xBF",          // overlong, two bytes
      "\xE0\x9F\xBF",      // overlong, three bytes
      "\xF0\x8F\xBF\xBF",  // overlong, four bytes
      "\xED\xA0\x80",      // a surrogate
      "\xED\xBF\xBF",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // no such lead byte
      "\xFF",              // no such lead byte
      "\xC3",              // cut short
      "\xE2\x82",          // cut short
      "\xF0\x9F\x8E",      // cut short
      "\xC3\x28",          // a continuation that is none
      "\xE2\x28\xA1",      // a continuation that is none
  };
  for (const char* c : cases) {
    const std::string bytes = c;
    EXPECT_EQ(decode(bytes, 0).length, 0u) << testing::PrintToString(bytes);
    EXPECT_FALSE(is_valid(bytes)) << testing::PrintToString(bytes);
    EXPECT_FALSE(is_valid("ok " + bytes + " ok")) << testing::PrintToString(bytes);
  }
  // A cut-short sequence is judged by what the view holds, not past it.
  const std::string whole = "\xE2\x82\xAC";
  EXPECT_EQ(decode(std::string_view(whole).substr(0, 2), 0).length, 0u);
  EXPECT_EQ(std::uint32_t(decode(whole, 0).code_point), 0x20ACu);
  EXPECT_TRUE(is_valid(""));
}

TEST(Utf8Coder, AWholePrefixNeverEndsInsideASequence) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: bytes 1, 2, 3, 4, 1
  struct Case {
    std::size_t limit, kept;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3},   {4, 3},   {5, 3},  {6, 6},
                        {7, 6}, {8, 6}, {9, 6}, {10, 10}, {11, 11}, {50, 11}};
  for (const Case& c : cases) EXPECT_EQ(whole_prefix(s, c.limit), c.kept) << c.limit;
}

}  // namespace
}  // namespace vyr::utf8
