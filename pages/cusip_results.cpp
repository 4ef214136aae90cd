/*
 * Turns a posted CUSIP text into a sentence and four links. The lookup returns its match partly
 * through its out-parameters and partly in the shared IssueHdr, where the fragment takes the issue
 * key from, so it must run first.
 */
#include "pages/cusip_results.h"

#include "core/bond_loader.h"
#include "core/fixed_text.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "pages/page_frame.h"

std::string CusipResultsFragment(std::string_view searched, std::string_view found, int16_t seriesNum) {
  const std::string key = BondKeyText();
  const std::string series = std::to_string(seriesNum);
  std::string sentence;
  // Exact means the whole text, case counting: "123456" finding "123456AB1" is reported as a
  // closest match.
  if (found == searched) {
    sentence = "Cusip # " + std::string(searched) + " was located in " + " bond issue " + key + ", maturity # " +
               series + ".";
  } else {
    sentence = "We did not find an exact match for  cusip# " + std::string(searched) + ".  The closest match was " +
               std::string(found) + " located in " + " bond issue " + key + ", maturity # " + series + ".";
  }
  // Cut as the sentence's own text, before escaping, so no character
  // reference is split.
  sentence = HtmlEscape(CutText(sentence, 255));

  const std::string query = "AIssuerCd=" + UrlEncode(IssueHdr.AIssuerCd.str()) +
                            "&SDatedYr=" + std::to_string(IssueHdr.SDatedYr) +
                            "&ABondId=" + UrlEncode(IssueHdr.ABondId.str());
  // Escaped apart from the sentence, which takes the raw key and is escaped whole; sharing this
  // copy would escape it twice.
  const std::string shownKey = HtmlEscape(key);

  std::string out = "<p>" + sentence;
  out += "</p><p><A HREF=\"./Production.asp?" + query + "\">Click here to see a Bond Production Report for " +
         shownKey + "</A>";
  out += "</p><p><A HREF=\"./DebtSvcSched.asp?" + query +
         "&DSVDate=N\">Click here to see a Debt Service Schedule for this bond issue</A>";
  // One series number serves as both ends of the range, so series 3 gives BMty=3&EMty=3.
  out += "</p><p><A HREF=\"./MtyDebtSvc.asp?" + query + "&BMty=" + series + "&EMty=" + series +
         "\">Click here for a Debt Service Schedule for this Cusip</A>";
  out += "</p><p><A HREF=\"./BondDiscDoc.asp?" + query +
         "\">Click here for a list of Bond Disclosure Documents for this bond issue</A>";
  return out;
}

void TCusipResults::Results() {
  platform::asp::Request& request = Request();
  platform::asp::Response& response = Response();
  PageDataModule data(PageDbAlias(request));
  if (!PassClosedPageGate(response)) return;

  // The cut text is both searched for and compared with the result, so an overlong entry can still
  // match exactly.
  const std::string cusip = CutText(request.Form("cusipnum"), 255);
  std::string found;
  int16_t seriesNum = 0;
  FindMaturityByCusip(cusip, found, seriesNum, data.module());
  response.Write(CusipResultsFragment(cusip, found, seriesNum));
}
