#include "platform/asp/page_runner.h"

#include <algorithm>

#include "platform/asp/access_log.h"
#include "platform/asp/http_text.h"
#include "platform/asp/scripting_context.h"
#include "platform/com/type_info.h"

namespace platform::asp {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMainPage = "OrvelWebSQL.asp";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kNotFoundPage = "<html><body><p>The page cannot be found.</p></body></html>\n";
constexpr const char* kUnreadablePage = "<html><body><p>The page cannot be read at the moment; try again later.</p></body></html>\n";

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && com::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string TrimBlanks(std::string s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}


// The site file a request path's decoded segments name, or "" when none.
std::string ResolvePage(const SiteListing& site, std::vector<std::string> segments) {
  if (segments.empty()) segments.push_back(kMainPage);
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (!EndsWithIgnoreCase(segments[i], ".asp") || site.Find(segments[i]).empty()) return {};
  }
  std::string file = site.Find(segments.back());
  // "./ticbids2": a page named without its ".asp".
  if (file.empty() && segments.back().find('.') == std::string::npos) file = site.Find(segments.back() + ".asp");
  return file;
}

// The document path segments when the path names one ("docs/..." after
// any pages the page-name rules pass through), else nullopt.
std::optional<std::vector<std::string>> DocumentPath(const SiteListing& site, const std::vector<std::string>& segments) {
  size_t k = 0;
  while (k < segments.size() && EndsWithIgnoreCase(segments[k], ".asp") && !site.Find(segments[k]).empty()) ++k;
  if (k + 1 >= segments.size() || !com::EqualsIgnoreCase(segments[k], "docs")) return std::nullopt;
  return std::vector<std::string>(segments.begin() + static_cast<long>(k) + 1, segments.end());
}

// The content type a site file other than a page is served with, or
// nullptr when such a file is not served.
const char* StaticContentType(const std::string& name) {
  if (EndsWithIgnoreCase(name, ".html") || EndsWithIgnoreCase(name, ".htm")) return kHtml;
  if (EndsWithIgnoreCase(name, ".css")) return "text/css";
  return nullptr;
}

// A page's body as it is made, to the request's connection.
class PageBodySink final : public BodySink {
 public:
  explicit PageBodySink(AnswerStream* stream) : stream_(stream) {}
  bool SendPart(const Response& response, std::string_view part) override;
  bool begun() const { return begun_; }

 private:
  AnswerStream* const stream_;
  bool begun_ = false;
};

// Marks the page's kind as long work, and tells the request's listener.
class LongWorkNote final : public LongWorkListener {
 public:
  LongWorkNote(WorkKind& kind, LongWorkListener* outer) : kind_(kind), outer_(outer) {}
  void LongWorkStarts() override {
    kind_.DeclareLong();
    if (outer_) outer_->LongWorkStarts();
  }

 private:
  WorkKind& kind_;
  LongWorkListener* const outer_;
};

void FillRequest(const HttpRequest& req, Request& request) {
  std::string_view target = req.target();
  size_t q = target.find('?');
  std::string raw_query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  ParseUrlEncoded(raw_query, [&](std::string n, std::string v) { request.AddQuery(std::move(n), std::move(v)); });
  request.SetRawQueryString(std::move(raw_query));
  std::string_view type = req[http::field::content_type];
  if (req.method() == http::verb::post &&
      EndsWithIgnoreCase(type.substr(0, type.find(';')), "application/x-www-form-urlencoded")) {
    ParseUrlEncoded(req.body(), [&](std::string n, std::string v) { request.AddForm(std::move(n), std::move(v)); });
  }
  for (auto range = req.equal_range(http::field::cookie); range.first != range.second; ++range.first) {
    // Blanks are trimmed again after decoding, as when the whole header
    // was decoded before the split: an encoded trailing blank never was
    // part of a cookie's value.
    ParseCookieHeader(range.first->value(), [&](std::string n, std::string v) {
      request.AddCookie(TrimBlanks(UrlDecodeText(n, false)), TrimBlanks(UrlDecodeText(v, false)));
    });
  }
}

}  // namespace

// One created component of a running page.
struct PageRunner::PageObject {
  std::string name;
  std::string prog_id;
  com::IDispatch* dispatch = nullptr;
};

struct PageRunner::Failure {
  std::string source;
  com::HRESULT hr = com::E_FAIL;
  std::string description;
  int line = 0;
};

bool PageRunner::CallMember(const PageObject& obj, std::string_view member, const std::vector<com::Variant>& args,
                            int line, Failure& failure) {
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

Answer PlainAnswer(int status, std::string text, const char* type) {
  Answer a;
  a.head.result(static_cast<unsigned>(status));
  if (type) a.head.set(http::field::content_type, type);
  a.text = std::move(text);
  return a;
}

namespace {

bool EndsWord(char c) {
  // Not "<" and ">": "</b>" in a description is markup (escaped on the
  // page), not a path.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '(' || c == ')' ||
         c == '[' || c == ']' || c == ',' || c == ';';
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether `word` (a word of a failure's description, without its ending
// ":" and ".") names a file or folder by its path.
bool LooksLikePath(std::string_view word) {
  const std::size_t last_slash = word.rfind('/');
  if (last_slash == std::string_view::npos) return false;
  if (word.find("://") != std::string_view::npos) return false;  // an address, not a file
  if (word.front() == '/' || word.substr(0, 2) == "./" || word.substr(0, 3) == "../" || word.substr(0, 2) == "~/") {
    return true;
  }
  const std::string_view name = word.substr(last_slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() && IsLetter(name[dot + 1])) return true;
  const bool two_slashes = word.find('/') != last_slash;
  return two_slashes && std::any_of(word.begin(), word.end(), IsLetter);
}

// The last name of a path ("a" for "/srv/a/"), or the path itself when it
// names the root.
std::string_view LastName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? path : name;
}

}  // namespace

std::string WithoutFolders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (EndsWord(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !EndsWord(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    std::string_view tail;
    while (!word.empty() && (word.back() == ':' || word.back() == '.')) {
      tail = text.substr(i + word.size() - 1, tail.size() + 1);
      word.remove_suffix(1);
    }
    if (!word.empty() && LooksLikePath(word)) {
      out += LastName(word);
      out += tail;
    } else {
      out += text.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

std::string FoldersLeftOut(std::string_view description) {
  return WithoutFolders(description) == description ? std::string()
                                                      : std::string(" (the page leaves out the folders of its paths)");
}

std::string ErrorPage(std::string_view source, long hr, std::string_view description, std::string_view page,
                      int line) {
  std::string out = "<html><head><title>Page error</title></head><body>\n";
  out += "<p><b>" + HtmlEscape(source) + "</b> error '" + com::HResultHex(static_cast<com::HRESULT>(hr)) + "'</p>\n";
  out += "<p>" + HtmlEscape(WithoutFolders(description)) + "</p>\n";
  out += "<p>/" + HtmlEscape(page) + ", line " + std::to_string(line) + "</p>\n";
  out += "</body></html>\n";
  return out;
}

PageRunner::PageRunner(std::string site_folder, std::string registry_path, std::string docs_folder,
                       DocsGate docs_gate)
    : loader_(std::move(registry_path)),
      site_(std::move(site_folder)),
      docs_folder_(std::move(docs_folder)),
      docs_gate_(std::move(docs_gate)) {}

Target PageRunner::Resolve(const HttpRequest& req) {
  std::string_view target = req.target();
  std::string_view raw_path = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  for (size_t pos = 0; pos <= raw_path.size();) {
    size_t slash = raw_path.find('/', pos);
    if (slash == std::string_view::npos) slash = raw_path.size();
    if (slash > pos) segments.push_back(UrlDecodeText(raw_path.substr(pos, slash - pos), false));
    pos = slash + 1;
  }
  // The folder is listed once for the whole path.
  const std::shared_ptr<const SiteListing> listing = site_.List();
  Target t;
  t.document = DocumentPath(*listing, segments);
  if (!t.document) t.name = ResolvePage(*listing, std::move(segments));
  return t;
}

std::optional<Answer> PageRunner::ServeKept(PageRequest& job) {
  const HttpRequest& req = job.message;
  const Target& t = *job.target;
  if (t.document || t.name.empty()) return std::nullopt;
  if (EndsWithIgnoreCase(t.name, ".asp")) {
    // Also for a POST: where the page runs depends on its recent runs.
    job.file = site_.LoadIfCurrent(t.name);
    return std::nullopt;
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) return std::nullopt;
  const char* type = StaticContentType(t.name);
  if (!type) return std::nullopt;
  std::shared_ptr<const SiteFile> file = site_.LoadIfCurrent(t.name);
  if (!file || file->is_page) return std::nullopt;
  Answer a = PlainAnswer(200, {}, type);
  a.file = std::move(file);
  return a;
}

bool PageRunner::RunPage(const std::vector<PageStep>& steps, Request& request, Response& response,
                         Failure& failure) {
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
      com::HRESULT hr = loader_.CreateObject(step.text, &obj.dispatch, &error);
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
    Failure end_failure;
    if (!CallMember(o, "OnEndPage", {}, 0, end_failure) && ok) {
      failure = end_failure;
      ok = false;
    }
    o.dispatch->Release();
  }
  context->Release();
  return ok;
}

bool PageBodySink::SendPart(const Response& response, std::string_view part) {
  if (!begun_) {
    begun_ = true;
    Answer head = PageRunner::PageHead(response);
    if (!stream_->Begin(head.head)) return false;
  }
  return stream_->Part(part);
}

Answer PageRunner::Serve(const PageRequest& job, AnswerStream* stream) {
  const HttpRequest& req = job.message;
  std::optional<Target> resolved;
  const Target& t = job.target ? *job.target : resolved.emplace(Resolve(req));
  if (t.document) return ServeDocument(req, *t.document);
  const std::string& name = t.name;
  std::string unreadable;
  std::shared_ptr<const SiteFile> file = job.file ? job.file : name.empty() ? nullptr : site_.Load(name, &unreadable);
  if (!file && !unreadable.empty()) {
    // The file is there: a 404 would tell the client (and its caches) otherwise.
    LogError("/" + LogSafe(name) + ": cannot read the file: " + LogSafe(unreadable));
    return PlainAnswer(500, kUnreadablePage);
  }
  if (!file) return PlainAnswer(404, kNotFoundPage);
  if (!file->is_page) {
    const char* type = StaticContentType(name);
    if (!type) return PlainAnswer(404, {}, nullptr);
    Answer a = PlainAnswer(200, {}, type);
    a.file = std::move(file);
    return a;
  }
  if (!file->parsed) {
    LogError("/" + LogSafe(name) + ": " + LogSafe(file->parse_error) + FoldersLeftOut(file->parse_error));
    return PlainAnswer(500, ErrorPage("Page", com::E_FAIL, file->parse_error, name, 0));
  }
  Request request;
  FillRequest(req, request);
  Response response;
  WorkKind& kind = file->kind(req.method() == http::verb::post);
  LongWorkNote long_work(kind, job.long_work);
  response.SetLongWorkListener(&long_work);
  const bool head_only = req.method() == http::verb::head;
  PageBodySink sink(stream);
  // A HEAD's body is counted, not sent, and not held past the streaming
  // size: its answer is the head a GET would get, with the whole length.
  if (head_only) {
    response.CountAfter(kStreamAfterBytes);
  } else if (stream) {
    response.StreamAfter(&sink, kStreamAfterBytes);
  }
  Failure failure;
  const Clock::time_point began = Clock::now();
  const bool ran = RunPage(file->steps, request, response, failure);
  kind.NoteRun(Clock::now() - began);
  if (!ran) {
    LogError("/" + LogSafe(name) + ", line " + std::to_string(failure.line) + ": " + LogSafe(failure.source) +
             " error '" + com::HResultHex(failure.hr) + "': " + LogSafe(failure.description) +
             FoldersLeftOut(failure.description));
    // Part of the page went out already: its client must see it cut short,
    // not a whole answer (nor the error page glued to it).
    if (sink.begun()) {
      Answer a;
      a.streamed = true;
      a.cut = true;
      return a;
    }
    return PlainAnswer(500, ErrorPage(failure.source, failure.hr, failure.description, name, failure.line));
  }
  Answer a = PageAnswer(response);
  a.streamed = sink.begun();
  a.cut = response.cut();
  a.dropped = response.redirect() ? 0 : response.counted();
  return a;
}

Answer PageRunner::PageAnswer(Response& response) {
  Answer a = PageHead(response);
  if (!response.redirect()) a.text = response.TakeBody();
  return a;
}

Answer PageRunner::PageHead(const Response& response) {
  Answer a;
  a.head.set(http::field::cache_control, "private");
  for (const auto& [cookie_name, cookie] : response.cookies()) {
    a.head.insert(http::field::set_cookie, SetCookieHeader(cookie_name, cookie));
  }
  if (response.redirect()) {
    a.head.set(http::field::location, SafeLocation(*response.redirect()));
    a.head.result(http::status::found);
    a.head.set(http::field::content_type, kHtml);
    a.text = "<html><body><p>Object moved.</p></body></html>\n";
    return a;
  }
  const int status = response.status() >= 100 && response.status() <= 999 ? response.status() : 200;
  a.head.result(static_cast<unsigned>(status));
  a.head.set(http::field::content_type, kHtml);
  // A page that found the database busy says when to try again, as the
  // host's own busy answer does.
  if (status == 503) a.head.set(http::field::retry_after, "1");
  return a;
}

std::optional<Answer> PageRunner::GuardDocument(const HttpRequest& req, const std::vector<std::string>& segments) {
  Request request;
  FillRequest(req, request);
  request.SetDocumentPath(segments);
  Response response;
  Failure failure;
  const std::vector<PageStep> steps = {
      {PageStep::Kind::kCreate, docs_gate_.prog_id, "gate", "", 0},
      {PageStep::Kind::kCall, "", "gate", docs_gate_.method, 0},
  };
  std::string_view target = req.target();
  const std::string path(target.substr(0, target.find('?')));
  if (!RunPage(steps, request, response, failure)) {
    LogError(LogSafe(path) + ": " + LogSafe(failure.source) + " error '" + com::HResultHex(failure.hr) +
             "': " + LogSafe(failure.description) + FoldersLeftOut(failure.description));
    return PlainAnswer(500, ErrorPage(failure.source, failure.hr, failure.description, path.substr(1), 0));
  }
  if (response.body().empty() && !response.redirect() && response.status() == 200) return std::nullopt;
  return PageAnswer(response);
}

Answer PageRunner::ServeDocument(const HttpRequest& req, const std::vector<std::string>& segments) {
  if (!docs_gate_.prog_id.empty()) {
    if (std::optional<Answer> refused = GuardDocument(req, segments)) return std::move(*refused);
  }
  const std::string path = ResolveDocument(docs_folder_, segments);
  Answer a = PlainAnswer(200, {}, DocumentContentType(segments.back()));
  boost::beast::error_code ec;
  if (!path.empty()) a.document.open(path.c_str(), boost::beast::file_mode::scan, ec);
  if (path.empty() || ec || !a.document.is_open()) return PlainAnswer(404, kNotFoundPage);
  // A document is the operator's file, not the site's page: it is never
  // sniffed into another type and runs no script in the site's origin.
  a.head.set("X-Content-Type-Options", "nosniff");
  a.head.set("Content-Security-Policy", "sandbox");
  return a;
}

}  // namespace platform::asp
