// TProduction: the Bond Production Report of one issue, served by the host
// page "Production.asp" (the bond list's "Bond Production Report" link and
// the CUSIP lookup lead there).
//
// BondProductionReport reads the issue key from the query (AIssuerCd,
// SDatedYr, ABondId), the alias from the DBAlias cookie and, in Secure Mode,
// the login cookies; it writes one whole HTML page with one write: the
// issuer's name, the description and key, its dated and delivery
// dates, a row per maturity 1..SNumOfSeries (from the MATURITY rows) and a
// totals row with the header's NTotPrin.
//
// Bad input: an SDatedYr that is not a 16-bit whole number is a bad request
// (ERequestValueError: the page frame's HTTP 400 page naming the field)
// before anything else is written; a database that cannot be opened fails
// the method. In Secure Mode a refused cookie login, or an issue of another
// issuer, gets the Security Error page. A key that names no issue gets the
// "Bond Issue Not Found" page. Every text from the request or the database is
// HTML-escaped.
#pragma once

#include <string>
#include <string_view>

#include "core/data_module.h"
#include "pages/server/component_base.h"

class TProduction : public TASPObject {
 public:
  void BondProductionReport();
};

// The whole report page of the issue loaded into IssueHdr/MtyTable, its
// maturities read from module.Maturity (which is left filtered to them).
std::string BondProductionReportHtml(TWebDataModule1& module, std::string_view alias);
