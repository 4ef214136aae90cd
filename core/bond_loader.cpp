/*
 * Turns a Data Link alias into an open database and copies a bond issue's stored rows into the
 * shared records IssueHdr, MtyTable and DebtSvcRow. OpenWebData comes first; LoadBond then finds
 * the issue by the key in IssueHdr, fills the header and lets LoadMaturities fill the maturity
 * table. The header must be loaded before the other rows, because the series count, payment
 * frequency and dates that steer them come from it. Lookups and loaders share the table cursors
 * and filters of the data module, so a call on one table can end a walk in progress on it.
 */
#include "core/bond_loader.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/column_values.h"
#include "core/errors.h"
#include "core/fixed_text.h"
#include "core/records.h"
#include "core/text_trim.h"
#include "platform/format/rounding.h"
#include "platform/os/environment.h"
#include "platform/os/folder.h"

namespace {

using column_values::DateOf;
using column_values::IgnoreCase;
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::LocateOptions;
using platform::ado::Table;
using platform::ado::Value;

constexpr std::size_t kMaxAliasChars = 255;
// The largest stored call period that LoadMaturityRow takes as it stands; 0 or 482 makes it fall
// back to the maturity instead.
constexpr int16_t kMaxPeriods = 481;

// Keeps the low eight bits without a range error: 7 stays 7, 258 becomes 2 and -1 becomes 255.
// Columns that must be refused when out of range go through Int16Of.
uint8_t LowByte(Table& t, const char* field) { return static_cast<uint8_t>(t.AsInteger(field) & 0xFF); }

// A 16-bit column of the records. A stored value outside that range would
// wrap into another number (a period count of 40000 read as -25536), so it
// is refused with the table, the column and the value.
int16_t Int16Of(Table& t, const char* field) {
  // Read at 32 bits first, so that the range test sees the stored number before it is narrowed.
  const int32_t value = t.AsInteger(field);
  if (value < INT16_MIN || value > INT16_MAX) {
    throw EConvertError("Column " + t.name() + "." + field + " holds " + std::to_string(value) +
                        "; expected a whole number from -32768 to 32767");
  }
  return static_cast<int16_t>(value);
}

// The first character of a code column, or `keep` when the column is empty.
char FirstChar(Table& t, const char* field, char keep) {
  // Only a string of length zero gives `keep`; one that begins with a blank gives that blank.
  std::string s = t.AsString(field);
  return s.empty() ? keep : s[0];
}

// Folds only a to z, by subtracting 32 ('a' 97 becomes 'A' 65), so the result does not depend on
// the locale. Bytes above 127 must match exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The alias as a message may show it: control characters become "?".
std::string PrintableAlias(const std::string& alias) {
  // Cut before the replacement, so that an overlong alias cannot swell the message.
  std::string out = CutText(alias, 64);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

// Never returns, which lets DataLinkPath carry on after its checks without an else branch. `why`
// is placed in the middle of the sentence, so it should be a short phrase without a full stop.
[[noreturn]] void RefuseAlias(const std::string& alias, const char* why) {
  throw EAliasRefused("Database alias '" + PrintableAlias(alias) + "' refused: " + why +
                       "; expected the name of a Data Link (.UDL) file of the data folder");
}

// The series 1..max that a stored ISeriesNum equals as the database
// compares numbers (a whole-valued real counts), or 0 when none does.
int16_t SeriesEqualTo(const Value& v, int16_t max) {
  if (v.kind() == Value::Kind::kInt) {
    // Compared at 64 bits before narrowing: 65537 is rejected here, while a cast to 16 bits first
    // would turn it into series 1.
    const int64_t i = v.AsInt();
    return i >= 1 && i <= max ? static_cast<int16_t>(i) : 0;
  }
  if (v.kind() != Value::Kind::kFloat) return 0;
  const double x = v.AsFloat();
  // Written as a negated range so that NaN, which fails both comparisons, also gives 0. 3.0 gives
  // series 3, 3.5 gives 0.
  if (!(x >= 1.0 && x <= max) || x != std::floor(x)) return 0;
  return static_cast<int16_t>(x);
}

}  // namespace

// Tests the spelling alone and does not touch the folder. DataLinkPath relies on it to keep the
// joined path down to one name directly under the data folder.
bool IsPlainAliasName(const std::string& Alias) {
  // The byte limit, 255 x 4 = 1020, is tested before CutText has to work on the string. An alias
  // that CutText would shorten is refused rather than cut, since the cut name could match another
  // file.
  if (Alias.empty() || Alias.size() > kMaxAliasChars * 4 || CutText(Alias, kMaxAliasChars) != Alias) return false;
  // Refuses two dots in a row anywhere, so "a..b" fails as well as "..".
  if (Alias.find("..") != std::string::npos) return false;
  for (char c : Alias) {
    unsigned char u = static_cast<unsigned char>(c);
    // Both slashes and the colon are refused on every platform, because each can separate parts of
    // a path on at least one of them.
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

namespace {

// An empty variable is treated like a missing one: with an empty folder name, DataLinkPath would
// build "/" plus the entry, a path at the root of the file system.
std::string DataFolder() {
  std::optional<std::string> home = platform::GetEnv("ORVELWEB_HOME");
  if (!home || home->empty()) throw EDatabaseError("The data folder is not set: ORVELWEB_HOME is empty or missing");
  return *home;
}

// The data folder's entry for Alias + ".UDL", or "" when it has none. The
// file is taken from the folder's own entries, so the path opened is
// always one the folder holds, whatever the alias spells.
std::string DataLinkEntry(const std::string& home, const std::string& Alias) {
  const std::string wanted = Alias + kDataLinkExtension;
  std::string entry;
  // An entry spelt exactly as asked wins, so when there is one the folder
  // need not be listed.
  if (platform::FolderHasFile(home, wanted)) return wanted;
  // Reached when the exact spelling was not found, for example alias "main" with a file "MAIN.udl"
  // on a file system that distinguishes case.
  for (const std::string& name : platform::ListFolderFiles(home, "*.udl")) {
    if (name == wanted) return name;
    // Keeps the first entry that differs only in letter case, but the loop goes on, because an
    // exact match later in the list still takes precedence.
    if (entry.empty() && EqualsIgnoringAsciiCase(name, wanted)) entry = name;
  }
  return entry;
}

// The path of the Data Link file that Alias names in the data folder;
// raises OpenWebData's errors.
std::string DataLinkPath(const std::string& Alias) {
  // The spelling is checked before the environment or the folder is read, so a malformed alias is
  // reported as such even when the data folder is not set.
  if (!IsPlainAliasName(Alias)) RefuseAlias(Alias, "not a plain file name");
  const std::string home = DataFolder();
  const std::string entry = DataLinkEntry(home, Alias);
  if (entry.empty()) RefuseAlias(Alias, "no such Data Link file in the data folder");
  return home + "/" + entry;
}

}  // namespace

// Runs the whole resolution for its exceptions and drops the path; no connection is opened. An
// unset data folder raises EDatabaseError here, not EAliasRefused.
void CheckDataLinkAlias(const std::string& Alias) { DataLinkPath(Alias); }

// Opens the connection alone, for callers that need no datasets. The path is resolved first, so a
// refused alias leaves Connection untouched.
void OpenWebConnection(const std::string& Alias, platform::ado::Connection& Connection) {
  const std::string path = DataLinkPath(Alias);
  Connection.OpenPooled(path);
}

void OpenWebData(const std::string& Alias, TWebDataModule1& DataModule) {
  // Resolved before anything is closed: when the alias is refused, the module keeps its open
  // tables and its connection.
  const std::string path = DataLinkPath(Alias);

  // One list drives both the closing and the opening loop, so a table added here takes part in
  // both.
  Table* const tables[] = {&DataModule.BondMast,  &DataModule.Maturity,    &DataModule.NameLkUp,
                           &DataModule.OrvelDocs, &DataModule.OrvelDbug,   &DataModule.DebtSvc,
                           &DataModule.Bids,      &DataModule.UserData,    &DataModule.MiscDataTbl,
                           &DataModule.MailAddr,  &DataModule.RptHead,     &DataModule.RptDtl};
  // Every dataset over the connection is closed before it is (the report
  // tables and DsvAllocTbl too, which a re-opened module may have open).
  for (Table* t : tables) t->Close();
  // Closed by itself because it is not in the list: the loop at the end must not open it.
  DataModule.DsvAllocTbl.Close();
  DataModule.ADOConnection.Close();

  // "FILE NAME=" is the ADO form of a connection string that points to a Data Link file. It is
  // kept on the module, while the connection below is opened from the bare path.
  DataModule.ConnectionString = "FILE NAME=" + path;
  // A kept connection of the alias when there is one: its tables are
  // described and its statements prepared already.
  DataModule.ADOConnection.OpenPooled(path);
  // The tables work over the connection, so they open only once it stands.
  for (Table* t : tables) t->Open();
}

// Expects the issue key in IssueHdr. When no row matches, it returns false before any record is
// changed. On success the key itself is replaced by the stored spelling, which matters because
// this search ignores letter case while SetBidsFilter compares exactly.
bool LoadBond(TWebDataModule1& DataModule) {
  Table& bm = DataModule.BondMast;
  if (!bm.Active()) bm.Open();
  const bool found = bm.Locate("AIssuerCd;SDatedYr;ABondId ",
                               {Value(IssueHdr.AIssuerCd.str()), Value(static_cast<int>(IssueHdr.SDatedYr)),
                                Value(IssueHdr.ABondId.str())},
                               IgnoreCase());
  if (!found) return false;
  // The order is fixed: LoadMaturities takes SNumOfSeries, D1stCpnDt, SMaxNumberOfPds and
  // LDumBool4 from the header that this call fills.
  LoadBondMastRow(DataModule);
  LoadMaturities(DataModule);
  return true;
}

// Copies the row on which BondMast stands; placing the cursor is the caller's part. The short
// accessors differ in their checks: I16 raises EConvertError for a value beyond 16 bits, and the
// fields assigned before that point have then already been replaced.
void LoadBondMastRow(TWebDataModule1& DataModule) {
  Table& t = DataModule.BondMast;
  TIssueHdr& h = IssueHdr;
  auto S = [&t](const char* f) { return t.AsString(f); };
  auto N = [&t](const char* f) { return t.AsFloat(f); };
  auto B = [&t](const char* f) { return t.AsBool(f); };
  auto I = [&t](const char* f) { return t.AsInteger(f); };
  auto I16 = [&t](const char* f) { return Int16Of(t, f); };
  auto D = [&t](const char* f) { return DateOf(t, f); };

  // Head, names and codes.
  h.AIssuerCd = S("AIssuerCd");
  h.SDatedYr = I16("SDatedYr");
  h.ABondId = S("ABondId");
  h.ABidName = S("ABidName");
  h.ABondDesc = S("ABondDesc");
  h.AIssueTypCd = S("AIssueTypCd");
  h.APayAgtCd = S("APayAgtCd");
  h.AHoldInstCd = S("AHoldInstCd");
  h.AUwCd = S("AUwCd");
  h.AMinorUwCd = S("AMinorUwCd");
  h.ABondCounselCd = S("ABondCounselCd");
  h.AMinorBondCounselCd = S("AMinorBondCounselCd");
  h.AFaCd = S("AFaCd");
  h.AAccountantCd = S("AAccountantCd");
  h.ARatingAgcy1Cd = S("ARatingAgcy1Cd");
  h.ARatingAgcy2Cd = S("ARatingAgcy2Cd");
  h.ABondRating1 = S("ABondRating1");
  h.ABondRating2 = S("ABondRating2");
  h.ABondInsurerCd = S("ABondInsurerCd");
  h.ATrusteeCd = S("ATrusteeCd");
  h.AOther1Cd = S("AOther1Cd");
  h.AOther2Cd = S("AOther2Cd");

  // Costs, credit enhancement and results.
  h.NMinorUwCosts = N("NMinorUwCosts");
  h.NBondCounselCosts = N("NBondCounselCosts");
  h.NMinorBondCounselCosts = N("NMinorBondCounselCosts");
  h.NFaCosts = N("NFaCosts");
  h.NAccountantCosts = N("NAccountantCosts");
  h.NRatingAgcy1Costs = N("NRatingAgcy1Costs");
  h.NRatingAgcy2costs = N("NRatingAgcy2costs");
  h.SCredEnhRule = LowByte(t, "SCredEnhRule");
  h.NCredEnhRate = N("NCredEnhRate");
  // 'N' stands in for an empty column, so the field always holds a character; ATICDtChar and
  // AMSRBorSIADayCntStd get 'S' and 'M' in the same way.
  h.ACredEnhTargetChar = FirstChar(t, "ACredEnhTargetChar", 'N');
  h.NLumpSumCredEnhFees = N("NLumpSumCredEnhFees");
  h.NBondElectionCosts = N("NBondElectionCosts");
  h.NPublicNoticePrepCosts = N("NPublicNoticePrepCosts");
  h.NOfficialStmtPrepCosts = N("NOfficialStmtPrepCosts");
  h.NBondPrintingCosts = N("NBondPrintingCosts");
  h.NTrusteeCosts = N("NTrusteeCosts");
  h.AOtherCostsDesc = S("AOtherCostsDesc");
  h.NOtherCosts = N("NOtherCosts");
  h.NTIC = N("NTIC");
  h.NNIC = N("NNIC");
  h.ATICDtChar = FirstChar(t, "ATICDtChar", 'S');
  h.NArbYldLmt = N("NArbYldLmt");
  h.NArbNIC = N("NArbNIC");

  // Dates, schedule parameters and totals.
  h.DDatedDt = D("DDatedDt");
  h.DDelivDt = D("DDelivDt");
  h.D1stCpnDt = D("D1stCpnDt");
  h.D1stPrinDt = D("D1stPrinDt");
  h.IRvDatedDtNum = I("IRvDatedDtNum");
  h.IRvDelivDtNum = I("IRvDelivDtNum");
  h.IRv1stCpnDtNum = I("IRv1stCpnDtNum");
  h.IRv1stPrinDtNum = I("IRv1stPrinDtNum");
  h.I1stPrinPmtNum = I("I1stPrinPmtNum");
  h.IDelivDtNum = I("IDelivDtNum");
  h.IDatedDtNum = I("IDatedDtNum");
  h.I1stCpnDtNum = I("I1stCpnDtNum");
  h.SDebtSvcPmtFreq = LowByte(t, "SDebtSvcPmtFreq");
  h.SDayCountRule = LowByte(t, "SDayCountRule");
  h.SCompoundIntFreq = LowByte(t, "SCompoundIntFreq");
  // Frequency codes 6 and 7 have a fractional number of periods per year, which the integer read
  // in the last branch could not deliver, so the stored column is ignored for them.
  if (h.SDebtSvcPmtFreq == 6) {
    h.SPdsPerYr = 10.42857142857;
  } else if (h.SDebtSvcPmtFreq == 7) {
    h.SPdsPerYr = 52.14285714285;
  } else {
    h.SPdsPerYr = I("SPdsPerYr");
  }
  h.AMSRBorSIADayCntStd = FirstChar(t, "AMSRBorSIADayCntStd", 'M');
  h.SRoundingRule = LowByte(t, "SRoundingRule");
  h.SDatedStubPd = I16("SDatedStubPd");
  h.SDelivStubPd = I16("SDelivStubPd");
  h.SMaxNumberOfPds = I16("SMaxNumberOfPds");
  h.SNumOfSeries = I16("SNumOfSeries");
  h.SDatedDaysTilPseudoCpn = I16("SDatedDaysTilPseudoCpn");
  h.SDelivDaysTilPseudoCpn = I("SDelivDaysTilPseudoCpn");
  h.SDaysInFullDatedStubPd = I16("SDaysInFullDatedStubPd");
  h.SDaysInFullDelivStubPd = I16("SDaysInFullDelivStubPd");
  h.SPurchDaysTilPseudoCpn = I16("SPurchDaysTilPseudoCpn");
  h.BLongDelivCpnSw = B("BLongDelivCpnSw");
  h.BLongCpnSw = B("BLongCpnSw");
  h.SNumOfStubPds = I16("SNumOfStubPds");
  h.SNumOfDeliveryStubPds = I16("SNumOfDeliveryStubPds");
  h.SNumOfAccruedIntPds = I16("SNumOfAccruedIntPds");
  h.SBuyerDaysInDelivPd = I16("SBuyerDaysInDelivPd");
  h.SSellerDaysInDelivPd = I16("SSellerDaysInDelivPd");
  h.SDelivPd = I16("SDelivPd");
  h.NPremiumDisc = N("NPremiumDisc");
  h.NUWDisc = N("NUWDisc");
  h.NTotOrigIssDisc = N("NTotOrigIssDisc");
  h.NTotAccrInt = N("NTotAccrInt");
  h.NTotDebtSvc = N("NTotDebtSvc");
  h.NTotInt = N("NTotInt");
  h.NTotPrin = N("NTotPrin");
  h.NTotAcctdIntToDeliv = N("NTotAcctdIntToDeliv");
  h.NCredEnhDebtSvc = N("NCredEnhDebtSvc");
  h.NCredEnhAccrdInt = N("NCredEnhAccrdInt");
  h.BVarRtSchdExistsSw = B("BVarRtSchdExistsSw");
  h.ILastUsedRbtNum = I("ILastUsedRbtNum");
  h.ILastUsedVarNum = I("ILastUsedVarNum");
  h.ILastUsedInvestNum = I("ILastUsedInvestNum");
  h.IBondDenom = I("IBondDenom");

  // Sizing, spreads, call bookkeeping and further costs.
  h.NTransfProceedsPen = N("NTransfProceedsPen");
  h.NAddtlProceedsInEscrow = N("NAddtlProceedsInEscrow");
  h.NCntgcyFund = N("NCntgcyFund");
  h.NOtherCostsOfIssuance = N("NOtherCostsOfIssuance");
  h.SSizingRule = I16("SSizingRule");
  h.ASizingPrj = S("ASizingPrj");
  h.NPriorConstrCosts = N("NPriorConstrCosts");
  h.NDebtSvcRsv = N("NDebtSvcRsv");
  h.SDebtSvcRsvRule = I16("SDebtSvcRsvRule");
  h.NGrossCapInt = N("NGrossCapInt");
  h.DCapIntThruDt = D("DCapIntThruDt");
  h.BCapIntAndPrinSw = B("BCapIntAndPrinSw");
  h.BNetFundCapIntSw = B("BNetFundCapIntSw");
  h.NConcessionsPer1000 = N("NConcessionsPer1000");
  h.NGenExpPer1000 = N("NGenExpPer1000");
  h.NMgtFeePer1000 = N("NMgtFeePer1000");
  h.NTakeDownPer1000 = N("NTakeDownPer1000");
  h.NOtherTICCosts = N("NOtherTICCosts");
  h.BInvestSchdExistsSw = B("BInvestSchdExistsSw");
  h.BRbtTransExistsSw = B("BRbtTransExistsSw");
  h.BAllocTransExistsSw = B("BAllocTransExistsSw");
  // This amount, the next one and DLastCallDt hold their stored values only until LoadMaturities
  // resets them and works them out again from the called maturities.
  h.NAmtCalledAtPar = N("NAmtCalledAtPar");
  h.NAmtCalledAtCallPrice = N("NAmtCalledAtCallPrice");
  h.DLastCallDt = D("DLastCallDt");
  h.NSignatureCoCosts = N("NSignatureCoCosts");
  h.NHoldInstFees = N("NHoldInstFees");
  h.NPayAgtFees = N("NPayAgtFees");
  h.NOther1Costs = N("NOther1Costs");
  h.NOther2Costs = N("NOther2Costs");

  // Spare columns.
  h.SDumInt1 = I16("SDumInt1");
  h.NDumNum1 = N("NDumNum1");
  h.NDumNum2 = N("NDumNum2");
  h.SDumInt2 = I16("SDumInt2");
  h.NDumNum3 = N("NDumNum3");
  h.NDumNum4 = N("NDumNum4");
  // Stored as a whole number of millionths: 1250000 is read as 1.25. The cast comes before the
  // division, since an integer division would lose the fraction.
  h.IDumLint4 = static_cast<double>(I("IDumLint4")) / 1000000.0;
  h.DDumDt1 = D("DDumDt1");
  h.IDumLint1 = I("IDumLint1");
  h.NDumNum5 = N("NDumNum5");
  h.NDumNum6 = N("NDumNum6");
  h.NDumNum7 = N("NDumNum7");
  h.DDumDt5 = D("DDumDt5");
  h.DDumDt6 = D("DDumDt6");
  h.SDumInt3 = I16("SDumInt3");
  h.SDumInt4 = I16("SDumInt4");
  h.LDumBool1 = B("LDumBool1");
  // ADumCd1, ADumCd6, ADumCd7 and ADumCd8 are trimmed; ADumCd2, ADumCd3 and ADumCd4 are taken as
  // the table returns them.
  h.ADumCd1 = Trimmed(S("ADumCd1"));
  h.LDumBool2 = B("LDumBool2");
  h.LDumBool3 = B("LDumBool3");
  h.IDumLint2 = I("IDumLint2");
  h.DDumDt2 = D("DDumDt2");
  // LoadMaturityRow tests this flag to decide whether a row's defeasance fields are set from its
  // call, and switches it on when it has done so.
  h.LDumBool4 = B("LDumBool4");
  h.ADumCd4 = S("ADumCd4");
  h.ADumCd2 = S("ADumCd2");
  h.ADumCd3 = S("ADumCd3");
  h.NUwExpPer1000 = N("NUwExpPer1000");
  h.LDumBool5 = B("LDumBool5");
  h.SDumInt5 = I16("SDumInt5");
  h.LDumBool6 = B("LDumBool6");
  h.IDumLint5 = I("IDumLint5");
  h.ADumCd7 = Trimmed(S("ADumCd7"));
  h.ADumCd6 = Trimmed(S("ADumCd6"));
  h.ADumCd8 = Trimmed(S("ADumCd8"));
  h.LDumBool8 = B("LDumBool8");
  h.SDumInt8 = I16("SDumInt8");
  h.IDumLint6 = I("IDumLint6");
  h.Lv2DumBool1 = B("Lv2DumBool1");
  h.NV2DumNum1 = N("NV2DumNum1");

  // The issuer's name; the old bond id only comes with it.
  std::string name = h.IssuerName.str();
  // LookupStdCode leaves `name` alone when the code is not found; IssuerName and AOldBondId then
  // both keep what they held before this call.
  if (LookupStdCode(0, h.AIssuerCd.str(), name, DataModule, 60)) {
    h.IssuerName = name;
    h.AOldBondId = S("AOldBondId");
    if (h.AOldBondId.empty()) h.AOldBondId = "   ";
  }
}

// Finds one code of one type, ignoring letter case, and returns its description cut to MaxLen.
// Desc is unchanged when the result is false, so callers can preset a default.
bool LookupStdCode(int16_t LookupTyp, const std::string& Code, std::string& Desc, TWebDataModule1& DataModule,
                   std::size_t MaxLen) {
  Table& t = DataModule.NameLkUp;
  // A filter left on by NextStdCode would hide codes of other types. Switching it off and moving
  // the cursor also ends such a walk, so do not call this between two NextStdCode calls.
  t.SetFiltered(false);
  if (!t.Locate("SLookupTyp;ALookupCd", {Value(static_cast<int>(LookupTyp)), Value(Code)}, IgnoreCase())) return false;
  Desc = CutText(t.AsString("ALookupDesc"), MaxLen);
  return true;
}

// Fills MtyTable for series 1 to SNumOfSeries and rebuilds the call and zero-coupon totals of the
// header. The result is true on every path: a series without a row is passed over, and its
// MtyTable entry keeps what it held.
bool LoadMaturities(TWebDataModule1& DataModule) {
  TIssueHdr& h = IssueHdr;
  // LoadMaturityRow adds to these totals, so they start afresh here; without the reset a second
  // load would count each called principal twice.
  h.NAmtCalledAtPar = 0;
  h.NAmtCalledAtCallPrice = 0;
  h.IRvLastCalledMtyDtNum = 0;
  // Start value for a minimum search: a called row with a lower call date key replaces it, and it
  // stays when no row is called. The 0 above is the matching start for the latest called maturity.
  h.IRvFirstCallDtNum = 22990101;
  // The first coupon date stands as the last call date until a called maturity replaces it.
  h.DLastCallDt = h.D1stCpnDt;
  h.NZeroCpnPrin = 0;
  // Keeps every later index inside MtyTable: a stored count of 200 becomes 181.
  if (h.SNumOfSeries > kMaxNumOfSeries) h.SNumOfSeries = kMaxNumOfSeries;

  const int16_t n = h.SNumOfSeries;
  Table& m = DataModule.Maturity;
  // Emptied before anything can return or fail, so that rows of a previously loaded issue never
  // remain on the module.
  DataModule.IssueMaturities.clear();
  DataModule.IssueMaturitiesHeld = m.IndexFieldNames().empty();
  if (n < 1) return true;
  // One statement reads every series of the issue; each row then becomes
  // current as a locate of its series (key fields AIssuerCd;SDatedYr;
  // ABondId;ISeriesNum, letter case ignored) would make it: the first match
  // in the dataset's order. A locate per series would cost a round trip to
  // the server each.
  m.SetFiltered(false);
  // The last flag of a term makes the text comparison ignore letter case, as the locate in
  // LoadBond does. The series bounds let a value such as 2.5 through; SeriesEqualTo drops it
  // below.
  std::vector<platform::ado::Row> rows =
      m.Select({FilterTerm{"AIssuerCd", FilterOp::kEq, Value(h.AIssuerCd.str()), true},
                FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(h.SDatedYr)), false},
                FilterTerm{"ABondId", FilterOp::kEq, Value(h.ABondId.str()), true},
                FilterTerm{"ISeriesNum", FilterOp::kGe, Value(1), false},
                FilterTerm{"ISeriesNum", FilterOp::kLe, Value(static_cast<int>(n)), false}});
  // Slot i belongs to series i and slot 0 is unused, hence the extra element; -1 marks a series
  // for which no row was found.
  std::vector<int> bySeries(static_cast<std::size_t>(n) + 1, -1);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int16_t series = SeriesEqualTo(m.RowValue(rows[r], "ISeriesNum"), n);
    // The first row of a series wins. If the rows carry series 2, 1, 2, slot 2 keeps row 0, slot 1
    // gets row 1 and the third row is ignored.
    if (series >= 1 && bySeries[series] < 0) bySeries[series] = static_cast<int>(r);
  }
  // Goes by series, not by row order. LoadMaturityRow depends on the sequence: the first row
  // loaded may set LDumBool4, and among called rows with equal maturity dates the first one
  // counts.
  for (int16_t i = 1; i <= n; ++i) {
    // Every step leaves the dataset as the locate did: unfiltered, on the
    // row found, or, when the series is missing, on the first row.
    m.SetFiltered(false);
    if (bySeries[i] >= 0) {
      m.GoToRow(rows[bySeries[i]]);
      LoadMaturityRow(i, DataModule);
    }
  }
  // Moved only now because the loop still reads `rows`. If a row fails to load, IssueMaturities
  // stays empty instead of holding a half-processed issue.
  DataModule.IssueMaturities = std::move(rows);
  return true;
}

// Copies the current Maturity row into entry Series of MtyTable and adds its amounts to the header
// totals. Because it adds, loading a row again without the reset in LoadMaturities counts it
// twice.
void LoadMaturityRow(int16_t Series, TWebDataModule1& DataModule) {
  // Tested before the first write, since Series indexes every array below. Entry 0 is accepted
  // too, although LoadMaturities starts at 1.
  if (Series < 0 || Series > kMaxNumOfSeries) {
    throw ECalcError("Maturity series " + std::to_string(Series) + " is outside the table; expected 0 to 181");
  }
  Table& t = DataModule.Maturity;
  TMaturityTable& m = MtyTable;
  TIssueHdr& h = IssueHdr;
  const int i = Series;

  m.NPrincipal[i] = t.AsFloat("NPrincipal");
  m.DMtyDt[i] = DateOf(t, "DMtyDt");
  m.ISeriesNum[i] = Int16Of(t, "ISeriesNum");
  // The key is derived from the date just read, so the two cannot disagree; the term date's key
  // below is taken from its own column instead.
  m.IRvMtyDtNum[i] = DateRecToKey(m.DMtyDt[i]);

  m.SMtyPds[i] = Int16Of(t, "SMtyPds");
  m.SMtyDaysInTail[i] = Int16Of(t, "SMtyDaysInTail");
  m.SMtyFullDaysInTail[i] = Int16Of(t, "SMtyFullDaysInTail");
  m.NCpnRt[i] = t.AsFloat("NCpnRt");
  m.DTermDt[i] = DateOf(t, "DTermDt");
  m.IRvTermDtNum[i] = t.AsInteger("IRvTermDtNum");
  m.STermPds[i] = Int16Of(t, "STermPds");
  m.STermDaysInTail[i] = Int16Of(t, "STermDaysInTail");
  m.STermFullDaysInTail[i] = Int16Of(t, "STermFullDaysInTail");

  m.DCallDt[i] = DateOf(t, "DCallDt");
  m.IRvCallDtNum[i] = DateRecToKey(m.DCallDt[i]);
  // Read at 32 bits and not through Int16Of, so that a value such as 40000 leads to the fallback
  // below instead of an EConvertError.
  const int32_t callPds = t.AsInteger("SCallPds");
  if (callPds > kMaxPeriods || callPds < 1) {
    // No call period in the schedule: the call, if any, falls on the
    // maturity. IRvCallDtNum keeps the stored call date's key.
    m.SCallPds[i] = m.SMtyPds[i];
    m.DCallDt[i] = m.DMtyDt[i];
    m.SCallDaysInTail[i] = Int16Of(t, "SMtyDaysInTail");
    m.SCallFulldaysInTail[i] = Int16Of(t, "SMtyFullDaysInTail");
  } else {
    m.SCallPds[i] = static_cast<int16_t>(callPds);
    m.SCallDaysInTail[i] = Int16Of(t, "SCallDaysInTail");
    m.SCallFulldaysInTail[i] = Int16Of(t, "SCallFulldaysInTail");
  }

  m.DDefeasDt[i] = DateOf(t, "DDefeasDt");
  m.IRvDefeasDtNum[i] = DateRecToKey(m.DDefeasDt[i]);
  // A defeasance later than the call is pulled back to it, with date, key, periods and tail days
  // moved together so that they describe one day. An equal or earlier one keeps its stored values.
  // The comparison uses the stored call date's key, even where DCallDt was just set to the
  // maturity.
  if (m.IRvDefeasDtNum[i] > m.IRvCallDtNum[i]) {
    m.IRvDefeasDtNum[i] = m.IRvCallDtNum[i];
    m.DDefeasDt[i] = m.DCallDt[i];
    m.SDefeasPds[i] = m.SCallPds[i];
    m.SDefeasDaysInTail[i] = m.SCallDaysInTail[i];
    m.SDefeasFullDaysInTail[i] = m.SCallFulldaysInTail[i];
  } else {
    m.SDefeasPds[i] = Int16Of(t, "SDefeasPds");
    m.SDefeasDaysInTail[i] = Int16Of(t, "SDefeasDaysInTail");
    m.SDefeasFullDaysInTail[i] = Int16Of(t, "SDefeasFullDaysInTail");
  }

  m.BCallSw[i] = t.AsBool("BCallSw");
  m.NCallPrice[i] = t.AsFloat("NCallPrice");
  // The call price is per 100 of principal: 5000 called at 102 adds 5000 to the par amount and
  // 5100 to the call price amount.
  if (m.BCallSw[i]) {
    h.NAmtCalledAtPar += m.NPrincipal[i];
    h.NAmtCalledAtCallPrice += m.NPrincipal[i] * m.NCallPrice[i] / 100.0;
    // Strictly greater, so of several called rows with the same maturity date the first one loaded
    // sets DLastCallDt. The date stored is the maturity, not the call date.
    if (m.IRvMtyDtNum[i] > h.IRvLastCalledMtyDtNum) {
      h.IRvLastCalledMtyDtNum = m.IRvMtyDtNum[i];
      h.DLastCallDt = m.DMtyDt[i];
    }
    if (m.IRvCallDtNum[i] < h.IRvFirstCallDtNum) h.IRvFirstCallDtNum = m.IRvCallDtNum[i];
  }

  m.NReofPrice[i] = t.AsFloat("NReofPrice");
  m.NReofYld[i] = t.AsFloat("NReofYld");
  m.BReofYldEnteredSw[i] = t.AsBool("BReofYldEnteredSw");
  m.NOrigIssDisc[i] = t.AsFloat("NOrigIssDisc");
  m.BZeroCpnSw[i] = t.AsBool("BZeroCpnSw");
  m.NTakeDownRate[i] = t.AsFloat("NTakeDownRate");
  m.BExclFromCredEnhSw[i] = t.AsBool("BExclFromCredEnhSw");
  m.NDumNum1[i] = t.AsFloat("NDumNum1");
  m.IDenom[i] = t.AsInteger("IDenom");
  m.NZeroPriceAtDeliv[i] = t.AsFloat("NZeroPriceAtDeliv");
  m.NAccretedValAtMty[i] = t.AsFloat("NAccretedValAtMty");
  m.ACusipNum[i] = t.AsString("ACusipNum");

  // Only a stored 1 counts as true; any other number reads as false. The same holds for
  // BAltCallSw.
  m.BDumInt1Sw[i] = t.AsInteger("SDumInt1") == 1;
  // The alternate call lives in the columns DDumDt2, NDumNum2 and SDumInt3, so a search for its
  // field names will not lead to the columns.
  m.DAltCallDt[i] = DateOf(t, "DDumDt2");
  m.NAltCallPrice[i] = t.AsFloat("NDumNum2");
  m.BAltCallSw[i] = t.AsInteger("SDumInt3") == 1;
  m.SDumInt2[i] = LowByte(t, "SDumInt2");

  if (m.BZeroCpnSw[i]) h.NZeroCpnPrin += m.NPrincipal[i];
  // The period count only grows: with 40 in the header, a maturity of 60 periods raises it to 60,
  // while one of 20 leaves it alone. The term periods are treated alike.
  if (m.SMtyPds[i] > h.SMaxNumberOfPds) h.SMaxNumberOfPds = m.SMtyPds[i];
  if (m.STermPds[i] > h.SMaxNumberOfPds) h.SMaxNumberOfPds = m.STermPds[i];

  // Taken after the fallback above, so the saved schedule holds the adjusted call values and not
  // always the stored ones.
  m.DSavedCallDt[i] = m.DCallDt[i];
  m.IRvSavedCallDtNum[i] = m.IRvCallDtNum[i];
  m.SSavedCallPds[i] = m.SCallPds[i];
  m.SSavedCallDaysInTail[i] = m.SCallDaysInTail[i];
  m.SSavedCallFulldaysInTail[i] = m.SCallFulldaysInTail[i];
  m.BSavedCallSw[i] = m.BCallSw[i];
  m.NSavedCallPrice[i] = m.NCallPrice[i];
  if (!h.LDumBool4) {
    // An issue stored before the saved call schedule existed: the first row
    // loaded sets it up and switches the flag on for the rest.
    m.DDefeasDt[i] = m.DCallDt[i];
    m.IRvDefeasDtNum[i] = m.IRvCallDtNum[i];
    m.SDefeasPds[i] = m.SCallPds[i];
    m.SDefeasDaysInTail[i] = m.SCallDaysInTail[i];
    m.SDefeasFullDaysInTail[i] = m.SCallFulldaysInTail[i];
    h.LDumBool4 = true;
  }
}

// Narrows DebtSvc to the issue whose key stands in IssueHdr and leaves the filter on for the
// caller's walk. Unlike SetBidsFilter, it ignores letter case in the text keys.
void SetDebtSvcFilter(TWebDataModule1& DataModule) {
  Table& t = DataModule.DebtSvc;
  t.SetFiltered(false);
  t.SetFilter({FilterTerm{"AIssuerCd", FilterOp::kEq, Value(IssueHdr.AIssuerCd.str()), true},
               FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(IssueHdr.SDatedYr)), false},
               FilterTerm{"ABondId", FilterOp::kEq, Value(IssueHdr.ABondId.str()), true}});
  t.SetFiltered(true);
}

// Copies the current DebtSvc row and works out its period counts from the payment frequency, day
// count rule and dates in IssueHdr, so the header of the same issue must be loaded first.
void LoadDebtSvcRow(TWebDataModule1& DataModule) {
  Table& t = DataModule.DebtSvc;
  TDebtSvcRow& r = DebtSvcRow;
  const TIssueHdr& h = IssueHdr;
  const TPmtFreq F = h.SDebtSvcPmtFreq;
  const TDayCountRule R = h.SDayCountRule;

  r.DDt = DateOf(t, "DDt");
  // A row without a valid date sets only DDt and a zero total; the other fields still hold the
  // previous row, so check the date before using them.
  if (!IsValidDate(r.DDt)) {
    r.NTotDebtSvc = 0;
    return;
  }
  r.IVarNum = t.AsInteger("IVarNum");
  r.NDtNum = DateRecToNumber(r.DDt);
  r.IRvDtNum = DateRecToKey(r.DDt);
  r.SPdsToPmt = Int16Of(t, "SPdsToPmt");
  r.SDaysInTail = Int16Of(t, "SDaysInTail");
  r.SFullDaysInTail = Int16Of(t, "SFullDaysInTail");

  // A row on a payment date closes a full period, so its tail equals the full period's length.
  if (IsOnPaymentCycle(r.DDt, h.D1stCpnDt, F)) {
    r.SFullDaysInTail = DaysInPeriod(r.DDt, F, R);
    r.SPdsToPmt = CountPeriods(h.DDatedDt, r.DDt, F);
    r.SDaysInTail = r.SFullDaysInTail;
  } else {
    // A row between two payment dates belongs to the period that ends at the
    // next one; its tail runs from that period's start to the row's date.
    TDateRec next = r.DDt;
    // With payments on 1 January and 1 July, a row dated 1 March moves `next` to 1 July; one
    // period back gives 1 January, and the tail covers 1 January to 1 March.
    NextPaymentDate(next, h.D1stCpnDt, F, R);
    r.SFullDaysInTail = DaysInPeriod(next, F, R);
    r.SPdsToPmt = CountPeriods(h.DDatedDt, next, F);
    TDateRec start = next;
    AddPeriods(start, -1, F, R);
    // Day count rule 2 counts the days of a tail by rule 1; the other rules count by themselves.
    // The period steps above still use the rule unchanged.
    const uint8_t basis = R == 2 ? 1 : R;
    r.SDaysInTail = static_cast<int16_t>(platform::RoundToEven(DaysBetween(r.DDt, start, basis)));
  }

  r.NIntPmt = t.AsFloat("NIntPmt");
  r.NPrnPmt = t.AsFloat("NPrnPmt");
  r.NCredEnhPmt = t.AsFloat("NCredEnhPmt");
  r.NVarIntRt = t.AsFloat("NVarIntRt");
  // Added up from the three payments just read, not taken from a column; the fees further down are
  // not part of it.
  r.NTotDebtSvc = r.NIntPmt + r.NPrnPmt + r.NCredEnhPmt;

  r.BNoPurgeSw = t.AsBool("BNoPurgeSw");
  r.SSimpIntDays = Int16Of(t, "SSimpIntDays");
  r.SSimpIntDaysInFullPd = Int16Of(t, "SSimpIntDaysInFullPd");
  r.NDumNum3 = t.AsFloat("NDumNum3");
  r.NAdminFee = t.AsFloat("NAdminFee");
  r.NRemarkFee = t.AsFloat("NRemarkFee");
  r.NPayAgtFee = t.AsFloat("NPayAgtFee");
  r.NTrusteeFee = t.AsFloat("NTrusteeFee");
  r.NRatingFee = t.AsFloat("NRatingFee");
  r.ADumCd2 = t.AsString("ADumCd2");
}

// Puts the issue key of the row into IssueHdr, ready for LoadBond. The result of the locate is not
// passed on: the values come from the row that is current afterwards, so compare FoundCusip with
// the number asked for before relying on them.
void FindMaturityByCusip(const std::string& Cusip, std::string& FoundCusip, int16_t& SeriesNum,
                         TWebDataModule1& DataModule) {
  Table& t = DataModule.Maturity;
  LocateOptions prefix;
  // The start of a number is enough: "12345" matches a stored number that begins with those
  // characters.
  prefix.partial_key = true;
  t.Locate("ACusipNum", {Value(Cusip)}, prefix);
  IssueHdr.AIssuerCd = t.AsString("AIssuerCd");
  IssueHdr.SDatedYr = Int16Of(t, "SDatedYr");
  IssueHdr.ABondId = t.AsString("ABondId");
  SeriesNum = Int16Of(t, "ISeriesNum");
  FoundCusip = t.AsString("ACusipNum");
}

// Walks the codes of one type: call it with First true, then with First false until it returns
// false. The position is the cursor of NameLkUp itself, so nothing else may move that table in
// between. LookupTyp counts only on the first call, Code and Desc are unchanged at the end, and
// the filter stays on.
bool NextStdCode(bool First, int16_t LookupTyp, std::string& Code, std::string& Desc, TWebDataModule1& DataModule) {
  Table& t = DataModule.NameLkUp;
  if (First) {
    t.SetFiltered(false);
    t.SetFilter({FilterTerm{"SLookupTyp", FilterOp::kEq, Value(static_cast<int>(LookupTyp)), false}});
    t.SetFiltered(true);
    t.First();
  } else {
    t.Next();
  }
  if (t.Eof()) return false;
  Code = CutText(t.AsString("ALookupCd"), 10);
  Desc = CutText(t.AsString("ALookupDesc"), 60);
  return true;
}

// Appends to List without clearing it, and leaves NameLkUp filtered to LookupTyp.
void ListStdCodes(std::vector<std::string>& List, uint8_t LookupTyp, TWebDataModule1& DataModule) {
  std::string code, desc;
  bool first = true;
  while (NextStdCode(first, LookupTyp, code, desc, DataModule)) {
    first = false;
    // The limits add up as 10 for the code, 1 for the blank and 60 for the description, 71 in all.
    // The code is not padded here: "AB" with "Trustee" gives "AB Trustee".
    List.push_back(CutText(CutText(code + " ", 11) + desc, 71));
  }
}
