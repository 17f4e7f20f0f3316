// Building requests: URL and query, headers, bodies, multipart.
#include "kit/rest/request.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kit::rest {
namespace {

// A stream over a text that tells when it is let go.
class TextReader : public support::Reader {
 public:
  // released, when not null, is set to true by the destructor, letting a test see that the stream
  // was let go; nullptr turns this off.
  explicit TextReader(std::string text, bool* released = nullptr) : text_(std::move(text)), released_(released) {}
  ~TextReader() override {
    if (released_ != nullptr) *released_ = true;
  }
  support::Expected<std::size_t> Read(char* buffer, std::size_t size) override {
    // at_ never passes the text's size, so the subtraction cannot wrap; once the text is used up
    // each read returns 0, which ends the stream.
    const std::size_t n = std::min(size, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
  bool* released_;
};

class FailingReader : public support::Reader {
 public:
  support::Expected<std::size_t> Read(char*, std::size_t) override {
    // Every read fails with this message and code 5; Build is expected to pass the message on
    // unchanged.
    return support::Fail("read /x: input/output error", 5);
  }
};

// Joins every value stored under exactly this key with "|" in header order; returns "" when the
// key is absent.
std::string HeaderOf(const http::Request& request, const std::string& name) {
  std::string values;
  for (const auto& [key, value] : request.headers) {
    if (key == name) values += (values.empty() ? "" : "|") + value;
  }
  return values;
}

// Existing query pieces are decoded, merged with the added ones and sorted by key, with equal keys
// keeping their order; values are re-encoded, so "%41+b" becomes "A b" and then "A+b", and the
// fragment is kept.
TEST(RequestTest, MergesAddedQueryIntoTheUrlsOwnSortedByKey) {
  const struct {
    std::string url;
    std::vector<std::pair<std::string, std::string>> added;
    std::string want;
  } kCases[] = {
      {"http://h/p", {{"b", "2"}, {"a", "x y&z"}}, "http://h/p?a=x+y%26z&b=2"},
      {"http://h/p?z=1&a=%41+b#top", {{"a", "c"}}, "http://h/p?a=A+b&a=c&z=1#top"},
      {"http://h/p?bad=%zz&k=v", {{"k", "w"}}, "http://h/p?k=v&k=w"},  // a piece that does not decode is dropped
      {"http://h/p?x=1", {}, "http://h/p?x=1"},                          // nothing added: used as given
      {"", {{"a", "1"}}, ""},                                             // no URL: the parameters are dropped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    Request request("GET", c.url);
    for (const auto& [k, v] : c.added) request.Query(k, v);
    auto built = request.Build();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->url, c.want);
  }

  // A control character makes URL parsing fail; Build is called twice and fails with the same
  // message each time.
  Request broken("GET", "http://h/\x01");
  broken.Query("a", "b");
  ASSERT_FALSE(broken.Build());
  EXPECT_EQ(broken.Build().error().message, R"(parse "http://h/\x01": net/url: invalid control character in URL)");
}

TEST(RequestTest, HeadersAreCanonicalAddAppendsSetReplaces) {
  // Expected canonical form: the first letter and each letter after a hyphen upper case, all
  // others lower; a key containing a space is returned unchanged.
  EXPECT_EQ(CanonicalHeaderKey("content-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("x-request-id"), "X-Request-Id");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");

  Request request("GET", "http://h/");
  // Add appends under the canonical key whatever the spelling, so both tags are kept; Set drops
  // every earlier value, leaving only "two".
  request.Add("x-tag", "a").Add("X-TAG", "b").Set("authorization", "one").Set("Authorization", "two");
  auto built = request.Build();
  ASSERT_TRUE(built);
  EXPECT_EQ(HeaderOf(*built, "X-Tag"), "a|b");
  EXPECT_EQ(HeaderOf(*built, "Authorization"), "two");

  // A method containing CR LF must be refused so it cannot add header lines; an empty method is
  // expected to become GET.
  Request bad("GET / HTTP/1.1\r\nX-Injected: 1\r\n", "http://h/");
  ASSERT_FALSE(bad.Build());
  EXPECT_EQ(Request("", "http://h/").Build()->method, "GET");
}

TEST(RequestTest, BodyKinds) {
  Request form("POST", "http://h/");
  // Once fields are given the plain body is ignored; fields are encoded sorted by key with values
  // in the order added, and an empty value stays as "scope=".
  form.Field("scope", "").Field("a", "1 2").Field("a", "&").Body("ignored when fields are given");
  auto built = form.Build();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->body, "a=1+2&a=%26&scope=");
  EXPECT_EQ(HeaderOf(*built, "Content-Type"), "application/x-www-form-urlencoded");

  auto json = Request("POST", "http://h/").Body(nlohmann::json::parse(R"({"b":[1,2.5],"a":"<x>"})")).Build();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->body, R"({"a":"\u003cx\u003e","b":[1,2.5]})");
  EXPECT_EQ(HeaderOf(*json, "Content-Type"), "");  // the client adds the JSON default when sending

  // The length-9 constructor keeps the embedded NUL, so the body must be carried byte for byte and
  // not as a C string.
  EXPECT_EQ(Request("PUT", "http://h/").Body(std::string("raw\0bytes", 9)).Build()->body, std::string("raw\0bytes", 9));
  EXPECT_EQ(Request("PUT", "http://h/").Body(std::make_shared<TextReader>("streamed")).Build()->body, "streamed");
  // A request without a body leaves body empty, which differs from a present empty string.
  EXPECT_FALSE(Request("GET", "http://h/").Build()->body.has_value());

  // NaN is refused like infinity, with the same "Invalid JSON request" prefix.
  nlohmann::json notJson = {{"x", std::numeric_limits<double>::quiet_NaN()}};
  auto invalid = Request("POST", "http://h/").Body(notJson).Build();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid JSON request: json: unsupported value: NaN");

  auto unreadable = Request("POST", "http://h/").Body(std::make_shared<FailingReader>()).Build();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "read /x: input/output error");
}

TEST(RequestTest, MultipartPutsFilesBeforeFieldsAndLetsTheStreamsGo) {
  bool released = false;
  Request request("POST", "http://h/upload");
  // The files are added as "file" then "extra", but the expected body puts "extra" first: files
  // come ordered by field name, and plain fields follow after them.
  request.Field("name", "pet store")
      .File("file", "a\"b\\c.yaml", std::make_shared<TextReader>("openapi: 3", &released), "text/yaml")
      .File("extra", "x\r\nX-Forged: 1", std::make_shared<TextReader>("\x01\x02"));
  auto built = request.Build();
  ASSERT_TRUE(built) << built.error().message;
  // The flag is already set while both the request and the built result are alive, so Build has
  // let go of the stream once it read it.
  EXPECT_TRUE(released);

  const std::string type = HeaderOf(*built, "Content-Type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
  // The boundary is everything after the first '=' in the content type; it is expected to be 60
  // characters long.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(*built->body, "--" + boundary +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"extra\"; filename=\"x%0D%0AX-Forged: 1\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n"
                              "\x01\x02\r\n--" +
                              boundary +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c.yaml\"\r\n"
                              "Content-Type: text/yaml\r\n\r\n"
                              "openapi: 3\r\n--" +
                              boundary +
                              "\r\n"
                              "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
                              "pet store\r\n--" +
                              boundary + "--\r\n");

  // Two requests never share a boundary.
  Request other("POST", "http://h/upload");
  other.File("f", "n", std::make_shared<TextReader>(""));
  EXPECT_NE(HeaderOf(*other.Build(), "Content-Type"), type);

  Request failing("POST", "http://h/upload");
  failing.File("f", "n", std::make_shared<FailingReader>());
  // A stream that fails to read makes a multipart Build fail too.
  ASSERT_FALSE(failing.Build());
}

}  // namespace
}  // namespace kit::rest
