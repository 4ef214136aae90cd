/*
 * Moves report heads and lines between the thread's RptDtlRow record and the report work tables,
 * and finds stored lines again. ClearReportLine resets the record, after which a line can leave it
 * by two routes: WriteRptDtlFields sets the columns on the dataset by name, while LineRow builds a
 * bare row whose order matches the column list from LineTableSql. Both put the dates through
 * ColumnDate first, so a bad date refuses the line before any of it is written. SetReportFilter
 * narrows both tables to one run, and NextReportLine and LocateReportLine then load lines back
 * into the same record. ReportLineYearWithin queries the database directly and repeats the
 * filter's conditions in SQL.
 */
#include "core/report_lines.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/column_values.h"
#include "core/data_module.h"
#include "core/errors.h"
#include "core/records.h"
#include "core/report_run_claims.h"
#include "core/text_trim.h"

// One record per thread serves both writing and reading, so loading a stored line overwrites
// whatever a generator on the same thread had prepared in it.
thread_local TRptDtlRow RptDtlRow;

namespace {

using column_values::DateOf;
using platform::ado::Filter;
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::LocateOptions;
using platform::ado::Table;
using platform::ado::Value;
using report_lines::ColumnDate;

// The line columns a run writes, in the order of LineRow; the later "v2"
// spare columns are left to their defaults.
constexpr const char* kLineColumns[] = {
    "AUser",      "ARptNum",    "ABondStr",   "Av2MedStr2", "IRptLineNum", "DCpnDt",     "SFMo",
    "SFYr",       "NCpnRt",     "NIntAmt",    "NPrnAmt",    "NCrdEnh",     "NDsv",       "NPds",
    "NIntFact1",  "NLineTots",  "NMiscPct1",  "DMiscDt1",   "DMiscDt2",    "DMiscDt3",   "IMiscInt1",
    "IMiscInt2",  "IMiscInt3",  "IMiscInt4",  "SMiscShortInt1", "LMiscSw1", "LMiscSw2",   "LMiscSw3",
    "LMiscSw4",   "NMiscReal1", "NMiscReal2", "NMiscReal3", "NMiscRt1",    "AShortStr1", "AShortStr2",
    "AShortStr3", "AMedStr",    "ALongStr",   "ADtStr1",    "AMedStr2",    "AShortStr4", "AShortStr5",
    "AShortStr6", "NMiscReal4", "NMiscReal5", "NMiscReal6", "NMiscReal7",  "NMiscReal8", "LMiscSw5",
    "LMiscSw6",   "LMiscSw7",   "LMiscSw8",   "IMiscInt7",  "IMiscInt5",   "IMiscInt6",  "DMiscDt4",
    "DMiscDt5",   "DMiscDt6"};
// LineRow has to append exactly this many values. Nothing checks that at compile time, so a new
// column needs an entry in the list and a value in LineRow at the same position.
constexpr std::size_t kLineColumnCount = std::size(kLineColumns);

}  // namespace

namespace report_lines {

// The date columns take a calendar date; anything else would be stored as a
// text the readers turn into the empty date, so it is refused instead, the
// way the date encoding of the class library refuses it.
platform::ado::Date ColumnDate(const TDateRec& d, const char* field) {
  // The month is checked here before it is used as an index into kDays below. The upper limit of
  // the day has to wait until the length of the month is known.
  bool valid = d.Year >= 1 && d.Year <= 9999 && d.Month >= 1 && d.Month <= 12 && d.Day >= 1;
  if (valid) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[d.Month - 1];
    // 29 February passes only when IsLeapYear accepts the year; 31 April is refused because the
    // table gives 30 days.
    if (d.Month == 2 && IsLeapYear(d.Year)) last = 29;
    valid = d.Day <= last;
  }
  if (!valid) {
    throw EConvertError("the report line field " + std::string(field) + " holds " + std::to_string(d.Year) +
                        "-" + std::to_string(d.Month) + "-" + std::to_string(d.Day) +
                        ", which is not a valid date");
  }
  return platform::ado::Date{d.Year, d.Month, d.Day};
}

// One line as the line table takes it, in the order of kLineColumns: the
// values the dataset would bind for WriteRptDtlFields (texts already within
// their columns' sizes, which exceed the fields'; dates as their text;
// switches as 0 or 1). A date that is no calendar date raises EConvertError
// before anything is kept.
platform::ado::Row LineRow(const std::string& user, const std::string& rpt, const TRptDtlRow& r) {
  // Dates first: a refused line leaves nothing built.
  const platform::ado::Date cpn = ColumnDate(r.DCpnDt, "DCpnDt");
  const platform::ado::Date d1 = ColumnDate(r.DMiscDt1, "DMiscDt1");
  const platform::ado::Date d2 = ColumnDate(r.DMiscDt2, "DMiscDt2");
  const platform::ado::Date d3 = ColumnDate(r.DMiscDt3, "DMiscDt3");
  const platform::ado::Date d4 = ColumnDate(r.DMiscDt4, "DMiscDt4");
  const platform::ado::Date d5 = ColumnDate(r.DMiscDt5, "DMiscDt5");
  const platform::ado::Date d6 = ColumnDate(r.DMiscDt6, "DMiscDt6");
  // Built value by value: a braced list would copy every text once more.
  platform::ado::Row row;
  row.reserve(kLineColumnCount);
  // These helpers bring every field to a text, an int64_t, a double or a date before the value is
  // built, so the width of the record's own integer fields does not matter.
  auto text = [&](const std::string& v) { row.emplace_back(v); };
  auto whole = [&](int64_t v) { row.emplace_back(v); };
  auto real = [&](double v) { row.emplace_back(v); };
  auto date = [&](const platform::ado::Date& v) { row.emplace_back(v); };
  auto sw = [&](bool v) { row.emplace_back(static_cast<int64_t>(v ? 1 : 0)); };
  // From here on position is all that ties a value to its column. Swapping two neighbours of the
  // same type would compile and run, yet store each under the other's name.
  text(user);
  text(rpt);
  text(r.ABondStr.str());
  text(r.Av2MedStr2.str());
  whole(r.IRptLineNum);
  date(cpn);
  whole(r.SFMo);
  whole(r.SFYr);
  real(r.NCpnRt);
  real(r.NIntAmt);
  real(r.NPrnAmt);
  real(r.NCrdEnh);
  real(r.NDsv);
  whole(r.NPds);
  real(r.NIntFact1);
  real(r.NLineTots);
  real(r.NMiscPct1);
  date(d1);
  date(d2);
  date(d3);
  whole(r.IMiscInt1);
  whole(r.IMiscInt2);
  whole(r.IMiscInt3);
  whole(r.IMiscInt4);
  whole(r.SMiscShortInt1);
  sw(r.LMiscSw1);
  sw(r.LMiscSw2);
  sw(r.LMiscSw3);
  sw(r.LMiscSw4);
  real(r.NMiscReal1);
  real(r.NMiscReal2);
  real(r.NMiscReal3);
  real(r.NMiscRt1);
  text(r.AShortStr1.str());
  text(r.AShortStr2.str());
  text(r.AShortStr3.str());
  text(r.AMedStr.str());
  text(r.ALongStr.str());
  text(r.ADtStr1.str());
  text(r.AMedStr2.str());
  text(r.AShortStr4.str());
  text(r.AShortStr5.str());
  text(r.AShortStr6.str());
  real(r.NMiscReal4);
  real(r.NMiscReal5);
  real(r.NMiscReal6);
  real(r.NMiscReal7);
  real(r.NMiscReal8);
  sw(r.LMiscSw5);
  sw(r.LMiscSw6);
  sw(r.LMiscSw7);
  sw(r.LMiscSw8);
  // IMiscInt7 comes before IMiscInt5 and IMiscInt6 because kLineColumns lists them that way;
  // sorting them here alone would put three values into the wrong columns.
  whole(r.IMiscInt7);
  whole(r.IMiscInt5);
  whole(r.IMiscInt6);
  date(d4);
  date(d5);
  date(d6);
  return row;
}

// The line table's name and the columns of kLineColumns as SQL, spelled as
// the database spells them (a database made by an older tool may differ in
// letter case).
void LineTableSql(platform::ado::Session& session, std::string& table, std::vector<std::string>& columns) {
  // A quote inside a name is doubled, as SQL asks of a quoted identifier: a"b becomes "a""b".
  auto quoted = [](std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts are needed because tolower is undefined for a negative char.
  auto sameName = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  std::string actual;
  const std::vector<platform::ado::ColumnInfo> found = session.DescribeTable("Rptdtl", &actual);
  if (found.empty()) throw EDatabaseError("the table Rptdtl does not exist");
  // Both are set only once every column is found.
  std::vector<std::string> spelled;
  spelled.reserve(kLineColumnCount);
  for (const char* name : kLineColumns) {
    // The search ignores letter case, but the name kept is the database's own, since a quoted name
    // may be matched exactly. The result stays in the order of kLineColumns, whatever order the
    // table has.
    auto it = std::find_if(found.begin(), found.end(), [&](const platform::ado::ColumnInfo& c) {
      return sameName(c.name, name);
    });
    if (it == found.end()) throw EDatabaseError(std::string("the table Rptdtl has no column ") + name);
    spelled.push_back(quoted(it->name));
  }
  table = quoted(actual);
  columns = std::move(spelled);
}

// A line refused by the date columns raises EConvertError (LineRow).
void CheckLineDates(const TRptDtlRow& r) {
  // The returned dates are dropped; the calls are made only for the exception. The same seven
  // fields are checked in LineRow and WriteRptDtlFields, so a further date field has to be added
  // in all three places.
  ColumnDate(r.DCpnDt, "DCpnDt");
  ColumnDate(r.DMiscDt1, "DMiscDt1");
  ColumnDate(r.DMiscDt2, "DMiscDt2");
  ColumnDate(r.DMiscDt3, "DMiscDt3");
  ColumnDate(r.DMiscDt4, "DMiscDt4");
  ColumnDate(r.DMiscDt5, "DMiscDt5");
  ColumnDate(r.DMiscDt6, "DMiscDt6");
}

}  // namespace report_lines

void ClearReportLine(std::string_view RptNum) {
  // This also clears Head, so the head's switches, texts and totals have to be filled in after
  // this call and before the head row is written.
  RptDtlRow = TRptDtlRow{};
  TRptDtlRow& r = RptDtlRow;
  r.ARptNum = RptNum;
  r.Head.DMiscDt1 = r.Head.DMiscDt2 = EmptyDate();
  // Both ways of writing a line check all of its date fields, including those a report does not
  // use, so each one is given the empty date here.
  r.DCpnDt = EmptyDate();
  r.DMiscDt1 = r.DMiscDt2 = r.DMiscDt3 = EmptyDate();
  r.DMiscDt4 = r.DMiscDt5 = r.DMiscDt6 = EmptyDate();
}

void WriteRptHeadFields(std::string_view User, std::string_view /*RptNum*/, std::string_view OrgName,
                        int16_t FirstMonth, TWebDataModule1& DataModule) {
  // Only sets columns: starting the new row and posting it are left to the caller. The issue
  // columns come from IssueHdr as it stands at the time of the call.
  Table& t = DataModule.RptHead;
  const TRptDtlHead& head = RptDtlRow.Head;
  t.SetString("AUser", User);
  // The report number comes from the record, not from the parameter, so ClearReportLine must have
  // been called with the right number before.
  t.SetString("ARptNum", RptDtlRow.ARptNum.str());
  // The key stays in the line record as well, so later lines carry it in ABondStr unless the
  // generator sets that field itself.
  RptDtlRow.ABondStr = BondKeyText();
  t.SetString("ABondStr", RptDtlRow.ABondStr.str());
  t.SetString("AIssuerName", TrimmedBlanks(IssueHdr.IssuerName.str()));
  t.SetString("ABondDesc", TrimmedBlanks(IssueHdr.ABondDesc.str()));
  t.SetString("AUserName", TrimmedBlanks(OrgName));
  t.SetDate("DDatedDt", ColumnDate(IssueHdr.DDatedDt, "DDatedDt"));
  t.SetDate("DDelivDt", ColumnDate(IssueHdr.DDelivDt, "DDelivDt"));
  TDateRec today{};
  int32_t hour = 0, minute = 0;
  GetToday(today, hour, minute);
  t.SetDate("DRunDt", ColumnDate(today, "DRunDt"));
  t.SetString("AVsn", "10.00");
  t.SetString("ARunTimeStamp", std::to_string(hour) + ":" + std::to_string(minute));
  t.SetDate("DMiscDt1", ColumnDate(head.DMiscDt1, "Head.DMiscDt1"));
  t.SetDate("DMiscDt2", ColumnDate(head.DMiscDt2, "Head.DMiscDt2"));
  t.SetInteger("S1stMoFy", FirstMonth);
  t.SetBool("LDtlsBool", head.LDtlsBool);
  t.SetBool("LDTotsBool", head.LDTotsBool);
  t.SetBool("LMTotsBool", head.LMTotsBool);
  t.SetBool("LSTotsBool", head.LSTotsBool);
  t.SetBool("LYtotsBool", head.LYtotsBool);
  t.SetFloat("NMiscReal1", head.NMiscReal1);
  t.SetFloat("NMiscReal2", head.NMiscReal2);
  t.SetFloat("NMiscReal3", head.NMiscReal3);
  t.SetString("AMiscStr1", head.AMiscStr1.str());
  t.SetString("ARptAlias", ":ORVELDB");
  t.SetInteger("SMiscInt1", head.SMiscInt1);
  t.SetString("ADtStr1", head.ADtStr1.str());
  t.SetString("AShortStr1", head.AShortStr1.str());
  // The record holds these four rates as fractions and the table takes percentages: 0.0425 is
  // stored as 4.25.
  t.SetFloat("NTic", IssueHdr.NTIC * 100.0);
  t.SetFloat("NNic", IssueHdr.NNIC * 100.0);
  t.SetFloat("NANic", IssueHdr.NArbNIC * 100.0);
  t.SetFloat("NAyl", IssueHdr.NArbYldLmt * 100.0);
  t.SetFloat(kRunWrittenColumn, report_runs::RunClock(DataModule.ADOConnection));
}

void WriteRptDtlFields(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  const TRptDtlRow& r = RptDtlRow;
  // Dates are checked before any column is set, so a refused line leaves the
  // edit buffer untouched.
  const auto cpn = ColumnDate(r.DCpnDt, "DCpnDt");
  const auto d1 = ColumnDate(r.DMiscDt1, "DMiscDt1");
  const auto d2 = ColumnDate(r.DMiscDt2, "DMiscDt2");
  const auto d3 = ColumnDate(r.DMiscDt3, "DMiscDt3");
  const auto d4 = ColumnDate(r.DMiscDt4, "DMiscDt4");
  const auto d5 = ColumnDate(r.DMiscDt5, "DMiscDt5");
  const auto d6 = ColumnDate(r.DMiscDt6, "DMiscDt6");
  // The columns are set by name, so their order is free here, but the set must stay the same as
  // kLineColumns; otherwise a line's content would depend on the route by which it was written.
  // Unlike the head, the line takes its report number from the parameter.
  t.SetString("AUser", User);
  t.SetString("ARptNum", RptNum);
  t.SetString("ABondStr", r.ABondStr.str());
  t.SetString("Av2MedStr2", r.Av2MedStr2.str());
  t.SetInteger("IRptLineNum", r.IRptLineNum);
  t.SetDate("DCpnDt", cpn);
  t.SetInteger("SFMo", r.SFMo);
  t.SetInteger("SFYr", r.SFYr);
  t.SetFloat("NCpnRt", r.NCpnRt);
  t.SetFloat("NIntAmt", r.NIntAmt);
  t.SetFloat("NPrnAmt", r.NPrnAmt);
  t.SetFloat("NCrdEnh", r.NCrdEnh);
  t.SetFloat("NDsv", r.NDsv);
  t.SetInteger("NPds", r.NPds);
  t.SetFloat("NIntFact1", r.NIntFact1);
  t.SetFloat("NLineTots", r.NLineTots);
  t.SetFloat("NMiscPct1", r.NMiscPct1);
  t.SetDate("DMiscDt1", d1);
  t.SetDate("DMiscDt2", d2);
  t.SetDate("DMiscDt3", d3);
  t.SetInteger("IMiscInt1", r.IMiscInt1);
  t.SetInteger("IMiscInt2", r.IMiscInt2);
  t.SetInteger("IMiscInt3", r.IMiscInt3);
  t.SetInteger("IMiscInt4", r.IMiscInt4);
  t.SetInteger("SMiscShortInt1", r.SMiscShortInt1);
  t.SetBool("LMiscSw1", r.LMiscSw1);
  t.SetBool("LMiscSw2", r.LMiscSw2);
  t.SetBool("LMiscSw3", r.LMiscSw3);
  t.SetBool("LMiscSw4", r.LMiscSw4);
  t.SetFloat("NMiscReal1", r.NMiscReal1);
  t.SetFloat("NMiscReal2", r.NMiscReal2);
  t.SetFloat("NMiscReal3", r.NMiscReal3);
  t.SetFloat("NMiscRt1", r.NMiscRt1);
  t.SetString("AShortStr1", r.AShortStr1.str());
  t.SetString("AShortStr2", r.AShortStr2.str());
  t.SetString("AShortStr3", r.AShortStr3.str());
  t.SetString("AMedStr", r.AMedStr.str());
  t.SetString("ALongStr", r.ALongStr.str());
  t.SetString("ADtStr1", r.ADtStr1.str());
  t.SetString("AMedStr2", r.AMedStr2.str());
  t.SetString("AShortStr4", r.AShortStr4.str());
  t.SetString("AShortStr5", r.AShortStr5.str());
  t.SetString("AShortStr6", r.AShortStr6.str());
  t.SetFloat("NMiscReal4", r.NMiscReal4);
  t.SetFloat("NMiscReal5", r.NMiscReal5);
  t.SetFloat("NMiscReal6", r.NMiscReal6);
  t.SetFloat("NMiscReal7", r.NMiscReal7);
  t.SetFloat("NMiscReal8", r.NMiscReal8);
  t.SetBool("LMiscSw5", r.LMiscSw5);
  t.SetBool("LMiscSw6", r.LMiscSw6);
  t.SetBool("LMiscSw7", r.LMiscSw7);
  t.SetBool("LMiscSw8", r.LMiscSw8);
  t.SetInteger("IMiscInt7", r.IMiscInt7);
  t.SetInteger("IMiscInt5", r.IMiscInt5);
  t.SetInteger("IMiscInt6", r.IMiscInt6);
  t.SetDate("DMiscDt4", d4);
  t.SetDate("DMiscDt5", d5);
  t.SetDate("DMiscDt6", d6);
}

void SetReportFilter(std::string_view User, std::string_view RptNum, TWebDataModule1& DataModule) {
  // Bound values, so a user id or report number taken from a cookie can
  // change only what is compared, never the filter itself.
  const std::string user = CutText(User, 4);
  const std::string rpt = CutText(RptNum, 3);
  Filter head{FilterTerm{"AUser", FilterOp::kEq, Value(user)}, FilterTerm{"ARptNum", FilterOp::kEq, Value(rpt)}};
  // The lines start from a copy of the head's two terms. The copy has to be made before head is
  // moved into its table below.
  Filter lines = head;
  // Lines numbered outside 0 to 99999999 remain in the table but are not seen through this filter.
  // A change to these limits has to be repeated in the SQL of ReportLineYearWithin.
  lines.push_back(FilterTerm{"IRptLineNum", FilterOp::kGe, Value(0)});
  lines.push_back(FilterTerm{"IRptLineNum", FilterOp::kLe, Value(99999999)});
  lines.push_back(FilterTerm{"Av2MedStr2", FilterOp::kGt, Value("")});
  // Each filter is switched off while its terms are replaced and switched on afterwards, so the
  // rows are selected with the complete new terms.
  DataModule.RptHead.SetFiltered(false);
  DataModule.RptHead.SetFilter(std::move(head));
  DataModule.RptHead.SetFiltered(true);
  DataModule.RptDtl.SetFiltered(false);
  DataModule.RptDtl.SetFilter(std::move(lines));
  DataModule.RptDtl.SetFiltered(true);
}

std::string ReportUserIdText(int n) {
  // Zeros are put in front up to three characters: 7 becomes 007 and 42 becomes 042. A number with
  // four digits keeps them all.
  std::string s = std::to_string(n);
  while (s.size() < 3) s.insert(s.begin(), '0');
  return s;
}

void NewRandomUserId(std::string& Id) {
  // A fresh seed from the system's entropy source on every draw, so two
  // visitors starting a run in the same clock tick do not draw the same id.
  std::random_device entropy;
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy()};
  std::mt19937 generator(seed);
  // Both ends are included, which gives 1000 ids from 000 to 999, each short enough for the 4
  // characters SetReportFilter keeps. Whether an id is already in use is not checked here.
  std::uniform_int_distribution<int> draw(0, 999);
  Id = ReportUserIdText(draw(generator));
}

std::string NewRandomUserId() {
  std::string id;
  NewRandomUserId(id);
  return id;
}

bool NextReportLine(bool First, TWebDataModule1& DataModule) {
  // Meant for a loop that passes true once and then false until the result is false.
  // SetReportFilter has to come first, because the walk covers whatever the table's filter lets
  // through.
  Table& t = DataModule.RptDtl;
  t.Open();
  if (First) {
    t.First();
  } else {
    t.Next();
  }
  // At the end the record is left alone and still holds the last line that was loaded.
  if (t.Eof()) return false;
  LoadReportLine(DataModule);
  return true;
}

void LoadReportLine(TWebDataModule1& DataModule) {
  // Copies the table's current row without moving it. ARptNum and Head are not touched and keep
  // their earlier values. A column added to the write side has to be added here too, or the
  // readers would see the value of an earlier line.
  Table& t = DataModule.RptDtl;
  TRptDtlRow& r = RptDtlRow;
  r.ABondStr = t.AsString("ABondStr");
  r.Av2MedStr2 = t.AsString("Av2MedStr2");
  r.IRptLineNum = t.AsInteger("IRptLineNum");
  r.DCpnDt = DateOf(t, "DCpnDt");
  r.SFMo = t.AsInteger("SFMo");
  r.SFYr = t.AsInteger("SFYr");
  r.NCpnRt = t.AsFloat("NCpnRt");
  r.NIntAmt = t.AsFloat("NIntAmt");
  r.NPrnAmt = t.AsFloat("NPrnAmt");
  r.NCrdEnh = t.AsFloat("NCrdEnh");
  r.NDsv = t.AsFloat("NDsv");
  r.NPds = t.AsInteger("NPds");
  r.NIntFact1 = t.AsFloat("NIntFact1");
  r.NLineTots = t.AsFloat("NLineTots");
  r.NMiscPct1 = t.AsFloat("NMiscPct1");
  r.DMiscDt1 = DateOf(t, "DMiscDt1");
  r.DMiscDt2 = DateOf(t, "DMiscDt2");
  r.DMiscDt3 = DateOf(t, "DMiscDt3");
  r.DMiscDt4 = DateOf(t, "DMiscDt4");
  r.DMiscDt5 = DateOf(t, "DMiscDt5");
  r.DMiscDt6 = DateOf(t, "DMiscDt6");
  r.IMiscInt1 = t.AsInteger("IMiscInt1");
  r.IMiscInt2 = t.AsInteger("IMiscInt2");
  r.IMiscInt3 = t.AsInteger("IMiscInt3");
  r.IMiscInt4 = t.AsInteger("IMiscInt4");
  r.IMiscInt5 = t.AsInteger("IMiscInt5");
  r.IMiscInt6 = t.AsInteger("IMiscInt6");
  r.IMiscInt7 = t.AsInteger("IMiscInt7");
  r.SMiscShortInt1 = t.AsInteger("SMiscShortInt1");
  r.LMiscSw1 = t.AsBool("LMiscSw1");
  r.LMiscSw2 = t.AsBool("LMiscSw2");
  r.LMiscSw3 = t.AsBool("LMiscSw3");
  r.LMiscSw4 = t.AsBool("LMiscSw4");
  r.LMiscSw5 = t.AsBool("LMiscSw5");
  r.LMiscSw6 = t.AsBool("LMiscSw6");
  r.LMiscSw7 = t.AsBool("LMiscSw7");
  r.LMiscSw8 = t.AsBool("LMiscSw8");
  r.NMiscReal1 = t.AsFloat("NMiscReal1");
  r.NMiscReal2 = t.AsFloat("NMiscReal2");
  r.NMiscReal3 = t.AsFloat("NMiscReal3");
  r.NMiscReal4 = t.AsFloat("NMiscReal4");
  r.NMiscReal5 = t.AsFloat("NMiscReal5");
  r.NMiscReal6 = t.AsFloat("NMiscReal6");
  r.NMiscReal7 = t.AsFloat("NMiscReal7");
  r.NMiscReal8 = t.AsFloat("NMiscReal8");
  r.NMiscRt1 = t.AsFloat("NMiscRt1");
  r.AShortStr1 = t.AsString("AShortStr1");
  r.AShortStr2 = t.AsString("AShortStr2");
  r.AShortStr3 = t.AsString("AShortStr3");
  r.AShortStr4 = t.AsString("AShortStr4");
  r.AShortStr5 = t.AsString("AShortStr5");
  r.AShortStr6 = t.AsString("AShortStr6");
  r.ADtStr1 = t.AsString("ADtStr1");
  r.AMedStr = t.AsString("AMedStr");
  r.ALongStr = t.AsString("ALongStr");
  r.AMedStr2 = t.AsString("AMedStr2");
}

void LocateReportLine(std::string_view User, std::string_view RptNum, std::string_view Key,
                      TWebDataModule1& DataModule) {
  Table& t = DataModule.RptDtl;
  t.Open();
  // DCpnDt comes last in the order, so lines that share a sort key follow each other by date when
  // NextReportLine goes on from here.
  t.SetIndexFieldNames("AUser;ARptNum;AV2MedStr2;DCpnDt");
  LocateOptions options;
  options.ignore_case = true;
  t.Locate("AUser;ARptNum;AV2MedStr2", {Value(User), Value(RptNum), Value(Key)}, options);
  LoadReportLine(DataModule);
}

std::optional<int32_t> ReportLineYearWithin(std::string_view User, std::string_view RptNum, int64_t from,
                                            int64_t to, bool smallest, TWebDataModule1& DataModule) {
  // Years are compared as text below, which agrees with number order only when they all have four
  // digits: as text, 999 would sort after 1000.
  from = std::max<int64_t>(from, 1000);
  to = std::min<int64_t>(to, 9999);
  if (from > to) return std::nullopt;
  // A key of year y sorts at or after the text of y's four digits and
  // before that of y + 1 (":" follows every digit).
  const std::string fromKey = std::to_string(from);
  // For 2005 to 2007 the bounds are 2005 and 2008, so a key starting with 20071231 is still
  // inside. For 9999 the next year would be 10000, which sorts before 2005 as text, hence the
  // colon.
  const std::string pastKey = to < 9999 ? std::to_string(to + 1) : std::string(":");
  // The same lines as SetReportFilter lets through; the year terms keep the
  // answer in the range whatever a key holds.
  const std::string sql =
      "SELECT \"SFYr\" FROM \"Rptdtl\" WHERE \"AUser\" = $1 AND \"ARptNum\" = $2 AND \"Av2MedStr2\" >= $3 AND "
      "\"Av2MedStr2\" < $4 AND \"IRptLineNum\" >= 0 AND \"IRptLineNum\" <= 99999999 AND \"SFYr\" >= $5 AND "
      "\"SFYr\" <= $6 ORDER BY \"Av2MedStr2\"" +
      std::string(smallest ? "" : " DESC") + " LIMIT 1";
  std::vector<platform::ado::Row> rows;
  // The values are bound in the order $1 to $6. Sorting by key stands in for sorting by year when
  // keys begin with the fiscal year: the first row then holds the smallest year in the range, or
  // with DESC the largest.
  DataModule.ADOConnection.session().Run(sql,
                                         {Value(CutText(User, 4)), Value(CutText(RptNum, 3)), Value(fromKey),
                                          Value(pastKey), Value(from), Value(to)},
                                         &rows);
  // No line in the range gives an empty result, which the caller can tell apart from a year.
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return static_cast<int32_t>(rows[0][0].AsInt());
}
