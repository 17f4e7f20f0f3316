// Refreshing the access token against a loopback token service: the request, the stored
// tokens, and every way the exchange can fail without touching them or showing them.
#include "kit/token_refresher/token_refresher.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace kit::token_refresher {
namespace {

using testsupport::Answer;
using testsupport::LoopbackServer;

// Seeded into the store. Every failure must leave exactly these values in place, and no error text
// may contain them.
constexpr const char* kOldAccess = "bearer eyJ.old-access.sig";
constexpr const char* kOldRefresh = "old-refresh-7f3a";

// The Cloud Foundry file in memory; counts saves.
class MemoryFile : public configuration::Persistor {
 public:
  // Exists always answers true and Write just replaces content, so saves counts how many times the
  // store persisted its file.
  explicit MemoryFile(std::string initial) : content(std::move(initial)) {}
  bool Exists() override { return true; }
  support::Expected<std::string> Read() override { return content; }
  support::Status Write(std::string_view bytes) override {
    ++saves;
    content = bytes;
    return {};
  }
  std::string content;
  int saves = 0;
};

// SetUp asserts that the HTTP layer initialises before each test. Each Refresher call builds a
// fresh store, so every loop case starts from the seeded tokens.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(http::Initialize()); }

  // A store whose token service is `uaa`, and a refresher over it.
  std::unique_ptr<TokenRefresher> Refresher(const std::string& uaa) {
    // The file names uaa as the token service and holds both seeded tokens. The second persistor
    // starts as an empty object, and any error the store reports fails the test.
    cf = std::make_shared<MemoryFile>(R"({"ConfigVersion":3,"UaaEndpoint":")" + uaa + R"(","AccessToken":")" +
                                      kOldAccess + R"(","RefreshToken":")" + kOldRefresh + R"("})");
    store = configuration::NewCoreConfigFromPersistor(cf, std::make_shared<MemoryFile>("{}"), [](const support::Error& e) {
      ADD_FAILURE() << "store error: " << e.message;
    });
    return NewTokenRefresher(store, rest::Client{});
  }

  void ExpectTokensUntouched() {
    EXPECT_EQ(store->AccessToken(), kOldAccess);
    EXPECT_EQ(store->RefreshToken(), kOldRefresh);
    EXPECT_EQ(cf->saves, 0);
  }

  LoopbackServer server;
  std::shared_ptr<MemoryFile> cf;
  std::shared_ptr<configuration::ReadWriter> store;
};

// The stored access token is token_type and access_token joined by a blank. Each token is saved
// separately. The request is a form post whose body carries the old refresh token and an empty
// scope.
TEST_F(RefreshTest, SuccessStoresTypeAndTokenThenTheRefreshToken) {
  server.On("POST", "/oauth/token",
            Answer::Json(200, R"({"access_token":"T","token_type":"bearer","refresh_token":"R2","expires_in":599})"));
  auto refresher = Refresher(server.Url());
  auto tokens = refresher->RefreshAuthToken();
  ASSERT_TRUE(tokens) << tokens.error().message;
  EXPECT_EQ(tokens->AccessToken, "bearer T");
  EXPECT_EQ(tokens->RefreshToken, "R2");
  EXPECT_EQ(store->AccessToken(), "bearer T");
  EXPECT_EQ(store->RefreshToken(), "R2");
  EXPECT_EQ(cf->saves, 2);  // one save per token, through the store's setters
  EXPECT_NE(cf->content.find(R"("RefreshToken": "R2")"), std::string::npos);

  const auto sent = server.Requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.Header("Authorization"), "Basic Y2Y6");  // "cf:"
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
  EXPECT_EQ(sent.body, std::string("grant_type=refresh_token&refresh_token=") + kOldRefresh + "&scope=");
}

// The token path is appended to the endpoint without trimming, so an endpoint ending in a slash
// sends //oauth/token.
TEST_F(RefreshTest, AnEndpointEndingInASlashGivesADoubledSlash) {
  server.On("POST", "//oauth/token", Answer::Json(200, R"({"access_token":"T","token_type":"bearer","refresh_token":"R"})"));
  auto refresher = Refresher(server.Url("/"));
  EXPECT_TRUE(refresher->RefreshAuthToken());
  EXPECT_EQ(server.Requests().at(0).path, "//oauth/token");
}

// When the answer has no refresh_token, the old one is both kept and returned, and only the access
// token is saved, once.
TEST_F(RefreshTest, AnswerWithoutNewRefreshTokenKeepsTheOldOne) {
  server.On("POST", "/oauth/token", Answer::Json(200, R"({"access_token":"T","token_type":"bearer"})"));
  auto refresher = Refresher(server.Url());
  auto tokens = refresher->RefreshAuthToken();
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->RefreshToken, kOldRefresh);
  EXPECT_EQ(store->AccessToken(), "bearer T");
  EXPECT_EQ(store->RefreshToken(), kOldRefresh);
  EXPECT_EQ(cf->saves, 1);
}

// Each case installs its answer on the same route through On and builds a new refresher. A 401
// with invalid-token gives the invalid-auth-token text, other JSON errors give a status and
// description, and anything else gives the status and raw body. Token values in any of these come
// out masked.
TEST_F(RefreshTest, FailuresStoreNothingAndNeverShowATokenInTheirText) {
  const struct {
    const char* name;
    Answer answer;
    std::string want;
  } kFailures[] = {
      {"invalid token", Answer::Json(401, R"({"error":"invalid-token","error_description":"D"})"),
       "Invalid auth token: D"},
      {"invalid grant quoting the token",
       Answer::Json(400, std::string(R"({"error":"invalid_grant","error_description":"Invalid refresh token: )") +
                             kOldRefresh + R"("})"),
       "Error response from server. StatusCode: 400; description: Invalid refresh token: [PRIVATE DATA HIDDEN]"},
      {"not JSON", Answer::Text(500, "<html>down</html>"),
       "Error response from server. Status code: 500; message: <html>down</html>"},
      {"JSON without error code", Answer::Json(502, R"({"message":"bad gateway"})"),
       R"(Error response from server. Status code: 502; message: {"message":"bad gateway"})"},
      {"echo of the request", Answer::Text(500, std::string("refresh_token=") + kOldRefresh + "; auth=" + kOldAccess),
       "Error response from server. Status code: 500; message: refresh_token=[PRIVATE DATA HIDDEN]; auth=[PRIVATE DATA "
       "HIDDEN]"},
      {"empty success", Answer::Text(200, ""), "empty response body"},
      {"success without access token", Answer::Json(200, R"({"token_type":"bearer","refresh_token":"R9"})"),
       R"(Error response from server. Status code: 200; message: {"token_type":"bearer","refresh_token":"[PRIVATE DATA HIDDEN]"})"},
  };
  for (const auto& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    server.On("POST", "/oauth/token", failure.answer);
    auto refresher = Refresher(server.Url());
    auto tokens = refresher->RefreshAuthToken();
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().message, failure.want);
    ExpectTokensUntouched();
  }
}

// Once the inner scope ends, nothing serves this port. The connection error comes back with
// non-empty text and no token in it, and the store is left alone.
TEST_F(RefreshTest, TransportFailureIsReturnedAsItIs) {
  int closedPort = 0;
  {
    LoopbackServer gone;
    closedPort = gone.Port();
  }
  auto refresher = Refresher("http://127.0.0.1:" + std::to_string(closedPort));
  auto tokens = refresher->RefreshAuthToken();
  ASSERT_FALSE(tokens);
  EXPECT_FALSE(tokens.error().message.empty());
  EXPECT_EQ(tokens.error().message.find(kOldRefresh), std::string::npos);
  ExpectTokensUntouched();
}

// The message is the fixed text seen in the 401 case, followed by the given description.
TEST(InvalidTokenErrorTest, Message) { EXPECT_EQ(InvalidTokenError{"expired"}.Message(), "Invalid auth token: expired"); }

}  // namespace
}  // namespace kit::token_refresher
