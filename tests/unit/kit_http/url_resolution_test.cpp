// Relative references of a fetched definition resolved against its URL.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kit/http/http.hpp"

namespace {

// The base carries a query and a file name, and the cases show what survives: a relative path
// replaces only the last segment, a fragment is dropped, ".." never climbs above the root (three
// levels up from /a/b/ lands on /c.yaml), the base's query is never kept, a reference's own query
// is, and a reference starting with "//" keeps only the base's scheme.
TEST(ResolveUrl, RelativeReferences) {
  const std::string base = "http://127.0.0.1:8080/a/b/spec.yaml?v=1";
  const std::pair<std::string, std::string> cases[] = {
      {"c.yaml", "http://127.0.0.1:8080/a/b/c.yaml"},
      {"./c.yaml#/x", "http://127.0.0.1:8080/a/b/c.yaml"},
      {"../c.yaml", "http://127.0.0.1:8080/a/c.yaml"},
      {"../../../c.yaml", "http://127.0.0.1:8080/c.yaml"},
      {"/c.yaml?q=2", "http://127.0.0.1:8080/c.yaml?q=2"},
      {"//other:9/c", "http://other:9/c"},
      {"https://x.example/c", "https://x.example/c"},
  };
  for (const auto& [reference, expected] : cases) EXPECT_EQ(kit::http::ResolveUrl(base, reference), expected) << reference;
}

// Only "%" followed by two hex digits, in either case, is decoded; a trailing "%", "%zz" and the
// incomplete "%4" stay as written, and "%23" becomes a literal "#".
TEST(PercentDecode, HexPairsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"a%20b", "a b"}, {"%2f%2F", "//"}, {"100%", "100%"}, {"%zz%4", "%zz%4"}, {"%23Action", "#Action"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(kit::http::PercentDecode(text), expected) << text;
}

}  // namespace
