/*
 * Lists an issue's disclosure documents as an HTML table and decides whether a request for a
 * document file may go ahead in Secure Mode. ListDocs takes the issue from the query and turns
 * each stored address into a link or plain text. GuardDocument instead works out the issuer from
 * the requested folder name through IssuersOfKeyText and checks the login cookies against it. Both
 * open the database named by the request before they check access.
 */
#include "pages/bond_disc_doc.h"

#include <charconv>
#include <cstdint>

#include "core/master_account.h"
#include "platform/asp/http_text.h"

#include "core/data_module.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/page_frame.h"

namespace {

constexpr const char* kHeaderCell = "<TD><FONT FACE=\"Times New Roman\" SIZE=\"2\"><EM><B>";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSafeDocumentAddress(std::string_view webName) {
  // Browsers drop tabs and line breaks inside an address and control
  // characters and blanks around it, so "java\tscript:" and " javascript:"
  // still run script: judge the address as the browser will read it.
  std::string address;
  // Tabs and line breaks go from the whole text first; the edges are trimmed afterwards, so a
  // blank that stood behind a tab is trimmed too.
  for (char c : webName) {
    if (c != '\t' && c != '\n' && c != '\r') address += c;
  }
  const auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0;
  while (b < address.size() && isEdge(address[b])) ++b;
  std::size_t e = address.size();
  while (e > b && isEdge(address[e - 1])) --e;
  const std::string_view trimmed = std::string_view(address).substr(b, e - b);

  // Without a colon there is no scheme, so the address is relative. In "docs/a:b.pdf" the slash at
  // 4 comes before the colon at 6, so that is relative as well, while "mailto:x" has the scheme
  // "mailto" and is refused.
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return true;
  const std::size_t pathStart = trimmed.find_first_of("/?#");
  if (pathStart != std::string_view::npos && pathStart < colon) return true;  // a colon inside a relative path
  const std::string_view scheme = trimmed.substr(0, colon);
  return EqualsIgnoringCase(scheme, "http") || EqualsIgnoringCase(scheme, "https");
}

// The text is escaped in both cases, so a quote in a stored name cannot end the HREF attribute. An
// address that is refused still appears, but as plain text.
std::string DocumentLinkCell(std::string_view webName) {
  const std::string shown = HtmlEscape(webName);
  if (!IsSafeDocumentAddress(webName)) return "<TD>" + shown + "</TD>";
  return "<TD><A HREF=\"" + shown + "\">" + shown + "</A></TD>";
}

// Reads "<issuer>-<year>-<rest>" at every dash, because the issuer and the rest may hold dashes
// themselves. "AB-C-2001-X1" fails at the first dash, since "C" is no year, and gives "AB-C" at
// the second. "A-1-2-3" can be read two ways and gives both "A" and "A-1". The result is empty
// when no reading fits.
std::vector<std::string> IssuersOfKeyText(std::string_view key) {
  std::vector<std::string> issuers;
  for (std::size_t dash = key.find('-'); dash != std::string_view::npos; dash = key.find('-', dash + 1)) {
    const std::size_t yearAt = dash + 1;
    std::size_t end = yearAt;
    // A second dash directly after the first is taken as the sign of a negative year.
    if (end < key.size() && key[end] == '-') ++end;
    while (end < key.size() && key[end] >= '0' && key[end] <= '9') ++end;
    if (end >= key.size() || key[end] != '-') continue;
    const std::string_view yearText = key.substr(yearAt, end - yearAt);
    int year = 0;
    const auto [last, ec] = std::from_chars(yearText.data(), yearText.data() + yearText.size(), year);
    // The year must fit 16 bits and be spelt as to_string writes it, so "007" or a lone sign is no
    // year.
    if (ec != std::errc() || last != yearText.data() + yearText.size() || year < INT16_MIN || year > INT16_MAX ||
        std::to_string(year) != yearText) {
      continue;
    }
    // Bounds the issuer part at 16 characters and the part after the year at 8.
    if (dash > 16 || key.size() - end - 1 > 8) continue;
    issuers.emplace_back(key.substr(0, dash));
  }
  return issuers;
}

// Writes the login page when access is refused and writes nothing when it is allowed. Outside
// Secure Mode it returns before any check.
void TBondDiscDoc::GuardDocument() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  if (!SecureModeInForce()) return;
  const std::vector<std::string>& path = request.DocumentPath();
  std::vector<std::string> issuers;
  // A document directly at the top has no folder to name an issuer, so the list stays empty and
  // the master account rule below applies.
  if (path.size() >= 2) {
    issuers = IssuersOfKeyText(path.front());
    // A folder written as the URL-encoded key text names the same issue.
    const std::string decoded = platform::asp::UrlDecodeText(path.front(), false);
    if (decoded != path.front()) {
      for (std::string& issuer : IssuersOfKeyText(decoded)) issuers.push_back(std::move(issuer));
    }
  }
  PageDataModule data(PageDbAlias(request));
  bool allowed = false;
  // With no issuer to check against, only a master account whose own cookie login also holds is
  // let through.
  if (issuers.empty()) {
    const std::string issuerCd = CookieText(request, CookieIssuerCd);
    allowed = IsMasterAccount(CookieText(request, CookieUserEMail), issuerCd) &&
              CookieLoginAllows(request, data.module(), issuerCd);
  }
  for (const std::string& issuer : issuers) {
    if (CookieLoginAllows(request, data.module(), issuer)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) response.Write(InvalidLoginPage(MainPageUrl));
}

void TBondDiscDoc::ListDocs() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  const std::string alias = PageDbAlias(request);
  PageDataModule data(alias);
  // The gate must pass before anything is read for the page; when it does not, nothing more is
  // written here.
  if (!PassQueryIssuePageGate(request, response, data.module())) return;

  // BondKeyText and SetDocRange below are given no issue, so the query's issue is set up ahead of
  // both.
  StartQueryIssue(request);

  std::string page;
  page.reserve(2048);
  page += "<HTML><HEAD><TITLE>Bond Disclosure Documents : ";
  page += HtmlEscape(alias);
  page += "</TITLE></HEAD><BODY>";
  page += "<TABLE BORDER=\"0\"><TR><TD>";
  page += "<H3 ALIGN=\"CENTER\"><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=\"MAROON\">";
  page += "Bond Disclosure Documents</FONT></EM></H3>";
  page += "<P ALIGN=\"CENTER\"><EM><EM><FONT FACE=\"Times New Roman\" SIZE=\"3\" COLOR=\"MAROON\">";
  page += "(";
  page += HtmlEscape(BondKeyText());
  page += ")</FONT></EM></P>";
  page += "<TABLE BORDER=\"1\">";
  page += "<TR ALIGN=\"CENTER\" BGCOLOR=\"LightYELLOW\">";
  page += kHeaderCell;
  page += "Document Description</B></EM></FONT></TD>";
  page += kHeaderCell;
  page += "Subject</B></EM></FONT></TD>";
  page += kHeaderCell;
  page += "Document Link</B></EM></FONT></TD></TR>";

  TWebDataModule1& module = data.module();
  platform::ado::Table& docs = module.OrvelDocs;
  docs.Open();
  module.SetDocRange();
  docs.First();
  // Rows count from 1, so the first and every second one after it are shaded. An issue without
  // documents shows just the heading row.
  for (int row = 1; !docs.Eof(); ++row, docs.Next()) {
    page += (row % 2 == 1) ? "<TR ALIGN=\"CENTER\" BGCOLOR=\"LightSkyBlue\">" : "<TR ALIGN=\"CENTER\">";
    page += "<TD>";
    page += HtmlEscape(docs.AsString("ADocDesc"));
    page += "</TD><TD>";
    page += HtmlEscape(docs.AsString("ASubject"));
    page += "</TD>";
    page += DocumentLinkCell(docs.AsString("AWebName"));
    page += "</TR>";
  }
  page += "</TABLE></TD></TR></TABLE>";
  page += ReturnToMainPageForm(MainPageUrl);
  page += "</BODY></HTML>";
  response.Write(page);
}
