/*
 * Fills an open database with invented municipal bond issues and makes what goes with them: PDF
 * documents and the settings text. FillDemoData works in two passes within one transaction:
 * Generator writes the rows through Writer, then StoreCostFigures reloads the issues that have
 * coupons, runs the calculation engines on them and overwrites the estimated totals. One Rng,
 * seeded from the options, feeds the random choices, so adding, removing or reordering a draw
 * changes the data after it. Cycle numbers the payment periods of an issue, and the day counts and
 * period numbers in the rows come from it. WriteDemoDocumentFiles and DemoSettingsText read the
 * file list and the sale issue's key from the returned DemoSummary, so they come after the fill.
 */
#include "tools/orvel_db/demo_data.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/bond_loader.h"
#include "core/data_module.h"
#include "core/dates.h"
#include "core/errors.h"
#include "core/interest_cost.h"
#include "core/page_helpers.h"
#include "core/records.h"
#include "core/schema.h"
#include "core/working_state.h"
#include "platform/ado/table.h"
#include "platform/format/format.h"
#include "platform/format/rounding.h"

namespace orvel_db {
namespace {

using platform::ado::Date;
using platform::ado::Table;
using platform::ado::Value;
using Fields = std::vector<std::pair<const char*, Value>>;

// A small deterministic generator (splitmix64): the same seed gives the same
// data on every machine and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // The state moves on by a fixed step and the mixing works on a copy, so a value depends on
  // nothing but the seed and how many draws came before it.
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Both ends are included: Int(1, 12) takes a remainder of 0 to 11 and adds 1. hi must not be
  // below lo; hi = lo - 1 would divide by zero.
  int Int(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  // The top 53 bits of a draw, as many as a double holds exactly, divided by 2^53 give a fraction
  // from 0 up to but not including 1.
  double Real(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  // Uses up one draw whatever p is. In a condition such as a && Chance(p) the draw is skipped when
  // a is false, which shifts the draws that follow.
  bool Chance(double p) { return Real(0, 1) < p; }

 private:
  uint64_t s_;
};

// Appends rows to the tables of one connection, each table opened once.
class Writer {
 public:
  explicit Writer(platform::ado::Connection& conn) : conn_(conn) {}
  // Opens the table at its first row and keeps it open for later ones. The map is keyed by the
  // name as passed, before WebDataTable changes it, so callers must spell a table the same way
  // each time. A column left out of `fields` is not set here.
  void Add(const char* table, const Fields& fields) {
    auto it = tables_.find(table);
    if (it == tables_.end()) {
      auto t = std::make_unique<Table>(conn_, WebDataTable(table));
      t->Open();
      it = tables_.emplace(table, std::move(t)).first;
    }
    Table& t = *it->second;
    t.Append();
    for (const auto& [name, value] : fields) t.SetValue(name, value);
    t.Post();
  }
  // The closed tables stay in the map, and Add does not reopen one it finds there, so no row can
  // be added after this.
  void CloseAll() {
    for (auto& [name, t] : tables_) t->Close();
  }

 private:
  platform::ado::Connection& conn_;
  std::map<std::string, std::unique_ptr<Table>> tables_;
};

Date ToDb(const TDateRec& d) { return Date{d.Year, d.Month, d.Day}; }
// The form in which this code compares dates: Cycle and the maturity loops order them and test
// them for equality by this number.
int32_t Key(const TDateRec& d) { return DateRecToKey(d); }
int32_t Number(const TDateRec& d) { return static_cast<int32_t>(DateRecToNumber(d)); }
double Cents(double x) { return platform::RoundToCents(x); }

// The payment cycle of one issue (see the header for the conventions).
struct Cycle {
  // dated, firstCoupon, freq and basis must be set before Init, which derives stub from them. freq
  // is an index into PeriodsPerYear: as used below, 1 is monthly, 2 quarterly and 3 half-yearly.
  TDateRec dated, delivery, firstCoupon;
  TPmtFreq freq = 3;
  TDayCountRule basis = 0;
  // The number of the period that ends on the first coupon date: 1 for a normal or short first
  // coupon, more for a long one.
  int stub = 1;

  uint8_t EndOfMonth() const { return basis == 1 ? 1 : 0; }
  // `d` is a copy, so the caller's date stays as it was; a negative n goes back in time.
  TDateRec Shift(TDateRec d, int n) const {
    AddPeriods(d, static_cast<int16_t>(n), freq, EndOfMonth());
    return d;
  }
  // Counted in one step from the first coupon, not from the period before. With a first coupon on
  // 1 December 2026, half-yearly payments and stub 1, period 0 ends on 1 June 2026 and period 2 on
  // 1 June 2027. Period 0 is just the start of period 1.
  TDateRec PeriodEnd(int p) const { return Shift(firstCoupon, p - stub); }
  // The later date comes first; swapped arguments would turn the sign. The count follows the
  // issue's own day-count basis.
  int16_t Days(const TDateRec& later, const TDateRec& earlier) const {
    return static_cast<int16_t>(platform::RoundToInt64(DaysBetween(later, earlier, basis)));
  }
  // Steps back from the first coupon until a period starts on or before the dated date. Dated 1
  // January 2000 with a half-yearly first coupon on 1 October, one step back is 1 April, still too
  // late, and two steps give 1 October 1999, so stub is 2. With a first coupon on 1 April one step
  // is enough and stub stays 1.
  void Init() {
    stub = 1;
    while (Key(Shift(firstCoupon, -stub)) > Key(dated)) ++stub;
  }
  // Where a date lies: the number of its period, the days from that period's start to the date,
  // and the days in the whole period.
  struct Place {
    int16_t period, tail, full;
  };
  // A date on a period's end belongs to the period it closes, so its tail equals full; maturities
  // and call dates are such dates. A date before the end of period 0 would still be put in period
  // 1. DeliveryPlace treats the boundary the other way.
  Place PlaceOf(const TDateRec& d) const {
    for (int p = 1; p <= 481; ++p) {
      const TDateRec end = PeriodEnd(p);
      if (Key(end) >= Key(d)) {
        const TDateRec start = PeriodEnd(p - 1);
        return {static_cast<int16_t>(p), Days(d, start), Days(end, start)};
      }
    }
    // Ends the search with an error instead of storing a wrong period number for a date far out of
    // range.
    throw std::logic_error("demo data: a date beyond period 481");
  }
};

struct Issuer {
  const char* code;
  const char* name;
  const char* city;
  const char* state;
};

// The order matters: issue n takes entry n % 8, CusipBase holds one base per entry in the same
// order, and entry 0 offers the sale issue and is the USERID of the settings text. A ninth issuer
// needs a ninth base and both divisors changed. The apostrophe in O'NEILL ends up in keys and
// paths, which is why WriteDocuments encodes them.
const Issuer kIssuers[] = {
    {"CALDERIX", "Calderix County", "Calderix", "OR"},
    {"NORTHVAL", "City of Northvale", "Northvale", "WA"},
    {"RIVERTON", "Riverton Unified School District", "Riverton", "CA"},
    {"LAKESHOR", "Lakeshore Water Authority", "Lakeshore", "MI"},
    {"ASHFORD", "Town of Ashford", "Ashford", "CT"},
    {"PINECRST", "Pinecrest Hospital District", "Pinecrest", "CO"},
    {"MERIDIAN", "Meridian Transit Authority", "Meridian", "TX"},
    {"O'NEILL", "Village of O'Neill", "O'Neill", "NE"},
};

struct Code {
  int type;
  const char* code;
  const char* desc;
};

// The codes that WriteBondMast and WriteAllocations store are listed here, so a code changed in
// one place must be changed in the other. A code is unique only together with its type: FNBT and
// CTC stand under both 2 and 11. Types 0, 23 and 24 are built in WriteCodes.
const Code kCodes[] = {
    {1, "GO", "General Obligation Bonds"},        {1, "REV", "Revenue Bonds"},
    {1, "COP", "Certificates of Participation"},  {1, "REF", "Refunding Bonds"},
    {1, "VRDB", "Variable Rate Demand Bonds"},    {1, "CAB", "Capital Appreciation Bonds"},
    {2, "FNBT", "First National Bank, Trust Dept."}, {2, "CTC", "Citizens Trust Company"},
    {3, "DTC", "Depository Trust Company"},       {5, "HARBOR", "Harbor Securities"},
    {5, "SUMMIT", "Summit Capital Markets"},      {5, "WESTLK", "Westlake & Co."},
    {6, "BLUFF", "Bluff Street Partners"},        {7, "ORRIN", "Orrin, Vale & Marsh LLP"},
    {7, "KESTREL", "Kestrel Law Group"},          {8, "DISCCO", "Disclosure Counsel Associates"},
    {9, "ARB", "Arbitrage Rebate Consultant"},    {10, "ESCROW", "Escrow Verification Agent"},
    {11, "FNBT", "First National Bank, Trust Dept."}, {11, "CTC", "Citizens Trust Company"},
    {12, "AMG", "Assured Municipal Guaranty"},    {12, "CIC", "Civic Insurance Corp."},
    {13, "PFA", "Public Finance Advisors"},       {13, "MADV", "Meridian Advisory Group"},
    {14, "GLCPA", "Grey & Lund CPAs"},            {15, "RSONE", "First Rating Service"},
    {16, "RSTWO", "Second Rating Service"},       {19, "GEN", "General Fund"},
    {19, "WTR", "Water Fund"},                    {19, "SWR", "Sewer Fund"},
    {19, "CAP", "Capital Projects Fund"},         {20, "PUBWK", "Public Works"},
    {20, "EDUC", "Education"},                    {20, "HLTH", "Health Services"},
    {20, "TRANS", "Transportation"},              {21, "ROADS", "Roads and Bridges"},
    {21, "PARKS", "Parks"},                       {21, "SCHOOLS", "School Buildings"},
    {21, "CLINICS", "Clinics"},                   {22, "BRIDGE1", "Harbor Bridge Rehabilitation"},
    {22, "MAIN01", "Main Street Reconstruction"}, {22, "PLANT2", "Treatment Plant Expansion"},
    {22, "HS2020", "High School Modernization"},  {22, "BUSYARD", "Bus Yard and Maintenance Facility"},
    {25, "SRF", "State Revolving Loan Pool"},     {26, "RSTHREE", "Third Rating Service"},
};

// Ten entries, picked by n % 10 in IssueDescription; a change in their number needs that divisor
// changed too.
const char* kPurposes[] = {"Public Improvement", "Water System", "School Construction", "Sewer Revenue",
                           "Hospital Facilities", "Transit Capital", "Refunding", "Parks and Recreation",
                           "Street Improvement", "Public Safety Facilities"};
const char* kUnderwriters[] = {"HARBOR", "SUMMIT", "WESTLK"};
// The two rating lists run in parallel: WriteBondMast uses one drawn index for both, so that an
// issue's two ratings are of the same grade.
const char* kRatings1[] = {"AAA", "AA+", "AA", "AA-", "A+", "A"};
const char* kRatings2[] = {"Aaa", "Aa1", "Aa2", "Aa3", "A1", "A2"};

// The check digit of an eight-character CUSIP base (the standard
// modulus-10 "double-add-double" rule).
char CusipCheckDigit(const std::string& base) {
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    char c = base[i];
    // Digits count as themselves, letters as 10 to 35 and any other character as 36.
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 36;
    if (i % 2 == 1) v *= 2;
    // Adds the digits of a value, not the value: 14 counts as 1 + 4 = 5. For the base 12873400 the
    // doubled values are 1, 4, 8, 14, 3, 8, 0, 0, their digits add up to 29, and the check digit
    // is 1.
    sum += v / 10 + v % 10;
  }
  // The outer remainder turns the 10 of a sum ending in 0 into the digit 0.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

std::string CusipBase(int issuerIndex) {
  // Kept as text because a base may start with a zero, as 044187 does.
  static const char* kBases[] = {"128734", "664120", "768851", "511902", "044187", "722315", "589630", "670421"};
  return kBases[issuerIndex % 8];
}

std::string IssueCusipPart(int n) {
  const char* alphabet = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  return {alphabet[(n / 34) % 34], alphabet[n % 34]};
}

double RoundTo(double x, double step) { return std::round(x / step) * step; }

// Price per 100 of a bond with coupon c and yield y over n periods of a
// year of m periods (whole periods: a demo approximation).
double BondPrice(double c, double y, int n, int m) {
  // Coupon and yield are fractions, 0.05 for 5%. With a coupon of 0.05, a yield of 0.04 and two
  // half-yearly periods, the two payments of 2.5 are worth 4.854 and the principal 96.117,
  // together 100.971. Equal coupon and yield give 100; a coupon of 0 leaves the discounted
  // principal alone.
  if (n <= 0) return 100.0;
  const double r = y / m;
  double pv = 0;
  for (int k = 1; k <= n; ++k) pv += 100.0 * c / m / std::pow(1 + r, k);
  return pv + 100.0 / std::pow(1 + r, n);
}

struct MtyPlan {
  // term, call and defeasance are never left empty: they equal the maturity unless a term bond or
  // a call sets them, so that PlaceOf can be asked for each of them.
  TDateRec maturity, term, call, defeasance;
  double principal = 0, coupon = 0, yield = 0, callPrice = 100;
  bool zero = false, called = false, sinker = false;
  std::string cusip;
};

// The reoffering price per 100 of a maturity (NReofPrice) at its yield.
double ReofferingPrice(const MtyPlan& m, const Cycle& cy, int ppy) {
  // WriteMaturities stores this same price per maturity and OriginalIssuePremium sums it up, so
  // the issue's premium agrees with its maturity rows. The periods are counted from the start of
  // period 1, not from delivery.
  const int periods = cy.PlaceOf(m.maturity).period;
  return RoundTo(BondPrice(m.zero ? 0 : m.coupon, m.yield, periods, ppy), 0.001);
}

// The original-issue premium (+) or discount (-) of an issue: what its
// current-interest maturities sell for at their reoffering prices above or
// below par. A zero-coupon maturity's principal is its price at issue.
double OriginalIssuePremium(const std::vector<MtyPlan>& mty, const Cycle& cy, int ppy) {
  double sum = 0;
  for (const MtyPlan& m : mty) {
    // Rounded to cents per maturity before adding: 1,000,000 at 100.971 adds 9,710, and a price
    // below 100 takes away.
    if (!m.zero) sum += Cents(m.principal * (ReofferingPrice(m, cy, ppy) - 100.0) / 100.0);
  }
  return sum;
}

// The key of one issue as written.
struct IssueKey {
  std::string issuer;
  int year = 0;
  std::string bondId;
};

// Good for one Run: the tables are closed at its end, and the counters for bond ids and CUSIPs are
// not set back. PricedIssues is filled during Run, so it is empty before it.
class Generator {
 public:
  Generator(platform::ado::Connection& conn, const DemoOptions& o) : w_(conn), rng_(o.seed), options_(o) {}

  // The issues with coupons, whose cost figures are computed once written.
  const std::vector<IssueKey>& PricedIssues() const { return priced_; }

  DemoSummary Run() {
    WriteCodes();
    WriteLogins();
    WriteMasterLogin();
    WriteBidders();
    // The sale issue is one of the number asked for: 3 gives two regular issues and the sale
    // issue. It is written even for 0 or 1. As it comes last, a larger number with the same seed
    // starts with the same regular issues.
    const int regular = std::max(0, options_.issues - 1);
    for (int n = 0; n < regular; ++n) WriteIssue(n);
    WriteSaleIssue(regular);
    w_.CloseAll();
    return summary_;
  }

 private:
  void WriteCodes() {
    int n = 0;
    for (const Issuer& i : kIssuers) {
      w_.Add("StdCodes", {{"SLookupTyp", 0}, {"ALookupCd", i.code}, {"ALookupDesc", i.name},
                          {"SLineSeqNum", n++}});
    }
    for (const Code& c : kCodes) {
      w_.Add("StdCodes", {{"SLookupTyp", c.type}, {"ALookupCd", c.code}, {"ALookupDesc", c.desc}});
    }
    // Must cover the years the issues are dated in: 1996 to 2024 for the regular ones and 2026 for
    // the sale issue.
    for (int y = 1996; y <= 2026; ++y) {
      w_.Add("StdCodes", {{"SLookupTyp", 23}, {"ALookupCd", std::to_string(y)},
                          {"ALookupDesc", "Dated in " + std::to_string(y)}});
    }
    for (const char* s : {"A", "B", "C", "D", "S"}) {
      w_.Add("StdCodes", {{"SLookupTyp", 24}, {"ALookupCd", s}, {"ALookupDesc", std::string("Series ") + s}});
    }
  }

  void WriteLogins() {
    int n = 0;
    for (const Issuer& i : kIssuers) {
      std::string domain;
      for (const char* p = i.code; *p; ++p) {
        // Lower-cases the letters and drops anything else, so O'NEILL gives the mail domain oneill
        // without its apostrophe.
        if (*p >= 'A' && *p <= 'Z') domain += static_cast<char>(*p + 32);
      }
      // n++ stands in the middle of the list. A braced list is evaluated from left to right, so
      // the street uses the old n and the postal code and telephone number the new one: the first
      // issuer gets 100 Main Street, 17919 and 555-0111. Moving these entries changes the data.
      w_.Add("MailAddr", {{"STyp", 0},
                          {"AId", i.code},
                          {"SResolver", 1},
                          {"AOrgName", i.name},
                          {"AAddr1", std::to_string(100 + 17 * n++) + " Main Street"},
                          {"ACity", i.city},
                          {"ASt", i.state},
                          {"APostalCd", std::to_string(10000 + 7919 * n % 89999)},
                          {"AContactName", "Finance Director"},
                          {"AContactTitle", "Treasurer"},
                          {"APhoneNum", "555-01" + std::to_string(10 + n)},
                          {"AIssuerCD", i.code},
                          {"AMiscDesc1", "treasurer@" + domain + ".example.gov"},
                          {"Av2MiscDesc2", "finance@" + domain + ".example.gov"},
                          {"Av2EMailAddr", "treasurer@" + domain + ".example.gov"}});
    }
  }

  // The master account's login row: its code MASTER is no issuer's; the
  // settings file names it as the master account (DemoSettingsText).
  void WriteMasterLogin() {
    // The code and the mail address must stay equal to MASTERCODE and MASTERUSERID in
    // DemoSettingsText.
    w_.Add("MailAddr", {{"STyp", 0},
                        {"AId", "MASTER"},
                        {"SResolver", 1},
                        {"AOrgName", "Calderix County Finance Office"},
                        {"AContactName", "Debt Manager"},
                        {"AIssuerCD", "MASTER"},
                        {"AMiscDesc1", "master@calderix.example.gov"},
                        {"Av2EMailAddr", "master@calderix.example.gov"}});
  }

  void WriteBidders() {
    const char* names[] = {"Harbor Securities", "Summit Capital Markets", "Westlake & Co.", "Bluff Street Partners",
                           "Northern Municipal Bank"};
    for (int i = 0; i < 5; ++i) {
      // The number is padded to two digits, which gives B01 to B05 with DEMO01 to DEMO05. The
      // loop's bound must match the number of names.
      w_.Add("UserData", {{"AUserStrId", platform::Format("B%.2d", i + 1)},
                          {"AUserName", names[i]},
                          {"AShortStr1", platform::Format("DEMO%.2d", i + 1)},
                          {"BRptOpt2Sw", false},
                          {"SMaxIter", 121},
                          {"NPrecisFactor", 0.05}});
    }
  }

  // The next CUSIP of an issuer: its six-character base and the next of
  // the 1,156 two-character issue numbers, then the next base number when
  // those are used up (the bases lie far enough apart never to meet).
  std::string NextCusip(int issuerIndex) {
    // A reference into the map, which starts an issuer at 0, so the increment below is remembered
    // for its next issue.
    int& used = cusipsUsed_[issuerIndex];
    const int block = used / 1156;
    // Going through a number drops a leading zero and the format puts it back: 044187 becomes
    // 44187 and then 044187 again. The first issuer's 1,157th CUSIP has block 1 and so starts with
    // 128735 and 00.
    const std::string base = platform::Format("%.6d", std::stoi(CusipBase(issuerIndex)) + block);
    const std::string b = base + IssueCusipPart(used % 1156);
    ++used;
    // The first issuer's first CUSIP is 128734, 00 and the check digit 1.
    return b + CusipCheckDigit(b);
  }

  std::string NextBondId(const std::string& issuer, int year) {
    int& k = bondIds_[issuer + "-" + std::to_string(year)];
    const std::string letters = "ABCDEFGHJKLMNPQR";
    std::string id(1, letters[k % 16]);
    if (k >= 16) id += std::to_string(k / 16);
    ++k;
    return id;
  }

  void WriteIssue(int n) {
    const int issuerIndex = n % 8;
    const Issuer& issuer = kIssuers[issuerIndex];
    // Steps of 7 years around a ring of 29: 1996, 2003, 2010, 2017, 2024, 2002. As 7 and 29 share
    // no factor, 29 issues in a row cover each year from 1996 to 2024 once.
    const int year = 1996 + (n * 7) % 29;
    const std::string bondId = NextBondId(issuer.code, year);
    // The kind of an issue follows from its number, not from a draw: large are 5, 102 and so on,
    // variable 3, 13, 23, with zero-coupon maturities 7, 19, 31. The tests exclude one another, so
    // 43, which fits the last two, is variable.
    const bool big = n % 97 == 5;  // a few issues of 181 monthly maturities
    const bool variable = !big && n % 10 == 3;
    const bool withZeros = !big && !variable && n % 12 == 7;

    Cycle cy;
    const int month = rng_.Int(1, 12);
    const int day = rng_.Chance(0.6) ? 1 : 15;
    cy.dated = TDateRec{year, month, day};
    cy.delivery = cy.dated;
    AddDays(cy.delivery, rng_.Int(0, 40));
    const int freqPick = rng_.Int(0, 99);
    // Of a hundred picks 86 are half-yearly, 8 take frequency 4, 4 are monthly and 2 quarterly. A
    // large issue is monthly whatever was drawn, but the draw is still used up.
    cy.freq = big ? 1 : freqPick < 86 ? 3 : freqPick < 94 ? 4 : freqPick < 98 ? 1 : 2;
    const int basisPick = rng_.Int(0, 9);
    cy.basis = basisPick < 8 ? 0 : basisPick == 8 ? 1 : 3;
    // First coupon one period after the dated date; some issues have a long
    // or short first coupon.
    cy.firstCoupon = cy.dated;
    // 15% of the draws ask for an odd first coupon, half of them long and half short. It is acted
    // on only for half-yearly issues; for others the draws are used up without effect.
    const int stubShift = rng_.Chance(0.15) ? (rng_.Chance(0.5) ? 1 : -1) : 0;
    const int ppy = PeriodsPerYear[cy.freq];
    if (cy.freq == 3 && stubShift != 0) {
      AddPeriods(cy.firstCoupon, 1, 3, cy.EndOfMonth());
      // Three months more or less: a long or short first coupon.
      AddPeriods(cy.firstCoupon, static_cast<int16_t>(stubShift), 2, cy.EndOfMonth());
    } else {
      AddPeriods(cy.firstCoupon, 1, cy.freq, cy.EndOfMonth());
    }
    // Needs the final first coupon, frequency and basis, and must come before any call of
    // PeriodEnd.
    cy.Init();

    // Maturities: serial bonds a year apart from the first principal date
    // (monthly for the large issues), the last ones of some issues grouped
    // as term bonds with sinking-fund installments.
    const int count = big ? 181 : rng_.Int(5, 30);
    const int step = big ? 1 : std::max(1, ppy);
    // The principal starts one or two years after the dated date, or one period after it for large
    // issues. Half-yearly with stub 1 and a draw of 1 this is 1 + 2 - 1 = 2, and as `step` is then
    // 2 the maturities fall at periods 2, 4, 6 and so on, at the ends of periods.
    const int firstPrinPeriod = cy.stub + (big ? 1 : std::max(1, ppy) * rng_.Int(1, 2)) - 1;
    const double base = year < 2000 ? 0.055 : year < 2008 ? 0.0475 : year < 2013 ? 0.04 : year < 2022 ? 0.03 : 0.04;
    const double par = RoundTo(big ? rng_.Real(40e6, 90e6) : rng_.Real(2e6, 150e6), 5000);
    const bool premiumCoupons = year >= 2010 && rng_.Chance(0.6);
    const bool termBonds = !big && count >= 15 && rng_.Chance(0.4);
    // Without a term bond this equals count, so that the serial loop below covers all maturities.
    // With 20 maturities and a draw of 5, numbers 15 to 19 form the term bond.
    const int termStart = termBonds ? count - rng_.Int(4, 8) : count;

    std::vector<MtyPlan> mty(count);
    double weights = 0;
    // Principal grows by the base rate from one maturity to the next, and the weights are the
    // shares of that growing row. This keeps principal and interest together roughly level from
    // year to year.
    for (int k = 0; k < count; ++k) weights += std::pow(1.0 + base, k);
    double assigned = 0;
    for (int k = 0; k < count; ++k) {
      MtyPlan& m = mty[k];
      m.maturity = cy.PeriodEnd(firstPrinPeriod + k * step);
      const double years = DaysBetween(m.maturity, cy.dated, 3) / 365.0;
      // A rising yield curve: it starts one point below the base rate, climbs 0.09 points a year
      // and stops one point above it. For a base of 0.04 and ten years this gives 0.039.
      m.yield = RoundTo(base - 0.01 + std::min(0.02, years * 0.0009), 0.0001);
      // Otherwise an eighth of a point over the yield, rounded to eighths: 0.039 becomes 0.04025
      // and then 0.04. As rounding moves it by half an eighth at most, the coupon stays above the
      // yield and the price a little above par.
      m.coupon = premiumCoupons ? 0.05 : RoundTo(m.yield + 0.00125, 0.00125);
      // The last maturity takes what is left, so that the roundings do not change the total. With
      // par 10,000,000, base 0.04 and five maturities the first share is 1,846,271, rounded to
      // 1,845,000.
      m.principal = k + 1 == count ? par - assigned : RoundTo(par * std::pow(1.0 + base, k) / weights, 5000);
      // The first shares of a 181-month issue can round to 0 and are raised to one denomination.
      // The raised amount goes into `assigned`, so the last maturity pays for it.
      m.principal = std::max(m.principal, 5000.0);
      assigned += m.principal;
      m.term = m.maturity;
    }
    // Each serial maturity gets a CUSIP of its own, never used by another
    // issue.
    for (int k = 0; k < termStart && k < count; ++k) mty[k].cusip = NextCusip(issuerIndex);
    // Serial CUSIPs are drawn before the term bond's, so the term bond has the issue's highest
    // number.
    if (termBonds) {
      // One term bond: its installments share the final maturity as term
      // date, the final coupon and one CUSIP.
      const std::string termCusip = NextCusip(issuerIndex);
      for (int k = termStart; k < count; ++k) {
        // The installments keep their own dates, principal and yield; only what belongs to the
        // bond as a whole is taken from the last one, which is itself marked as an installment.
        mty[k].sinker = true;
        mty[k].term = mty[count - 1].maturity;
        mty[k].coupon = mty[count - 1].coupon;
        mty[k].cusip = termCusip;
      }
    }
    if (withZeros) {
      for (int k = std::max(0, count - 3); k < count; ++k) {
        mty[k].zero = true;
        // For a zero-coupon maturity the coupon is the rate at which it grows, not a payment. The
        // principal is cut to 45%, as it stands for the price paid at issue, so the issue's total
        // falls below `par` and is added up again further down.
        mty[k].coupon = RoundTo(mty[k].yield + 0.0025, 0.0001);
        mty[k].principal = RoundTo(mty[k].principal * 0.45, 5);
      }
    }
    // A variable-rate issue pays interest at a rate reset every period; its
    // maturities carry the mean of that rate, so that the engine's debt
    // service stays near the stored one.
    std::vector<double> ratePath;
    if (variable) {
      double rate = rng_.Real(0.01, 0.035);
      // One rate per period up to the last maturity; element p - 1 belongs to period p.
      // WriteStoredDebtService takes its number of rows from the length of this list.
      const int last = cy.PlaceOf(mty.back().maturity).period;
      double sum = 0;
      for (int p = 1; p <= last; ++p) {
        // A rate moves by 0.2 points at most per period and is held between 0.1% and 6%.
        rate = std::clamp(rate + rng_.Real(-0.002, 0.002), 0.001, 0.06);
        ratePath.push_back(rate);
        sum += rate;
      }
      const double mean = RoundTo(sum / static_cast<double>(ratePath.size()), 0.00001);
      for (MtyPlan& m : mty) m.coupon = mean;
    }
    // Calls and defeasance: older fixed-rate issues, callable after ten
    // years; some refunded (defeased) before the call.
    const bool called = !big && !variable && year < 2013 && rng_.Chance(0.35);
    // Ten years after the first coupon, not after the dated date; half-yearly with stub 1 this is
    // the end of period 21.
    const TDateRec callDate = cy.PeriodEnd(cy.stub + 10 * ppy);
    TDateRec defeasDate = cy.dated;
    // At most 8 * 365 + 200 = 3,120 days after the dated date, about eight and a half years, so
    // the refunding comes before the call date.
    AddDays(defeasDate, 365 * rng_.Int(5, 8) + rng_.Int(0, 200));
    const bool defeased = called && rng_.Chance(0.5);
    // Half of the draws give 100, a quarter 101 and a quarter 102. The draw is made for issues
    // without a call too.
    const double callPrice = rng_.Chance(0.5) ? 100.0 : rng_.Chance(0.5) ? 101.0 : 102.0;
    for (MtyPlan& m : mty) {
      m.call = m.maturity;
      m.defeasance = m.maturity;
      // Maturities on or before the call date, and zero-coupon ones, run to their end, so a called
      // issue can hold both kinds.
      if (called && !m.zero && Key(m.maturity) > Key(callDate)) {
        m.called = true;
        m.call = callDate;
        m.callPrice = callPrice;
        m.defeasance = defeased ? defeasDate : callDate;
      }
    }

    // Issue totals.
    double totPrin = 0, totInt = 0, accrued = 0;
    const Cycle::Place deliv = DeliveryPlace(cy);
    for (const MtyPlan& m : mty) {
      totPrin += m.principal;
      const double years = DaysBetween(m.maturity, cy.dated, 3) / 365.0;
      // An estimate: simple interest over the years to maturity, or half-yearly growth for a
      // zero-coupon maturity. StoreCostFigures replaces it where the engines succeed; where they
      // do not, it stays in the row.
      totInt += m.zero ? m.principal * (std::pow(1 + m.coupon / 2, 2 * years) - 1) : m.principal * m.coupon * years;
      // Interest the buyer pays for the days before delivery: 1,000,000 at 5%, half-yearly, 14
      // days into a period of 180, gives 25,000 * 14 / 180 = 1,944.44. The lower bound of 1 keeps
      // an empty period from dividing by zero.
      if (!m.zero) accrued += m.principal * m.coupon / ppy * deliv.tail / std::max<int>(1, deliv.full);
    }
    totInt = Cents(totInt);

    WriteBondMast(n, issuer, year, bondId, cy, mty, totPrin, totInt, Cents(accrued), variable, big,
                  OriginalIssuePremium(mty, cy, ppy));
    // Puts the issue on the list for StoreCostFigures. The sale issue has no coupons and is not
    // put there.
    priced_.push_back({issuer.code, year, bondId});
    WriteMaturities(issuer.code, year, bondId, cy, mty, ppy);
    if (variable) WriteStoredDebtService(n, issuer.code, year, bondId, cy, mty, ratePath);
    // Issues 4, 9, 14 and so on have no documents, and odd-numbered ones no allocations, so both
    // cases occur in the data.
    if (n % 5 != 4) WriteDocuments(issuer, year, bondId, IssueDescription(n, year, bondId), cy, n, false);
    if (n % 2 == 0) WriteAllocations(issuer.code, year, bondId, totPrin);
    ++summary_.issues;
  }

  // Unlike PlaceOf, a delivery on a period's end counts in the next period with a tail of 0, since
  // that coupon has just been paid. In the first period the tail starts at the dated date: dated 1
  // January with the period running from 1 October to 1 April, a delivery on 1 February counts
  // from January, while the full length counts from October.
  Cycle::Place DeliveryPlace(const Cycle& cy) {
    int p = 1;
    while (Key(cy.PeriodEnd(p)) <= Key(cy.delivery)) ++p;
    const TDateRec start = cy.PeriodEnd(p - 1), end = cy.PeriodEnd(p);
    const TDateRec accrualStart = Key(start) > Key(cy.dated) ? start : cy.dated;
    return {static_cast<int16_t>(p), cy.Days(cy.delivery, accrualStart), cy.Days(end, start)};
  }

  // Makes its random draws for the sale issue as well. The maturities must come in date order, as
  // the first one gives the first principal date.
  void WriteBondMast(int n, const Issuer& issuer, int year, const std::string& bondId, const Cycle& cy,
                     const std::vector<MtyPlan>& mty, double totPrin, double totInt, double accrued, bool variable,
                     bool big, double issuePremium, bool onSale = false) {
    const Cycle::Place deliv = DeliveryPlace(cy);
    const TDateRec delivEnd = cy.PeriodEnd(deliv.period);
    const TDateRec delivStart = cy.PeriodEnd(deliv.period - 1);
    int maxPds = 0;
    for (const MtyPlan& m : mty) {
      maxPds = std::max<int>({maxPds, cy.PlaceOf(m.maturity).period, cy.PlaceOf(m.term).period});
    }
    const TDateRec lastCall = [&] {
      // The latest maturity among the called ones, not the call date itself; the first coupon date
      // when nothing is called.
      TDateRec last = cy.firstCoupon;
      for (const MtyPlan& m : mty) {
        if (m.called && Key(m.maturity) > Key(last)) last = m.maturity;
      }
      return last;
    }();
    double calledPar = 0, calledAtPrice = 0;
    for (const MtyPlan& m : mty) {
      if (m.called) {
        calledPar += m.principal;
        // What paying the called principal costs at its call price: 1,000,000 at 101 adds
        // 1,010,000 here and 1,000,000 to calledPar.
        calledAtPrice += m.principal * m.callPrice / 100;
      }
    }
    // The first test that fits decides: issue 6 is REF although it also divides by 3.
    const char* type = variable ? "VRDB" : big ? "COP" : n % 7 == 6 ? "REF" : n % 3 == 0 ? "REV" : "GO";
    const std::string desc = IssueDescription(n, year, bondId);
    const int r = rng_.Int(0, 5);
    const bool insured = rng_.Chance(0.3);
    // The underwriter's discount lowers the proceeds: stored negative, so
    // that it adds to the original-issue premium into the issue's total
    // premium or discount. The issue on sale has no purchaser yet.
    const double uwRate = rng_.Real(0.004, 0.011);
    // For 10,000,000 at 0.006 this is -60,000; with an original-issue premium of 97,100 the stored
    // total premium is then 37,100.
    const double uwDisc = onSale ? 0.0 : -Cents(totPrin * uwRate);
    // The main dates are written three times, as a date, as Key and as Number, and must come from
    // the same value. The row has to exist before StoreCostFigures runs, which finds it by issuer,
    // year and bond id.
    w_.Add("bondmstr",
           {{"AIssuerCd", issuer.code},
            {"SDatedYr", year},
            {"ABondId", bondId},
            {"DDatedDt", ToDb(cy.dated)},
            {"ABondDesc", desc},
            {"AIssueTypCd", type},
            {"NTotPrin", totPrin},
            {"BVarRtSchdExistsSw", variable},
            {"AOldBondId", ""},
            {"AIssuerName", issuer.name},
            {"ABidName", kUnderwriters[n % 3]},
            {"APayAgtCd", n % 2 ? "FNBT" : "CTC"},
            {"AHoldInstCd", "DTC"},
            {"AUwCd", kUnderwriters[n % 3]},
            {"AMinorUwCd", n % 4 == 0 ? "BLUFF" : ""},
            {"ABondCounselCd", n % 2 ? "ORRIN" : "KESTREL"},
            {"AMinorBondCounselCd", n % 3 == 0 ? "DISCCO" : ""},
            {"AFaCd", n % 2 ? "PFA" : "MADV"},
            {"AAccountantCd", "GLCPA"},
            {"ABondInsurerCd", insured ? (n % 2 ? "AMG" : "CIC") : ""},
            {"ATrusteeCd", n % 2 ? "FNBT" : "CTC"},
            {"ARatingAgcy1Cd", "RSONE"},
            {"ARatingAgcy2Cd", "RSTWO"},
            {"ABondRating1", insured ? "AAA" : kRatings1[r]},
            {"ABondRating2", insured ? "Aaa" : kRatings2[r]},
            {"NBondCounselCosts", Cents(25000 + totPrin * 0.0006)},
            {"NFaCosts", Cents(15000 + totPrin * 0.0004)},
            {"NAccountantCosts", 7500.0},
            {"NRatingAgcy1Costs", Cents(10000 + totPrin * 0.0002)},
            {"NRatingAgcy2costs", Cents(9000 + totPrin * 0.00018)},
            {"SCredEnhRule", 1},
            {"NCredEnhRate", 0.0},
            {"ACredEnhTargetChar", "N"},
            {"NLumpSumCredEnhFees", insured ? Cents((totPrin + totInt) * 0.004) : 0.0},
            {"NOfficialStmtPrepCosts", 12000.0},
            {"NBondPrintingCosts", 3500.0},
            {"NTrusteeCosts", 2500.0},
            {"NTIC", 0.0},  // the engines' figures replace these (StoreCostFigures)
            {"NNIC", 0.0},
            {"ATICDtChar", "S"},
            {"DDelivDt", ToDb(cy.delivery)},
            {"D1stCpnDt", ToDb(cy.firstCoupon)},
            {"D1stPrinDt", ToDb(mty.front().maturity)},
            {"IRvDatedDtNum", Key(cy.dated)},
            {"IRvDelivDtNum", Key(cy.delivery)},
            {"IRv1stCpnDtNum", Key(cy.firstCoupon)},
            {"IRv1stPrinDtNum", Key(mty.front().maturity)},
            {"IDatedDtNum", Number(cy.dated)},
            {"IDelivDtNum", Number(cy.delivery)},
            {"I1stCpnDtNum", Number(cy.firstCoupon)},
            {"I1stPrinPmtNum", Number(mty.front().maturity)},
            {"SDayCountRule", cy.basis},
            {"SDebtSvcPmtFreq", cy.freq},
            {"SCompoundIntFreq", 3},
            {"SPrinPmtFreq", big ? 1 : 4},
            {"SPdsPerYr", PeriodsPerYear[cy.freq]},
            {"AMSRBorSIADayCntStd", "M"},
            {"SRoundingRule", 0},
            {"SDatedStubPd", cy.stub},
            {"SDelivStubPd", deliv.period},
            {"SMaxNumberOfPds", maxPds},
            {"SNumOfSeries", static_cast<int>(mty.size())},
            {"SDatedDaysTilPseudoCpn", cy.Days(cy.PeriodEnd(1), cy.dated)},
            {"SDelivDaysTilPseudoCpn", cy.Days(delivEnd, cy.delivery)},
            {"SDaysInFullDatedStubPd", cy.Days(cy.PeriodEnd(1), cy.PeriodEnd(0))},
            {"SDaysInFullDelivStubPd", cy.Days(delivEnd, delivStart)},
            {"SPurchDaysTilPseudoCpn", cy.Days(delivEnd, cy.delivery)},
            {"BLongDelivCpnSw", false},
            {"BLongCpnSw", cy.stub > 1},
            {"SNumOfDeliveryStubPds", 1},
            {"SNumOfStubPds", cy.stub},
            {"SNumOfAccruedIntPds", deliv.period},
            {"SBuyerDaysInDelivPd", cy.Days(delivEnd, cy.delivery)},
            {"SSellerDaysInDelivPd", deliv.tail},
            {"SDelivPd", deliv.period},
            {"NPremiumDisc", Cents(issuePremium + uwDisc)},
            {"NUWDisc", uwDisc},
            {"NTotOrigIssDisc", issuePremium},
            {"NTotAccrInt", accrued},
            {"NTotDebtSvc", Cents(totPrin + totInt)},
            {"NTotInt", totInt},
            {"IBondDenom", 5000},
            {"NAmtCalledAtPar", calledPar},
            {"NAmtCalledAtCallPrice", calledAtPrice},
            {"DLastCallDt", ToDb(lastCall)},
            {"NTakeDownPer1000", 2.5},
            {"NMgtFeePer1000", 0.5},
            {"LDumBool4", true},
            {"SDumInt5", 1},
            {"IDumLint6", 1}});
  }

  void WriteMaturities(const std::string& issuer, int year, const std::string& bondId, const Cycle& cy,
                       const std::vector<MtyPlan>& mty, int ppy) {
    for (std::size_t k = 0; k < mty.size(); ++k) {
      const MtyPlan& m = mty[k];
      // The same three figures are worked out for four dates. A defeasance date may lie inside a
      // period, where its tail is shorter than the full length.
      const Cycle::Place pm = cy.PlaceOf(m.maturity), pt = cy.PlaceOf(m.term), pc = cy.PlaceOf(m.call),
                         pd = cy.PlaceOf(m.defeasance);
      const double price = ReofferingPrice(m, cy, ppy);
      const double years = DaysBetween(m.maturity, cy.dated, 3) / 365.0;
      // Same growth formula as the interest total in WriteIssue, so the two agree: 450,000 at 0.04
      // over ten years grows by 1.02^20 to 668,676.33, and the discount stored is 218,676.33.
      const double accreted = m.zero ? Cents(m.principal * std::pow(1 + m.coupon / 2, 2 * years)) : 0.0;
      w_.Add("MATURITY", {{"AIssuerCd", issuer},
                          {"SDatedYr", year},
                          {"ABondId", bondId},
                          {"ISeriesNum", static_cast<int>(k + 1)},
                          {"NPrincipal", m.principal},
                          {"DMtyDt", ToDb(m.maturity)},
                          {"IRvMtyDtNum", Key(m.maturity)},
                          {"SMtyPds", pm.period},
                          {"SMtyDaysInTail", pm.tail},
                          {"SMtyFullDaysInTail", pm.full},
                          {"NCpnRt", m.coupon},
                          {"DTermDt", ToDb(m.term)},
                          {"IRvTermDtNum", Key(m.term)},
                          {"STermPds", pt.period},
                          {"STermDaysInTail", pt.tail},
                          {"STermFullDaysInTail", pt.full},
                          {"BZeroCpnSw", m.zero},
                          {"DCallDt", ToDb(m.call)},
                          {"NCallPrice", m.callPrice},
                          {"DDefeasDt", ToDb(m.defeasance)},
                          {"BCallSw", m.called},
                          {"NReofPrice", price},
                          {"NOrigIssDisc", m.zero ? Cents(accreted - m.principal) : 0.0},
                          {"ACusipNum", m.cusip},
                          {"IRvCallDtNum", Key(m.call)},
                          {"SCallPds", pc.period},
                          {"SCallDaysInTail", pc.tail},
                          {"SCallFulldaysInTail", pc.full},
                          {"IRvDefeasDtNum", Key(m.defeasance)},
                          {"SDefeasPds", pd.period},
                          {"SDefeasDaysInTail", pd.tail},
                          {"SDefeasFullDaysInTail", pd.full},
                          {"BSinkerSw", m.sinker},
                          {"NReofYld", m.yield},
                          {"BReofYldEnteredSw", true},
                          {"NTakeDownRate", 0.00125},
                          {"IDenom", 5000},
                          {"NZeroPriceAtDeliv", m.zero ? price : 0.0},
                          {"NAccretedValAtMty", accreted},
                          {"NDumNum2", 100.0}});
      ++summary_.maturities;
    }
  }

  // Variable-rate issues carry their debt service as stored rows, one per
  // payment date, with the fees of their fee types.
  void WriteStoredDebtService(int n, const std::string& issuer, int year, const std::string& bondId,
                              const Cycle& cy, const std::vector<MtyPlan>& mty, const std::vector<double>& rates) {
    // pct is in percent a year of the principal outstanding, so 0.05 means 0.05%, while the
    // interest rates are fractions.
    struct Fee {
      const char* code;
      const char* desc;
      double pct;
    };
    std::vector<Fee> fees = {{"ADMIN", "Administration Fee", 0.05},
                             {"REMARK", "Remarketing Fee", 0.10},
                             {"TRUSTEE", "Trustee Fee", 0.02}};
    // Every second variable-rate issue (3, 23, 43) also has a second ADMIN and a second REMARK
    // fee, so one code can stand for several rows.
    if (n % 20 == 3) {
      fees.push_back({"PAYAGT", "Paying Agent Fee", 0.01});
      fees.push_back({"RATING", "Rating Surveillance Fee", 0.01});
      fees.push_back({"ADMIN", "Program Administration", 0.03});
      fees.push_back({"REMARK", "Standby Remarketing", 0.02});
    }
    int seq = 0;
    for (const Fee& f : fees) {
      ++seq;
      w_.Add("MiscData", {{"ADesc", f.desc},
                          {"AIssuerCd", issuer},
                          {"SDatedYr", year},
                          {"ABondID", bondId},
                          {"SFieldTyp", 4},
                          {"ISeqNum", seq * 10},
                          {"NPct", f.pct},
                          {"LDumInt1", 1},
                          {"ADumCd1", f.code},
                          {"ADumCd2", seq % 2 ? "" : "prin"},
                          {"BDumBool1", true}});
    }
    const int ppy = PeriodsPerYear[cy.freq];
    double outstanding = 0;
    for (const MtyPlan& m : mty) outstanding += m.principal;
    // The last period is that of the last maturity, so the principal outstanding ends at zero.
    const int last = static_cast<int>(rates.size());
    for (int p = 1; p <= last; ++p) {
      const TDateRec d = cy.PeriodEnd(p);
      const Cycle::Place pl = cy.PlaceOf(d);
      const double rate = rates[p - 1];
      double prin = 0;
      for (const MtyPlan& m : mty) {
        // Works because maturities fall exactly on period ends; one between two ends would match
        // no period and never be paid off.
        if (Key(m.maturity) == Key(d)) prin += m.principal;
      }
      // Charged on the principal outstanding before this date's payment: 10,000,000 at 0.024,
      // half-yearly, is 120,000.
      const double interest = Cents(outstanding * rate / ppy);
      // Adds up the fees sharing a code and gives 0 for one the issue does not have. In issue 3,
      // ADMIN is 0.05 + 0.03 = 0.08%, which on 10,000,000 half-yearly comes to 4,000.
      auto fee = [&](const char* code) {
        double pct = 0;
        for (const Fee& f : fees) {
          if (std::string(f.code) == code) pct += f.pct;
        }
        return Cents(outstanding * pct / 100 / ppy);
      };
      w_.Add("VDebtSvc", {{"AIssuerCd", issuer},
                          {"SDatedYr", year},
                          {"ABondId", bondId},
                          {"DDt", ToDb(d)},
                          {"IVarNum", p},
                          {"IRvDtNum", Key(d)},
                          {"SPdsToPmt", pl.period},
                          {"SDaysInTail", pl.tail},
                          {"SFullDaysInTail", pl.full},
                          {"NIntPmt", interest},
                          {"NPrnPmt", prin},
                          {"NCredEnhPmt", 0.0},
                          {"NAdminFee", fee("ADMIN")},
                          {"NRemarkFee", fee("REMARK")},
                          {"NPayAgtFee", fee("PAYAGT")},
                          {"NRatingFee", fee("RATING")},
                          {"NTrusteeFee", fee("TRUSTEE")},
                          {"NVarIntRt", RoundTo(rate, 0.00001)},
                          {"BNoPurgeSw", false}});
      // Must stay after the interest and the fees, which both read the balance before this
      // payment.
      outstanding -= prin;
      ++summary_.debtServiceRows;
    }
  }

  // Shared by the bondmstr row and the documents, so both show the same title. Issue 0 gives "1996
  // Public Improvement Bonds, Series A".
  static std::string IssueDescription(int n, int year, const std::string& bondId) {
    return std::to_string(year) + " " + kPurposes[n % 10] + " Bonds, Series " + bondId;
  }

  // The documents of one issue, each listed once and dated on or before
  // what it describes: the sale three weeks before the dated date, or the
  // fiscal year (ending in June) of a continuing disclosure report.
  void WriteDocuments(const Issuer& issuer, int year, const std::string& bondId, const std::string& issueDesc,
                      const Cycle& cy, int n, bool onSale) {
    const std::string key = std::string(issuer.code) + "-" + std::to_string(year) + "-" + bondId;
    // Encoded because the path also serves as a link; WriteDemoDocumentFiles decodes it again to
    // get the file's place on disk.
    const std::string path = "docs/" + UrlEncode(key) + "/";
    struct Doc {
      std::string desc, file, subject;
      TDateRec date;
    };
    // For the sale issue, dated 1 June 2026, the sale is on 11 May, the notice on 27 April and the
    // preliminary statement on 4 May.
    TDateRec sale = cy.dated;
    AddDays(sale, -21);
    TDateRec notice = sale;
    AddDays(notice, -14);
    std::vector<Doc> docs;
    if (onSale) {
      docs.push_back({"Notice of Sale", "notice-of-sale.pdf", "Notice of competitive sale", notice});
      TDateRec preliminary = sale;
      AddDays(preliminary, -7);
      docs.push_back({"Preliminary Official Statement", "preliminary-official-statement.pdf",
                      "Preliminary official statement", preliminary});
    } else {
      docs.push_back({"Official Statement", "official-statement.pdf", "Final official statement", sale});
      if (n % 3 == 0) docs.push_back({"Notice of Sale", "notice-of-sale.pdf", "Notice of competitive sale", notice});
      // Between none and three reports, none for a year after 2025. Issue 7, dated 2016, has 7 % 4
      // = 3: fiscal years 2017, 2018 and 2019.
      for (int k = 1; k <= n % 4 && year + k <= 2025; ++k) {
        const std::string fy = std::to_string(year + k);
        docs.push_back({"Continuing Disclosure FY" + fy, "annual-report-" + fy + ".pdf",
                        "Annual financial information", TDateRec{year + k, 12, 15}});
      }
    }
    int num = 0;
    for (const Doc& d : docs) {
      w_.Add("OrvelDocs", {{"ABondIdStr", key},
                           {"ADocDesc", d.desc},
                           {"AFullDocName", path + d.file},
                           {"IDocNum", ++num},
                           {"AWebName", "/" + path + d.file},
                           {"DCreateDt", ToDb(d.date)},
                           {"ASubject", d.subject},
                           {"AIssuerCd", issuer.code},
                           {"SDatedYr", year},
                           {"ABondId", bondId}});
      // Adds one file entry per row written, with the same path, so that each link in the table
      // has a file behind it once WriteDemoDocumentFiles has run.
      summary_.documentFiles.push_back(
          {path + d.file, d.desc, d.subject, std::string(issuer.name) + ", " + issueDesc, DateRecToText(d.date)});
      ++summary_.documents;
    }
  }

  void WriteAllocations(const std::string& issuer, int year, const std::string& bondId, double par) {
    struct Alloc {
      const char *fund, *entity, *sub, *project;
    } options[] = {{"GEN", "PUBWK", "ROADS", "MAIN01"},   {"CAP", "PUBWK", "ROADS", "BRIDGE1"},
                   {"WTR", "PUBWK", "PARKS", "PLANT2"},   {"SWR", "HLTH", "CLINICS", "PLANT2"},
                   {"CAP", "EDUC", "SCHOOLS", "HS2020"}, {"GEN", "TRANS", "ROADS", "BUSYARD"}};
    const int count = rng_.Int(1, 3);
    const int first = rng_.Int(0, 5);
    double left = 100.0;
    for (int k = 0; k < count; ++k) {
      // Takes neighbouring entries from a random start, going round at the end. At most three of
      // the six are taken, so none comes twice in an issue.
      const Alloc& a = options[(first + k) % 6];
      // The last share takes the rest, so the percentages add up to 100. With three shares and
      // draws of 0.4 and 0.5 they are 40, 30 and 30. Amounts are rounded one by one and may miss
      // the total by cents.
      const double pct = k + 1 == count ? left : RoundTo(left * rng_.Real(0.3, 0.7), 0.5);
      left -= pct;
      w_.Add("DsvAlloc2", {{"AIssuerCd", issuer},
                           {"SDatedYr", year},
                           {"ABondId", bondId},
                           {"AFund", a.fund},
                           {"AAllocEntity", a.entity},
                           {"AAllocSubEntity", a.sub},
                           {"APrjId", a.project},
                           {"NAmt", Cents(par * pct / 100)},
                           {"NPct", pct}});
    }
  }

  // The issue offered in the competitive sale: no coupons yet (the bidders
  // enter them).
  void WriteSaleIssue(int n) {
    const Issuer& issuer = kIssuers[0];
    const int year = 2026;
    const std::string bondId = "S";
    Cycle cy;
    cy.dated = TDateRec{2026, 6, 1};
    cy.delivery = TDateRec{2026, 6, 15};
    cy.firstCoupon = TDateRec{2026, 12, 1};
    cy.Init();
    std::vector<MtyPlan> mty(20);
    double par = 0;
    for (int k = 0; k < 20; ++k) {
      MtyPlan& m = mty[k];
      // Every second period from the second on, so yearly from 1 June 2027 to 1 June 2046. The
      // principal rises from 500,000 to 975,000 and adds up to 14,750,000.
      m.maturity = cy.PeriodEnd(2 + 2 * k);
      m.principal = 500000 + 25000 * k;
      m.term = m.call = m.defeasance = m.maturity;
      // With coupon and yield both 0 the price formula gives 100, so the sale issue is stored at
      // par.
      m.yield = 0;
      m.cusip = NextCusip(0);
      par += m.principal;
    }
    WriteBondMast(n, issuer, year, bondId, cy, mty, par, 0.0, 0.0, false, false, 0.0, /*onSale=*/true);
    WriteMaturities(issuer.code, year, bondId, cy, mty, 2);
    WriteDocuments(issuer, year, bondId, IssueDescription(n, year, bondId), cy, n, true);
    // DemoSettingsText writes this key into the settings, which is how they name the issue on
    // sale.
    summary_.saleIssuer = issuer.code;
    summary_.saleYear = year;
    summary_.saleBondId = bondId;
    ++summary_.issues;
  }

  Writer w_;
  Rng rng_;
  std::vector<IssueKey> priced_;
  DemoOptions options_;
  DemoSummary summary_;
  std::map<std::string, int> bondIds_;
  std::map<int, int> cusipsUsed_;
};

// Lends the session of the connection being filled to a data module, so
// that the loaders read the rows written in its open transaction and the
// module's writes join it. The connection keeps the session.
class LentSession : public platform::ado::Session {
 public:
  // Holds only a reference, so the lending connection must stay open for as long as the data
  // module uses it.
  explicit LentSession(platform::ado::Session& owner) : owner_(owner) {}
  platform::ado::Engine engine() const override { return owner_.engine(); }
  int64_t Run(const std::string& sql, const std::vector<Value>& params,
              std::vector<platform::ado::Row>* rows) override {
    return owner_.Run(sql, params, rows);
  }
  std::vector<platform::ado::ColumnInfo> DescribeTable(const std::string& table,
                                                       std::string* actual_name) override {
    return owner_.DescribeTable(table, actual_name);
  }

 private:
  platform::ado::Session& owner_;
};

// Opens DataModule over `conn`. A connection only takes a session by
// opening a database, so the module's connection opens a private in-memory
// one, which the decorator drops for the lent session at once. Only the
// datasets LoadBond reads are opened.
void OpenModuleOver(platform::ado::Connection& conn, TWebDataModule1& DataModule) {
  // Must be set before the open below, which is when it is called. The session passed in is not
  // kept, so it is destroyed when the function returns, and the in-memory database goes with it.
  DataModule.ADOConnection.SetSessionDecorator(
      [&conn](std::unique_ptr<platform::ado::Session>) -> std::unique_ptr<platform::ado::Session> {
        return std::make_unique<LentSession>(conn.session());
      });
  platform::ado::OpenOptions memory;
  memory.create_if_missing = true;
  DataModule.ADOConnection.OpenSQLite(":memory:", memory);
  // These opens already go through the lent session, so they find the filled tables and not the
  // empty in-memory database.
  for (Table* t : {&DataModule.BondMast, &DataModule.Maturity, &DataModule.NameLkUp}) t->Open();
}

// Loads each issue the way the pages do, runs the debt-service and
// interest-cost engines on it and stores what they give in its bondmstr
// row. An issue whose cost the engines cannot compute keeps its zeros and
// is counted in summary.costNotFound.
void StoreCostFigures(platform::ado::Connection& conn, const std::vector<IssueKey>& issues, DemoSummary& summary) {
  TWebDataModule1 dm;
  OpenModuleOver(conn, dm);
  // The figures shown to every visitor: the default user options.
  ResetWorkingRecords();
  for (const IssueKey& key : issues) {
    // The working records are shared by all issues, so they are cleared per issue; otherwise
    // values of the one before could enter the next one's figures.
    InitIssue();
    InitDebtSvcWork(true);
    // These three fields are the key under which LoadBond looks for the issue, so they are set
    // after InitIssue and before the load.
    IssueHdr.AIssuerCd = key.issuer;
    IssueHdr.SDatedYr = static_cast<int16_t>(key.year);
    IssueHdr.ABondId = key.bondId;
    if (!LoadBond(dm)) {
      throw EDatabaseError("demo data: the issue " + key.issuer + "-" + std::to_string(key.year) + "-" +
                           key.bondId + " just written is not found");
    }
    try {
      // Only a calculation error is taken as "no result". Any other error leaves this function and
      // keeps FillDemoData from committing.
      CalcTIC();  // builds the debt service (scenario 0) first, then the NIC
    } catch (const ECalcError&) {
      ++summary.costNotFound;
      // The row is not touched in this case, so it also keeps the interest and debt-service totals
      // estimated in WriteIssue.
      continue;
    }
    // LoadBond left BondMast on the issue's row.
    Table& bm = dm.BondMast;
    bm.Edit();
    bm.SetFloat("NTIC", IssueHdr.NTIC);
    bm.SetFloat("NNIC", IssueHdr.NNIC);
    bm.SetFloat("NTotDebtSvc", IssueHdr.NTotDebtSvc);
    bm.SetFloat("NTotInt", IssueHdr.NTotInt);
    bm.SetFloat("NTotAccrInt", IssueHdr.NTotAccrInt);
    bm.Post();
  }
  // Leaves no trace of the last issue in the shared records for code that runs afterwards.
  ResetWorkingRecords();
}

}  // namespace

DemoSummary FillDemoData(platform::ado::Connection& conn, const DemoOptions& options) {
  std::optional<platform::ado::Transaction> tx;
  // A caller with an open transaction keeps control of it: the rows join it, and committing is
  // left to the caller. Otherwise a transaction of this function's own covers both passes.
  if (!conn.InTransaction()) tx.emplace(conn);
  Generator generator(conn, options);
  DemoSummary summary = generator.Run();
  // Comes after Run, since it reads the rows back and needs the list of issues that Run built.
  StoreCostFigures(conn, generator.PricedIssues(), summary);
  if (tx) tx->Commit();
  return summary;
}

namespace {

// Text for a PDF string literal: printable ASCII, with "(", ")" and "\"
// escaped; anything else shown as "?".
std::string PdfText(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace

std::string DemoDocumentPdf(const DemoDocument& doc) {
  std::string content = "BT /F1 18 Tf 72 720 Td (" + PdfText(doc.title) + ") Tj ET\n";
  const std::string lines[] = {doc.issue, "Dated " + doc.date, doc.subject,
                               "A demonstration document of the OrvelWeb demo data."};
  // The four lines stand at heights 684, 664, 644 and 624, below the title at 720; PDF measures
  // from the bottom of the page.
  int y = 684;
  for (const std::string& line : lines) {
    content += "BT /F1 11 Tf 72 " + std::to_string(y) + " Td (" + PdfText(line) + ") Tj ET\n";
    y -= 20;
  }
  // The position in this list is the object's number, and the references such as "4 0 R" rely on
  // it, so the order must not change. /Length counts the bytes of the content with its last line
  // break, which is why the content is finished first.
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  int number = 0;
  for (const std::string& body : objects) {
    // Taken before the object is added, so it is the byte where its "1 0 obj" line begins, as the
    // cross-reference table needs.
    offsets.push_back(pdf.size());
    pdf += std::to_string(++number) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // One more entry than there are objects: number 0 is the head of the free list. Entries must be
  // exactly 20 bytes long, hence the ten padded digits and the space before the line break.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t at : offsets) pdf += platform::Format("%.10d", static_cast<int>(at)) + " 00000 n \n";
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

void WriteDemoDocumentFiles(const DemoSummary& summary, const std::string& dataFolder) {
  namespace fs = std::filesystem;
  for (const DemoDocument& doc : summary.documentFiles) {
    // The link is URL-encoded; the host decodes a request's path before it
    // looks for the file, so the file lies under the key as it is.
    const fs::path file = fs::path(dataFolder) / UrlDecode(doc.path);
    std::error_code ec;
    // An error here is not looked at: without the folder the stream cannot open, and the test
    // after the close reports it.
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string pdf = DemoDocumentPdf(doc);
    out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    // Closed before the test, because the last bytes may be written only now and a full disk would
    // otherwise go unnoticed.
    out.close();
    if (!out) throw EFileError("demo data: cannot write the document file " + file.string());
  }
}

// Lines end in CR LF. The issuer, year and suffix of the sale come from the summary, so one that
// no fill has set would name no issue; after a fill they are CALDERIX, 2026 and S.
std::string DemoSettingsText(const DemoSummary& summary) {
  return "[USERNAME]\r\nUSERNAME=Calderix County Finance Office\r\n"
         "[USERID]\r\nUSERID=CALDERIX\r\n"
         "[LASTTRANDATE]\r\nLASTTRANDATE=\r\n"
         "[FIRSTMOINFY]\r\nFIRSTMOINFY=7\r\n"
         "[CUSTOMVSN]\r\nCUSTOMVSN=\r\n"
         "[MASTERACCOUNT]\r\nMASTERUSERID=master@calderix.example.gov\r\nMASTERCODE=MASTER\r\n"
         "[INTERNETADDONOPS]\r\nBONDSALESTATUS=ACTIVE\r\nOPENLOOK=Y\r\n"
         "BONDSALEISSUER=" +
         summary.saleIssuer + "\r\nBONDSALEDATEDYR=" + std::to_string(summary.saleYear) +
         "\r\nBONDSALESUFFIX=" + summary.saleBondId + "\r\n";
}

}  // namespace orvel_db
