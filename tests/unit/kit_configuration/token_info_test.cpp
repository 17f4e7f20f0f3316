// The identity read from the access token's middle part.
#include "kit/configuration/token_info.hpp"

#include <gtest/gtest.h>

#include "support/base64.hpp"

namespace kit::configuration {
namespace {

// The payload as a JWT carries it: base64 without the padding.
std::string unpadded(const std::string& json) {
  std::string text = support::Base64Encode(json);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

TEST(TokenInfo, Decoding) {
  const std::string full = R"({"user_name":"ann","email":"ann@x.io","user_id":"u-12"})";  // 4n+2 once unpadded
  const std::string three = R"({"user_name":"ann","email":"ann@x.io","user_id":"u-123"})";     // 4n+3 once unpadded
  ASSERT_EQ(unpadded(full).size() % 4, 2u);
  ASSERT_EQ(unpadded(three).size() % 4, 3u);

  std::string urlSafe = unpadded(R"({"user_name":"??>~~"})");
  ASSERT_NE(urlSafe.find_first_of("+/"), std::string::npos);
  for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;

  struct Case {
    const char* what;
    std::string token;
    TokenInfo expected;
  };
  const Case cases[] = {
      {"4n+2 payload decodes after two pad characters", "bearer h." + unpadded(full) + ".sig", {"ann", "ann@x.io", "u-12"}},
      {"4n+3 payload decodes after one", "bearer h." + unpadded(three) + ".sig", {"ann", "ann@x.io", "u-123"}},
      {"payload already padded", "bearer h." + support::Base64Encode(full) + ".s", {"ann", "ann@x.io", "u-12"}},
      {"missing fields stay empty", "bearer h." + unpadded(R"({"user_id":"only"})") + ".s", {"", "", "only"}},
      {"keys in another letter case", "bearer h." + unpadded(R"({"USER_NAME":"cy"})") + ".s", {"cy", "", ""}},
      {"no blank", "bearer", {}},
      {"two dot-separated parts", "bearer h." + unpadded(full), {}},
      {"two blanks in a row leave an empty second piece", "bearer  h." + unpadded(full) + ".s", {}},
      {"not standard base64", "bearer h.!!!!.s", {}},
      {"URL-safe alphabet is not standard", "bearer h." + urlSafe + ".s", {}},
      {"length 4n+1 cannot decode", "bearer h.abcde.s", {}},
      {"payload not JSON", "bearer h." + unpadded("not json") + ".s", {}},
      {"payload not an object", "bearer h." + unpadded("[1,2]") + ".s", {}},
      {"a wrong type empties all three", "bearer h." + unpadded(R"({"user_name":5,"email":"e@x"})") + ".s", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TokenInfo info = DecodeTokenInfo(c.token);
    EXPECT_EQ(info.Username, c.expected.Username);
    EXPECT_EQ(info.UserEmail, c.expected.UserEmail);
    EXPECT_EQ(info.UserGUID, c.expected.UserGUID);
  }
}

}  // namespace
}  // namespace kit::configuration
