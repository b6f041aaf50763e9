// Strict Base64: what an older credentials file may hold and what must fail.
#include <gtest/gtest.h>

#include "utils/encoding/encoding.hpp"

namespace vyr::encoding {
namespace {

// Strings of 0 to 9 bytes cover each padding case, none, one or two "=", at least three times. The
// bytes start at 0xf0, so the high bit is set in each of them.
TEST(Base64, RoundTripsEveryLengthAndRefusesNonCanonicalText) {
  std::string bytes;
  for (int i = 0; i < 10; ++i) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(0xf0 + i));
  }
  EXPECT_EQ(base64_encode("hunter2"), "aHVudGVyMg==");
  // Spare bits under the padding must be zero: "YQ==" passes as Q is 010000, while R is 010001 and
  // leaves a stray 1. In the same way "YWI=" passes and "YWJ=" fails.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},      {"YQ==", true},  {"YWI=", true},   {"YQ=", false},  {"YQ", false},
      {"YR==", false}, {"YWJ=", false}, {"Y===", false},  {"=YQ=", false}, {"YQ==YQ==", false},
      {"YW-=", false}, {"YW_=", false}, {"YQ== ", false}, {"Y Q=", false}, {"+/+/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text).ok(), c.ok) << c.text;
}

TEST(Utf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("Pässwörd €𝄞"));
  // In order: a byte that never occurs, an overlong "/", a surrogate, a cut-short sequence and a
  // value past U+10FFFF.
  for (std::string bad : {std::string("\xff"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                          std::string("\xe2\x82"), std::string("\xf4\x90\x80\x80")})
    EXPECT_FALSE(is_valid_utf8(bad));
}

}  // namespace
}  // namespace vyr::encoding
