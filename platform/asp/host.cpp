#include "platform/asp/host.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/asp/component_loader.h"
#include "platform/asp/http_text.h"
#include "platform/asp/page_script.h"
#include "platform/asp/response.h"
#include "platform/asp/scripting_context.h"
#include "platform/com/type_info.h"
#include "platform/os/folder.h"

namespace platform::asp {

namespace {

constexpr const char* kMainPage = "OrvelWebSQL.asp";

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && com::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

// A name that may only name a file directly inside the site folder.
bool PlainFileName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return !in.bad();
}

std::string ErrorPage(std::string_view source, com::HRESULT hr, std::string_view description, std::string_view page,
                      int line) {
  std::string out = "<html><head><title>Page error</title></head><body>\n";
  out += "<p><b>" + HtmlEscape(source) + "</b> error '" + com::HResultHex(hr) + "'</p>\n";
  out += "<p>" + HtmlEscape(description) + "</p>\n";
  out += "<p>/" + HtmlEscape(page) + ", line " + std::to_string(line) + "</p>\n";
  out += "</body></html>\n";
  return out;
}

// A page failure: what the 500 answer says.
struct PageFailure {
  std::string source;
  com::HRESULT hr = com::E_FAIL;
  std::string description;
  int line = 0;
};

// One created component of a running page.
struct PageObject {
  std::string name;
  std::string prog_id;
  com::IDispatch* dispatch = nullptr;
};

bool CallMember(const PageObject& obj, std::string_view member, const std::vector<com::Variant>& args, int line,
                PageFailure& failure) {
  com::DISPID id = 0;
  com::HRESULT hr = obj.dispatch->GetIDsOfNames(member, &id);
  if (com::Failed(hr)) {
    failure = {obj.prog_id, hr, "Object doesn't support this property or method: '" + std::string(member) + "'", line};
    return false;
  }
  com::ExcepInfo excep;
  hr = obj.dispatch->Invoke(id, args, &excep);
  if (hr == com::DISP_E_EXCEPTION) {
    failure = {excep.source.empty() ? obj.prog_id : excep.source, excep.scode, excep.description, line};
    return false;
  }
  if (com::Failed(hr)) {
    failure = {obj.prog_id, hr, "the call of " + std::string(member) + " failed", line};
    return false;
  }
  return true;
}

}  // namespace

struct HttpHost::Impl {
  HostOptions options;
  httplib::Server server;
  ComponentLoader loader;
  int port = 0;

  // Run/Stop hand-over. The HTTP library's stop() does nothing until its
  // listen loop has marked itself running, so a Stop that lands between
  // Run's start and that moment would be lost and Run would never return.
  std::mutex run_mutex;
  bool stop_requested = false;
  bool run_started = false;
  bool run_finished = false;

  explicit Impl(HostOptions o) : options(std::move(o)), loader(options.registry_path) {}

  // The site file a request path names, or "" when none.
  std::string ResolvePage(const std::string& path) {
    std::vector<std::string> segments;
    size_t pos = 0;
    while (pos <= path.size()) {
      size_t slash = path.find('/', pos);
      if (slash == std::string::npos) slash = path.size();
      if (slash > pos) segments.push_back(path.substr(pos, slash - pos));
      pos = slash + 1;
    }
    if (segments.empty()) segments.push_back(kMainPage);
    std::vector<std::string> files = platform::ListFolderFiles(options.site_folder, "*");
    auto find = [&](std::string_view name) -> std::string {
      if (!PlainFileName(name)) return {};
      for (const auto& f : files) {
        if (com::EqualsIgnoreCase(f, name)) return f;
      }
      return {};
    };
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      if (!EndsWithIgnoreCase(segments[i], ".asp") || find(segments[i]).empty()) return {};
    }
    std::string file = find(segments.back());
    // "./ticbids2": a page named without its ".asp".
    if (file.empty() && segments.back().find('.') == std::string::npos) file = find(segments.back() + ".asp");
    return file;
  }

  static void FillRequest(const httplib::Request& req, Request& request) {
    size_t q = req.target.find('?');
    std::string raw_query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    ParseUrlEncoded(raw_query, [&](std::string n, std::string v) { request.AddQuery(std::move(n), std::move(v)); });
    request.SetRawQueryString(std::move(raw_query));
    std::string type = req.get_header_value("Content-Type");
    if (req.method == "POST" && EndsWithIgnoreCase(type.substr(0, type.find(';')), "application/x-www-form-urlencoded")) {
      ParseUrlEncoded(req.body, [&](std::string n, std::string v) { request.AddForm(std::move(n), std::move(v)); });
    }
    size_t cookie_headers = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < cookie_headers; ++i) {
      ParseCookieHeader(req.get_header_value("Cookie", i),
                        [&](std::string n, std::string v) { request.AddCookie(std::move(n), std::move(v)); });
    }
  }

  // Runs the page's steps; false with `failure` set when a step failed.
  bool RunPage(const std::vector<PageStep>& steps, Request& request, Response& response, PageFailure& failure) {
    ScriptingContext* context = ScriptingContext::Create(request, response);
    std::vector<PageObject> objects;
    bool ok = true;
    for (const PageStep& step : steps) {
      if (response.redirect() || response.ended()) break;  // a redirect or an ended response ends the page
      if (step.kind == PageStep::Kind::kLiteral) {
        response.Write(step.text);
      } else if (step.kind == PageStep::Kind::kCreate) {
        PageObject obj{step.object, step.text, nullptr};
        std::string error;
        com::HRESULT hr = loader.CreateObject(step.text, &obj.dispatch, &error);
        if (com::Failed(hr)) {
          failure = {"Server object", hr, "Server.CreateObject failed for " + step.text + ": " + error, step.line};
          ok = false;
          break;
        }
        // A name created again replaces the earlier object, which still
        // gets its OnEndPage with the others.
        for (auto& o : objects) {
          if (o.name == obj.name) o.name.clear();
        }
        objects.push_back(obj);
        if (!CallMember(objects.back(), "OnStartPage", {com::Variant::Unknown(context)}, step.line, failure)) {
          ok = false;
          break;
        }
      } else {
        const PageObject* target = nullptr;
        for (const auto& o : objects) {
          if (o.name == step.object) target = &o;
        }
        if (!target) {
          failure = {"Page", com::E_UNEXPECTED, "no object named " + step.object, step.line};
          ok = false;
          break;
        }
        if (!CallMember(*target, step.method, {}, step.line, failure)) {
          ok = false;
          break;
        }
      }
    }
    for (auto& o : objects) {
      PageFailure end_failure;
      if (!CallMember(o, "OnEndPage", {}, 0, end_failure) && ok) {
        failure = end_failure;
        ok = false;
      }
      o.dispatch->Release();
    }
    context->Release();
    return ok;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::string file = ResolvePage(req.path);
    if (file.empty()) {
      res.status = 404;
      res.set_content("<html><body><p>The page cannot be found.</p></body></html>\n", "text/html; charset=utf-8");
      return;
    }
    std::string source;
    if (!ReadFile(options.site_folder + "/" + file, source)) {
      res.status = 404;
      res.set_content("<html><body><p>The page cannot be found.</p></body></html>\n", "text/html; charset=utf-8");
      return;
    }
    if (!EndsWithIgnoreCase(file, ".asp")) {
      bool html = EndsWithIgnoreCase(file, ".html") || EndsWithIgnoreCase(file, ".htm");
      bool css = EndsWithIgnoreCase(file, ".css");
      if (!html && !css) {
        res.status = 404;
        return;
      }
      res.set_content(source, html ? "text/html; charset=utf-8" : "text/css");
      return;
    }
    std::vector<PageStep> steps;
    std::string parse_error;
    if (!ParsePageScript(source, steps, &parse_error)) {
      res.status = 500;
      res.set_content(ErrorPage("Page", com::E_FAIL, parse_error, file, 0), "text/html; charset=utf-8");
      return;
    }
    Request request;
    FillRequest(req, request);
    Response response;
    PageFailure failure;
    if (!RunPage(steps, request, response, failure)) {
      res.status = 500;
      res.set_content(ErrorPage(failure.source, failure.hr, failure.description, file, failure.line),
                      "text/html; charset=utf-8");
      return;
    }
    res.set_header("Cache-Control", "private");
    for (const auto& [name, cookie] : response.cookies()) res.headers.emplace("Set-Cookie", SetCookieHeader(name, cookie));
    if (response.redirect()) {
      res.status = 302;
      res.set_header("Location", SafeLocation(*response.redirect()));
      res.set_content("<html><body><p>Object moved.</p></body></html>\n", "text/html; charset=utf-8");
      return;
    }
    res.status = response.status();
    res.set_content(response.body(), "text/html; charset=utf-8");
  }
};

HttpHost::HttpHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  httplib::Server& s = impl_->server;
  const HostOptions& o = impl_->options;
  int threads = o.threads > 0 ? o.threads : 1;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // Pages answer with one small write; Nagle's delay would hold back the
  // last segment of every keep-alive answer.
  s.set_tcp_nodelay(true);
  s.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // Idle keep-alive connections hold a worker each; bounding them keeps
  // the pool free for new clients.
  s.set_keep_alive_max_count(static_cast<size_t>(o.keep_alive_max_count));
  s.set_keep_alive_timeout(o.keep_alive_timeout_seconds);
  s.set_read_timeout(o.read_timeout_seconds, 0);
  s.set_write_timeout(o.read_timeout_seconds, 0);
  s.set_payload_max_length(o.max_body_bytes);
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    try {
      impl->Serve(req, res);
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content(ErrorPage("Host", com::E_UNEXPECTED, e.what(), req.path, 0), "text/html; charset=utf-8");
    }
  };
  s.Get(".*", handler);
  s.Post(".*", handler);
}

HttpHost::~HttpHost() { Stop(); }

bool HttpHost::Bind(std::string* error) {
  const HostOptions& o = impl_->options;
  if (o.port == 0) {
    int port = impl_->server.bind_to_any_port(o.bind_address);
    if (port <= 0) {
      if (error) *error = "cannot bind " + o.bind_address + " to a free port";
      return false;
    }
    impl_->port = port;
    return true;
  }
  if (!impl_->server.bind_to_port(o.bind_address, o.port)) {
    if (error) *error = "cannot bind " + o.bind_address + ":" + std::to_string(o.port);
    return false;
  }
  impl_->port = o.port;
  return true;
}

int HttpHost::port() const { return impl_->port; }

bool HttpHost::Run() {
  {
    std::lock_guard<std::mutex> lock(impl_->run_mutex);
    if (impl_->stop_requested) return true;
    impl_->run_started = true;
  }
  const bool ok = impl_->server.listen_after_bind();
  std::lock_guard<std::mutex> lock(impl_->run_mutex);
  impl_->run_finished = true;
  return ok;
}

void HttpHost::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->run_mutex);
    impl_->stop_requested = true;
    if (!impl_->run_started || impl_->run_finished) return;
  }
  // Run has started: wait until the listen loop is running (or Run has
  // already given up), then stop it.
  for (;;) {
    if (impl_->server.is_running()) {
      impl_->server.stop();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(impl_->run_mutex);
      if (impl_->run_finished) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace platform::asp
