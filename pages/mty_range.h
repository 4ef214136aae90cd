// TMtyRange: the pass-through of an issue key, served by the host page
// "MtyRange.asp", which places the fragment after the "?" of its link to the
// maturity debt service page.
//
// GenPassThroughQueryString reads AIssuerCd, SDatedYr and ABondId from the
// query (each cut to 255 characters) and writes, with one write,
// "AIssuerCd=<v>&SDatedYr=<v>&ABondId=<v>", each value URL-encoded so that
// it can neither add query fields nor leave the link's attribute. Missing
// values give the names with nothing after "=". No conversion, no database;
// the same in both modes.
#pragma once

#include "pages/server/component_base.h"

class TMtyRange : public TASPObject {
 public:
  void GenPassThroughQueryString();
};
