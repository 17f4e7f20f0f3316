#include "plugin/definition/json_pointer.hpp"

#include "kit/http/http.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {

std::string EscapeToken(std::string_view token) {
  std::string out;
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// A pointer as a fragment: its tokens escaped, and the characters a fragment may not hold
// percent-encoded.
std::string FragmentOf(const std::vector<std::string>& tokens) {
  std::string out = "#";
  for (const auto& token : tokens) {
    out += '/';
    for (const char c : EscapeToken(token)) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F || c == '%' || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' ||
          c == '\\' || c == '^' || c == '`' || c == '|') {
        out += '%';
        support::AppendHexByte(out, byte, /*upperCase=*/true);
      } else {
        out += c;
      }
    }
  }
  return out;
}

// The tokens of a fragment ("" or "/a/b~1c"), or nothing when it is no JSON pointer.
std::optional<std::vector<std::string>> PointerTokens(std::string_view fragment) {
  const std::string decoded = kit::http::PercentDecode(fragment);
  std::vector<std::string> tokens;
  if (decoded.empty()) return tokens;
  if (decoded.front() != '/') return std::nullopt;
  std::string_view rest = std::string_view(decoded).substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    std::string token;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (part[i] != '~') {
        token += part[i];
      } else if (i + 1 < part.size() && (part[i + 1] == '0' || part[i + 1] == '1')) {
        token += part[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        return std::nullopt;
      }
    }
    tokens.push_back(std::move(token));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return tokens;
}

const Tree* EvaluatePointer(const Tree& tree, const std::vector<std::string>& tokens) {
  const Tree* at = &tree;
  for (const auto& token : tokens) {
    if (at->is_object()) {
      const auto found = at->find(token);
      if (found == at->end()) return nullptr;
      at = &*found;
    } else if (at->is_array()) {
      if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (const char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

}  // namespace plugin::definition
