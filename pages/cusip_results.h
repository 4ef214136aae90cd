// TCusipResults: the CUSIP lookup. Results writes a fragment that the host
// page "CusipResults.asp" (the target of the form of "cusip.html") places
// into its own page.
//
// Results reads the alias from the DBAlias cookie and the posted form field
// cusipnum (at most 255 characters are used). It looks for the first
// maturity, in the MATURITY table's order, whose CUSIP begins with the text
// (letter case counting; "%" and "_" are ordinary characters), and writes
// "<p>", a sentence naming the maturity found (exactly, or as the closest
// match) with its issue and series number, and four links to the pages of
// that issue and maturity, each after "</p><p>". When no CUSIP begins with
// the text, the closest match is the table's first row. It writes the
// fragment with one write and does not reset the working records first.
//
// Secure Mode closes the page: the whole answer is the Secure Mode page.
// Bad input: a database that cannot be opened fails the method before
// anything is written. Texts of the request and of the database are
// HTML-escaped in the sentence and URL-encoded in the links' queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pages/server/component_base.h"

class TCusipResults : public TASPObject {
 public:
  void Results();
};

// The fragment for the text searched for (`searched`), the CUSIP found
// (`found`) and its series number, with the issue key in IssueHdr: the
// sentence (cut to 255 characters, then HTML-escaped) and the four links.
std::string CusipResultsFragment(std::string_view searched, std::string_view found, int16_t seriesNum);
