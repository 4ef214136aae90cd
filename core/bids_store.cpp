#include "core/bids_store.h"

#include <chrono>

#include "core/fixed_text.h"
#include "core/interest_cost.h"
#include "core/records.h"
#include "core/text_trim.h"
#include "core/write_turns.h"
#include "platform/ado/connection.h"
#include "platform/ado/write_transaction.h"
#include "platform/format/format.h"

thread_local int32_t BidRowSeriesNum = 0;
thread_local std::string BidRowBidderId;

namespace {

using platform::ado::Filter;
using platform::ado::FilterOp;
using platform::ado::FilterTerm;
using platform::ado::LocateOptions;
using platform::ado::Table;
using platform::ado::Value;

// The widths of the key columns of Bids.
constexpr std::size_t kBondIdColumnChars = 4;
constexpr std::size_t kBidderIdColumnChars = 12;
constexpr std::size_t kBidderNameColumnChars = 60;

// How long a save waits for another writer before the page says "try
// again".
constexpr std::chrono::milliseconds kBidSaveDeadline{5000};

// The written columns of a bid row; both statements take the values in the
// same order (the bid-level values and the coupon, then the key).
constexpr const char* kUpdateBidRow =
    "UPDATE \"Bids\" SET \"ABidderName\" = $1, \"NCpnRt\" = $2, \"DDtEntered\" = $3, \"NTotPremDisc\" = $4, "
    "\"NCredEnh\" = $5, \"NTIC\" = $6, \"NTotInt\" = $7, \"NNIC\" = $8, \"NTotPrin\" = $9, \"NAccrInt\" = $10 "
    "WHERE \"AIssuerCd\" = $11 AND \"SDatedYr\" = $12 AND \"ABondId\" = $13 AND \"ABidderID\" = $14 "
    "AND \"ISeriesNum\" = $15";
constexpr const char* kInsertBidRow =
    "INSERT INTO \"Bids\" (\"ABidderName\", \"NCpnRt\", \"DDtEntered\", \"NTotPremDisc\", \"NCredEnh\", \"NTIC\", "
    "\"NTotInt\", \"NNIC\", \"NTotPrin\", \"NAccrInt\", \"AIssuerCd\", \"SDatedYr\", \"ABondId\", \"ABidderID\", "
    "\"ISeriesNum\") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)";

// The bond id as the Bids column holds it. The record's id may be longer
// (8); filtering or locating with the uncut id would never meet the rows
// that WriteBidRow stored, and each save would try to insert its rows anew.
std::string BondIdKey() { return CutText(IssueHdr.ABondId.str(), kBondIdColumnChars); }

std::string BidderIdKey(const std::string& BidderId) { return CutText(BidderId, kBidderIdColumnChars); }

FilterTerm TextTerm(const char* field, const std::string& value) {
  return FilterTerm{field, FilterOp::kEq, Value(value)};
}

bool EditingRow(Table& t) { return t.state() == Table::State::kEdit || t.state() == Table::State::kInsert; }

// Switches the filter off after a failure without letting the table post a
// half-written row on the way (changing the filter posts a pending edit).
void DropEditAndFilter(Table& t) noexcept {
  try {
    if (EditingRow(t)) t.Cancel();
    t.SetFiltered(false);
  } catch (...) {
    // The first failure is the one the caller needs to see.
  }
}

}  // namespace

void SetBidsFilter(bool BondOnly, const std::string& BidderId, TWebDataModule1& DataModule) {
  Table& t = DataModule.Bids;
  t.SetFiltered(false);
  Filter filter{TextTerm("AIssuerCd", IssueHdr.AIssuerCd.str()),
                FilterTerm{"SDatedYr", FilterOp::kEq, Value(static_cast<int>(IssueHdr.SDatedYr))},
                TextTerm("ABondId", BondIdKey())};
  if (!BondOnly) filter.push_back(TextTerm("ABidderID", BidderIdKey(BidderId)));
  t.SetFilter(std::move(filter));
  t.SetFiltered(true);
}

void LoadBidRow(TWebDataModule1& DataModule) {
  Table& t = DataModule.Bids;
  BidRowSeriesNum = t.AsInteger("ISeriesNum");
  BidRowBidderId = CutText(t.AsString("ABidderID"), 255);
  IssueHdr.ABidName = t.AsString("ABidderName");
  if (BidRowSeriesNum >= 1 && BidRowSeriesNum <= kMaxNumOfSeries) {
    MtyTable.NCpnRt[BidRowSeriesNum] = t.AsFloat("NCpnRt");
  }
  IssueHdr.NPremiumDisc = t.AsFloat("NTotPremDisc");
  IssueHdr.NLumpSumCredEnhFees = t.AsFloat("NCredEnh");
  IssueHdr.NTIC = t.AsFloat("NTIC");
  IssueHdr.NTotInt = t.AsFloat("NTotInt");
  IssueHdr.NNIC = t.AsFloat("NNIC");
  IssueHdr.NTotPrin = t.AsFloat("NTotPrin");
}

void WriteBidRow(int32_t SeriesNum, const std::string& BidderId, TWebDataModule1& DataModule) {
  Table& t = DataModule.Bids;
  t.SetString("AIssuerCd", IssueHdr.AIssuerCd.str());
  t.SetInteger("SDatedYr", IssueHdr.SDatedYr);
  t.SetString("ABondId", BondIdKey());
  t.SetInteger("ISeriesNum", SeriesNum);
  t.SetString("ABidderID", BidderIdKey(BidderId));
  t.SetString("ABidderName", IssueHdr.ABidName.str());
  TDateRec today{};
  int32_t hour = 0, minute = 0;
  GetToday(today, hour, minute);
  t.SetDate("DDtEntered", platform::ado::Date{today.Year, today.Month, today.Day});
  const bool inTable = SeriesNum >= 0 && SeriesNum < kMtyTableRows;
  t.SetFloat("NCpnRt", inTable ? MtyTable.NCpnRt[SeriesNum] : 0.0);
  t.SetFloat("NTotPremDisc", IssueHdr.NPremiumDisc);
  t.SetFloat("NCredEnh", IssueHdr.NLumpSumCredEnhFees);
  t.SetFloat("NTIC", IssueHdr.NTIC);
  t.SetFloat("NTotInt", IssueHdr.NTotInt);
  t.SetFloat("NNIC", IssueHdr.NNIC);
  t.SetFloat("NTotPrin", IssueHdr.NTotPrin);
  t.SetFloat("NAccrInt", IssueHdr.NTotAccrInt);
}

void SaveBids(const std::string& BidderId, TWebDataModule1& DataModule) {
  platform::ado::Connection& conn = DataModule.ADOConnection;
  const int32_t count = IssueHdr.SNumOfSeries < kMaxNumOfSeries ? IssueHdr.SNumOfSeries : kMaxNumOfSeries;
  const std::string issuer = IssueHdr.AIssuerCd.str();
  const int year = IssueHdr.SDatedYr;
  const std::string bondId = BondIdKey();
  const std::string bidder = BidderIdKey(BidderId);
  TDateRec today{};
  int32_t hour = 0, minute = 0;
  GetToday(today, hour, minute);
  const Value entered(platform::ado::Date{today.Year, today.Month, today.Day});
  const Value name(CutText(IssueHdr.ABidName.str(), kBidderNameColumnChars));

  // The whole bid in one transaction, each row written by its exact key:
  // an update, and an insert only where the update found no row. Under the
  // bidder's key lock two saves of one bidder take turns (PostgreSQL; SQLite
  // has one writer at a time anyway), so the second save finds the rows the
  // first inserted and the bid ends whole, from one submission, one row per
  // maturity. A database made before the unique key whose rows repeat a key
  // gets every copy updated alike.
  const TWriteTurn turn(TWriteTurn::Kind::kBid, conn.engine() == platform::ado::Engine::kSQLite);
  platform::ado::RunWriteTransaction(conn, kBidSaveDeadline, [&] {
    platform::ado::LockTransactionKey(conn, "Bids|" + issuer + "|" + std::to_string(year) + "|" + bondId + "|" + bidder);
    for (int32_t n = 1; n <= count; ++n) {
      const double coupon = MtyTable.NCpnRt[n];
      std::vector<Value> values{name,
                                Value(coupon),
                                entered,
                                Value(IssueHdr.NPremiumDisc),
                                Value(IssueHdr.NLumpSumCredEnhFees),
                                Value(IssueHdr.NTIC),
                                Value(IssueHdr.NTotInt),
                                Value(IssueHdr.NNIC),
                                Value(IssueHdr.NTotPrin),
                                Value(IssueHdr.NTotAccrInt),
                                Value(issuer),
                                Value(year),
                                Value(bondId),
                                Value(bidder),
                                Value(static_cast<int>(n))};
      if (conn.Execute(kUpdateBidRow, values) == 0) conn.Execute(kInsertBidRow, values);
    }
  });
  // As after a save through the dataset: the filter off, the cursor on the
  // first row of the table.
  if (DataModule.Bids.Active()) DataModule.Bids.SetFiltered(false);
}

void LoadBidderBids(const std::string& BidderId, TWebDataModule1& DataModule) {
  Table& t = DataModule.Bids;
  try {
    SetBidsFilter(false, BidderId, DataModule);
    for (t.First(); !t.Eof(); t.Next()) LoadBidRow(DataModule);
  } catch (...) {
    DropEditAndFilter(t);
    throw;
  }
  t.SetFiltered(false);
}

bool BidderHasBids(const std::string& BidderId, TWebDataModule1& DataModule) {
  Table& t = DataModule.Bids;
  bool any = false;
  try {
    SetBidsFilter(false, BidderId, DataModule);
    t.First();
    any = !t.Eof();
  } catch (...) {
    DropEditAndFilter(t);
    throw;
  }
  t.SetFiltered(false);
  return any;
}

void ListBids(TWebDataModule1& DataModule, std::vector<std::string>& BidderLines,
              std::vector<std::string>& TicLines, std::vector<std::string>& TotIntLines,
              std::vector<std::string>& TotPrinLines, std::vector<std::string>& AccrIntLines,
              std::vector<std::string>& TotDebtSvcLines, int32_t& LastIndex,
              std::vector<std::string>* TicTargetLines) {
  Table& t = DataModule.Bids;
  const double issueAccrInt = IssueHdr.NTotAccrInt;
  std::string remembered;
  bool any = false;
  LastIndex = -1;
  try {
    SetBidsFilter(true, std::string(), DataModule);
    for (t.First(); !t.Eof(); t.Next()) {
      LoadBidRow(DataModule);
      const std::string id = TrimmedBlanks(BidRowBidderId);
      if (any && id == remembered) continue;
      any = true;
      remembered = id;
      ++LastIndex;
      // Each bid's own accrued interest (it depends on the bid's coupons);
      // rows stored without one show the issue's, as before.
      const double accrInt = t.IsNull("NAccrInt") ? issueAccrInt : t.AsFloat("NAccrInt");
      BidderLines.push_back(BidRowBidderId + ": " + IssueHdr.ABidName.str());
      TicLines.push_back(platform::Format("%12.7n", IssueHdr.NTIC * 100));
      TotIntLines.push_back(platform::Format("%3.2n", IssueHdr.NTotInt));
      TotPrinLines.push_back(platform::Format("%3.2n", IssueHdr.NTotPrin));
      AccrIntLines.push_back(platform::Format("%3.2n", accrInt));
      TotDebtSvcLines.push_back(platform::Format("%3.2n", IssueHdr.NTotPrin + IssueHdr.NTotInt));
      if (TicTargetLines != nullptr) {
        IssueHdr.NTotAccrInt = accrInt;
        TicTargetLines->push_back(platform::Format("%12.7n", CostTargetAmount(0)));
        IssueHdr.NTotAccrInt = issueAccrInt;
      }
    }
  } catch (...) {
    IssueHdr.NTotAccrInt = issueAccrInt;
    DropEditAndFilter(t);
    throw;
  }
  t.SetFiltered(false);
}
