/*
 * Pulls the user's identity out of a stored access token: the JWT is the second blank-separated
 * word, its middle dot-separated segment is base64-decoded, and the JSON payload is bound to
 * TokenInfo's three fields through the Binding below.
 */
#include "kit/configuration/token_info.hpp"

#include <tuple>
#include <vector>

#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/pieces.hpp"

template <>
struct support::json::Binding<kit::configuration::TokenInfo> {
  using R = kit::configuration::TokenInfo;
  static constexpr std::string_view name = "TokenInfo";
  static constexpr auto fields = std::tuple{
      Field{"user_name", &R::Username}, Field{"email", &R::UserEmail}, Field{"user_id", &R::UserGUID}};
};

namespace kit::configuration {

TokenInfo DecodeTokenInfo(std::string_view accessToken) {
  const auto words = support::Split(accessToken, " ");
  // A value such as "bearer a.b.c" splits into two words, while a bare JWT with no type word gives
  // only one and so an empty identity.
  if (words.size() < 2) return {};
  const auto parts = support::Split(words[1], ".");
  if (parts.size() < 3) return {};

  std::string payload(parts[1]);
  // JWTs drop the padding; put it back for the standard decoder.
  if (payload.size() % 4 == 2) payload += "==";
  else if (payload.size() % 4 == 3) payload += "=";
  const auto clear = support::Base64Decode(payload);
  if (!clear) return {};

  const auto document = support::json::Parse(*clear);
  if (!document || !document->is_object()) return {};
  TokenInfo info;
  if (!support::json::DecodeValueInto(*document, info)) return {};
  return info;
}

}  // namespace kit::configuration
