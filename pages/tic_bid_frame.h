// What the five competitive-bid pages (TicBids1.asp to TicBids5.asp)
// share: the frame of the answer, the notices, the bids table, the reading
// of the bid's numbers, and the bidder's identity.
//
// Bidder identity: the bidder id travels in the cookie UID, which any
// visitor can write; the coupon-rate page writes the cookie BidToken beside
// it (core/bidder_token.h), bound to the bidder's UserData row as it stood
// at the login. A page that acts for a bidder takes the id of UID only when
// CheckBidderSession verifies it against the row as it stands now.
//
// Thread safety: functions of the calling page only; the records they read
// are the calling thread's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_module.h"
#include "core/site_users.h"
#include "platform/asp/response.h"

// The opening of a bid page up to its heading line: the title with the
// alias (HTML-escaped), the grey frame table and the navy heading cell.
// Page 1 has its own heading; `heading` names the others ("Coupon Rates",
// "TIC Costs", "Results").
std::string BidPageOpening(std::string_view alias, std::string_view heading);
std::string OfferPageOpening(std::string_view alias);

// The closings: pages 1 and 5, and pages 2, 3 and 4.
inline constexpr const char* kBidListPageClosing = "</TR></TD></TABLE></BODY></HTML>";
inline constexpr const char* kBidFormPageClosing = "</TABLE></BODY></HTML>";

// "Invalid bond data found in initialization file.", the key of IssueHdr
// and the return form.
std::string BidIssueNotFoundNotice();
// "Invalid bond sale status. No bids may be placed." and the return form.
std::string InvalidSaleStatusNotice();
// "Invalid User ID/Password. No bids may be placed." and the return form.
std::string InvalidBidderNotice();

// The table of all bids on the issue in IssueHdr (ListBids): a header row
// and one row per bid, plain and shaded in turn, each with its own TIC
// target. Texts from the database are HTML-escaped.
std::string BidsTableHtml(TWebDataModule1& module);

// True when the sale state lets a bid be placed (PRE-SALE or ACTIVE).
bool SaleTakesBids(const std::string& status);

// `text` as a decimal number: blanks around it allowed, one optional sign,
// digits with an optional "." and decimals (at least one digit), an
// optional exponent. False (Value unchanged) for anything else, the empty
// text included, and for a value that is not finite.
bool ParseBidNumber(std::string_view text, double& Value);

// The bidder id of the cookie UID (the text after its first "=").
std::string BidderIdCookie(const platform::asp::Request& request);

// A bidder id's UserData row as it stands, and what the request's
// BidToken says of it.
struct BidderSession {
  // The token verifies for the id admitted in the sale state to the issue
  // whose key stands in IssueHdr, in the database of the alias, and for the
  // row as it stands now: a password changed or a row deleted since the
  // login (on any host) ends the session.
  bool verified = false;
  // The id has a UserData row (false: a practice id, or a deleted bidder).
  bool hasRow = false;
  // UserSettings as LoadUserSettings leaves it for the id (the defaults
  // when there is no row).
  TUserSettings row;
};

// Looks up the row of `bidderId` (LoadUserSettings, letter case ignored)
// and checks the request's BidToken against it. UserSettings is left as it
// was: the bid's cost figures read it (BRptOpt2Sw). An empty id is never
// verified. Errors of the database and of the settings file pass up.
BidderSession CheckBidderSession(const platform::asp::Request& request, std::string_view bidderId,
                                 std::string_view saleStatus, std::string_view alias, TWebDataModule1& module);

// The bid as the bidder typed it, carried back to the coupon-rate page after
// a failed validation (the server keeps no per-visitor state): the coupon
// texts of maturities 1 to n and the two amount texts, exactly as posted.
struct TypedBidEntry {
  std::vector<std::string> coupons;  // element i-1: the text of COUPONRATE<i>
  std::string premiumDisc;           // TOTPREMDISC
  std::string credEnh;               // CREDENH
};

// Name of the cookie that carries a TypedBidEntry.
inline constexpr std::string_view kTypedBidCookie = "BidEntry";

// Writes `entry` into the cookie BidEntry (each text URL-encoded, joined by
// "!"); when the encoded entry would not fit a cookie (about 3,800
// characters), the cookie is expired instead and page 2 shows the saved bid.
void SetTypedBidCookie(platform::asp::Response& response, const TypedBidEntry& entry);

// Expires the cookie BidEntry (after a bid was saved).
void ExpireTypedBidCookie(platform::asp::Response& response);

// The entry of the request's BidEntry cookie; nothing when the cookie is
// absent or not of the form SetTypedBidCookie writes.
std::optional<TypedBidEntry> TypedBidFromCookie(const platform::asp::Request& request);
