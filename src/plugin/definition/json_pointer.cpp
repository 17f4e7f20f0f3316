/*
 * Converts between JSON pointer fragments and token lists, and walks a tree along those tokens.
 * AppendToken and FragmentOf escape tokens into a fragment, and PointerTokens undoes that after
 * percent-decoding. Step resolves one token, and EvaluatePointer chains Step calls from the root,
 * returning null at the first miss.
 */
#include "plugin/definition/json_pointer.hpp"

#include "kit/http/http.hpp"
#include "support/ascii.hpp"

namespace plugin::definition {

void AppendToken(std::string& fragment, std::string_view token) {
  fragment += '/';
  for (const char c : token) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '~') {
      fragment += "~0";
    } else if (c == '/') {
      fragment += "~1";
    } else if (byte < 0x20 || byte == 0x7F || c == '%' || c == ' ' || c == '"' || c == '#' || c == '<' ||
               c == '>' || c == '\\' || c == '^' || c == '`' || c == '|' || c == '{' || c == '}') {
      // Control bytes, DEL, '%' and the listed punctuation become %XX in upper-case hex, so a
      // space is %20; bytes from 0x80 up pass through unchanged.
      fragment += '%';
      support::AppendHexByte(fragment, byte, /*upperCase=*/true);
    } else {
      fragment += c;
    }
  }
}

std::string FragmentOf(const std::vector<std::string>& tokens) {
  std::string out = "#";
  for (const auto& token : tokens) AppendToken(out, token);
  return out;
}

std::optional<std::vector<std::string>> PointerTokens(std::string_view fragment) {
  // Decoding comes first, so an encoded %2F splits tokens just as a written slash does.
  const std::string decoded = kit::http::PercentDecode(fragment);
  std::vector<std::string> tokens;
  // An empty fragment points to the whole document: it has no tokens.
  if (decoded.empty()) return tokens;
  if (decoded.front() != '/') return std::nullopt;
  std::string_view rest = std::string_view(decoded).substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    std::string token;
    token.reserve(part.size());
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
    // A trailing slash yields a last empty token: "/a/" gives "a" and "".
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return tokens;
}

const Node* Step(const Node& node, std::string_view token) {
  // On a mapping a token is always a key, even when it looks like a number.
  if (node.IsMapping()) return node.Find(token);
  if (!node.IsSequence()) return nullptr;
  // At most nine digits keeps index * 10 from overflowing; "0" passes, while "01" and "-1" do not.
  if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')) return nullptr;
  std::size_t index = 0;
  for (const char c : token) {
    if (!support::IsAsciiDigit(c)) return nullptr;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  const auto items = node.Items();
  return index < items.size() ? items[index] : nullptr;
}

const Node* EvaluatePointer(const Node& root, const std::vector<std::string>& tokens) {
  const Node* at = &root;
  for (const auto& token : tokens) {
    at = Step(*at, token);
    if (at == nullptr) return nullptr;
  }
  return at;
}

}  // namespace plugin::definition
