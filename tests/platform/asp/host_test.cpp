// The HTTP host end to end: a real host on a free loopback port serving
// pages of a private site folder, with components from the real library and
// from a small test library, both registered into a private registry file.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/asp/host.h"
#include "platform/asp/page_runner.h"
#include "platform/asp/page_script.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/platform/com/component_library.h"

namespace {

namespace fs = std::filesystem;

// The parsed outcome of one exchange. `status` stays 0 when no connection was made or no complete
// header block arrived, so a broken exchange can't pass for a real HTTP status in a comparison.
struct HttpAnswer {
  int status = 0;
  // A multimap because a header such as Set-Cookie may come more than once. Entries with equal
  // keys keep the order in which they were inserted, so they read back in the order they were
  // received.
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // `name` must be given in lower case, since the lookup is exact and Raw lower-cases the stored
  // names. A header that did not come gives an empty vector.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    auto [a, b] = headers.equal_range(name);
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
  }
};

// Sends `request` as it stands (no client-side encoding) and reads the
// answer up to the server's close.
HttpAnswer Raw(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpAnswer answer;
  // Leaves the answer with status 0 instead of failing the test here, so the caller's own status
  // check reports it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  // send may accept just part of the data, so the loop goes on from the first unsent byte.
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a connection the host already closed into an error return.
    // Without it SIGPIPE could end the whole test process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // The first blank line parts the headers from the body. The body is kept exactly as received:
  // Content-Length is not checked and no transfer encoding is undone.
  size_t head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  std::string head = text.substr(0, head_end);
  answer.body = text.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // For "HTTP/1.1 200 OK" the text after the first space is "200 OK", and atoi stops at the next
  // space, giving 200.
  answer.status = std::atoi(status_line.substr(status_line.find(' ') + 1).c_str());
  // With no line break in the head there is a status line alone, and starting at head.size() skips
  // the header loop.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The last header has no line break of its own, because the head was cut just before the blank
    // line.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // The unsigned char cast is needed: passing tolower a negative char is undefined behaviour.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      answer.headers.emplace(name, line.substr(v));
    }
    // Steps over the two bytes of the line break. After the last header this lands past
    // head.size(), which ends the loop.
    pos = e + 2;
  }
  return answer;
}

// "Connection: close" matters because Raw reads until the server closes; a kept-alive connection
// would leave it waiting. Each line in `extra_headers` must bring its own "\r\n", since the one
// appended here is the blank line that ends the headers.
HttpAnswer Get(int port, const std::string& target, const std::string& extra_headers = "") {
  return Raw(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra_headers + "\r\n");
}

// `body` must already be form-encoded, as nothing is escaped here. `target` may carry a query
// string of its own, which lets a test send the same name in both places.
HttpAnswer Post(int port, const std::string& target, const std::string& body) {
  return Raw(port, "POST " + target +
                       " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
}

// One host, started once, serves all tests of the suite, so the state is static. Component
// counters therefore carry over from test to test, and a test must not count on them starting at
// zero.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    root_ = fs::temp_directory_path() / ("orvel_host_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "site");
    ::setenv("ORVELWEB_HOME", (root_ / "data").c_str(), 1);
    // The same path goes to the test library's registration and to the host options, so both work
    // on one registry file.
    const std::string registry = platform::com::RegistryPathIn((root_ / "data").string());

    real_ = new testing_support::ComponentLibrary(ORVEL_COMPONENT_LIBRARY);
    ASSERT_EQ(real_->DllRegisterServer(), platform::com::S_OK);
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so the registration
    // function is fetched through this handle. The handle is not closed, and the library stays
    // loaded.
    void* test_lib = ::dlopen(ORVEL_TEST_COMPONENTS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(test_lib, nullptr) << ::dlerror();
    using RegisterFn = platform::com::HRESULT (*)(const char*, const char*);
    auto reg = reinterpret_cast<RegisterFn>(::dlsym(test_lib, "OrvelHostTestRegister"));
    ASSERT_NE(reg, nullptr);
    // canonical gives an absolute path with links resolved, so the registered path does not depend
    // on the working directory.
    ASSERT_EQ(reg(registry.c_str(), fs::canonical(ORVEL_TEST_COMPONENTS).c_str()), platform::com::S_OK);

    // File name to page text. Words such as "before", "after" and "never" are markers: the tests
    // look at whether they reach the client to tell how much of a page was sent.
    const std::map<std::string, std::string> pages = {
        {"OrvelWebSQL.asp",
         "main:<% Set m = Server.CreateObject(\"OrvelWebSQL_ASP.MtyRange\") %><% m.GenPassThroughQueryString %>"},
        {"echo.asp", "<%@ LANGUAGE=\"VBSCRIPT\" %>\n<%\n' shows the request\nSet e = Server.CreateObject(\"OrvelHostTest.Echo\")\n%><% e.Show %>"},
        {"MixedCase.asp", "<% Set e = Server.CreateObject(\"orvelhosttest.echo\") %>mixed:<%= E.show() %>"},
        {"fail.asp", "before<% Set f = Server.CreateObject(\"OrvelHostTest.Fail\") %>\n<% f.Plain %>after"},
        {"carried.asp", "<% Set f = Server.CreateObject(\"OrvelHostTest.Fail\") %><% f.Carried %>"},
        {"writefail.asp", "<% Set f = Server.CreateObject(\"OrvelHostTest.Fail\") %><% f.WriteThenFail %>"},
        {"cookie.asp", "<% Set c = Server.CreateObject(\"OrvelHostTest.Cookie\") %><%= c.Set %>"},
        {"go.asp", "<% Set c = Server.CreateObject(\"OrvelHostTest.Cookie\") %><% c.Go %>never"},
        {"life_fail.asp", "<% Set l = Server.CreateObject(\"OrvelHostTest.Life\") %><% l.Fail %>"},
        {"life_stats.asp", "<% Set l = Server.CreateObject(\"OrvelHostTest.Life\") %><% l.Stats %>"},
        {"badscript.asp", "<% Response.Write \"x\" %>"},
        {"unknown.asp", "<% Set x = Server.CreateObject(\"OrvelWebSQL_ASP.NoSuch\") %>"},
        {"nomethod.asp", "<% Set e = Server.CreateObject(\"OrvelHostTest.Echo\") %><% e.NoSuch %>"},
        {"static.html", "<html>plain</html>"},
    };
    // The stream is a temporary, so each file is flushed and closed at the end of its statement,
    // before the host starts.
    for (const auto& [name, text] : pages) std::ofstream(root_ / "site" / name) << text;

    platform::asp::HostOptions options;
    // Port 0 lets the system pick a free port; the real number is known once Bind has succeeded.
    options.port = 0;
    options.site_folder = (root_ / "site").string();
    options.registry_path = registry;
    options.threads = 4;
    host_ = new platform::asp::HttpHost(options);
    std::string error;
    ASSERT_TRUE(host_->Bind(&error)) << error;
    port_ = host_->port();
    // Run blocks until Stop is called, so it needs a thread of its own. The lambda needs no
    // capture because `host_` is static.
    server_thread_ = new std::thread([] { host_->Run(); });
  }

  static void TearDownTestSuite() {
    // The order matters: Stop makes Run return, join waits for that, and then the objects can go.
    // Deleting the host first would leave Run working on a destroyed object, and deleting a thread
    // that was not joined ends the process. The null checks cover a setup that stopped at an
    // ASSERT.
    if (host_) host_->Stop();
    if (server_thread_) server_thread_->join();
    delete server_thread_;
    delete host_;
    host_ = nullptr;
    fs::remove_all(root_);
  }

  static inline fs::path root_;
  static inline testing_support::ComponentLibrary* real_ = nullptr;
  static inline platform::asp::HttpHost* host_ = nullptr;
  static inline std::thread* server_thread_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(HostTest, RequestValuesAreDecodedAndKeptApartByCollection) {
  // The requests are sent while this array is being filled; the loop below just checks the
  // answers. In the first case "1+2%2B3" reads "1 2+3", as plus becomes a space and %2B a plus,
  // while "%zz" and "%4" stay as sent because they are not a percent sign with two hex digits. In
  // cookies a plus stays a plus, and the name ends at the first "=", so "c=k=x" gives c the value
  // "k=x".
  struct Case {
    std::string what;
    HttpAnswer answer;
    std::vector<std::string> expected_lines;
  } cases[] = {
      {"plus, escapes, bad escapes kept", Get(port_, "/echo.asp?a=1+2%2B3&b=%41%zz%4&c=%"),
       {"query a=[1 2+3]", "query b=[A%zz%4]", "query c=[%]", "raw=[a=1+2%2B3&b=%41%zz%4&c=%]"}},
      {"a repeated name joins its values", Get(port_, "/echo.asp?a=x&b=1&a=y"), {"query a=[x, y]", "query b=[1]"}},
      {"names ignore case", Get(port_, "/echo.asp?A=up"), {"query a=[up]", "form a=[]"}},
      {"query and form apart", Post(port_, "/echo.asp?a=q", "a=f1&b=%26+x&c"),
       {"query a=[q]", "form a=[f1]", "query b=[]", "form b=[& x]", "form c=[]"}},
      {"cookies with and without =", Get(port_, "/echo.asp", "Cookie: a=1; b; c=k=x%20y+z%zz\r\n"),
       {"cookie a=[1]", "cookie b=[]", "cookie c=[k=x y+z%zz]", "query a=[]", "form a=[]"}},
      {"a cookie sent twice reads as the first", Get(port_, "/echo.asp", "Cookie: a=first; A=second\r\n"),
       {"cookie a=[first]"}},
      {"missing names read empty", Get(port_, "/echo.asp"), {"query a=[]", "form b=[]", "cookie c=[]", "raw=[]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.answer.status, 200) << c.answer.body;
    for (const auto& line : c.expected_lines) {
      // The whole answer is added to the message, so a failure shows what the page saw.
      EXPECT_NE(c.answer.body.find(line + "\n"), std::string::npos) << line << "\n" << c.answer.body;
    }
  }
}

TEST_F(HostTest, PageNamesIgnoreCaseAndTheMainPageAnswersWithTrailingSlash) {
  // "main:" is the page's own text; the rest is what the component writes when the request carries
  // no values.
  const std::string main_body = "main:AIssuerCd=&SDatedYr=&ABondId=";
  for (const char* path : {"/", "/OrvelWebSQL.asp", "/orvelwebsql.ASP", "/OrvelWebSQL.asp/"}) {
    HttpAnswer a = Get(port_, path);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, main_body) << path;
  }
  // Relative links of the page reached as "OrvelWebSQL.asp/".
  EXPECT_EQ(Get(port_, "/OrvelWebSQL.asp/MIXEDcase.asp").body.substr(0, 6), "mixed:");
  EXPECT_EQ(Get(port_, "/mixedcase.asp").body.substr(0, 6), "mixed:");
  // A name without an extension finds the .asp page.
  EXPECT_EQ(Get(port_, "/MIXEDCASE").body.substr(0, 6), "mixed:");  // as "./ticbids2" is linked
  EXPECT_EQ(Get(port_, "/STATIC.HTML").body, "<html>plain</html>");
  // Raw sends paths untouched, so the ".." forms, plain and escaped, reach the host as written.
  // The data folder lies beside the site folder, outside what is served.
  for (const char* path : {"/nosuch.asp", "/echo.asp/x/y", "/static.html/echo.asp", "/../data/registry.txt",
                           "/%2e%2e/data/registry.txt", "/.hidden"}) {
    EXPECT_EQ(Get(port_, path).status, 404) << path;
  }
}

TEST_F(HostTest, AFailingMethodAnswers500WithProgIdCodeAndEscapedDescription) {
  HttpAnswer a = Get(port_, "/fail.asp");
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.find("OrvelHostTest.Fail"), std::string::npos) << a.body;
  // The HRESULT as hex digits; 8000ffff is E_UNEXPECTED, and 80004005 below is E_FAIL.
  EXPECT_NE(a.body.find("8000ffff"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("bad &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;more&quot;"), std::string::npos)
      << a.body;
  EXPECT_EQ(a.body.find("<script>"), std::string::npos);
  // The text ahead of the failing call must be missing too, so output has to be held back until
  // the page has succeeded.
  EXPECT_EQ(a.body.find("before"), std::string::npos) << "nothing of the page is sent";

  HttpAnswer carried = Get(port_, "/carried.asp");
  EXPECT_EQ(carried.status, 500);
  EXPECT_NE(carried.body.find("80004005"), std::string::npos) << carried.body;

  HttpAnswer written = Get(port_, "/writefail.asp");
  EXPECT_EQ(written.status, 500);
  EXPECT_EQ(written.body.find("SHOULD-NOT-BE-SENT"), std::string::npos);

  // Failures other than a failing method: a statement the host doesn't accept, a class that isn't
  // registered and a method the object doesn't have. The error page must name the culprit.
  struct Case {
    const char* path;
    const char* shown;
  } broken[] = {
      {"/badscript.asp", "Response.Write"},
      {"/unknown.asp", "OrvelWebSQL_ASP.NoSuch"},
      {"/nomethod.asp", "NoSuch"},
  };
  for (const auto& c : broken) {
    HttpAnswer b = Get(port_, c.path);
    EXPECT_EQ(b.status, 500) << c.path;
    EXPECT_NE(b.body.find(c.shown), std::string::npos) << c.path << "\n" << b.body;
  }
}

// Before: a failure's description went to the page as it was, so "Unable
// to write to /srv/orvel/a/Tavrin.ini" showed the visitor where the server
// keeps its files.
TEST(ErrorPageText, FilePathsAreCutToTheirNamesAndNothingElseChanges) {
  // An empty `shown` means the text must come back unchanged. These rows hold slashes that are not
  // file paths: fractions, dates, "and/or", web addresses and closing tags. In the others the
  // folders go but the punctuation around the path stays, as in "/srv/orvel/a/Tavrin.ini:"
  // becoming "Tavrin.ini:".
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Unable to write to /srv/orvel/a/Tavrin.ini", "Unable to write to Tavrin.ini"},
      {"Unable to write to /srv/orvel/a/Tavrin.ini: it is being written", "Unable to write to Tavrin.ini: it is being written"},
      {"Unable to read data/Tavrin.ini.", "Unable to read Tavrin.ini."},
      {"cannot load /opt/x/lib.so: /opt/x/lib.so: cannot open shared object file",
       "cannot load lib.so: lib.so: cannot open shared object file"},
      {"filesystem error: status: Permission denied [/srv/site/BondList.asp]",
       "filesystem error: status: Permission denied [BondList.asp]"},
      {"'7' is not valid for FIRSTMOINFY in \"/srv/a/Tavrin.ini\"", "'7' is not valid for FIRSTMOINFY in \"Tavrin.ini\""},
      {"the folder ./data/ and ~/x/y and ../up", "the folder data and y and up"},
      {"no data folder at /srv/orvel/a/", "no data folder at a"},
      {"run 5/7, dated 12/31/2005, and/or N/A, Invalid User ID/Password", ""},
      {"see http://example.org/a/b.html", ""},
      {"bad <script>alert(1)</script> and <b>x</b>", ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string shown = *c.shown ? c.shown : c.text;
    EXPECT_EQ(platform::asp::WithoutFolders(c.text), shown) << c.text;
    // Ties the two functions together: FoldersLeftOut must be empty exactly when WithoutFolders
    // changes nothing.
    EXPECT_EQ(platform::asp::FoldersLeftOut(c.text).empty(), shown == c.text) << c.text;
  }
  // The full path is passed in on purpose, to show that ErrorPage itself shortens the description
  // and callers need not do it first.
  const std::string page = platform::asp::ErrorPage("OrvelWebSQL_ASP.BondList", static_cast<long>(0x8000FFFFu),
                                                    "Unable to read /srv/orvel/a/Tavrin.ini", "BondList.asp", 2);
  EXPECT_NE(page.find("Unable to read Tavrin.ini"), std::string::npos) << page;
  EXPECT_EQ(page.find("/srv"), std::string::npos) << page;
}

TEST_F(HostTest, EveryCreatedObjectGetsOnEndPageAndIsReleasedAlsoAfterAFailure) {
  // The failing page must come first, so that an object it left behind shows up in the counts read
  // next.
  EXPECT_EQ(Get(port_, "/life_fail.asp").status, 500);
  HttpAnswer a = Get(port_, "/life_stats.asp");
  ASSERT_EQ(a.status, 200);
  // The matches point into a.body, so `a` must outlive `m`.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(a.body, m, std::regex("starts=(\\d+) ends=(\\d+) live=(\\d+)"))) << a.body;
  // Only the page being served has started without ending yet, and its
  // object is the only one alive.
  EXPECT_EQ(std::stoi(m[1]) - std::stoi(m[2]), 1) << a.body;
  EXPECT_EQ(std::stoi(m[3]), 1) << a.body;
}

TEST_F(HostTest, CookiesAreEncodedSoNoHeaderCanBeInjected) {
  struct Case {
    std::string target;
    std::string expected;  // the whole Set-Cookie value
  } cases[] = {
      {"/cookie.asp?n=plain&v=a%3Bb%2Cc%0D%0ASet-Cookie:%20evil=1",
       "plain=a%3Bb%2Cc%0D%0ASet-Cookie%3A%20evil%3D1; expires=Sun, 06 Nov 1994 08:49:37 GMT; path=/; HttpOnly; "
       "SameSite=Lax"},
      {"/cookie.asp?n=x%0D%0AEvil:%201&v=v",
       "x%0D%0AEvil%3A%201=v; expires=Sun, 06 Nov 1994 08:49:37 GMT; path=/; HttpOnly; SameSite=Lax"},
      {"/cookie.asp?n=UserEMail&k=UserEMail&v=ann@city.gov",
       "UserEMail=UserEMail=ann%40city.gov; expires=Sun, 06 Nov 1994 08:49:37 GMT; path=/; HttpOnly; SameSite=Lax"},
  };
  for (const auto& c : cases) {
    HttpAnswer a = Get(port_, c.target);
    ASSERT_EQ(a.status, 200) << c.target;
    // Comparing the whole list also proves that exactly one Set-Cookie header was sent.
    EXPECT_EQ(a.All("set-cookie"), std::vector<std::string>{c.expected}) << c.target;
    EXPECT_EQ(a.headers.count("evil"), 0u);
  }

  // What the host sends comes back as it was set.
  HttpAnswer set = Get(port_, "/cookie.asp?n=c&k=c&v=x%20y%2Bz%25%3D%26%40");
  // An ASSERT, because the next line reads element 0.
  ASSERT_EQ(set.All("set-cookie").size(), 1u);
  std::string sent = set.All("set-cookie")[0];
  // Drops the attributes and keeps name=value, as a browser would send it back. A semicolon inside
  // the value is sent as %3B, so the first ";" really is the end of the value.
  sent = sent.substr(0, sent.find(';'));
  HttpAnswer back = Get(port_, "/echo.asp", "Cookie: " + sent + "\r\n");
  EXPECT_NE(back.body.find("cookie c=[c=x y+z%=&@]\n"), std::string::npos) << sent << "\n" << back.body;
}

TEST_F(HostTest, ARedirectEndsThePageKeepsItsCookiesAndCannotInjectHeaders) {
  HttpAnswer a = Get(port_, "/go.asp?to=http://x/%0D%0AInjected:%201");
  EXPECT_EQ(a.status, 302);
  // The line break decoded from the query is escaped again in the header, while the space from %20
  // comes out as a plain space.
  EXPECT_EQ(a.All("location"), std::vector<std::string>{"http://x/%0D%0AInjected: 1"});
  EXPECT_EQ(a.headers.count("injected"), 0u);
  ASSERT_EQ(a.All("set-cookie").size(), 1u);
  EXPECT_EQ(a.All("set-cookie")[0].substr(0, 9), "went=yes;");
  // "never" stands after the redirecting call in the page, so its absence shows that the rest of
  // the page did not reach the client.
  EXPECT_EQ(a.body.find("never"), std::string::npos);
}

// Many requests at once on the worker pool: each page sees its own request.
TEST_F(HostTest, HostConcurrencyEachRequestSeesItsOwnValues) {
  // Eight clients against the host's four worker threads, 8 * 25 = 200 requests in all, so
  // requests overlap and workers are reused.
  constexpr int kThreads = 8;
  constexpr int kRequests = 25;
  std::vector<std::thread> clients;
  // One counter per client thread, so no lock is needed; they are read after all the threads are
  // joined.
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([t, &wrong] {
      for (int i = 0; i < kRequests; ++i) {
        // Unique to the request, such as "t3-17", and sent both as query and as cookie. A value
        // leaking from another request therefore can't match by chance.
        std::string value = "t" + std::to_string(t) + "-" + std::to_string(i);
        HttpAnswer a = Get(port_, "/echo.asp?a=" + value, "Cookie: b=" + value + "\r\n");
        if (a.status != 200 || a.body.find("query a=[" + value + "]\n") == std::string::npos ||
            a.body.find("cookie b=[" + value + "]\n") == std::string::npos) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "client " << t;
}

// The site's own host pages: each parses, and each class it creates is one
// the component library registers.
TEST_F(HostTest, EverySitePageParsesAndCreatesOnlyRegisteredClasses) {
  // The test needs this variable to find the site's pages, and fails rather than skips when it is
  // unset.
  const char* source = std::getenv("ORVEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Loaded from the file that the suite setup registered the libraries into.
  platform::com::Registry registry;
  std::string error;
  ASSERT_TRUE(platform::com::Registry::Load(platform::com::RegistryPathIn((root_ / "data").string()), registry, &error));
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(source) / "site")) {
    if (entry.path().extension() != ".asp") continue;
    ++pages;
    std::ifstream in(entry.path());
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<platform::asp::PageStep> steps;
    ASSERT_TRUE(platform::asp::ParsePageScript(text, steps, &error)) << entry.path() << ": " << error;
    for (const auto& step : steps) {
      // Steps of other kinds name no class to look up.
      if (step.kind != platform::asp::PageStep::Kind::kCreate) continue;
      EXPECT_TRUE(registry.GetValue(step.text + "\\Clsid").has_value()) << entry.path() << ": " << step.text;
    }
  }
  // Keeps an empty site folder from passing as a success.
  EXPECT_GT(pages, 0);
}

}  // namespace

TEST(HostStopTest, StopRightAfterRunStartsAlwaysEndsRun) {
  // A Stop that landed before the HTTP library's listen loop marked itself
  // running used to be lost, leaving Run (and the joining thread) blocked.
  for (int i = 0; i < 200; ++i) {
    // A fresh host in each round, and many rounds, because the order in which the two threads run
    // differs from one to the next.
    platform::asp::HostOptions options;
    options.port = 0;
    options.threads = 1;
    platform::asp::HttpHost host(options);
    std::string error;
    ASSERT_TRUE(host.Bind(&error)) << error;
    std::thread server([&host] { host.Run(); });
    // Odd rounds give the server thread a chance to get further into Run before Stop; even rounds
    // call Stop straight away.
    if (i % 2) std::this_thread::yield();
    host.Stop();
    // A lost Stop would show as a hang here, not as a failed expectation.
    server.join();
  }
}

TEST(HostStopTest, StopBeforeRunMakesRunReturnAtOnce) {
  platform::asp::HostOptions options;
  options.port = 0;
  platform::asp::HttpHost host(options);
  std::string error;
  ASSERT_TRUE(host.Bind(&error)) << error;
  host.Stop();
  // Run is called on the test's own thread, so the earlier Stop must be remembered or this call
  // would block. True is the expected result for a host stopped this way.
  EXPECT_TRUE(host.Run());
}
