// TOrvelWebSQL: the variable pieces of the main page "OrvelWebSQL.asp".
//
// Every method writes a fragment that the host page places into its own
// HTML; none opens a database.
//  - OnStartPage expires the cookie SlxnCriteria (every visit of the main
//    page drops the visitor's report selection); OnEndPage first sets the
//    cookie DBChanged to "False".
//  - OrgName: the organisation name (USERNAME of the settings, which the
//    reading also stamps with LASTTRANDATE), HTML-escaped.
//  - GetOptionList: one <OPTION> per Data Link file (*.udl) of the data
//    folder, last listed first, value and text the file name without every
//    ".udl" (letter case ignored), HTML-escaped.
//  - CustomOpenComment / CustomCloseComment: "<!--" and "-->" in Secure
//    Mode, nothing in the open mode.
//  - BondListLinkSwitch: the opening tag of the bond-list form, posting to
//    "secure.asp" in Secure Mode and to "BondList.asp" in the open mode.
// Secure Mode is read anew on every call. Errors of the settings file (an
// unreadable file, a LASTTRANDATE that cannot be written, ORVELWEB_HOME not
// set) fail the method.
#pragma once

#include <string>
#include <vector>

#include "pages/server/component_base.h"

class TOrvelWebSQL : public TASPObject {
 public:
  void OnStartPage(platform::com::IUnknown* context);
  void OnEndPage();

  void OrgName();
  void GetOptionList();
  void CustomOpenComment();
  void CustomCloseComment();
  void BondListLinkSwitch();
};

// The <OPTION> elements for the Data Link file names `names` as listed
// (taken from the last to the first).
std::string DataLinkOptionList(const std::vector<std::string>& names);
