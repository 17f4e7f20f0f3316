/*
 * Provides base64 helpers, random hex strings, and a TokenAuthority that signs stateless access
 * tokens and keeps single-use refresh tokens in memory. Access tokens are JWT-shaped: unpadded
 * base64 of a JSON header and a JSON payload, joined by dots and followed by an HMAC-SHA256 over
 * that text. The HMAC uses a random 32-byte key made per instance, so tokens stop verifying once
 * the authority is recreated. Refresh tokens live in a mutex-guarded map, and an insertion-order
 * deque caps how many are kept.
 */
#include "devservice/platform/tokens.hpp"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace devservice {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Once more than this many refresh tokens are outstanding, the oldest are dropped first.
constexpr std::size_t kMaxRefreshTokens = 1000;

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string Base64Encode(std::string_view bytes, bool pad) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  // Each full group of three bytes becomes four characters, e.g. "Man" gives TWFu.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One trailing byte gives two characters and two bytes give three; pad appends "=" to reach
  // four.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto position = kAlphabet.find(c);
    if (position == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(position);
    bits += 6;
    // Once 8 bits are buffered a byte is emitted and leftover bits at the end are dropped; buffer
    // keeps shifting left, but only its low bits are ever read.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // Throws rather than return without random bytes; the result has two lowercase hex digits per
  // byte.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TokenAuthority::TokenAuthority(std::string issuer, std::chrono::seconds accessLifetime)
    : issuer_(std::move(issuer)), lifetime_(accessLifetime), key_(32, '\0') {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("no random bytes available for the signing key");
  }
}

// Signatures are unpadded base64 of the 32-byte HMAC-SHA256 digest.
std::string TokenAuthority::sign(std::string_view text) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest.data(), &length);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length), false);
}

std::string TokenAuthority::IssueAccessToken(const TokenUser& user, std::string_view grantType) const {
  const std::int64_t issued = now();
  const nlohmann::ordered_json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const nlohmann::ordered_json payload = {
      {"jti", RandomHex(16)},
      {"sub", user.guid},
      {"scope", {"cloud_controller.read", "cloud_controller.write", "openid"}},
      {"client_id", "cf"},
      {"cid", "cf"},
      {"grant_type", grantType},
      {"user_id", user.guid},
      {"user_name", user.username},
      {"email", user.email},
      {"iat", issued},
      {"exp", issued + lifetime_.count()},
      {"iss", issuer_},
      {"zid", "uaa"},
      {"aud", {"cloud_controller", "openid", "cf"}}};
  // The header is constant, so verification relies only on the signature and exp.
  const std::string signedPart = Base64Encode(header.dump(), false) + "." + Base64Encode(payload.dump(), false);
  return signedPart + "." + sign(signedPart);
}

std::optional<TokenUser> TokenAuthority::VerifyAccessToken(std::string_view token) const {
  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  // Needs at least two dots; the signed part is everything before the last dot, matching how
  // IssueAccessToken joins the three parts.
  if (firstDot == std::string_view::npos || lastDot == firstDot) return std::nullopt;
  const std::string expected = sign(token.substr(0, lastDot));
  const std::string_view given = token.substr(lastDot + 1);
  // Sizes are compared first, then CRYPTO_memcmp compares the bytes in constant time.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0) {
    return std::nullopt;
  }
  const auto payloadText = Base64Decode(token.substr(firstDot + 1, lastDot - firstDot - 1));
  if (!payloadText) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object; a
  // token is expired when exp is at or before now.
  const auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer() ||
      payload["exp"].get<std::int64_t>() <= now()) {
    return std::nullopt;
  }
  // Missing claims give empty strings.
  return TokenUser{payload.value("user_id", ""), payload.value("user_name", ""), payload.value("email", "")};
}

std::string TokenAuthority::IssueRefreshToken(const TokenUser& user) {
  // 24 random bytes give 48 hex digits, followed by "-r".
  std::string token = RandomHex(24) + "-r";
  const std::lock_guard lock(mutex_);
  refresh_[token] = user;
  refreshOrder_.push_back(token);
  while (refreshOrder_.size() > kMaxRefreshTokens) {
    refresh_.erase(refreshOrder_.front());
    refreshOrder_.pop_front();
  }
  return token;
}

std::optional<TokenUser> TokenAuthority::RedeemRefreshToken(const std::string& token) {
  const std::lock_guard lock(mutex_);
  auto found = refresh_.find(token);
  if (found == refresh_.end()) return std::nullopt;
  TokenUser user = found->second;
  refresh_.erase(found);
  // Both the map entry and its place in the order deque are removed, so the cap counts only live
  // tokens.
  std::erase(refreshOrder_, token);
  return user;
}

}  // namespace devservice
