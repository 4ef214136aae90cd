// The real site over HTTP, for page tests: the real component library
// registered into a test data folder's registry, the real host serving the
// site's host pages on a free loopback port, and a small HTTP client that
// sends requests as a browser does and reads the answers with their cookies.
//
//   ServedSite site(SeedMyIssues);                       // SQLite, "TestDb"
//   HttpAnswer a = site.Get("/BondStats.asp?AIssuerCd=ACME&SDatedYr=2005&ABondId=A");
//   EXPECT_EQ(a.status, 200);
//
// A suite that shares one site across its tests holds it from
// SetUpTestSuite to TearDownTestSuite.
//
// Not thread-safe to set up: a TestDataFolder sets ORVELWEB_HOME for the
// process, so one site is set up at a time. Once running, a site answers
// requests from any number of client threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/asp/host.h"
#include "tests/support/test_database.h"

namespace orvel_test {

// One HTTP answer: status 0 (and head and body empty) when the host could
// not be reached or the answer had no complete head.
struct HttpAnswer {
  int status = 0;
  std::string head;  // the status line and the header lines, without the blank line
  std::string body;
};

// Sends `request` exactly as given to 127.0.0.1:`port` and reads the answer
// until the host closes the connection (the request should say
// "Connection: close").
HttpAnswer SendHttp(int port, const std::string& request);

// A GET of `target`, or a POST of the urlencoded `form` to `target`, with
// "Connection: close" and, when `cookies` is not empty, "Cookie: <cookies>".
HttpAnswer HttpGet(int port, const std::string& target, const std::string& cookies = "");
HttpAnswer HttpPost(int port, const std::string& target, const std::string& form, const std::string& cookies = "");

// The Set-Cookie header of `name` in an answer's head, attributes included
// ("" when none).
std::string SetCookie(const HttpAnswer& a, const std::string& name);

// What a browser sends back for a Set-Cookie header: its "name=value".
std::string CookiePair(const std::string& setCookie);
// The same for the Set-Cookie header of `name` in `a` ("" when none).
std::string CookiePair(const HttpAnswer& a, const std::string& name);

// Every cookie an answer sets: name -> value, "" for one whose expiry is in
// the past (the answer removes it).
std::map<std::string, std::string> SetCookies(const HttpAnswer& a);

// Seconds from now to a Set-Cookie header's expiry (negative: in the past;
// 0 when it has none).
long long ExpiresInSeconds(const std::string& setCookie);

// Form fields in the order a browser posts them, and their urlencoded body
// ("name=value&..." with each value URL-encoded).
using Form = std::vector<std::pair<std::string, std::string>>;
std::string EncodeForm(const Form& form);

// The answer of a host page that holds only one page method's call: the
// method's text without the line breaks of the host page around it.
std::string MethodAnswer(const HttpAnswer& a);

// The real host serving the site folder's host pages on a free loopback
// port, with the real component library registered into the registry of
// `folder` (which must outlive the host). The constructor registers, binds
// and starts serving on a thread of its own; a failure is reported as a
// test failure and leaves bound() false. The destructor stops the host and
// waits for its thread.
class SiteHost {
 public:
  // `tune` may change the host's options before it binds (its scheduling,
  // say).
  using Tune = std::function<void(platform::asp::HostOptions&)>;
  explicit SiteHost(const TestDataFolder& folder, int threads = 2, const Tune& tune = {});
  ~SiteHost();
  SiteHost(const SiteHost&) = delete;
  SiteHost& operator=(const SiteHost&) = delete;

  bool bound() const { return bound_; }
  const std::string& error() const { return error_; }
  int port() const { return host_->port(); }
  platform::asp::HttpHost& host() { return *host_; }

 private:
  std::unique_ptr<platform::asp::HttpHost> host_;
  std::thread server_;
  bool bound_ = false;
  std::string error_;
};

// One site served over HTTP: a fresh data folder (alias "TestDb" unless
// told) seeded by the test, its Tavrin.ini written with `settings`, and a
// SiteHost over it with `threads` worker threads. A test makes one for
// itself; a suite that shares one across its tests makes it in
// SetUpTestSuite and drops it in TearDownTestSuite.
class ServedSite {
 public:
  using Seed = std::function<void(TestDataFolder&)>;

  // A SQLite site.
  explicit ServedSite(const Seed& seed, const std::string& settings = "[USERNAME]\nUSERNAME=Test County\n",
                      const std::string& alias = "TestDb");
  ServedSite(DbEngine engine, const Seed& seed, const std::string& settings, const std::string& alias = "TestDb",
             int threads = 2, const SiteHost::Tune& tune = {});

  TestDataFolder& folder() { return folder_; }
  bool bound() const { return host_->bound(); }
  int port() const { return host_->port(); }
  platform::asp::HttpHost& host() { return host_->host(); }

  HttpAnswer Post(const std::string& page, const std::string& form, const std::string& cookies = "DBAlias=TestDb");
  HttpAnswer Get(const std::string& target, const std::string& cookies = "DBAlias=TestDb");

 private:
  TestDataFolder folder_;
  std::unique_ptr<SiteHost> host_;
};

// A browser on one site: it sends back the cookies it holds (those with an
// empty value are not sent) and keeps the cookies every answer sets, an
// expired one becoming empty. A test may also write a cookie itself, as a
// visitor who edits the browser's cookies.
class Browser {
 public:
  explicit Browser(int port, std::map<std::string, std::string> cookies = {});
  // A browser on `site` that starts with the cookie "DBAlias=<its alias>".
  explicit Browser(ServedSite& site);

  HttpAnswer Get(const std::string& target);
  HttpAnswer Post(const std::string& target, const Form& form);

  // The cookie `name` ("" when the browser holds none), writable.
  std::string& cookie(const std::string& name) { return jar_[name]; }
  // The Cookie header's value the browser sends now.
  std::string Cookies() const;

 private:
  HttpAnswer Keep(HttpAnswer a);

  int port_;
  std::map<std::string, std::string> jar_;
};

}  // namespace orvel_test
