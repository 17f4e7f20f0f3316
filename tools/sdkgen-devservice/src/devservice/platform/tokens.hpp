#pragma once
// The token service's tokens: signed access tokens (JSON Web Tokens) and opaque refresh tokens.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace devservice {

// Standard alphabet (RFC 4648 "+" and "/"); `pad` adds the trailing "=".
std::string Base64Encode(std::string_view bytes, bool pad);
// Standard alphabet, padding optional; nothing for any other character.
std::optional<std::string> Base64Decode(std::string_view text);

// Random bytes as lower-case hex.
std::string RandomHex(std::size_t bytes);

struct TokenUser {
  std::string guid;
  std::string username;
  std::string email;
};

class TokenAuthority {
 public:
  TokenAuthority(std::string issuer, std::chrono::seconds accessLifetime);

  // Its three parts use the standard base64 alphabet without padding, as the platform's
  // clients decode them; the payload holds "user_name", "email" and "user_id".
  std::string IssueAccessToken(const TokenUser& user, std::string_view grantType) const;
  // Checks signature and expiry; the user the token speaks for.
  std::optional<TokenUser> VerifyAccessToken(std::string_view token) const;

  std::string IssueRefreshToken(const TokenUser& user);
  // A refresh token is good for one exchange: redeeming it revokes it.
  std::optional<TokenUser> RedeemRefreshToken(const std::string& token);

  std::chrono::seconds AccessLifetime() const { return lifetime_; }

 private:
  std::string sign(std::string_view text) const;

  std::string issuer_;
  std::chrono::seconds lifetime_;
  std::string key_;
  std::mutex mutex_;
  std::map<std::string, TokenUser> refresh_;
  std::deque<std::string> refreshOrder_;  // oldest first, to bound the table
};

}  // namespace devservice
