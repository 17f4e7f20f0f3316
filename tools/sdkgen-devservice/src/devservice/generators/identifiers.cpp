/*
 * Turns names from a definition into identifiers. words splits a name into runs of ASCII letters
 * and digits, and PascalCase raises the first letter of each run. CamelCase lowers the leading
 * capitals of a PascalCase result, and UpperSnake joins the upper-cased runs with "_".
 * EnsureIdentifier covers empty and digit-first results, and DerivedOperationName builds a name
 * from a method and a path out of these.
 */
#include "devservice/generators/identifiers.hpp"

#include <vector>

#include "support/ascii.hpp"

namespace devservice {
namespace {

using support::AsciiLower;
using support::AsciiUpper;
using support::IsAsciiAlnum;
using support::IsAsciiUpper;

// Any other byte ends a word and is dropped, so "a--b" gives {"a", "b"}. Letter case is kept, and
// an empty name gives no words.
std::vector<std::string> words(std::string_view name) {
  std::vector<std::string> result;
  std::string current;
  for (char c : name) {
    if (IsAsciiAlnum(c)) {
      current += c;
    } else if (!current.empty()) {
      result.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace

std::string PascalCase(std::string_view name) {
  std::string result;
  for (auto& word : words(name)) {
    // A word always has at least one byte. Only that first byte is raised: "petID" becomes
    // "PetID".
    word[0] = AsciiUpper(word[0]);
    result += word;
  }
  return result;
}

std::string CamelCase(std::string_view name) {
  std::string result = PascalCase(name);
  std::size_t capitals = 0;
  while (capitals < result.size() && IsAsciiUpper(result[capitals])) ++capitals;
  // "URLPath": the capital that starts the next word ("P") stays.
  std::size_t lowered = capitals;
  // "URLPath" has 4 leading capitals, so 3 are lowered, giving "urlPath". "URL" is all capitals,
  // so all of it is lowered to "url". "Pet" lowers 1 and becomes "pet".
  if (capitals > 1 && capitals < result.size()) lowered = capitals - 1;
  for (std::size_t i = 0; i < lowered; ++i) result[i] = AsciiLower(result[i]);
  return result;
}

std::string UpperSnake(std::string_view name) {
  std::string result;
  for (const auto& word : words(name)) {
    if (!result.empty()) result += '_';
    result += support::ToUpperAscii(word);
  }
  return result;
}

std::string EnsureIdentifier(std::string identifier, std::string_view fallback) {
  if (identifier.empty()) return std::string(fallback);
  // "2fa" becomes "_2fa".
  if (support::IsAsciiDigit(identifier[0])) identifier.insert(0, "_");
  return identifier;
}

std::string DerivedOperationName(std::string_view method, std::string_view path) {
  std::string name = support::ToLowerAscii(method);
  std::size_t start = 0;
  // The `<=` lets a trailing "/" yield a final empty segment. Empty segments add nothing. For GET
  // /pets/{petId} this gives "get", then "Pets", then "ByPetId". A bare "{}" is too short to count
  // as a parameter.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.size() > 2 && segment.front() == '{' && segment.back() == '}') {
      name += "By" + PascalCase(segment.substr(1, segment.size() - 2));
    } else {
      name += PascalCase(segment);
    }
    start = end + 1;
  }
  return EnsureIdentifier(CamelCase(name), "operation");
}

std::string PointerToken(std::string_view token) {
  std::string result;
  for (char c : token) {
    if (c == '~') {
      result += "~0";
    } else if (c == '/') {
      result += "~1";
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace devservice
