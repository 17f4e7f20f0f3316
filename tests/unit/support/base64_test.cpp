#include "support/base64.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Base64, KnownTextsAndRoundTrip) {
  const struct {
    std::string plain;
    const char* encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"cf:", "Y2Y6"},  {std::string("\xff\xfe\x00", 3), "//4A"}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(support::Base64Decode(c.encoded), c.plain) << c.encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(support::Base64Decode(support::Base64Encode(all)), all);
  EXPECT_EQ(support::Base64Decode("Zm9v\r\nYmFy"), "foobar");  // line breaks are skipped
}

TEST(Base64, RejectsBadInput) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zm9",       // length not a multiple of four
      "Z===",      // too much padding
      "=Zg=",      // padding first
      "Zg==Zg==",  // padding before the end
      "Zm=v",      // data after padding
      "Zm9v YmFy", // blank
      "eyJ1c2VyX2lkIjoiYS1iIn0_",  // URL-safe alphabet
      "Zm-v",
  };
  for (const char* text : bad) EXPECT_EQ(support::Base64Decode(text), std::nullopt) << text;
}

}  // namespace
