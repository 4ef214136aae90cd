/*
 * Binds a bidder id to the circumstances of its admission by signing them into a cookie. Writing
 * and checking both build the signed scope through BidderTokenScope, so a change in status, alias,
 * row stamp or issue key makes the texts differ and the check fail. IssueHdr must hold the sale's
 * issue before either call.
 */
#include "core/bidder_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/errors.h"
#include "core/login_token.h"
#include "core/records.h"
#include "platform/os/clock.h"

std::string BidderRowStamp(bool hasRow, std::string_view password) {
  // A row with an empty password still gets a "pw" stamp, so it stays distinct from having no row.
  if (!hasRow) return "none";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(password.data(), password.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw ECalcError("SHA-256 of the bidder's row failed");
  }
  std::string stamp = "pw" + ToHex(digest, len);
  OPENSSL_cleanse(digest, sizeof digest);
  return stamp;
}

std::string BidderTokenScope(std::string_view saleStatus, std::string_view alias, std::string_view rowStamp) {
  std::string scope = "bid:";
  scope += saleStatus;
  scope += ":";
  // The alias with its length: no alias can end where another begins.
  scope += std::to_string(alias.size());
  scope += ":";
  scope += alias;
  scope += ":";
  // "none" or "pw" and 64 hex digits: never holds a ":".
  scope += rowStamp;
  scope += ":";
  scope += BondKeyText();
  return scope;
}

void SetBidderTokenCookie(platform::asp::Response& response, std::string_view bidderId, std::string_view rowStamp,
                          std::string_view saleStatus, std::string_view alias) {
  const std::string secret = EnsureLoginSecret();
  // One expiry serves both the signed token and the cookie, so the two lapse together.
  const auto expires = platform::NowUtc() + kBidderTokenLifetime;
  auto& cookie = response.Cookies(kBidderTokenCookie);
  cookie.SetValue(MakeLoginToken(secret, bidderId, BidderTokenScope(saleStatus, alias, rowStamp), expires));
  cookie.SetExpires(expires);
}

bool VerifyBidderTokenCookie(std::string_view tokenCookieText, std::string_view bidderId,
                             std::string_view rowStamp, std::string_view saleStatus, std::string_view alias) {
  // Checking only reads the secret and never creates one; without a secret no token can be
  // verified.
  const auto secret = ReadLoginSecret();
  if (!secret) return false;
  return CheckLoginToken(*secret, tokenCookieText, bidderId, BidderTokenScope(saleStatus, alias, rowStamp),
                         platform::NowUtc()) == LoginTokenCheck::kValid;
}
