// Report lines: the rows of the report work tables and how they map to
// their columns. A combined report is computed once into the tables Rpthead
// (one head row per run, dataset RptHead) and Rptdtl (the lines, dataset
// RptDtl) and read back page by page.
//
// A report run is named by AUser (three decimal digits "000" to "999",
// kept by the pages in the cookie UID) and ARptNum ("04" combined debt
// service, "61" allocations, "07" combined indebtedness). The unique keys of
// Rpthead (AUser, ARptNum) and Rptdtl (AUser, ARptNum, IRptLineNum) hold one
// head row per run and one line per line number.
//
// Here: the image of a line (RptDtlRow) and of the head-row values it
// carries, the columns each is written to and read from, and the reading
// back of a run (the report pages): SetReportFilter, then NextReportLine,
// LoadReportLine and LocateReportLine; ReportLineYearWithin finds the years
// that have lines. How a run is claimed, written, hidden and removed:
// core/report_run_claims.h, core/report_run_writer.h,
// core/report_run_hiding.h, core/report_run_removal.h.
//
// Every routine works on the data module that the calling page opened.
// Database errors (a missing table or column, a failed post) pass up as
// EDatabaseError.
//
// Threading: RptDtlRow is thread_local, like the other working records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/errors.h"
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

// Sets the columns of the RptHead row in edit: AUser (User), ARptNum
// (RptDtlRow.ARptNum), ABondStr (BondKeyText() cut to 17, also stored in
// RptDtlRow.ABondStr), AIssuerName and ABondDesc (of IssueHdr, trimmed),
// AUserName (OrgName, trimmed), DDatedDt and DDelivDt (of IssueHdr), DRunDt
// (today), AVsn "10.00", ARunTimeStamp (the local hour ":" minute, without
// leading zeros: 9:05 gives "9:5"), DMiscDt1, DMiscDt2 and the other Head
// values, S1stMoFy (FirstMonth), ARptAlias ":ORVELDB", and NTic, NNic,
// NANic, NAyl (IssueHdr NTIC, NNIC, NArbNIC, NArbYldLmt, each times 100),
// and the run's time (kRunWrittenColumn, by the run clock).
// The RptNum argument is not used: the row takes RptDtlRow.ARptNum.
// Precondition: RptHead is in Insert/Append or Edit state.
void WriteRptHeadFields(std::string_view User, std::string_view RptNum, std::string_view OrgName,
                        int16_t FirstMonth, TWebDataModule1& DataModule);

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

// The fiscal year (SFYr) of the lines of run User/RptNum nearest to the
// range from..to: the smallest year of a line in it when `smallest`, else
// the largest; none when no line of the run lies in it. Only lines that
// SetReportFilter lets through count. One seek on the run's sort key,
// which begins with the line's fiscal year in four digits (the years of
// lines are those of dates from 1921 to 2399, plus one), so it costs the
// same whatever the size of the run and however many years lie between:
// years outside 1000 to 9999 hold no lines. User is cut to 4 characters,
// RptNum to 3; the values are bound.
std::optional<int32_t> ReportLineYearWithin(std::string_view User, std::string_view RptNum, int64_t from,
                                            int64_t to, bool smallest, TWebDataModule1& DataModule);

// For the run writer (core/report_run_writer.cpp), which hands whole
// batches of lines to the line table past the dataset.
namespace report_lines {

// The date a date column takes; anything else raises EConvertError naming
// `field` and the date.
platform::ado::Date ColumnDate(const TDateRec& d, const char* field);

// Raises EConvertError when a date field of the line is no calendar date
// (as LineRow would), building nothing.
void CheckLineDates(const TRptDtlRow& r);

// One line as the line table takes it, in the order of LineTableSql's
// columns: the values the dataset would bind for WriteRptDtlFields (texts
// already within their columns' sizes, which exceed the fields'; dates as
// their text; switches as 0 or 1). A date that is no calendar date raises
// EConvertError before anything is kept.
platform::ado::Row LineRow(const std::string& user, const std::string& rpt, const TRptDtlRow& r);

// The line table's name and the columns LineRow fills, as SQL, spelled as
// the database spells them (a database made by an older tool may differ in
// letter case). Both are set only once every column is found; a missing
// table or column raises EDatabaseError.
void LineTableSql(platform::ado::Session& session, std::string& table, std::vector<std::string>& columns);

}  // namespace report_lines
