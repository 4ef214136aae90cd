// TDBSelect: the database choice of the main page, served by the host page
// "DBSelect.asp".
//
// SetDB reads the posted form field DBAlias, stores it as it comes in the
// cookie DBAlias (the empty text included, which sends later pages to
// DefaultDbAlias) and the cookie DBChanged as "True", each for one day, and
// redirects the browser to "./OrvelWebSQL.asp". It writes no text and checks
// no alias: an alias that names no Data Link file fails the next page that
// opens a database. The same in both modes.
#pragma once

#include "pages/server/component_base.h"

class TDBSelect : public TASPObject {
 public:
  void SetDB();
};
