// The signature of a bidder's id cookie.
//
// The bid pages keep the bidder id in the cookie UID, which any visitor can
// write. So that nobody can bid, or read a bid back, under another bidder's
// id, the coupon-rate page writes beside it the cookie BidToken: an expiry
// and an HMAC-SHA256, under the site's login secret (core/login_token.h),
// of the bidder id, the sale state in which the bidder was admitted, the
// database alias, the state of the bidder's UserData row and the sale's
// issue key. The pages that act for a bidder accept the id of UID only when
// its token verifies for the current sale state, issue and row: a practice
// id admitted before the sale opened therefore cannot bid once it is
// ACTIVE, a token of one sale does not carry over to the next, a token of
// one database saves nothing into another of the same data folder, and a
// bidder whose password was changed or whose row was deleted (or a practice
// id that has since become a bidder's) is refused on every host, as the
// Secure Mode login is when its MailAddr row changes.
//
// The row's state enters the signed text as a digest (BidderRowStamp); the
// password itself is never part of the token, and the token never carries
// anything of the row in the clear.
//
// The token text has the form of a login token ("<expiry>.<64 hex>"); its
// signed values are kept apart from those of the Secure Mode login by the
// scope text, which begins with the lower-case word "bid:" (the Secure Mode
// login signs an upper-cased issuer code in that place).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/asp/response.h"

// Name of the cookie that carries the token.
inline constexpr std::string_view kBidderTokenCookie = "BidToken";

// How long an admission lasts (as long as the UID cookie).
inline constexpr std::chrono::hours kBidderTokenLifetime{24};

// The state of a bidder id's UserData row that an admission is bound to:
// "none" when the id has no row (a practice id), else "pw" followed by the
// SHA-256 in 64 lower-case hex digits of `password`, the row's password as
// LoadUserSettings gives it (core/site_users.h). Any change of the stored
// password, and the removal or creation of the row, changes the stamp.
std::string BidderRowStamp(bool hasRow, std::string_view password);

// The signed scope of a bidder admitted in sale state `saleStatus` to the
// issue whose key stands in IssueHdr, in the database of `alias`, with the
// row stamp `rowStamp`: "bid:" + status + ":" + the alias's length in
// decimal + ":" + alias + ":" + rowStamp + ":" + BondKeyText().
std::string BidderTokenScope(std::string_view saleStatus, std::string_view alias, std::string_view rowStamp);

// Writes the cookie BidToken for `bidderId` admitted in `saleStatus` to the
// issue in IssueHdr of the database of `alias`, its row in the state
// `rowStamp`, expiring with the admission. Creates the site's secret when it
// has none yet (EnsureLoginSecret; EFileError when the settings file cannot
// be written).
void SetBidderTokenCookie(platform::asp::Response& response, std::string_view bidderId, std::string_view rowStamp,
                          std::string_view saleStatus, std::string_view alias);

// True when `tokenCookieText` is a valid, unexpired token for `bidderId`
// admitted in `saleStatus` to the issue in IssueHdr of the database of
// `alias`, its row in the state `rowStamp` (as it stands now). False when
// the site has no secret. EFileError when the settings file exists but
// cannot be read.
bool VerifyBidderTokenCookie(std::string_view tokenCookieText, std::string_view bidderId,
                             std::string_view rowStamp, std::string_view saleStatus, std::string_view alias);
