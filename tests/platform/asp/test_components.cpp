// A small component library for the host's tests, built like the real one
// (same server support, same frame) with classes whose methods show what the
// host handed them:
//   OrvelHostTest.Echo      Show: the query, form and cookie values of the
//                           names a, b and c, and the raw query string;
//                           Wait: waits until the file the query value
//                           "until" names exists (at most 30 s), sleeps the
//                           query value "ms" milliseconds (at most 5000),
//                           then writes "waited";
//                           OrvelHostTestWaitsBegun counts the Waits
//                           begun in this process, and the query value
//                           "begun" names a file Wait writes as it
//                           begins (for a host in another process), so
//                           that a test knows a page is running before
//                           it stops the host
//                           Where: writes the name of the thread it runs on;
//                           Gate: as a documents gate, writes "refused "
//                           and the document path when the query holds
//                           "deny", else nothing
//                           Run: with the query value long=1 says it starts
//                           long work; then does as Wait
//                           Big: sets cookie "big" (with the query value
//                           long=1 says it starts long work, so that such
//                           runs go one at a time and show in the host's
//                           page counts), writes BigBody(kb KB)
//                           in pieces of `piece` bytes (64 KB by default),
//                           then, as `then` says, "fail" throws, "busy"
//                           answers as a page that found the database
//                           busy (Clear, status 503, End)
//   OrvelHostTest.Fail      Plain: throws std::runtime_error;
//                           Carried: throws OrvelError with E_FAIL;
//                           WriteThenFail: writes, then throws;
//                           Unreachable: its database cannot be reached
//                           (the page frame's 503 and an error line)
//   OrvelHostTest.Cookie    Set: sets cookie n to v (or item k=v) expiring
//                           at a fixed instant; Go: sets cookie "went" and
//                           redirects to the query value "to"
//   OrvelHostTest.Life      Stats: counts of OnStartPage, OnEndPage and
//                           live objects of this class
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/errors.h"
#include "pages/server/component_base.h"
#include "pages/server/component_object.h"
#include "platform/com/registry.h"

namespace {

using namespace platform::com;

std::atomic<int> g_starts{0};
std::atomic<int> g_ends{0};
std::atomic<int> g_live{0};
std::atomic<int> g_waits_begun{0};

class TEcho : public TASPObject {
 public:
  void Show() {
    auto& rq = Request();
    std::string out;
    for (const char* n : {"a", "b", "c"}) {
      out += std::string("query ") + n + "=[" + rq.QueryString(n) + "]\n";
      out += std::string("form ") + n + "=[" + rq.Form(n) + "]\n";
      out += std::string("cookie ") + n + "=[" + rq.Cookies(n) + "]\n";
    }
    out += "raw=[" + rq.RawQueryString() + "]\n";
    Response().Write(out);
  }
  void Wait() {
    ++g_waits_begun;
    if (const std::string begun = Request().QueryString("begun"); !begun.empty()) std::ofstream(begun) << "begun";
    // Held until the file the query value "until" names exists (at most 30 s).
    const std::string until = Request().QueryString("until");
    for (int i = 0; !until.empty() && i < 3000 && ::access(until.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int ms = std::min(std::atoi(Request().QueryString("ms").c_str()), 5000);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    Response().Write("waited");
  }
  void Gate() {
    if (Request().QueryString("deny").empty()) return;
    std::string path;
    for (const std::string& s : Request().DocumentPath()) path += "/" + s;
    Response().Write("refused " + path);
  }
  void Run() {
    if (Request().QueryString("long") == "1") Response().StartsLongWork();
    Wait();
  }
  void Big() {
    auto& rq = Request();
    Response().Cookies("big").SetValue("yes");
    if (rq.QueryString("long") == "1") Response().StartsLongWork();
    const size_t bytes = static_cast<size_t>(std::min(std::atoi(rq.QueryString("kb").c_str()), 65536)) * 1024;
    size_t piece = static_cast<size_t>(std::atoi(rq.QueryString("piece").c_str()));
    if (piece == 0) piece = 64 * 1024;
    std::string body;
    for (int line = 0; body.size() < bytes; ++line) body += "line " + std::to_string(1000000 + line) + "\n";
    body.resize(bytes);
    for (size_t at = 0; at < body.size(); at += piece) Response().Write(std::string_view(body).substr(at, piece));
    const std::string then = rq.QueryString("then");
    if (then == "fail") throw std::runtime_error("failed after writing");
    if (then == "busy") {
      Response().Clear();
      Response().SetStatus(503);
      Response().Write("busy");
      Response().End();
    }
  }
  void Where() {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    Response().Write(name);
  }
};

class TFail : public TASPObject {
 public:
  void Plain() { throw std::runtime_error("bad <script>alert(1)</script> & \"more\""); }
  void Carried() { throw OrvelError("carried failure", static_cast<int32_t>(0x80004005u)); }
  void WriteThenFail() {
    Response().Write("SHOULD-NOT-BE-SENT");
    throw std::runtime_error("after writing");
  }
  void Unreachable() { throw EDatabaseUnreachable("could not connect to server 127.0.0.1:1 (test)"); }
};

class TCookie : public TASPObject {
 public:
  void Set() {
    auto& rq = Request();
    auto& cookie = Response().Cookies(rq.QueryString("n"));
    if (rq.QueryString("k").empty()) {
      cookie.SetValue(rq.QueryString("v"));
    } else {
      cookie.SetItem(rq.QueryString("k"), rq.QueryString("v"));
    }
    // 1994-11-06 08:49:37 UTC
    cookie.SetExpires(std::chrono::system_clock::time_point(std::chrono::seconds(784111777)));
    Response().Write("set");
  }
  void Go() {
    Response().Cookies("went").SetValue("yes");
    Response().Redirect(Request().QueryString("to"));
  }
};

class TLife : public TASPObject {
 public:
  TLife() { ++g_live; }
  ~TLife() { --g_live; }
  void OnStartPage(IUnknown* context) {
    TASPObject::OnStartPage(context);
    ++g_starts;
  }
  void OnEndPage() {
    ++g_ends;
    TASPObject::OnEndPage();
  }
  void Stats() {
    Response().Write("starts=" + std::to_string(g_starts) + " ends=" + std::to_string(g_ends) +
                     " live=" + std::to_string(g_live));
  }
  void Fail() { throw std::runtime_error("life fails"); }
};

constexpr MemberInfo kEchoMembers[] = {
    {"OnStartPage", 201, 1}, {"OnEndPage", 202, 0}, {"Show", 203, 0}, {"Wait", 204, 0}, {"Where", 205, 0},
    {"Gate", 206, 0}, {"Run", 207, 0}, {"Big", 208, 0}};
constexpr MemberInfo kFailMembers[] = {
    {"OnStartPage", 201, 1}, {"OnEndPage", 202, 0}, {"Plain", 203, 0}, {"Carried", 204, 0}, {"WriteThenFail", 205, 0},
    {"Unreachable", 206, 0}};
constexpr MemberInfo kCookieMembers[] = {{"OnStartPage", 201, 1}, {"OnEndPage", 202, 0}, {"Set", 203, 0}, {"Go", 204, 0}};
constexpr MemberInfo kLifeMembers[] = {{"OnStartPage", 201, 1}, {"OnEndPage", 202, 0}, {"Stats", 203, 0}, {"Fail", 204, 0}};

constexpr InterfaceInfo kIEcho{"IEcho", GuidLiteral("{20000000-0000-0000-0000-000000000001}"), "Dispatch interface for Echo Object", kEchoMembers};
constexpr InterfaceInfo kIFail{"IFail", GuidLiteral("{20000000-0000-0000-0000-000000000002}"), "Dispatch interface for Fail Object", kFailMembers};
constexpr InterfaceInfo kICookie{"ICookie", GuidLiteral("{20000000-0000-0000-0000-000000000003}"), "Dispatch interface for Cookie Object", kCookieMembers};
constexpr InterfaceInfo kILife{"ILife", GuidLiteral("{20000000-0000-0000-0000-000000000004}"), "Dispatch interface for Life Object", kLifeMembers};
constexpr CoClassInfo kEcho{"Echo", GuidLiteral("{21000000-0000-0000-0000-000000000001}"), "Echo Object", &kIEcho};
constexpr CoClassInfo kFail{"Fail", GuidLiteral("{21000000-0000-0000-0000-000000000002}"), "Fail Object", &kIFail};
constexpr CoClassInfo kCookie{"Cookie", GuidLiteral("{21000000-0000-0000-0000-000000000003}"), "Cookie Object", &kICookie};
constexpr CoClassInfo kLife{"Life", GuidLiteral("{21000000-0000-0000-0000-000000000004}"), "Life Object", &kILife};
constexpr const InterfaceInfo* kInterfaces[] = {&kIEcho, &kIFail, &kICookie, &kILife};
constexpr const CoClassInfo* kCoClasses[] = {&kEcho, &kFail, &kCookie, &kLife};
constexpr TypeLibraryInfo kLibrary{"OrvelHostTest", GuidLiteral("{22000000-0000-0000-0000-000000000000}"), 1, 0, 0x409,
                                   "OrvelHostTest Library", kInterfaces, kCoClasses};

constexpr PageMethod<TEcho> kEchoMethods[] = {{203, &TEcho::Show}, {204, &TEcho::Wait}, {205, &TEcho::Where},
                                             {206, &TEcho::Gate}, {207, &TEcho::Run}, {208, &TEcho::Big}};
constexpr PageMethod<TFail> kFailMethods[] = {{203, &TFail::Plain}, {204, &TFail::Carried}, {205, &TFail::WriteThenFail},
                                           {206, &TFail::Unreachable}};
constexpr PageMethod<TCookie> kCookieMethods[] = {{203, &TCookie::Set}, {204, &TCookie::Go}};
constexpr PageMethod<TLife> kLifeMethods[] = {{203, &TLife::Stats}, {204, &TLife::Fail}};

template <class T, size_t N>
void Add(ComServer& s, const CoClassInfo& c, const PageMethod<T> (&m)[N]) {
  std::span<const PageMethod<T>> bound(m);
  s.AddFactory(c, [bound](ComServer& server, const CoClassInfo& coclass) -> IDispatch* {
    return new ComponentObject<T>(server, coclass, bound);
  });
}

ComServer& Server() {
  static ComServer* server = [] {
    auto* s = new ComServer(kLibrary);
    Add(*s, kEcho, kEchoMethods);
    Add(*s, kFail, kFailMethods);
    Add(*s, kCookie, kCookieMethods);
    Add(*s, kLife, kLifeMethods);
    return s;
  }();
  return *server;
}

}  // namespace

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

// Registers into the registry file given by the caller (the test knows its
// own folder and the library's path).
TEST_EXPORT HRESULT OrvelHostTestRegister(const char* registry_path, const char* module_path) {
  std::string error;
  return Server().RegisterServer(registry_path, module_path, &error);
}

// How many runs of Echo.Wait have begun in this process.
TEST_EXPORT int OrvelHostTestWaitsBegun() { return g_waits_begun.load(); }

TEST_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return Server().GetClassObject(clsid, iid, out);
}
TEST_EXPORT HRESULT DllCanUnloadNow() { return Server().CanUnloadNow(); }
