/*
 * Checks the pure helpers behind the HTTP client without any network: query and path escaping, the
 * rule that decides where credentials may go, origin parsing, and the choice of proxy from
 * environment variables. Each test compares exact strings or flags, so the rules are pinned byte
 * for byte.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kit/http/http.hpp"
#include "kit/http/proxy.hpp"

namespace kit::http {
namespace {

TEST(EncodeQuery, SortsKeysAndEscapesFormValues) {
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(EncodeQuery({{"name", "a&b"}}), "name=a%26b");
  // Traced: "+" becomes %2B, "=" becomes %3D, the blank becomes "+" and "%" becomes %25, so a
  // literal plus can never be read back as a blank.
  EXPECT_EQ(EncodeQuery({{"name", "1+1=2 %"}}), "name=1%2B1%3D2+%25");
  EXPECT_EQ(EncodeQuery({{"url", "http://h/x?a=1&b=2"}}), "url=http%3A%2F%2Fh%2Fx%3Fa%3D1%26b%3D2");
  // Keys ascending; values of one key keep their order.
  EXPECT_EQ(EncodeQuery({{"scope", ""}, {"b", "2"}, {"a", "x"}, {"b", "1"}}), "a=x&b=2&b=1&scope=");
  // The two bytes above 0x7F are percent-encoded one by one in upper-case hex, while the
  // unreserved "~-._" pass through.
  EXPECT_EQ(EncodeQuery({{"k", "\xC3\xA9~-._"}}), "k=%C3%A9~-._");
}

TEST(EscapePathSegment, KeepsTheSegmentInsideItsPlace) {
  const struct {
    const char* segment;
    const char* escaped;
  } cases[] = {
      {"android", "android"},
      {"a b", "a%20b"},
      {"../admin", "..%2Fadmin"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"x?y#z%", "x%3Fy%23z%25"},
      {"a&b+c=d:@", "a&b+c=d:@"},
      {"\xC3\xA9", "%C3%A9"},
  };
  // A slash is escaped, so "../admin" stays one segment. "." and ".." are escaped whole, so a
  // segment can never step to the current or parent directory. "&+=:@" are kept because they are
  // legal inside a segment.
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.segment), c.escaped) << c.segment;
}

TEST(MayReceiveCredentials, SameSchemeHostAndPortOrSubdomains) {
  const Origin service{"https", "sdkgen.example.com", 443};
  const struct {
    Origin target;
    bool exact;
    bool withSubdomains;
  } cases[] = {
      {{"https", "sdkgen.example.com", 443}, true, true},
      {{"https", "files.sdkgen.example.com", 443}, false, true},
      {{"https", "evilsdkgen.example.com", 443}, false, false},  // a suffix is not a subdomain
      {{"https", "example.com", 443}, false, false},
      {{"https", "sdkgen.example.com", 8443}, false, false},
      {{"http", "sdkgen.example.com", 443}, false, false},
      {{"https", "s3.amazonaws.com", 443}, false, false},
  };
  for (const auto& c : cases) {
    // With false, scheme, host and port must all match. With true, hosts ending in "." plus the
    // service host also pass, so "evilsdkgen.example.com" fails both ways. A different port or
    // scheme fails even with subdomains allowed.
    EXPECT_EQ(MayReceiveCredentials(service, c.target, false), c.exact) << c.target.host << ":" << c.target.port;
    EXPECT_EQ(MayReceiveCredentials(service, c.target, true), c.withSubdomains) << c.target.host;
  }
}

TEST(ParseOrigin, ReadsSchemeHostAndEffectivePort) {
  // Scheme and host come back lower-cased, and the missing port defaults to 443 for https.
  auto origin = ParseOrigin("HTTPS://SdkGen.Example.com/x?y");
  ASSERT_TRUE(origin.has_value()) << origin.error().message;
  EXPECT_EQ(origin->scheme, "https");
  EXPECT_EQ(origin->host, "sdkgen.example.com");
  EXPECT_EQ(origin->port, 443);
  origin = ParseOrigin("http://[::1]:8080/");
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->host, "::1");
  EXPECT_EQ(origin->port, 8080);
  // A job's URL with a blank in its path has an origin like any other.
  origin = ParseOrigin("https://files.example.com/my sdk.zip");
  ASSERT_TRUE(origin.has_value()) << origin.error().message;
  EXPECT_EQ(origin->host, "files.example.com");
  EXPECT_FALSE(ParseOrigin("not a url").has_value());
  EXPECT_FALSE(ParseOrigin("").has_value());
}

TEST(ProxyFor, FollowsTheEnvironmentLikeThePlatformClient) {
  const std::map<std::string, std::string> env = {
      {"HTTP_PROXY", "http://proxy:3128"},
      {"https_proxy", "http://secure-proxy:3129"},
      {"NO_PROXY", " internal.example , .corp.example,*.lab.example, 10.0.0.0/8, 192.168.1.7, svc.example:8080,[fd00::1]"},
  };
  // Absent names read as empty, so only the three variables above are set.
  const auto lookup = [&](const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  const struct {
    Origin target;
    const char* proxy;
  } cases[] = {
      {{"http", "api.example.com", 80}, "http://proxy:3128"},
      {{"https", "api.example.com", 443}, "http://secure-proxy:3129"},  // lower-case form when upper is unset
      {{"http", "localhost", 80}, ""},
      {{"https", "127.0.0.1", 443}, ""},
      {{"https", "127.8.9.10", 443}, ""},
      {{"https", "::1", 443}, ""},
      {{"https", "internal.example", 443}, ""},      // the domain itself
      {{"https", "a.internal.example", 443}, ""},    // and its subdomains
      {{"https", "corp.example", 443}, "http://secure-proxy:3129"},  // a leading dot: subdomains only
      {{"https", "x.corp.example", 443}, ""},
      {{"https", "lab.example", 443}, "http://secure-proxy:3129"},
      {{"https", "x.lab.example", 443}, ""},
      {{"https", "notinternal.example", 443}, "http://secure-proxy:3129"},
      {{"http", "10.1.2.3", 80}, ""},
      {{"http", "11.1.2.3", 80}, "http://proxy:3128"},
      {{"http", "192.168.1.7", 80}, ""},
      {{"http", "192.168.1.8", 80}, "http://proxy:3128"},
      {{"http", "svc.example", 8080}, ""},
      {{"http", "svc.example", 80}, "http://proxy:3128"},
      {{"http", "fd00::1", 80}, ""},
      {{"ftp", "files.example", 21}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ProxyFor(c.target, lookup), c.proxy) << c.target.scheme << "://" << c.target.host << ":"
                                                           << c.target.port;
  }
}

TEST(ProxyFor, UpperCaseWinsAndAStarExcludesEverything) {
  std::map<std::string, std::string> env = {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}};
  // contains is checked before operator[], so a lookup never inserts into the map.
  const auto lookup = [&](const char* name) { return env.contains(name) ? env[name] : std::string(); };
  const Origin target{"https", "api.example.com", 443};
  EXPECT_EQ(detail::ProxyFor(target, lookup), "http://upper:1");
  env["no_proxy"] = "*";
  // A "*" in no_proxy turns the proxy off for every host, even with HTTPS_PROXY set.
  EXPECT_EQ(detail::ProxyFor(target, lookup), "");
}

}  // namespace
}  // namespace kit::http
