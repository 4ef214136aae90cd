#include "pages/db_select.h"

#include "core/page_helpers.h"

void TDBSelect::SetDB() {
  const std::string alias = Request().Form(CookieDBAlias);
  SetResponseCookie(CookieDBAlias, alias, Response());
  SetResponseCookie(CookieDBChanged, "True", Response());
  Response().Redirect(UrlDirectory(MainPageUrl));
}
