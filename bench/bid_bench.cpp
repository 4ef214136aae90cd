// The bid results page (page 4) as the host calls it: read and validate the
// posted coupons and amounts, check the bidder's signed id, load the sale's
// issue, build the bid's debt service, find its TIC and save the bid (one
// row per maturity, in one transaction), on SQLite, for sale issues of 20,
// 120 and 181 maturities. Beside it, the bid list (page 5) over 20 saved
// bids of the 181-maturity issue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/bidder_token.h"
#include "core/login_token.h"
#include "core/records.h"
#include "core/settings.h"
#include "pages/tic_bids4.h"
#include "pages/tic_bids5.h"
#include "tests/pages/stored_issue.h"
#include "tests/support/test_database.h"

namespace {

using orvel_test::DbEngine;
using orvel_test::TestDataFolder;

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Maturity i of an n-maturity issue: 5,000 x i due at the end of period
// i + 1 (semiannual from 07/01/2005), delivered a month after its date.
fixture::Issue SaleIssue(int n) {
  fixture::Issue issue;
  issue.dated = {2005, 1, 1};
  issue.delivery = {2005, 2, 1};
  issue.firstCoupon = {2005, 7, 1};
  for (int i = 1; i <= n; ++i) {
    issue.maturities.emplace_back(fixture::Shift(issue, issue.firstCoupon, i), 5000.0 * i, 0.04);
  }
  return issue;
}

void UseSale(TestDataFolder& f, int n) {
  f.WriteFile("Tavrin.ini", "[LOGINTOKEN]\nSECRET=" + kSecret +
                                "\n[INTERNETADDONOPS]\nBONDSALESTATUS=ACTIVE\nOPENLOOK=Y\nBONDSALEISSUER=BIG\n"
                                "BONDSALEDATEDYR=" +
                                std::to_string(n) + "\nBONDSALESUFFIX=A\n");
}

TestDataFolder& Folder() {
  static std::unique_ptr<TestDataFolder> folder = [] {
    auto f = std::make_unique<TestDataFolder>(DbEngine::kSQLite);
    for (int n : {20, 120, 181}) pages_test::StoreIssue(*f, SaleIssue(n), {"BIG", n, "A"});
    f->Insert("UserData", {{"AUserStrId", "ABC"}, {"AShortStr1", "PW"}, {"AUserName", "Alpha Bank"}});
    return f;
  }();
  return *folder;
}

// The posted bid of `bidder` on the n-maturity sale: coupons 4.5 % plus a
// little per maturity, a small premium and credit enhancement.
platform::asp::Request BidRequest(int n, const std::string& bidder) {
  UseSale(Folder(), n);
  std::string status, openLook;
  ReadBondSaleSettings(status, openLook);  // the sale's key, which the token signs
  platform::asp::Request request;
  request.AddCookie("DBAlias", Folder().alias());
  request.AddCookie("UID", bidder);
  request.AddCookie(std::string(kBidderTokenCookie),
                    MakeLoginToken(kSecret, bidder,
                                   // ABC has its row (password "PW"); the numbered bidders have none.
                                   BidderTokenScope(status, Folder().alias(), BidderRowStamp(bidder == "ABC", "PW")),
                                   std::chrono::system_clock::now() + std::chrono::hours(24)));
  for (int i = 1; i <= n; ++i) request.AddForm("COUPONRATE" + std::to_string(i), std::to_string(4.5 + i * 0.001));
  request.AddForm("TOTPREMDISC", "1,250.00");
  request.AddForm("CREDENH", "500.00");
  request.AddForm("NUMROWS", std::to_string(n));
  request.AddForm("SUBMITBTN", "OK");
  return request;
}

void BM_BidResultsPage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  platform::asp::Request request = BidRequest(n, "ABC");
  // Checked once before timing: the bid was evaluated and saved.
  const std::string first = bench_support::ServePage<TTicBids4>(request, &TTicBids4::Results);
  if (first.find("True Interest Cost (TIC):") == std::string::npos) {
    state.SkipWithError(("the results page is wrong: " + first.substr(0, 400)).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_support::ServePage<TTicBids4>(request, &TTicBids4::Results));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows_saved_per_page"] = n;
}
BENCHMARK(BM_BidResultsPage)->Arg(20)->Arg(120)->Arg(181)->Unit(benchmark::kMillisecond);

void BM_BidListPage(benchmark::State& state) {
  for (int b = 0; b < 20; ++b) {
    char id[4];
    std::snprintf(id, sizeof id, "%03d", b);
    platform::asp::Request bid = BidRequest(181, id);
    bench_support::ServePage<TTicBids4>(bid, &TTicBids4::Results);
  }
  platform::asp::Request request;
  request.AddCookie("DBAlias", Folder().alias());
  const std::string first = bench_support::ServePage<TTicBids5>(request, &TTicBids5::Results);
  if (first.find("019: Name Unavailable") == std::string::npos) {
    state.SkipWithError(("the bid list is wrong: " + first.substr(0, 400)).c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench_support::ServePage<TTicBids5>(request, &TTicBids5::Results));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BidListPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
