#include "core/bidder_token.h"

#include "core/login_token.h"
#include "core/records.h"
#include "platform/os/clock.h"

std::string BidderTokenScope(std::string_view saleStatus, std::string_view alias) {
  std::string scope = "bid:";
  scope += saleStatus;
  scope += ":";
  // The alias with its length: no alias can end where another begins.
  scope += std::to_string(alias.size());
  scope += ":";
  scope += alias;
  scope += ":";
  scope += BondKeyText();
  return scope;
}

void SetBidderTokenCookie(platform::asp::Response& response, std::string_view bidderId,
                          std::string_view saleStatus, std::string_view alias) {
  const std::string secret = EnsureLoginSecret();
  const auto expires = platform::NowUtc() + kBidderTokenLifetime;
  auto& cookie = response.Cookies(kBidderTokenCookie);
  cookie.SetValue(MakeLoginToken(secret, bidderId, BidderTokenScope(saleStatus, alias), expires));
  cookie.SetExpires(expires);
}

bool VerifyBidderTokenCookie(std::string_view tokenCookieText, std::string_view bidderId,
                             std::string_view saleStatus, std::string_view alias) {
  const auto secret = ReadLoginSecret();
  if (!secret) return false;
  return CheckLoginToken(*secret, tokenCookieText, bidderId, BidderTokenScope(saleStatus, alias), platform::NowUtc()) ==
         LoginTokenCheck::kValid;
}
