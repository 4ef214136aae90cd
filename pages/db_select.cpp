#include "pages/db_select.h"

#include <string>

#include "core/bond_loader.h"
#include "core/errors.h"
#include "core/page_helpers.h"

void TDBSelect::SetDB() {
  const std::string alias = Request().Form(CookieDBAlias);
  // Refused here rather than stored: a stored alias without its Data Link
  // file would fail every later page, and the visitor could not get back to
  // the main page's list to choose again. The empty alias stands for the
  // default database.
  if (!alias.empty()) {
    try {
      CheckDataLinkAlias(alias);
    } catch (const EDatabaseError& e) {
      throw ERequestValueError(CookieDBAlias, alias, e.what());
    }
  }
  SetResponseCookie(CookieDBAlias, alias, Response());
  SetResponseCookie(CookieDBChanged, "True", Response());
  Response().Redirect(UrlDirectory(MainPageUrl));
}
