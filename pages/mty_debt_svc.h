// TMtyDebtSvc: the debt service of one maturity of an issue, period by
// period, served by the host page "MtyDebtSvc.asp". The CUSIP lookup links
// here with one maturity as both ends of the range; a page outside the
// system reached through the maturity pass-through chooses a wider range.
//
// IndDebtSvc reads the issue key from the query (AIssuerCd, SDatedYr,
// ABondId), the range BMty..EMty from the posted form or else the query,
// the maturity shown last (CMty) and the paging button (SUBMITBTN, "Prior"
// or "Next", case counting) from the posted form, the alias from the
// DBAlias cookie and, in Secure Mode, the login cookies. It writes one whole
// page: the maturity's head, a row per period from 1 to its last payment
// (accretion columns for a zero coupon; interest, principal and total split
// between issuer-obligated and escrowed debt service), a totals row, a
// paging form that posts back here and the return form. It computes from
// MtyTable and the accretion routines, not with the debt-service engine.
//
// Bad input: an SDatedYr that is not a 16-bit whole number, or a BMty or
// EMty that is a whole number in neither the form nor the query (one left
// empty too), is a bad request (ERequestValueError naming the field: the
// page frame's HTTP 400 page) before anything else is written. A key that names no
// issue writes nothing. A range end or current maturity outside the
// issue's series 1..SNumOfSeries (however large the number) gets the
// "Cannot Compute This Page" page, as does a maturity whose stored period
// numbers or divisors the page cannot use (a period beyond 481, a zero
// period count). Request and database texts are HTML-escaped; the key texts
// carried in the form's action are URL-encoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pages/server/component_base.h"

class TMtyDebtSvc : public TASPObject {
 public:
  void IndDebtSvc();
};

// The head and table of maturity `series` (1..SNumOfSeries) of the issue in
// IssueHdr/MtyTable: what the page shows above its paging form. Fills
// MtyAccretion (zero coupon) or clears it. Raises ECalcError for a series
// outside the issue or stored values it cannot compute with; nothing is
// returned then.
std::string MaturityDetailHtml(int64_t series, std::string_view alias);
