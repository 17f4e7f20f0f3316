/*
 * Percent-encodes text for URLs: EncodeQuery joins name/value pairs into a form-style query, and
 * EscapePathSegment escapes one path segment. Both keep ASCII letters, digits and - _ . ~ as they
 * are and write every other byte as % plus uppercase hex.
 */
#include <algorithm>
#include <string>

#include "kit/http/http.hpp"
#include "support/ascii.hpp"

namespace kit::http {
namespace {

bool IsUnreserved(char c) {
  return support::IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  support::AppendHexByte(out, c, /*upperCase=*/true);
}

// In form style a space becomes +, so a literal + is escaped as %2B.
void AppendFormValue(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(ch)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendPercent(out, c);
    }
  }
}

}  // namespace

std::string EncodeQuery(const Params& pairs) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& pair : pairs) sorted.push_back(&pair);
  // The stable sort orders pairs by name in byte order and keeps repeated names in input order:
  // b=1, a=2, b=3 gives a=2&b=1&b=3.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* pair : sorted) {
    if (!out.empty()) out += '&';
    AppendFormValue(out, pair->first);
    out += '=';
    AppendFormValue(out, pair->second);
  }
  return out;
}

std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  // A bare . or .. is fully escaped so that it never acts as a dot segment.
  if (segment == "." || segment == "..") {
    for (std::size_t i = 0; i < segment.size(); ++i) out += "%2E";
    return out;
  }
  constexpr std::string_view kAllowed = "!$&'()*+,;=:@";
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || kAllowed.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      AppendPercent(out, c);
    }
  }
  return out;
}

}  // namespace kit::http
