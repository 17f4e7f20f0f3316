/*
 * Scans a definition's text for a `$ref` key whose value could name another document, with memchr
 * hopping from one '$' to the next. At each `$ref` it checks, in order: an optional quote, blanks,
 * a colon, blanks, an optional quote, then the value. Values beginning with '#' are passed over,
 * and so are http(s) URLs unless the scanner counts them.
 */
#include "plugin/definition/ref_scan.hpp"

#include <cstring>

namespace plugin::definition {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool RefScanner::Scan(std::string_view chunk, bool last) const {
  const char* const begin = chunk.data();
  const char* const end = begin + chunk.size();
  const char* at = begin;
  // '$' is rare in definitions, so memchr does most of the work.
  while (at < end) {
    const char* dollar = static_cast<const char*>(std::memchr(at, '$', static_cast<std::size_t>(end - at)));
    if (dollar == nullptr) return false;
    at = dollar + 1;
    if (!last && static_cast<std::size_t>(end - dollar) <= kOverlap) return false;  // seen again next time
    if (end - dollar < 4 || std::memcmp(dollar, "$ref", 4) != 0) continue;
    const char* p = dollar + 4;
    if (p < end && (*p == '"' || *p == '\'')) ++p;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // The text ends before the value is seen. A middle chunk says yes, since it cannot tell; the
    // last chunk says no.
    if (p >= end) return !last;
    if (*p != ':') continue;
    ++p;
    while (p < end && Blank(*p)) ++p;
    if (p < end && (*p == '"' || *p == '\'')) ++p;
    if (p >= end) return !last;
    if (*p == '#') continue;
    const std::string_view value(p, static_cast<std::size_t>(end - p));
    if (!absoluteUrlsCount_ && (StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://"))) continue;
    return true;
  }
  return false;
}

}  // namespace plugin::definition
