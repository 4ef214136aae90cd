/*
 * Builds the HTML shared by the bid pages, reads typed bid numbers, checks who the bidder is and
 * carries an unsaved bid in a cookie. A page joins an opening, its own content or a notice, and a
 * closing into one string. The notices and the bids table depend on the issue key in IssueHdr, so
 * that record must be set before they are called. CheckBidderSession borrows the shared
 * UserSettings record and puts it back before it returns or throws. The typed-bid writer and
 * reader must agree on one text format.
 */
#include "pages/tic_bid_frame.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/bidder_token.h"
#include "core/bids_store.h"
#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/page_cells.h"
#include "pages/page_frame.h"

namespace {

// Leaves the table, a row and the navy cell open; the openings below close that cell and start the
// content cell.
constexpr const char* kFrameOpen =
    "<TABLE BORDER=\"2\" BGCOLOR=\"D3D3D3\"><TR><TD><TR><TD BGCOLOR=\"NAVY\">";

std::string TitleOf(std::string_view alias) {
  std::string page = "<HTML><HEAD><TITLE>True Interest Cost (TIC) / Bid Evaluation : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += kFrameOpen;
  return page;
}

std::string Centered(const std::string& text) { return "<CENTER>" + text + "</CENTER>"; }

using page_cells::Cell;
using page_cells::HeadCell;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only the alias is escaped. The heading is inserted as HTML, so callers must pass ready markup.
std::string BidPageOpening(std::string_view alias, std::string_view heading) {
  std::string page = TitleOf(alias);
  page += "<FONT COLOR=\"WHITE\"><B>";
  page += heading;
  page += "</B></FONT></TD></TR><TR><TD>";
  return page;
}

std::string OfferPageOpening(std::string_view alias) {
  return TitleOf(alias) +
         "<FONT COLOR=\"WHITE\"><B>True Interest Cost (TIC) / Bid Evaluation (Page 1)</B></FONT></TD></TR><TR><TD>";
}

std::string BidIssueNotFoundNotice() {
  return "Invalid bond data found in initialization file.<BR><BR>" +
         Centered(HtmlEscape(BondKeyText()) + "<BR>" + ReturnToMainPageForm(MainPageUrl));
}

std::string InvalidSaleStatusNotice() {
  return "Invalid bond sale status. No bids may be placed." + Centered(ReturnToMainPageForm(MainPageUrl));
}

std::string InvalidBidderNotice() {
  return "Invalid User ID/Password. No bids may be placed." + Centered(ReturnToMainPageForm(MainPageUrl));
}

std::string BidsTableHtml(TWebDataModule1& module) {
  std::vector<std::string> bidder, tic, totInt, totPrin, accrInt, totDebtSvc, target;
  // With -1 the row loop does not run, so an issue without bids gives a table with just its header
  // row.
  int32_t last = -1;
  ListBids(module, bidder, tic, totInt, totPrin, accrInt, totDebtSvc, last, &target);

  std::string page = "<TABLE BORDER=1>";
  page += "<TR ALIGN=CENTER BgColor = LightYellow>";
  for (const char* label : {"Bidder Name", "True Interest Cost", "Total Interest", "Total Principal",
                            "Total Debt Service", "Accrued Interest", "TIC Target"}) {
    page += HeadCell(label);
  }
  page += "</TR>";
  for (int32_t i = 0; i <= last; ++i) {
    page += i % 2 == 1 ? "<TR ALIGN=CENTER BgColor = LightSkyBlue>" : "<TR ALIGN=CENTER>";
    page += Cell(HtmlEscape(bidder[i]));
    page += Cell(tic[i]);
    page += Cell(totInt[i]);
    page += Cell(totPrin[i]);
    // Debt service is shown before accrued interest, the reverse of the ListBids argument order,
    // to match the header labels.
    page += Cell(totDebtSvc[i]);
    page += Cell(accrInt[i]);
    page += Cell(target[i]);
    page += "</TR>";
  }
  page += "</TABLE>";
  return page;
}

bool SaleTakesBids(const std::string& status) { return status == BondSalePreSale || status == BondSaleActive; }

// Checks the form by hand first and converts afterwards. " -4.25e1 " loses its blanks and sign,
// "4.25e1" passes the scan, and Value becomes -42.5.
bool ParseBidNumber(std::string_view text, double& Value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The sign is taken off here because from_chars does not accept a leading "+".
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only plain decimal forms: from_chars alone would also take "inf", "nan"
  // and hexadecimal digits.
  std::size_t i = 0, digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Accepts "5." and ".5" but refuses a lone ".".
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != text.size()) return false;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Catches well-formed numbers that a double cannot hold, such as "1e999".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  Value = negative ? -v : v;
  return true;
}

std::string BidderIdCookie(const platform::asp::Request& request) { return CookieText(request, CookieUID); }

BidderSession CheckBidderSession(const platform::asp::Request& request, std::string_view bidderId,
                                 std::string_view saleStatus, std::string_view alias, TWebDataModule1& module) {
  BidderSession session;
  if (bidderId.empty()) return session;
  // LoadUserSettings works on the shared record, so the caller's copy is kept and restored on both
  // the normal and the error path.
  const TUserSettings kept = UserSettings;
  try {
    UserSettings.UserStrId = std::string(bidderId);
    session.hasRow = LoadUserSettings(module);
    session.row = UserSettings;
  } catch (...) {
    UserSettings = kept;
    throw;
  }
  UserSettings = kept;
  // The check also runs when there is no row; hasRow goes into the stamp, so a token made with a
  // row does not fit once the row is gone.
  session.verified = VerifyBidderTokenCookie(CookieText(request, kBidderTokenCookie), bidderId,
                                             BidderRowStamp(session.hasRow, session.row.UserPassword.str()),
                                             saleStatus, alias);
  return session;
}

namespace {

constexpr std::size_t kTypedBidCookieMax = 3800;
constexpr char kTypedBidSeparator = '!';  // never left bare by UrlEncode

}  // namespace

// Writes the coupon count first so the reader knows where the amounts begin. An entry without
// coupons and with empty amounts becomes "0!!".
void SetTypedBidCookie(platform::asp::Response& response, const TypedBidEntry& entry) {
  std::string text = std::to_string(entry.coupons.size());
  for (const std::string& c : entry.coupons) {
    text += kTypedBidSeparator;
    text += UrlEncode(c);
  }
  text += kTypedBidSeparator;
  text += UrlEncode(entry.premiumDisc);
  text += kTypedBidSeparator;
  text += UrlEncode(entry.credEnh);
  // The limit applies to the encoded text, which can be longer than what was typed. An older entry
  // is expired too, so it cannot reappear in place of this one.
  if (text.size() > kTypedBidCookieMax) {
    ExpireTypedBidCookie(response);
    return;
  }
  SetResponseCookie(kTypedBidCookie, text, response);
}

void ExpireTypedBidCookie(platform::asp::Response& response) {
  SetResponseCookie(kTypedBidCookie, "", response);
  ExpireResponseCookie(kTypedBidCookie, response);
}

std::optional<TypedBidEntry> TypedBidFromCookie(const platform::asp::Request& request) {
  const std::string text = request.Cookies(kTypedBidCookie);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bang = text.find(kTypedBidSeparator, start);
    parts.push_back(text.substr(start, bang == std::string::npos ? std::string::npos : bang - start));
    if (bang == std::string::npos) break;
    start = bang + 1;
  }
  int64_t count = -1;
  const auto [end, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), count);
  // The cookie comes from the browser, so the count is bounded before it is used as an index.
  // "2!5!6!100!0" has five parts, which is 2 + 3, and passes.
  if (ec != std::errc() || end != parts[0].data() + parts[0].size() || count < 0 || count > kMaxNumOfSeries ||
      parts.size() != static_cast<std::size_t>(count) + 3) {
    return std::nullopt;
  }
  TypedBidEntry entry;
  try {
    for (int64_t i = 1; i <= count; ++i) entry.coupons.push_back(UrlDecode(parts[i]));
    entry.premiumDisc = UrlDecode(parts[count + 1]);
    entry.credEnh = UrlDecode(parts[count + 2]);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  return entry;
}
