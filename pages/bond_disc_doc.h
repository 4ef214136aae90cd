// TBondDiscDoc: the disclosure documents of one bond issue, served by the
// host page "BondDiscDoc.asp" (the bond list and the CUSIP lookup link to it
// for an issue).
//
// ListDocs reads the alias from the DBAlias cookie, in Secure Mode the login
// cookies, and the issue key from the query (AIssuerCd, SDatedYr, ABondId).
// It does not load the issue: it lists the OrvelDocs rows stored under the
// key's text (BondKeyText), ordered by description, full document name and
// number, one table row each with the description, the subject and a link to
// the document's web address; odd rows are LightSkyBlue. It writes one whole
// HTML page with one write.
//
// Bad input: an SDatedYr that is not a 16-bit whole number is a bad request
// (ERequestValueError: the page frame's HTTP 400 page naming the field)
// before anything else is written; a database that cannot be opened fails
// the method. In Secure Mode a refused cookie login, or an issue of another
// issuer, gets the Security Error page. A key that names no issue, or an
// issue without documents, gets the table with its header row only. Texts of
// the request and of the database are HTML-escaped; a web address that is
// not http, https or relative (javascript:, data:, ...) is shown as text,
// never as a link (DocumentLinkCell).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pages/server/component_base.h"

class TBondDiscDoc : public TASPObject {
 public:
  void ListDocs();

  // The host's gate of the documents folder (the method the host calls
  // before it serves a file under "/docs/"; see HostOptions::docs_gate_*).
  // In the open mode writes nothing: every document is served. In Secure
  // Mode the document is served only to a login that the documents page
  // would show its issue to: the issue is the first folder of the
  // document's path (Request::DocumentPath), the key text
  // "<issuer>-<dated year>-<bond id>" as BondKeyText writes it, and the
  // login must pass CookieLoginAllows for its issuer code (for any of them,
  // when the text can be read in more than one way: as any query the page
  // would list that folder's documents for). A file outside an issue's
  // folder, or in a folder that is no key text, is served to the master
  // account only. Anyone else gets the documents page's own refusal, the
  // Security Error page, written with one write.
  void GuardDocument();
};

// The issuer codes that the issue key text `key` may stand for: each way of
// reading it as BondKeyText writes a key ("<issuer>-<dated year>-<bond
// id>", the issuer at most 16 characters, the year a 16-bit whole number as
// std::to_string writes it, the bond id at most 8 characters), in order.
std::vector<std::string> IssuersOfKeyText(std::string_view key);

// True when `webName` may become the target of a link: an address with no
// scheme (a relative one, also the empty text) or one whose scheme is http
// or https, letter case ignored. The scheme is read the way browsers read
// it: tabs and line breaks anywhere and control characters and blanks at
// the ends are dropped first, and a ":" before the first "/", "?" or "#"
// ends a scheme.
bool IsSafeDocumentAddress(std::string_view webName);

// The link cell of one document: "<TD><A HREF=\"addr\">addr</A></TD>" with
// the address HTML-escaped in both places, or "<TD>addr</TD>" (escaped, no
// link) when IsSafeDocumentAddress refuses it.
std::string DocumentLinkCell(std::string_view webName);
