/*
 * Resolves a reference against a base URL and decodes percent escapes. ResolveUrl drops fragments
 * and returns a reference that has its own scheme unchanged. Otherwise it builds the result from
 * the base's scheme, authority and path, and cleans merged paths with RemoveDotSegments, which
 * splits them with SplitOn.
 */
#include <string>
#include <vector>

#include "kit/http/http.hpp"
#include "support/ascii.hpp"

namespace kit::http {
namespace {

// Always yields at least one part: "/a/" gives "", "a", "".
std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The leading empty part from a leading / is never popped, since .. pops only when more than one
// entry remains. A trailing . or .. adds an empty part so the result ends in /. For example
// /a/b/../c gives /a/c, and /a/.. gives /.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  const auto parts = SplitOn(path, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") {
      if (last) out.emplace_back("");
    } else if (part == "..") {
      if (out.size() > 1) out.pop_back();
      if (last) out.emplace_back("");
    } else {
      out.push_back(part);
    }
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (!result.starts_with('/') && path.starts_with('/')) result.insert(result.begin(), '/');
  return result;
}

}  // namespace


std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the %; otherwise the % is copied as it is: a%2Fb gives
    // a/b, and 100% stays 100%.
    if (text[i] == '%' && i + 2 < text.size() && support::IsHexDigit(text[i + 1]) && support::IsHexDigit(text[i + 2])) {
      out += static_cast<char>(support::HexDigitValue(text[i + 1]) * 16 + support::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view UrlScheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};  // "C:" is no scheme worth a name
  if (!support::IsAsciiLetter(reference[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = reference[i];
    if (!(support::IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) return {};
  }
  return reference.substr(0, colon);
}

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  base = base.substr(0, base.find('#'));
  if (!UrlScheme(reference).empty()) return std::string(reference);
  const std::size_t schemeEnd = base.find("://");
  // When the base has no :// there is nothing to resolve against.
  if (schemeEnd == std::string_view::npos) return std::string(reference);
  const std::size_t pathStart = base.find_first_of("/?", schemeEnd + 3);
  const std::string_view authority = base.substr(0, pathStart);  // scheme://host:port
  const std::string_view basePath =
      pathStart == std::string_view::npos ? std::string_view() : base.substr(pathStart, base.find('?', pathStart) - pathStart);
  if (reference.starts_with("//")) return std::string(base.substr(0, schemeEnd + 1)) + std::string(reference);
  if (reference.empty()) return std::string(base);
  const std::size_t question = reference.find('?');
  const std::string_view refPath = reference.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : reference.substr(question);
  if (refPath.empty()) return std::string(authority) + std::string(basePath.empty() ? "/" : basePath) + std::string(query);
  std::string merged;
  if (refPath.starts_with('/')) {
    merged = std::string(refPath);
  } else {
    // A relative path is joined to the base path up to and including its last /: /a/b with c/../d
    // gives /a/c/../d, which is cleaned to /a/d.
    const std::size_t slash = basePath.rfind('/');
    merged = (slash == std::string_view::npos ? std::string("/") : std::string(basePath.substr(0, slash + 1))) +
             std::string(refPath);
  }
  return std::string(authority) + RemoveDotSegments(merged) + std::string(query);
}

}  // namespace kit::http
