// TBondList: the list of bond issues, served by the host page "BondList.asp"
// in the open mode and by "secure.asp" in Secure Mode (the main page's form
// posts to one or the other). The only component with fields of its own:
// the organisation name and the database alias, both empty when the object
// is created, set by OnStartPage and again by every BondList call.
//
// OnStartPage: the alias from the DBAlias cookie (the text after its first
// "=", as the host decoded it; DefaultDbAlias when the cookie text is
// empty), the
// database of that alias opened in a data module of its own, in Secure Mode
// the login from the form fields UserID and Pass (upper-cased: the issuer
// code), and the organisation name. A login that CheckUserLogin accepts
// writes the cookies UserEMail and IssuerCd, each an item keyed by its own
// name, and the cookie LoginToken that signs them (core/login_token.h), all
// expiring in one day; a refused login expires the three. In the open mode
// no form field is read and no cookie is touched.
//
// BondList: reads the form field PAGE (the page the form was showing; -1
// asks for the first) and SUBMITBTN ("Prior" or "Next", letter case
// counting), writes the table of BondMast rows from row page * 20 + 1 on
// (twenty rows; in Secure Mode the logged-in issuer's rows, one hundred of
// them, or all issuers' for the master account, core/master_account.h),
// then the paging form that posts back to "BondList.asp": the hidden PAGE
// and, in the open mode only, the Prior and Next buttons.
//
// GetAlias and GetUsername write the alias and the organisation name (both
// HTML-escaped), one write each.
//
// Bad input: a PAGE that is missing (a GET of the page, which posts no
// form) or not a whole number in the 32-bit range, or a button that would
// move the page number past that range, is a bad request
// (ERequestValueError): the page frame answers with its HTTP 400 page in
// place of the whole host page. A page number
// below 0 (Prior on the first page, a posted -5) shows the first page. A
// caption in another letter case ("next") is no button: the page stays. An
// alias that is not a plain Data Link name (no path, no drive, no "..")
// fails the method in OpenWebData. A login in the query string
// instead of the form is no login. Issuer codes and passwords reach the
// database only as bound values.
//
// Thread safety: one object serves one page on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "pages/server/component_base.h"
#include "platform/asp/response.h"

// Rows of one page of the open mode (the table producer's initial limit).
inline constexpr int32_t kBondListPageRows = 20;
// Rows of the one page of Secure Mode.
inline constexpr int32_t kBondListSecureRows = 100;

// The database alias of the bond list: the DBAlias cookie read as the text
// after its first "=", as the Request holds it (the host has URL-decoded
// it once; it is not decoded again, so "%" and "+" in an alias stay); the
// cookie's empty text gives DefaultDbAlias. The form is not checked here:
// OpenWebData refuses an alias that is not a plain name.
std::string BondListAlias(const platform::asp::Request& request);

// The page number that BondList shows for the posted PAGE and SUBMITBTN:
// PAGE -1 gives 0 whatever the button; otherwise "Prior" gives PAGE - 1,
// "Next" PAGE + 1, anything else (no button, or a caption in another letter
// case) PAGE itself; a result below 0 gives 0. Throws EConvertError naming
// the text when PAGE is not a whole number (an optional sign and decimal
// digits, nothing else) from -2147483648 to 2147483647, or when "Next"
// would pass 2147483647.
int32_t BondListPageNumber(const std::string& pageText, const std::string& button);

class TBondList : public TASPObject {
 public:
  void OnStartPage(platform::com::IUnknown* context);

  void GetAlias();
  void GetUsername();
  void BondList();

 private:
  std::string organisationName_;
  std::string alias_;
};
