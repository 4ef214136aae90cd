// The demo database as `orvel-db demo` fills it (300 issues): for every
// issue without stored debt-service rows, the statistics page and the debt
// service schedule through the call date ("C") show the same Total Debt
// Service, to the cent. Before, 169 of them disagreed by cents to dollars.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_module.h"
#include "core/bond_loader.h"
#include "pages/bond_stats.h"
#include "pages/debt_svc_sched.h"
#include "tests/pages/page_harness.h"
#include "core/page_helpers.h"
#include "tests/support/http_site.h"
#include "tests/support/test_database.h"
#include "tools/orvel_db/demo_data.h"

namespace {

using platform::asp::Request;
using platform::asp::Response;

std::string Trimmed(const std::string& text) {
  const std::size_t b = text.find_first_not_of(' ');
  const std::size_t e = text.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string WithoutTags(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  return Trimmed(text);
}

Request IssueRequest(const std::string& issuer, int year, const std::string& id, const std::string& alias) {
  Request r;
  r.AddQuery("AIssuerCd", issuer);
  r.AddQuery("SDatedYr", std::to_string(year));
  r.AddQuery("ABondId", id);
  r.AddQuery("DSVDate", "C");
  r.AddCookie("DBAlias", alias);
  return r;
}

// The statistics page's Total Debt Service, or a text saying why none.
std::string StatisticsTotal(Request request) {
  Response response;
  pages_test::CallPage<TBondStats>(request, response, &TBondStats::Statistics);
  const std::string& page = response.body();
  const std::size_t label = page.find("Total Debt Service:</TD>");
  if (label == std::string::npos) return "(no statistics total)";
  const std::size_t open = page.find('>', page.find("<TD", label + 24)) + 1;
  return Trimmed(page.substr(open, page.find("</TD>", open) - open));
}

// The debt service cell of the schedule's totals row: the third cell from
// the end (the yearly and outstanding columns follow it).
std::string ScheduleTotal(Request request) {
  Response response;
  pages_test::CallPage<TDebtSvcSched>(request, response, &TDebtSvcSched::DebtSvc);
  const std::string& page = response.body();
  const std::size_t row = page.find("<TR ALIGN=CENTER BGCOLOR=LightYellow><TD><font face=\"Times New Roman\" size=\"2\"><B><EM>TOTALS");
  if (row == std::string::npos) return "(no schedule totals)";
  const std::string tr = page.substr(row, page.find("</TR>", row) - row);
  std::vector<std::string> cells;
  for (std::size_t c = tr.find("<TD>"); c != std::string::npos; c = tr.find("<TD>", c + 1)) {
    cells.push_back(WithoutTags(tr.substr(c, tr.find("</TD>", c) - c)));
  }
  return cells.size() < 3 ? "(short totals row)" : cells[cells.size() - 3];
}

class DemoTotalsTest : public orvel_test::DbEngineTest {};

TEST_P(DemoTotalsTest, StatisticsAndScheduleAgreeOnEveryComputedIssue) {
  const orvel_db::DemoOptions options;  // as orvel-db demo fills a database
  orvel_db::FillDemoData(folder().conn(), options);
  struct Key {
    std::string issuer;
    int year;
    std::string id;
  };
  std::vector<Key> computed;
  {
    TWebDataModule1 dm;
    OpenWebData(folder().alias(), dm);
    for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
      if (dm.BondMast.AsBool("BVarRtSchdExistsSw")) continue;
      computed.push_back({dm.BondMast.AsString("AIssuerCd"), dm.BondMast.AsInteger("SDatedYr"),
                          dm.BondMast.AsString("ABondId")});
    }
  }
  ASSERT_GT(computed.size(), 250u);
  int compared = 0;
  for (const Key& k : computed) {
    const std::string name = k.issuer + "-" + std::to_string(k.year) + "-" + k.id;
    const std::string stats = StatisticsTotal(IssueRequest(k.issuer, k.year, k.id, folder().alias()));
    const std::string schedule = ScheduleTotal(IssueRequest(k.issuer, k.year, k.id, folder().alias()));
    EXPECT_EQ(stats, schedule) << name;
    EXPECT_NE(stats.find('.'), std::string::npos) << name << ": " << stats;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(computed.size()));
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoTotalsTest, orvel_test::AllDbEngines(), orvel_test::DbEngineName);

// Every document link that the disclosure documents page shows for the
// demo answers 200 with a PDF, served from the data folder's "docs" folder
// (the files themselves are checked by
// DemoDataTest.DocumentsCusipsAndStoredRowsHoldTogether). Before, all of
// them answered 404.
TEST(DemoDocumentsHttpTest, EveryDocumentLinkAnswersWithItsPdf) {
  orvel_test::ServedSite site([](orvel_test::TestDataFolder& f) {
    orvel_db::DemoOptions options;
    options.issues = 30;
    orvel_db::WriteDemoDocumentFiles(orvel_db::FillDemoData(f.conn(), options), f.path());
  });
  ASSERT_TRUE(site.bound());
  std::vector<std::string> pages;
  {
    TWebDataModule1 dm;
    OpenWebData(site.folder().alias(), dm);
    for (dm.BondMast.First(); !dm.BondMast.Eof(); dm.BondMast.Next()) {
      pages.push_back("/BondDiscDoc.asp?AIssuerCd=" + UrlEncode(dm.BondMast.AsString("AIssuerCd")) +
                      "&SDatedYr=" + std::to_string(dm.BondMast.AsInteger("SDatedYr")) +
                      "&ABondId=" + UrlEncode(dm.BondMast.AsString("ABondId")));
    }
  }
  int links = 0;
  for (const std::string& target : pages) {
    const orvel_test::HttpAnswer page = site.Get(target);
    ASSERT_EQ(page.status, 200) << target;
    for (std::size_t at = page.body.find("<A HREF=\""); at != std::string::npos;
         at = page.body.find("<A HREF=\"", at + 1)) {
      const std::size_t start = at + 9;
      const std::string link = page.body.substr(start, page.body.find('"', start) - start);
      const orvel_test::HttpAnswer doc = site.Get(link);
      EXPECT_EQ(doc.status, 200) << link;
      EXPECT_NE(doc.head.find("application/pdf"), std::string::npos) << link << "\n" << doc.head;
      EXPECT_EQ(doc.body.rfind("%PDF-", 0), 0u) << link;
      ++links;
    }
  }
  EXPECT_GT(links, 30);
}

}  // namespace
