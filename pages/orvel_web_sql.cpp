/*
 * Writes the parts of the main page that depend on the settings, the data folder and the mode, and
 * keeps two cookies at the start and end of the page. The fragment methods pass nothing to one
 * another, and each one asks for the mode or the settings when it runs. The option list is built
 * by a free function from plain file names, so it needs neither a request nor a folder.
 */
#include "pages/orvel_web_sql.h"

#include "core/errors.h"
#include "core/page_helpers.h"
#include "core/settings.h"
#include "core/site_users.h"
#include "pages/page_frame.h"
#include "platform/os/environment.h"

namespace {

// Attribute mask of the listing: every kind of file.
constexpr int32_t kAllFilesAttr = 63;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `name` without any ".udl", letter case ignored.
std::string WithoutDataLinkExtension(const std::string& name) {
  // Must stay in lower case, because only the characters of the name are folded before the
  // comparison.
  static constexpr std::string_view kExt = ".udl";
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    // The length test keeps name[i + k] inside the name: with fewer than four characters left, the
    // inner loop does not run.
    bool match = i + kExt.size() <= name.size();
    for (std::size_t k = 0; match && k < kExt.size(); ++k) match = LowerAscii(name[i + k]) == kExt[k];
    if (match) {
      // Skips the extension and goes on scanning, so "a.UDL.udl" gives "a".
      i += kExt.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

}  // namespace

std::string DataLinkOptionList(const std::vector<std::string>& names) {
  std::string list;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // Escaped once for both uses below, the quoted attribute and the visible text.
    const std::string stem = HtmlEscape(WithoutDataLinkExtension(*it));
    list += "<OPTION VALUE=\"";
    list += stem;
    list += "\">";
    list += stem;
    list += "</OPTION>";
  }
  return list;
}

void TOrvelWebSQL::OnStartPage(platform::com::IUnknown* context) {
  TASPObject::OnStartPage(context);
  ExpireResponseCookie(CookieSlxnCriteria, Response());
}

void TOrvelWebSQL::OnEndPage() {
  // Set before the base class ends the page, the reverse of the order in OnStartPage.
  SetResponseCookie(CookieDBChanged, "False", Response());
  TASPObject::OnEndPage();
}

void TOrvelWebSQL::OrgName() {
  std::string userName, userId;
  ReadUserIniAndToday(userName, userId);
  Response().Write(HtmlEscape(userName));
}

void TOrvelWebSQL::GetOptionList() {
  // Without a data folder the pattern would name the root of the file
  // system; the settings refuse that case the same way.
  const std::string folder = platform::GetEnv("ORVELWEB_HOME").value_or(std::string());
  if (folder.empty()) throw EFileError("ORVELWEB_HOME is not set: no data folder to list");
  std::vector<std::string> names;
  ListFiles(folder + "/*.udl", kAllFilesAttr, names);
  Response().Write(DataLinkOptionList(names));
}

void TOrvelWebSQL::CustomOpenComment() {
  if (SecureModeInForce()) Response().Write("<!--");
}

void TOrvelWebSQL::CustomCloseComment() {
  if (SecureModeInForce()) Response().Write("-->");
}

void TOrvelWebSQL::BondListLinkSwitch() {
  Response().Write(SecureModeInForce() ? "<form action=\"secure.asp\" method=\"post\">"
                                       : "<form action=\"BondList.asp\" method=\"post\">");
}
