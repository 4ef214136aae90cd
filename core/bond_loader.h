// The database layer's loaders (module tavwebio): connecting a data module
// to the database an alias names, loading one bond issue into IssueHdr and
// MtyTable, loading stored debt-service rows into DebtSvcRow, the CUSIP
// search and the standard code table StdCodes.
//
// Every routine works on the data module that the calling page created and
// opened; none creates or keeps a module. Loading is not a plain copy: the
// loaders derive date keys, period data and call bookkeeping that the
// engines rely on (see each routine). Text columns are cut to the width of
// the record field they go to.
//
// Filters: every routine that depends on a dataset's filter sets it, or
// switches filtering off, itself. Text values in filters and searches are
// bound as parameters, so apostrophes, "%" and "_" in them are ordinary
// characters. Key searches ignore letter case, except the CUSIP search.
//
// Errors: database failures pass up as EDatabaseError, unchanged.
//
// Thread safety: the records written are the calling thread's own
// (thread_local); the module belongs to the calling page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data_module.h"

// The file extension of a Data Link file, as the alias rule spells it.
inline constexpr const char* kDataLinkExtension = ".UDL";

// True when Alias can name a Data Link file of the data folder: not empty,
// at most 255 characters, and no path separator ("/" or "\"), no drive
// (":"), no "..", no NUL or other control character. Only the form is
// checked; OpenWebData also requires the file to be there.
bool IsPlainAliasName(const std::string& Alias);

// Checks that Alias names a Data Link file of the data folder, as
// OpenWebData does, without opening anything. Throws EAliasRefused with
// OpenWebData's message when it does not, EDatabaseError when the data
// folder is not set.
void CheckDataLinkAlias(const std::string& Alias);

// Connects DataModule to the database that Alias names and opens its
// tables. Alias must be a plain name (IsPlainAliasName), and Alias + ".UDL"
// must be the name of a file of the data folder (ORVELWEB_HOME): the folder
// is listed and its entries compared with that name, letter case ignored as
// file names are on Windows (an entry spelt exactly as asked wins over one
// that differs in case). A refused alias touches no other path and opens
// nothing. The connection string becomes "FILE NAME=" + ORVELWEB_HOME + "/"
// + the entry's name. Then BondMast, Maturity, NameLkUp, OrvelDocs,
// OrvelDbug, DebtSvc, Bids, UserData, MiscDataTbl, MailAddr, RptHead and
// RptDtl are opened in this order; DsvAllocTbl stays closed. The connection
// is taken from the shared pool of the Data Link file
// (platform/ado/connection_pool.h: a changed file takes effect at once, a
// broken connection is never handed out) and goes back to it when the module
// is released, so the page methods of one request, run one after another,
// work on one connection.
// Throws EAliasRefused (an EDatabaseError) for a refused alias, and
// EDatabaseError for a missing data folder setting or a connection or table
// that fails to open; the module is then not usable.
void OpenWebData(const std::string& Alias, TWebDataModule1& DataModule);

// The connection alone of OpenWebData: Connection takes a session from the
// pool of the Data Link file that Alias names (checked as OpenWebData
// checks it, with the same errors); no dataset is opened. For a look at the
// database (its ChangeStamp) before a page decides to read it.
void OpenWebConnection(const std::string& Alias, platform::ado::Connection& Connection);

// Finds the issue whose BondKey stands in IssueHdr in BondMast (key fields
// AIssuerCd, SDatedYr, ABondId, letter case ignored, within BondMast's
// filter, which is left as it is) and loads it with LoadBondMastRow and
// LoadMaturities. False, with no record changed, when it is not there.
bool LoadBond(TWebDataModule1& DataModule);

// Copies the current BondMast row into IssueHdr: every mapped column, with
// the issuer's name from StdCodes (type 0), AOldBondId only when that name
// was found (empty becoming three blanks), the one-byte codes from the low
// byte of their columns, the code characters from the first character of
// their columns (an empty column keeps the field's InitIssue default),
// SPdsPerYr 365/35 or 365/7 for the frequencies 6 and 7, IDumLint4 divided
// by 1000000. Leaves NameLkUp unfiltered.
void LoadBondMastRow(TWebDataModule1& DataModule);

// Desc := the description of the StdCodes row of LookupTyp and Code (letter
// case ignored), cut to MaxLen characters; true when found. Not found: Desc
// is left as it was. Leaves NameLkUp unfiltered.
bool LookupStdCode(int16_t LookupTyp, const std::string& Code, std::string& Desc, TWebDataModule1& DataModule,
                   std::size_t MaxLen);

// Loads rows 1 to IssueHdr.SNumOfSeries (cut to 181) of MtyTable from
// Maturity and recomputes the call bookkeeping (NAmtCalledAtPar,
// NAmtCalledAtCallPrice, DLastCallDt, IRvLastCalledMtyDtNum,
// IRvFirstCallDtNum) and NZeroCpnPrin. A missing row leaves its MtyTable row
// as it was. Leaves Maturity unfiltered. Always true.
bool LoadMaturities(TWebDataModule1& DataModule);

// Copies the current Maturity row into row Series of MtyTable (1 to 181),
// with the derivations of the loader: keys computed from the dates, a call
// period outside 1..481 meaning a call at maturity, a defeasance after the
// call taking the call's values, the call totals and zero-coupon
// principal updated, SMaxNumberOfPds raised, the saved call schedule set.
void LoadMaturityRow(int16_t Series, TWebDataModule1& DataModule);

// Restricts DebtSvc to the stored rows of the issue in IssueHdr.
void SetDebtSvcFilter(TWebDataModule1& DataModule);

// Copies the current DebtSvc row into DebtSvcRow and recomputes its payment
// period and tail days from its date and the payment cycle. A row
// whose date is not valid gives NTotDebtSvc 0 and changes nothing else.
void LoadDebtSvcRow(TWebDataModule1& DataModule);

// Searches Maturity (within its filter, left as it is) for the first row
// whose CUSIP begins with Cusip (letter case counting), then takes the
// current row (the one found, or the one the dataset stood on): its key
// into IssueHdr, SeriesNum := its ISeriesNum, FoundCusip := its ACusipNum.
void FindMaturityByCusip(const std::string& Cusip, std::string& FoundCusip, int16_t& SeriesNum,
                         TWebDataModule1& DataModule);

// Appends one line per StdCodes row of LookupTyp, in the dataset's order:
// the code, a blank and the description, cut to 71 characters. Leaves
// NameLkUp filtered to the type.
void ListStdCodes(std::vector<std::string>& List, uint8_t LookupTyp, TWebDataModule1& DataModule);

// With First on, filters NameLkUp to LookupTyp and goes to its first row;
// otherwise moves to the next row. When a row is there: Code := its code
// (at most 10 characters), Desc := its description (at most 60), true.
// When the rows are used up: false, Code and Desc left as they were.
bool NextStdCode(bool First, int16_t LookupTyp, std::string& Code, std::string& Desc, TWebDataModule1& DataModule);
