// TBondStats: the Bond Statistics page of one issue, served by the host page
// "BondStats.asp" (the bond list links to it for each issue).
//
// Statistics reads the issue key from the query (AIssuerCd, SDatedYr,
// ABondId), the alias from the DBAlias cookie and, in Secure Mode, the login
// cookies. It loads the issue, runs the debt-service engine with the stored
// calls and fees, and writes one whole HTML page with one write: dollar
// amounts, bond years, discounts and credit enhancement, the yields and the
// calculation basis. The interest costs (TIC, NIC, arbitrage figures) are
// shown as stored with the issue; the page computes only the total debt
// service, the periodic credit-enhancement fees, the gross proceeds and the
// bond years.
//
// Bad input: an SDatedYr that is not a 16-bit whole number is a bad request
// (ERequestValueError: the page frame's HTTP 400 page naming the field)
// before anything else is written; a database that cannot be opened fails
// the method. In Secure Mode a refused cookie login, or an issue of another
// issuer, gets the Security Error page. A key that names no issue shows the
// figures of a freshly reset issue (all zero). An issue whose loaded values
// the engine cannot use (a period outside the tables, a zero divisor) gets
// the "Cannot Compute This Page" page naming the value. The alias is
// HTML-escaped.
#pragma once

#include <string>
#include <string_view>

#include "pages/server/component_base.h"

class TBondStats : public TASPObject {
 public:
  void Statistics();
};

// The statistics page of the issue in IssueHdr/MtyTable after
// BuildDebtService has run: computes the gross proceeds and bond years and
// renders. Raises ECalcError as the bond-year routines do.
std::string BondStatisticsHtml(std::string_view alias);
