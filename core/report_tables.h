// Report work tables: a combined report is computed once into the tables
// Rpthead (one head row per run, dataset RptHead) and Rptdtl (the lines,
// dataset RptDtl) and read back page by page.
//
// A report run is named by AUser (three decimal digits "000" to "999",
// drawn by NewRandomUserId and kept by the pages in the cookie UID) and
// ARptNum ("04" combined debt service, "61" allocations, "07" combined
// indebtedness). Two runs that draw the same id for the same report number
// share, and overwrite, one set of rows. Nothing but the regeneration of a
// run removes its rows.
//
// Writing a run (the generators):
//   TReportRunTransaction run(DataModule);     // all or nothing
//   ClearReportLine(RptNum);
//   SetReportFilter(User, RptNum, DataModule);
//   DeleteReport(User, RptNum, DataModule);
//   AppendRptHead(User, RptNum, OrgName, FirstMonth, DataModule);
//   ... fill RptDtlRow; AppendRptDtl(User, RptNum, DataModule); ...
//   run.Commit();
// Reading it back (the report pages): SetReportFilter, then NextReportLine,
// LoadReportLine and LocateReportLine.
//
// Every routine works on the data module that the calling page opened.
// Database errors (a missing table or column, a failed post) pass up as
// EDatabaseError.
//
// Threading: RptDtlRow is thread_local, like the other working records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dates.h"
#include "core/fixed_text.h"
#include "platform/ado/connection.h"

class TWebDataModule1;

// The head-row values carried by RptDtlRow; each field fills the Rpthead
// column of the same name. ClearReportLine resets them and nothing sets them
// afterwards, so the head row receives the reset values.
struct TRptDtlHead {
  TDateRec DMiscDt1{};
  TDateRec DMiscDt2{};
  bool LDtlsBool{};
  bool LDTotsBool{};
  bool LMTotsBool{};
  bool LSTotsBool{};
  bool LYtotsBool{};
  double NMiscReal1{};
  double NMiscReal2{};
  double NMiscReal3{};
  FixedText<63> AMiscStr1;
  int32_t SMiscInt1{};
  FixedText<8> AShortStr1;
  FixedText<10> ADtStr1;
};

// The image of one Rptdtl row plus the head-row values. ClearReportLine
// resets every number and switch to 0/off, every text to empty and every
// date to 1920-01-01. A line builder sets the fields of its report; the
// others keep their values from the previous line.
struct TRptDtlRow {
  FixedText<3> ARptNum;
  FixedText<17> ABondStr;
  TRptDtlHead Head;
  FixedText<80> Av2MedStr2;  // the sort key
  int32_t IRptLineNum{};
  TDateRec DCpnDt{};
  int32_t SFMo{};
  int32_t SFYr{};
  double NCpnRt{};
  double NIntAmt{};
  double NPrnAmt{};
  double NCrdEnh{};
  double NDsv{};
  int32_t NPds{};
  double NIntFact1{};
  double NLineTots{};
  double NMiscPct1{};
  TDateRec DMiscDt1{};
  TDateRec DMiscDt2{};
  TDateRec DMiscDt3{};
  int32_t IMiscInt1{};
  int32_t IMiscInt2{};
  int32_t IMiscInt3{};
  int32_t IMiscInt4{};
  int32_t SMiscShortInt1{};
  bool LMiscSw1{};
  bool LMiscSw2{};
  bool LMiscSw3{};
  bool LMiscSw4{};
  double NMiscReal1{};
  double NMiscReal2{};
  double NMiscReal3{};
  double NMiscRt1{};
  FixedText<8> AShortStr1;
  FixedText<8> AShortStr2;
  FixedText<8> AShortStr3;
  FixedText<12> ADtStr1;
  FixedText<60> AMedStr;
  FixedText<80> ALongStr;
  FixedText<60> AMedStr2;
  double NMiscReal4{};
  double NMiscReal5{};
  double NMiscReal6{};
  double NMiscReal7{};
  double NMiscReal8{};
  FixedText<8> AShortStr4;
  FixedText<8> AShortStr5;
  FixedText<8> AShortStr6;
  int32_t IMiscInt5{};
  int32_t IMiscInt6{};
  int32_t IMiscInt7{};
  TDateRec DMiscDt4{};
  TDateRec DMiscDt5{};
  TDateRec DMiscDt6{};
  bool LMiscSw5{};
  bool LMiscSw6{};
  bool LMiscSw7{};
  bool LMiscSw8{};
};

extern thread_local TRptDtlRow RptDtlRow;

// Resets RptDtlRow (see TRptDtlRow) and sets its ARptNum to RptNum (cut to
// 3 characters).
void ClearReportLine(std::string_view RptNum);

// Opens RptHead, appends a row, fills it with WriteRptHeadFields and posts
// it.
void AppendRptHead(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                   int16_t FirstMonth, TWebDataModule1& DataModule);

// Sets the columns of the RptHead row in edit: AUser (User), ARptNum
// (RptDtlRow.ARptNum), ABondStr (BondKeyText() cut to 17, also stored in
// RptDtlRow.ABondStr), AIssuerName and ABondDesc (of IssueHdr, trimmed),
// AUserName (OrgName, trimmed), DDatedDt and DDelivDt (of IssueHdr), DRunDt
// (today), AVsn "10.00", ARunTimeStamp (the local hour ":" minute, without
// leading zeros: 9:05 gives "9:5"), DMiscDt1, DMiscDt2 and the other Head
// values, S1stMoFy (FirstMonth), ARptAlias ":ORVELDB", and NTic, NNic,
// NANic, NAyl (IssueHdr NTIC, NNIC, NArbNIC, NArbYldLmt, each times 100).
// The RptNum argument is not used: the row takes RptDtlRow.ARptNum.
// Precondition: RptHead is in Insert/Append or Edit state.
void WriteRptHeadFields(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                        int16_t FirstMonth, TWebDataModule1& DataModule);

// Opens RptDtl, appends a row, fills it with WriteRptDtlFields and posts
// it.
void AppendRptDtl(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Sets the columns of the RptDtl row in edit: AUser and ARptNum from the
// arguments, every other written column from the RptDtlRow field of the
// same name (the later "v2" spare columns are left empty). A date field
// that is no calendar date (month 1..12, day 1..month length, year 1..9999)
// raises EConvertError naming the field and the date.
void WriteRptDtlFields(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Restricts RptHead to AUser = User AND ARptNum = RptNum, and RptDtl to the
// same run with 0 <= IRptLineNum <= 99999999 and Av2MedStr2 > "" (a line with
// an empty sort key is never read back). User is cut to 4 characters,
// RptNum to 3. The values are bound, never spliced into the filter text.
// Opens neither dataset.
void SetReportFilter(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Deletes every row that the current filters of RptHead and RptDtl let
// through (opening them when closed); the caller sets them with
// SetReportFilter for the same run first.
void DeleteReport(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule);

// Id := a new run id, a whole number 0 to 999 drawn from a generator
// seeded anew on every call, written as three digits ("007", "042").
void NewRandomUserId(std::string& Id);
std::string NewRandomUserId();

// The three-digit text of n (0 to 999): 0 gives "000", 57 gives "057".
std::string ReportUserIdText(int n);

// With First moves RptDtl (opened when closed) to its first row, else to
// the next; when a row is there loads it with LoadReportLine and answers
// true; at the end answers false and leaves RptDtlRow as it was.
bool NextReportLine(bool First, TWebDataModule1& DataModule);

// Copies the current RptDtl row into RptDtlRow (every written column but
// AUser and ARptNum; texts cut to their field sizes). RptDtlRow.ARptNum and
// Head are left as they are.
void LoadReportLine(TWebDataModule1& DataModule);

// Opens RptDtl when closed, orders it by AUser;ARptNum;AV2MedStr2;DCpnDt,
// looks for the first line whose AUser, ARptNum and AV2MedStr2 equal User,
// RptNum and Key (letter case ignored, whole values), then loads the
// current row: the found line, or, when none matched, whatever row the
// cursor stands on (callers must not rely on which).
void LocateReportLine(std::string_view User, std::string_view RptNum, std::string_view Key,
                      TWebDataModule1& DataModule);

// Makes the replacement of a run all or nothing: begins a transaction on
// the module's connection; destroyed without Commit (an exception left the
// generator), it rolls back, so the run's previous rows stay as they were
// and no half-written run is left. Precondition: the connection is open
// and no transaction is open on it.
//
// While it is open, the lines that AppendRptDtl posts are written in
// batches (RptDtl's deferred appends): Commit writes the last batch before
// committing, and any use of RptDtl in between writes the batch first, so
// readers see every line posted. A line that the database refuses raises
// its EDatabaseError from a later AppendRptDtl or from Commit, and the run
// is rolled back as for any other error.
class TReportRunTransaction {
 public:
  explicit TReportRunTransaction(TWebDataModule1& DataModule);
  ~TReportRunTransaction();
  TReportRunTransaction(const TReportRunTransaction&) = delete;
  TReportRunTransaction& operator=(const TReportRunTransaction&) = delete;
  void Commit();

 private:
  TWebDataModule1& module_;
  platform::ado::Transaction transaction_;
};
