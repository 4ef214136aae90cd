// The combined debt service and allocations pages over the demo data
// (tools/orvel_db) in a temporary data folder, on SQLite and, when
// ORVEL_TEST_PG names a server, PostgreSQL. The argument is the number of
// demo issues in the database.
//  - FirstCall: a first call of the page: the run generated over every issue
//    (engine or stored rows, one line per payment, or per payment and
//    allocation) and its first page built;
//  - NextPage: a paging call ("Next") over the stored run, no generation.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <string>

#include "bench/bench_support.h"
#include "pages/alloc.h"
#include "pages/comb_dsv.h"
#include "tests/pages/page_harness.h"

namespace {

using platform::asp::Request;
using platform::asp::Response;

// The posted form of a first call, covering 1 January 1990 to 31 December 2060. It carries no UID
// cookie; the page hands one out in its response, and NextRequest sends that back.
Request FirstCallRequest() {
  Request r;
  r.AddCookie("DBAlias", "Bench");
  r.AddForm("FiscYr", "7");
  r.AddForm("BDateD", "1");
  r.AddForm("BDateM", "1");
  r.AddForm("BDateY", "1990");
  r.AddForm("EDateD", "31");
  r.AddForm("EDateM", "12");
  r.AddForm("EDateY", "2060");
  r.AddForm("OrgName", "Bench County");
  r.AddForm("DSVDate", "C");
  return r;
}

// Answers the first cookie of that name, or an empty string when the response set none, which
// FirstCall takes as a failed run.
std::string CookieValue(const Response& r, const std::string& name) {
  for (const auto& [n, c] : r.cookies()) {
    if (n == name) return c.value();
  }
  return "";
}

// Cuts out the raw text between the opening quote of VALUE and the next quote and bracket, without
// decoding entities. The tag must match this spelling and attribute order exactly; otherwise the
// answer is an empty string.
std::string Hidden(const std::string& page, const std::string& name) {
  const std::string open = "<INPUT TYPE=\"hidden\" NAME=\"" + name + "\" VALUE=\"";
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return "";
  const std::size_t from = at + open.size();
  return page.substr(from, page.find("\">", from) - from);
}

// "Next" from `page` of the run that `first` made; `fields` are the hidden
// fields the page's form carries.
Request NextRequest(const Response& first, const std::string& page, std::initializer_list<const char*> fields) {
  Request r;
  r.AddCookie("DBAlias", "Bench");
  // The cookies come from the first response and the fields from its page, much as a browser would
  // return them. Both are needed to page through the stored run.
  for (const char* name : {"UID", "StartFYear", "EndFYear"}) r.AddCookie(name, CookieValue(first, name));
  for (const char* name : fields) r.AddQuery(name, Hidden(page, name));
  r.AddQuery("SUBMITBTN", "Next");
  return r;
}

// The caller owns the response, so its cookies can still be read after the body is returned.
template <typename Component>
std::string Call(Request& request, Response& response) {
  pages_test::CallPage<Component>(request, response, &Component::Report);
  return response.body();
}

// Lines of a page: rows of the lines table.
int PageRows(const std::string& page, const std::string& rowOpen) {
  int n = 0;
  // Searching on from one character past each match counts every occurrence. The text may be just
  // the start of a tag: "<TR ALIGN=CENTER" also matches rows with further attributes.
  for (std::size_t at = page.find(rowOpen); at != std::string::npos; at = page.find(rowOpen, at + 1)) ++n;
  return n;
}

// Times whole first calls. `check` is the opening text of a report row, and a page without it
// fails the case before timing.
template <typename Component>
void FirstCall(benchmark::State& state, bool postgres, const char* check) {
  // Comes before the database is made, since its PostgreSQL branch needs ORVEL_TEST_PG to be set.
  if (bench_support::SkipWithoutPgServer(state, postgres)) return;
  bench_support::DemoDatabase db(postgres, static_cast<int>(state.range(0)));
  {
    // The inner block ends the checked request and response before timing starts.
    Request request = FirstCallRequest();
    Response response;
    // Checked once before timing: the run has lines and its cookies.
    if (Call<Component>(request, response).find(check) == std::string::npos || CookieValue(response, "UID").empty()) {
      state.SkipWithError("the first call did not show the report");
      // After SkipWithError this loop ends without running its body.
      for (auto _ : state) {
      }
      return;
    }
  }
  for (auto _ : state) {
    // A new request and response on each pass keep cookies of an earlier call out of this one.
    // Building them is part of the measured time.
    Request request = FirstCallRequest();
    Response response;
    benchmark::DoNotOptimize(Call<Component>(request, response));
  }
}

void CombDsvNextPage(benchmark::State& state, bool postgres) {
  if (bench_support::SkipWithoutPgServer(state, postgres)) return;
  bench_support::DemoDatabase db(postgres, static_cast<int>(state.range(0)));
  Request request = FirstCallRequest();
  Response first;
  const std::string page = Call<TCombDsv>(request, first);
  // The list's backing array lives as long as this variable, so it can be passed to NextRequest on
  // every pass.
  const std::initializer_list<const char*> fields = {"FYEAR", "FMIFY", "ORG", "PRINTOT", "INTTOT"};
  {
    Request next = NextRequest(first, page, fields);
    Response response;
    const std::string nextPage = Call<TCombDsv>(next, response);
    // The fiscal year in the hidden field shows whether the page moved. If both pages lack the
    // field, both values are empty and the case fails too.
    if (Hidden(nextPage, "FYEAR") == Hidden(page, "FYEAR")) {
      state.SkipWithError("Next did not move to another fiscal year");
      for (auto _ : state) {
      }
      return;
    }
    state.counters["rows"] = PageRows(nextPage, "<TR ALIGN=CENTER");
  }
  for (auto _ : state) {
    // Pages from the first page every time, so each pass asks for the same second page instead of
    // walking to the end of the run.
    Request next = NextRequest(first, page, fields);
    Response response;
    benchmark::DoNotOptimize(Call<TCombDsv>(next, response));
  }
}

// Works as CombDsvNextPage does, but this page keeps its position in other hidden fields.
void AllocNextPage(benchmark::State& state, bool postgres) {
  if (bench_support::SkipWithoutPgServer(state, postgres)) return;
  bench_support::DemoDatabase db(postgres, static_cast<int>(state.range(0)));
  Request request = FirstCallRequest();
  Response first;
  const std::string page = Call<TAlloc>(request, first);
  const std::initializer_list<const char*> fields = {"FMIFY", "ORG", "LASTBOND", "NEXTBOND"};
  {
    Request next = NextRequest(first, page, fields);
    Response response;
    const std::string nextPage = Call<TAlloc>(next, response);
    // An unchanged page means that Next did not move, and a page without rows means that it moved
    // to nothing.
    if (nextPage == page || PageRows(nextPage, "<TR><TD") == 0) {
      state.SkipWithError("Next did not show the next group");
      for (auto _ : state) {
      }
      return;
    }
    // Counted on the checked page, outside the timed loop; the timed passes send the same request.
    state.counters["rows"] = PageRows(nextPage, "<TR><TD");
  }
  for (auto _ : state) {
    Request next = NextRequest(first, page, fields);
    Response response;
    benchmark::DoNotOptimize(Call<TAlloc>(next, response));
  }
}

// BENCHMARK reports a case under its function's name, so these wrappers put page, call and engine
// into the name and fix the arguments that the registration cannot pass.
void BM_CombDsvFirstCall_SQLite(benchmark::State& s) { FirstCall<TCombDsv>(s, false, "<TR ALIGN=CENTER>"); }
void BM_CombDsvFirstCall_PostgreSQL(benchmark::State& s) { FirstCall<TCombDsv>(s, true, "<TR ALIGN=CENTER>"); }
void BM_CombDsvNextPage_SQLite(benchmark::State& s) { CombDsvNextPage(s, false); }
void BM_CombDsvNextPage_PostgreSQL(benchmark::State& s) { CombDsvNextPage(s, true); }
void BM_AllocFirstCall_SQLite(benchmark::State& s) { FirstCall<TAlloc>(s, false, "<TR><TD"); }
void BM_AllocFirstCall_PostgreSQL(benchmark::State& s) { FirstCall<TAlloc>(s, true, "<TR><TD"); }
void BM_AllocNextPage_SQLite(benchmark::State& s) { AllocNextPage(s, false); }
void BM_AllocNextPage_PostgreSQL(benchmark::State& s) { AllocNextPage(s, true); }

}  // namespace

// The first calls generate over every issue, so their time should grow with the argument. The
// paging cases use 20 and 120 issues, a sixfold step that shows whether paging depends on database
// size.
BENCHMARK(BM_CombDsvFirstCall_SQLite)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombDsvFirstCall_PostgreSQL)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombDsvNextPage_SQLite)->Arg(20)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CombDsvNextPage_PostgreSQL)->Arg(20)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocFirstCall_SQLite)->Arg(20)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocFirstCall_PostgreSQL)->Arg(20)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocNextPage_SQLite)->Arg(20)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocNextPage_PostgreSQL)->Arg(20)->Arg(120)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
