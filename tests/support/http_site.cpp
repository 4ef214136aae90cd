/*
 * Talks to the host over plain loopback sockets and runs that host for the tests. A request is
 * built as text, goes through SendHttp, and comes back as an HttpAnswer that the cookie and body
 * helpers pick apart. ServedSite prepares a data folder and then starts a SiteHost on it, which
 * serves from its own thread until it is destroyed. Browser sits on top of HttpGet and HttpPost
 * and carries cookies from one answer into the next request. Each call is one exchange on one
 * connection, so a redirect comes back as an answer and is not followed.
 */
#include "tests/support/http_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/page_helpers.h"
#include "platform/com/hresult.h"
#include "platform/com/registry.h"
#include "tests/platform/com/component_library.h"

namespace orvel_test {

HttpAnswer SendHttp(int port, const std::string& request) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  // send may take only part of the request, so the loop goes on from the first unsent byte.
  for (std::size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL: a host that closed early fails the test, not the process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send ends only the sending: the host may have answered before it closed, and that
    // answer is still read below.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  // In "HTTP/1.1 200 OK" the first space is at 8, so atoi reads "200 OK" and stops at the next
  // space, giving 200.
  answer.status = std::atoi(answer.head.substr(answer.head.find(' ') + 1).c_str());
  return answer;
}

namespace {

// Leaves the header block open: the caller adds its own headers and the blank line that ends it.
std::string RequestHead(const std::string& method, const std::string& target, const std::string& cookies) {
  std::string head = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  if (!cookies.empty()) head += "Cookie: " + cookies + "\r\n";
  return head;
}

}  // namespace

HttpAnswer HttpGet(int port, const std::string& target, const std::string& cookies) {
  return SendHttp(port, RequestHead("GET", target, cookies) + "\r\n");
}

// `form` is sent as it stands, so it must already be urlencoded; Content-Length is its size in
// bytes.
HttpAnswer HttpPost(int port, const std::string& target, const std::string& form, const std::string& cookies) {
  return SendHttp(port, RequestHead("POST", target, cookies) +
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n" + form);
}

std::string SetCookie(const HttpAnswer& a, const std::string& name) {
  // The "=" belongs to the key so that asking for "DB" does not find "DBAlias=". The search is
  // case-sensitive, and the first match wins.
  const std::string key = "Set-Cookie: " + name + "=";
  const std::size_t at = a.head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t eol = a.head.find("\r\n", at);
  // 12 is the length of "Set-Cookie: ", so the result starts at the cookie's name. The last header
  // line has no CRLF after it, because the head was cut before the blank line; it runs to the end.
  return a.head.substr(at + 12, eol == std::string::npos ? std::string::npos : eol - at - 12);
}

std::string CookiePair(const std::string& setCookie) { return setCookie.substr(0, setCookie.find(';')); }

std::string CookiePair(const HttpAnswer& a, const std::string& name) { return CookiePair(SetCookie(a, name)); }

long long ExpiresInSeconds(const std::string& setCookie) {
  const std::size_t at = setCookie.find("expires=");
  if (at == std::string::npos) return 0;
  std::tm tm{};
  // 8 is the length of "expires=". A date in another layout counts as no expiry and gives 0.
  if (!strptime(setCookie.c_str() + at + 8, "%a, %d %b %Y %H:%M:%S GMT", &tm)) return 0;
  // timegm reads the fields as UTC, so the machine's time zone does not shift the result.
  return static_cast<long long>(timegm(&tm)) - static_cast<long long>(std::time(nullptr));
}

std::map<std::string, std::string> SetCookies(const HttpAnswer& a) {
  std::map<std::string, std::string> out;
  static const std::string kKey = "Set-Cookie: ";
  // `at` moves past the key before anything can skip a header, so the search always advances. When
  // a name is set twice, the later header wins.
  for (std::size_t at = a.head.find(kKey); at != std::string::npos; at = a.head.find(kKey, at)) {
    at += kKey.size();
    const std::size_t eol = a.head.find("\r\n", at);
    const std::string header = a.head.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    const std::size_t eq = header.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string pair = CookiePair(header);
    // Only a negative expiry empties the value; 0, which also stands for no expiry, keeps it. The
    // min keeps substr from throwing when the first "=" lies beyond the pair, in an attribute.
    out[header.substr(0, eq)] = ExpiresInSeconds(header) < 0 ? std::string() : pair.substr(std::min(eq + 1, pair.size()));
  }
  return out;
}

std::string EncodeForm(const Form& form) {
  std::string body;
  // Names go out unencoded, so they must be plain already. Fields a=1 and b=2 give "a=1&b=2".
  for (const auto& [name, value] : form) body += (body.empty() ? "" : "&") + name + "=" + UrlEncode(value);
  return body;
}

std::string MethodAnswer(const HttpAnswer& a) {
  const std::size_t first = a.body.find_first_not_of("\r\n");
  const std::size_t last = a.body.find_last_not_of("\r\n");
  // Line breaks inside the text stay; a body of nothing but line breaks gives "".
  return first == std::string::npos ? std::string() : a.body.substr(first, last - first + 1);
}

// The component library is registered before the host is made. The expectations do not stop the
// constructor, so a caller should look at bound() before sending requests.
SiteHost::SiteHost(const TestDataFolder& folder, int threads, const Tune& tune) {
  // Loaded once per process and never unloaded; each new data folder needs
  // only its own registration.
  static testing_support::ComponentLibrary library(ORVEL_COMPONENT_LIBRARY);
  // Registration writes the registry of the data folder ORVELWEB_HOME names.
  EXPECT_EQ(library.DllRegisterServer(), platform::com::S_OK);
  platform::asp::HostOptions options;
  options.port = 0;
  options.site_folder = std::string(ORVEL_SITE_FOLDER);
  options.registry_path = platform::com::RegistryPathIn(folder.path());
  options.docs_folder = folder.path() + "/docs";
  options.docs_gate_prog_id = "OrvelWebSQL_ASP.BondDiscDoc";  // as orvel-host has it
  options.docs_gate_method = "GuardDocument";
  options.threads = threads;
  // Runs after the defaults are set and before the host is made, so it can replace any option
  // above.
  if (tune) tune(options);
  host_ = std::make_unique<platform::asp::HttpHost>(options);
  bound_ = host_->Bind(&error_);
  EXPECT_TRUE(bound_) << error_;
  if (bound_) server_ = std::thread([this] { host_->Run(); });
}

SiteHost::~SiteHost() {
  // The thread exists only after a successful bind. Run has to end before the join can return, and
  // the join comes before host_ is destroyed, since the thread uses it.
  if (bound_) host_->Stop();
  if (server_.joinable()) server_.join();
}

ServedSite::ServedSite(const Seed& seed, const std::string& settings, const std::string& alias)
    : ServedSite(DbEngine::kSQLite, seed, settings, alias) {}

ServedSite::ServedSite(DbEngine engine, const Seed& seed, const std::string& settings, const std::string& alias,
                       int threads, const SiteHost::Tune& tune)
    : folder_(engine, alias) {
  // Seed and settings are in place before the host starts. folder_ is declared before host_, so it
  // is destroyed after it, as SiteHost needs.
  seed(folder_);
  folder_.WriteFile("Tavrin.ini", settings);
  host_ = std::make_unique<SiteHost>(folder_, threads, tune);
}

HttpAnswer ServedSite::Post(const std::string& page, const std::string& form, const std::string& cookies) {
  return HttpPost(host_->port(), page, form, cookies);
}

HttpAnswer ServedSite::Get(const std::string& target, const std::string& cookies) {
  return HttpGet(host_->port(), target, cookies);
}

Browser::Browser(int port, std::map<std::string, std::string> cookies) : port_(port), jar_(std::move(cookies)) {}

Browser::Browser(ServedSite& site) : Browser(site.port(), {{"DBAlias", site.folder().alias()}}) {}

HttpAnswer Browser::Get(const std::string& target) { return Keep(HttpGet(port_, target, Cookies())); }

HttpAnswer Browser::Post(const std::string& target, const Form& form) {
  return Keep(HttpPost(port_, target, EncodeForm(form), Cookies()));
}

std::string Browser::Cookies() const {
  std::string out;
  for (const auto& [name, value] : jar_) {
    // With A=1, B empty and C=3 the header value is "A=1; C=3"; the map puts the names in sorted
    // order.
    if (!value.empty()) out += (out.empty() ? "" : "; ") + name + "=" + value;
  }
  return out;
}

HttpAnswer Browser::Keep(HttpAnswer a) {
  // Cookies the answer does not name keep their value; a removed one becomes empty, and Cookies
  // then leaves it out.
  for (const auto& [name, value] : SetCookies(a)) jar_[name] = value;
  return a;
}

}  // namespace orvel_test
