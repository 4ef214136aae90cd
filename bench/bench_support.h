// What several benchmarks share: a temporary data folder holding the demo
// database, the skip of PostgreSQL cases without a server, and a page
// component called the way the host calls it.
//
// Not thread-safe: a DemoDatabase sets ORVELWEB_HOME for the process.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "platform/asp/response.h"
#include "tests/pages/page_harness.h"

namespace bench_support {

// A data folder with the demo data (tools/orvel_db) of `issues` issues
// behind the alias "Bench": a SQLite file in the folder, or a private
// schema in the PostgreSQL server that ORVEL_TEST_PG names. While the object
// lives ORVELWEB_HOME names the folder; the destructor removes the folder
// and drops the schema. Throws when the database cannot be made, leaving
// neither behind.
class DemoDatabase {
 public:
  DemoDatabase(bool postgres, int issues);
  ~DemoDatabase();
  DemoDatabase(const DemoDatabase&) = delete;
  DemoDatabase& operator=(const DemoDatabase&) = delete;

 private:
  void Remove();

  std::string path_, pg_, schema_;
};

// For a PostgreSQL case without ORVEL_TEST_PG: marks `state` skipped, runs
// its (empty) loop and answers true. Otherwise false.
bool SkipWithoutPgServer(benchmark::State& state, bool postgres);

// The page that `method` of a new `Component` writes for `request`, with
// the thread's working records reset first, as the host serves it.
template <typename Component, typename Method>
std::string ServePage(platform::asp::Request& request, Method method) {
  platform::asp::Response response;
  pages_test::CallPage<Component>(request, response, method);
  return response.body();
}

}  // namespace bench_support
