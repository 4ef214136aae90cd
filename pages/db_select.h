// TDBSelect: the database choice of the main page, served by the host page
// "DBSelect.asp".
//
// SetDB reads the posted form field DBAlias, stores it as it comes in the
// cookie DBAlias (the empty text included, which sends later pages to
// DefaultDbAlias) and the cookie DBChanged as "True", each for one day, and
// redirects the browser to "./OrvelWebSQL.asp". It writes no text. An alias
// that names no Data Link file of the data folder (CheckDataLinkAlias) is
// refused on this page: a bad request (ERequestValueError naming DBAlias,
// answered with the page frame's HTTP 400 page), with no cookie written, so
// the main page keeps the previous choice. The same in both modes.
#pragma once

#include "pages/server/component_base.h"

class TDBSelect : public TASPObject {
 public:
  void SetDB();
};
