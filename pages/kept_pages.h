// Answers of the issue report pages kept for the next visitors who ask the
// same, as long as the database has taken no commit since they were made.
//
// A report page is a function of its issue, the alias and the database's
// contents; rebuilding it for every visitor reads and computes the whole
// issue again. A page made once is kept with the ChangeStamp
// (platform/ado/session.h) read before its data was loaded; a later request
// for the same page and alias whose connection gives the same stamp is
// answered with the kept bytes. Any commit, by any page, tool or host over
// the database, changes the stamp and so retires every kept page of it; a
// commit to another SQLite database leaves them (PostgreSQL's stamp follows
// every commit on the server).
//
// A page is kept once for the issue the database found, whatever spelling
// of its key found it: the request's key, with what the look-up ignores
// folded away (the ASCII letter case of the issuer code and bond id, the
// spelling of the dated year as a number), leads to the issue that it
// found under the same stamp. The pages write the issue as stored, never
// the request's spelling of its key.
//
// The gates still run for every request: in Secure Mode a kept page is
// served only after PassIssuePageGate let the request through; in the open
// mode, whose gate lets every request through, the kept page is looked up
// before the data module is made.
//
// Only whole, normal answers are kept (never a not-found, error or gate
// page). Pages are kept in all up to a memory limit, the least recently
// served going first.
//
// Thread safety: every function may be called from any thread; a
// KeptIssuePage belongs to one page call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/data_module.h"
#include "platform/asp/response.h"

class KeptIssuePage {
 public:
  // The page `page` (the component's page name) of the issue that the
  // request's AIssuerCd, SDatedYr and ABondId name, over `alias`. A request
  // whose SDatedYr is no 16-bit whole number is neither served nor kept
  // (the page refuses it).
  KeptIssuePage(std::string_view page, const platform::asp::Request& request, std::string_view alias);

  // In the open mode: reads the database's stamp over a pooled connection of
  // the alias and, when the page is kept for it, writes it whole and answers
  // true. False otherwise (Secure Mode, not kept, or the alias or the
  // database failing here: the page then meets the error itself). A
  // database server that cannot be reached (EDatabaseUnreachable) passes
  // up: the page does not try it a second time.
  bool ServeBeforeOpen(platform::asp::Response& response);

  // After the page's gate let the request through: reads the stamp over the
  // module's connection, unless ServeBeforeOpen read it already, and writes
  // the kept page as above. Errors of the database pass up.
  bool ServeAfterGate(platform::asp::Response& response, TWebDataModule1& module);

  // Keeps `html`, the whole normal answer made from data read after the
  // stamp, for the issue that LoadBond found (the key in IssueHdr); no-op
  // when no stamp was read.
  void Keep(const std::string& html);

 private:
  bool ServeKept(platform::asp::Response& response);

  std::string page_;
  std::string alias_;
  std::string spelling_;  // "" when nothing may be kept
  std::string stamp_;
  bool stamped_ = false;
};

// Forgets every kept page (tests; a host that must answer from the
// database again).
void ForgetKeptPages();

// What is kept now: pages and their bytes.
struct KeptPagesSize {
  std::size_t pages = 0;
  std::size_t bytes = 0;
};
KeptPagesSize KeptPagesNow();
