#include "platform/asp/host.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <deque>
#include <functional>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/asp/component_loader.h"
#include "platform/asp/http_text.h"
#include "platform/asp/log_output.h"
#include "platform/asp/page_script.h"
#include "platform/asp/request_checks.h"
#include "platform/asp/response.h"
#include "platform/asp/scripting_context.h"
#include "platform/asp/site_files.h"
#include "platform/com/type_info.h"

namespace platform::asp {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

constexpr const char* kMainPage = "OrvelWebSQL.asp";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kNotFoundPage = "<html><body><p>The page cannot be found.</p></body></html>\n";

bool EndsWithIgnoreCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && com::EqualsIgnoreCase(s.substr(s.size() - suffix.size()), suffix);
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

std::string TrimBlanks(std::string s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Text from a request or a page made safe for one log line: '"', '\' and
// control bytes as \xHH, so no visitor can forge or split a line.
std::string LogSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "[17/Dec/2026:07:30:00 +0000]"
std::string LogTime(std::chrono::system_clock::time_point at) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "[%02d/%s/%04d:%02d:%02d:%02d +0000]", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Where access log lines go. The event loop only appends a line to a
// buffer; a thread of the log's own writes the buffer out a few times a
// second, so a slow disk or a full pipe never holds up a connection. Lines
// beyond kMaxPending unwritten bytes are dropped and counted on stderr.
class AccessLog {
 public:
  ~AccessLog() {
    Finish();
    if (own_ && fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& where, std::string* error) {
    if (where.empty()) return true;
    if (where == "-") {
      fd_ = STDOUT_FILENO;
      return true;
    }
    fd_ = ::open(where.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      if (error) *error = "cannot open the access log " + where;
      return false;
    }
    own_ = true;
    return true;
  }
  bool on() const { return fd_ >= 0; }

  // Starts the writer thread (Run); Finish writes what is left and ends it.
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!on() || running_) return;
    running_ = true;
    finishing_ = false;
    writer_ = std::thread([this] { Work(); });
  }
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      finishing_ = true;
    }
    wake_.notify_one();
    writer_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.size() + line.size() > kMaxPending) {
      ++dropped_;
      return;
    }
    pending_ += line;
    if (!running_) WriteOut(pending_);  // outside Run: at once
  }

 private:
  static constexpr size_t kMaxPending = 8 << 20;

  void Work() {
    std::string out;
    for (;;) {
      size_t dropped = 0;
      bool last;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finishing_; });
        out.swap(pending_);
        dropped = dropped_;
        dropped_ = 0;
        last = finishing_;
      }
      WriteOut(out);
      if (dropped > 0) LogDropped(dropped);
      if (last) return;
    }
  }

  void WriteOut(std::string& text) {
    if (text.empty()) return;
    // A log that cannot be written loses these lines; stderr hears of it
    // once per kind of failure, and serving goes on.
    const int error = WriteAll(fd_, text);
    if (error != 0) {
      write_failures_.Failed(error, text.size());
    } else {
      write_failures_.Succeeded();
    }
    text.clear();
  }

  static void LogDropped(size_t count) {
    std::string line = "orvel-host: access log behind, " + std::to_string(count) + " lines dropped\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }

  int fd_ = -1;
  bool own_ = false;
  LogWriteFailures write_failures_{"access log"};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;  // guarded by mutex_
  size_t dropped_ = 0;   // guarded by mutex_
  bool running_ = false;    // guarded by mutex_
  bool finishing_ = false;  // guarded by mutex_
  std::thread writer_;
};

void LogError(const std::string& text) {
  std::string line = "orvel-host: " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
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

// The fixed pool that runs pages. Jobs queued before Stop still run.
//
// Handing a job to a sleeping thread costs a wake-up, which on a busy or
// virtual machine takes longer than a small page itself. So a worker that
// runs out of jobs first watches the queue for a short while (at most
// kSpin, and only kMaxSpinners workers at once) before it sleeps, and Post
// wakes a sleeper only when the watching workers cannot take the job.
class WorkerPool {
 public:
  void Start(int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        ::pthread_setname_np(::pthread_self(), "orvel-worker");
        Work();
      });
    }
  }
  void Post(std::function<void()> job) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      queued_.store(jobs_.size(), std::memory_order_release);
      wake = sleepers_ > 0 && jobs_.size() > static_cast<size_t>(spinners_);
    }
    if (wake) ready_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  static constexpr auto kSpin = std::chrono::microseconds(50);
  static constexpr int kMaxSpinners = 2;

  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // Takes the next job, watching the queue for a moment and then sleeping
  // until one comes; false once the pool stops and the queue is empty.
  bool Take(std::function<void()>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.store(jobs_.size(), std::memory_order_release);
        return true;
      }
      if (stopping_) return false;
      if (spinners_ < kMaxSpinners) {
        ++spinners_;
        lock.unlock();
        const auto until = Clock::now() + kSpin;
        int polls = 0;
        while (queued_.load(std::memory_order_acquire) == 0) {
          Relax();
          if (++polls % 64 == 0 && Clock::now() >= until) break;
        }
        lock.lock();
        --spinners_;
        if (!jobs_.empty() || stopping_) continue;
      }
      ++sleepers_;
      ready_.wait(lock);
      --sleepers_;
    }
  }

  void Work() {
    std::function<void()> job;
    while (Take(job)) {
      job();
      job = nullptr;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::atomic<size_t> queued_{0};           // jobs_.size(), read while spinning
  int spinners_ = 0;                        // guarded by mutex_
  int sleepers_ = 0;                        // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

// What a request's path names: a document (its path segments under the
// documents folder), else a site file (`name`, "" for none).
struct Target {
  std::optional<std::vector<std::string>> document;
  std::string name;
};

// What a request becomes once read: the message, moved out of the parser.
struct PageRequest {
  HttpRequest message;
  // Filled on the loop when it got that far: the target, and the page's
  // copy in memory when it was current.
  std::optional<Target> target;
  std::shared_ptr<const SiteFile> file;
};


}  // namespace

struct HttpHost::Impl {
  class Session;

  // Declared before the io_context: sessions that the io_context still
  // holds when it is destroyed deregister themselves here.
  std::mutex conn_mutex;
  int open_connections = 0;
  std::unordered_map<std::string, int> per_address;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  HostOptions options;
  ComponentLoader loader;
  SiteFiles site;
  AccessLog access_log;
  WorkerPool workers;
  std::atomic<bool> stopping{false};
  int port = 0;

  std::mutex run_mutex;
  bool stop_requested = false;

  // One event loop per io thread, each run by its own thread alone, so a
  // connection's handlers never need a strand and never wait on another
  // loop's lock; connections are spread over the loops in turn. The first
  // loop serves no connection: it accepts, takes signals and stops, so that
  // a page run by a connection's loop never holds those up. Each loop is
  // kept running (`io_work`) until the host stops.
  std::vector<std::unique_ptr<net::io_context>> io;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> io_work;
  std::atomic<size_t> next_io{0};
  net::io_context& ioc;  // the first loop: accepts, signals, stops; no connection
  // The acceptor, its retry timer and the signal set share one strand
  // with Stop's hand-over, so they are never touched from two threads.
  net::strand<net::io_context::executor_type> control{net::make_strand(ioc)};
  tcp::acceptor acceptor{control};
  net::steady_timer accept_retry{control};
  std::optional<net::signal_set> signals;

  explicit Impl(HostOptions o)
      : options(std::move(o)),
        loader(options.registry_path),
        site(options.site_folder),
        io(MakeLoops(options.io_threads > 0 ? options.io_threads
                                            : static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))),
        ioc(*io.front()) {
    for (auto& loop : io) io_work.push_back(net::make_work_guard(*loop));
  }

  static std::vector<std::unique_ptr<net::io_context>> MakeLoops(int count) {
    std::vector<std::unique_ptr<net::io_context>> loops;
    for (int i = 0; i <= count; ++i) loops.push_back(std::make_unique<net::io_context>(1));
    return loops;
  }

  // The loop for the next connection (never the first).
  net::io_context& NextLoop() { return *io[1 + next_io.fetch_add(1, std::memory_order_relaxed) % (io.size() - 1)]; }

  bool Admit(Session* s, const std::shared_ptr<Session>& owner, const std::string& address) {
    std::lock_guard<std::mutex> lock(conn_mutex);
    int& from = per_address[address];
    if (open_connections >= options.max_connections ||
        (options.max_connections_per_address > 0 && from >= options.max_connections_per_address)) {
      if (from == 0) per_address.erase(address);
      return false;
    }
    ++open_connections;
    ++from;
    sessions.emplace(s, owner);
    return true;
  }

  void Release(Session* s, const std::string& address) {
    std::lock_guard<std::mutex> lock(conn_mutex);
    --open_connections;
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    sessions.erase(s);
  }

  void Accept();
  void OnAccept(const error_code& ec, tcp::socket socket);
  void BeginStop();

  // The site file a request path's decoded segments name, or "" when none.
  static std::string ResolvePage(const SiteListing& site, std::vector<std::string> segments) {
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
  static std::optional<std::vector<std::string>> DocumentPath(const SiteListing& site,
                                                              const std::vector<std::string>& segments) {
    size_t k = 0;
    while (k < segments.size() && EndsWithIgnoreCase(segments[k], ".asp") && !site.Find(segments[k]).empty()) ++k;
    if (k + 1 >= segments.size() || !com::EqualsIgnoreCase(segments[k], "docs")) return std::nullopt;
    return std::vector<std::string>(segments.begin() + static_cast<long>(k) + 1, segments.end());
  }

  // What the request's path names. The folder is listed once for the whole
  // path.
  Target Resolve(const HttpRequest& req) {
    std::string_view target = req.target();
    std::string_view raw_path = target.substr(0, target.find('?'));
    std::vector<std::string> segments;
    for (size_t pos = 0; pos <= raw_path.size();) {
      size_t slash = raw_path.find('/', pos);
      if (slash == std::string_view::npos) slash = raw_path.size();
      if (slash > pos) segments.push_back(UrlDecodeText(raw_path.substr(pos, slash - pos), false));
      pos = slash + 1;
    }
    const std::shared_ptr<const SiteListing> listing = site.List();
    Target t;
    t.document = DocumentPath(*listing, segments);
    if (!t.document) t.name = ResolvePage(*listing, std::move(segments));
    return t;
  }

  // The content type a site file other than a page is served with, or
  // nullptr when such a file is not served.
  static const char* StaticContentType(const std::string& name) {
    if (EndsWithIgnoreCase(name, ".html") || EndsWithIgnoreCase(name, ".htm")) return kHtml;
    if (EndsWithIgnoreCase(name, ".css")) return "text/css";
    return nullptr;
  }

  // The answer to a GET or HEAD of a site file other than a page whose copy
  // in memory is current; nullopt when the request needs more (a page, a
  // document, a file to be read, anything else). For a GET or HEAD of a
  // page whose copy is current, `job.file` is set. Runs on the event loop:
  // costs a look at the watch and a copy of the file, never a read.
  std::optional<HttpResponse> ServeKept(PageRequest& job) {
    const HttpRequest& req = job.message;
    if (req.method() != http::verb::get && req.method() != http::verb::head) return std::nullopt;
    const Target& t = *job.target;
    if (t.document || t.name.empty()) return std::nullopt;
    if (EndsWithIgnoreCase(t.name, ".asp")) {
      job.file = site.LoadIfCurrent(t.name);
      return std::nullopt;
    }
    const char* type = StaticContentType(t.name);
    if (!type) return std::nullopt;
    std::shared_ptr<const SiteFile> file = site.LoadIfCurrent(t.name);
    if (!file || file->is_page) return std::nullopt;
    HttpResponse res;
    SetContent(res, 200, file->source, type);
    return res;
  }

  static int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  // Whether the loop that read `job` runs it itself: a GET or HEAD of a
  // page whose recent run time (see NoteRunTime) is within
  // options.loop_page_micros, as handing it to a worker and back would cost
  // more than such a page. Longer pages, pages not yet run, and every POST
  // (which may write, and wait for a lock) go to the workers, so that no
  // connection on the loop waits behind them. Nor while a run of the page
  // on a loop has already lasted longer than that: the page may be waiting
  // (on the database, say), and every loop that took it too would wait
  // with it.
  bool RunOnLoop(const PageRequest& job) const {
    const auto limit = static_cast<uint32_t>(std::max(options.loop_page_micros, 0));
    if (!job.file || !job.file->is_page || !job.file->parsed ||
        job.file->run_micros.load(std::memory_order_relaxed) > limit) {
      return false;
    }
    const int64_t since = job.file->loop_run_since.load(std::memory_order_relaxed);
    return since == 0 || SteadyNanos() - since <= int64_t{limit} * 1000;
  }

  // Folds one run's time into the page's recent run time: a longer run
  // raises it at once, a shorter one lowers it by a sixteenth of the
  // difference. So one long run (a page that had to compute what it
  // usually finds kept, or waited for the database) keeps the page on the
  // workers for dozens of runs; a page's first run sets it.
  static void NoteRunTime(const SiteFile& file, Clock::duration took) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    const uint32_t now = static_cast<uint32_t>(std::min<long long>(std::max<long long>(micros, 0), UINT32_MAX - 1));
    const uint32_t before = file.run_micros.load(std::memory_order_relaxed);
    const uint32_t recent = before == SiteFile::kNotRun || now >= before
                                ? now
                                : static_cast<uint32_t>((uint64_t{before} * 15 + now) / 16);
    file.run_micros.store(recent, std::memory_order_relaxed);
  }

  static void FillRequest(const HttpRequest& req, Request& request) {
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

  static void SetContent(HttpResponse& res, int status, std::string body, const char* type) {
    res.result(static_cast<unsigned>(status));
    if (type) res.set(http::field::content_type, type);
    res.body() = std::move(body);
  }

  // The whole answer to a request that has been read (on a worker, or on
  // the loop for a short page), with what the loop found out about it.
  HttpResponse Serve(const PageRequest& job) {
    const HttpRequest& req = job.message;
    HttpResponse res;
    const Target t = job.target ? *job.target : Resolve(req);
    if (t.document) {
      ServeDocument(*t.document, res);
      return res;
    }
    const std::string& name = t.name;
    std::shared_ptr<const SiteFile> file = job.file ? job.file : name.empty() ? nullptr : site.Load(name);
    if (!file) {
      SetContent(res, 404, kNotFoundPage, kHtml);
      return res;
    }
    if (!file->is_page) {
      const char* type = StaticContentType(name);
      if (!type) {
        SetContent(res, 404, {}, nullptr);
        return res;
      }
      SetContent(res, 200, file->source, type);
      return res;
    }
    if (!file->parsed) {
      LogError("/" + LogSafe(name) + ": " + LogSafe(file->parse_error));
      SetContent(res, 500, ErrorPage("Page", com::E_FAIL, file->parse_error, name, 0), kHtml);
      return res;
    }
    Request request;
    FillRequest(req, request);
    Response response;
    PageFailure failure;
    const Clock::time_point began = Clock::now();
    const bool ran = RunPage(file->steps, request, response, failure);
    NoteRunTime(*file, Clock::now() - began);
    if (!ran) {
      LogError("/" + LogSafe(name) + ", line " + std::to_string(failure.line) + ": " + LogSafe(failure.source) +
               " error '" + com::HResultHex(failure.hr) + "': " + LogSafe(failure.description));
      SetContent(res, 500, ErrorPage(failure.source, failure.hr, failure.description, name, failure.line), kHtml);
      return res;
    }
    res.set(http::field::cache_control, "private");
    for (const auto& [cookie_name, cookie] : response.cookies()) {
      res.insert(http::field::set_cookie, SetCookieHeader(cookie_name, cookie));
    }
    if (response.redirect()) {
      res.set(http::field::location, SafeLocation(*response.redirect()));
      SetContent(res, 302, "<html><body><p>Object moved.</p></body></html>\n", kHtml);
      return res;
    }
    const int status = response.status() >= 100 && response.status() <= 999 ? response.status() : 200;
    SetContent(res, status, response.body(), kHtml);
    return res;
  }

  void ServeDocument(const std::vector<std::string>& segments, HttpResponse& res) {
    const std::string path = ResolveDocument(options.docs_folder, segments);
    std::string bytes;
    int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    char buf[65536];
    while (ok) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      SetContent(res, 404, kNotFoundPage, kHtml);
      return;
    }
    SetContent(res, 200, std::move(bytes), DocumentContentType(segments.back()));
    // A document is the operator's file, not the site's page: it is never
    // sniffed into another type and runs no script in the site's origin.
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", "sandbox");
  }
};

namespace {

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 68\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n"
    "<html><body><p>The server is too busy; try again.</p></body></html>\n";
static_assert(sizeof("<html><body><p>The server is too busy; try again.</p></body></html>\n") - 1 == 68);

}  // namespace

// One connection, owned by the handlers pending on it and used only on its
// own strand.
class HttpHost::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  using Impl = HttpHost::Impl;

  Session(tcp::socket socket, HttpHost::Impl& host, std::string address)
      : stream_(std::move(socket)), host_(host), address_(std::move(address)) {}

  ~Session() {
    if (admitted_) host_.Release(this, address_);
  }

  auto executor() { return stream_.get_executor(); }
  void set_admitted() { admitted_ = true; }

  void Start() {
    if (host_.stopping) return Close();
    ReadRequest();
  }

  // Beyond the connection caps: a fixed 503, then the connection closes.
  void Refuse() {
    state_ = State::kWriting;
    started_ = Clock::now();
    logged_at_ = std::chrono::system_clock::now();
    request_line_ = "-";
    stream_.expires_after(std::chrono::seconds(1));
    net::async_write(stream_, net::buffer(kRefusal, sizeof kRefusal - 1),
                     [self = shared_from_this()](const error_code& ec, size_t) {
                       if (!ec) self->Log(503, 68);
                       self->Linger();
                     });
  }

  // The host stops: a connection waiting for a request closes; one whose
  // request is being served closes after its answer.
  void HostStopping() {
    std::lock_guard<std::mutex> lock(handoff_);
    if (state_ == State::kIdle || state_ == State::kReading || state_ == State::kLingering) Close();
  }

 private:
  enum class State { kIdle, kReading, kBusy, kWriting, kLingering, kClosed };

  int Seconds(int s) const { return s > 0 ? s : 1; }

  // Between requests: waits for the next request's first bytes.
  void WaitForRequest() {
    state_ = State::kIdle;
    stream_.expires_after(std::chrono::seconds(Seconds(host_.options.keep_alive_timeout_seconds)));
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](const error_code& ec, size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadRequest();
    });
  }

  void ReadRequest() {
    if (host_.stopping) return Close();
    state_ = State::kReading;
    request_line_ = "-";
    parser_.emplace();
    buffer_.WatchHead();  // request_checks.h: obs-fold
    parser_->header_limit(static_cast<std::uint32_t>(host_.options.max_header_bytes));
    parser_->body_limit(host_.options.max_body_bytes);
    stream_.expires_after(std::chrono::seconds(Seconds(host_.options.read_timeout_seconds)));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const error_code& ec) {
    started_ = Clock::now();
    logged_at_ = std::chrono::system_clock::now();
    if (ec) return OnReadError(ec);
    const auto& req = parser_->get();
    request_line_ = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                    std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
    // Framing a proxy could read otherwise: refused before the body is read.
    if (!FramingIsSound(FramingOf(*parser_, buffer_.folded()))) return Fail(400, "Bad Request");
    if (req.target().size() > host_.options.max_target_bytes) return Fail(414, "URI Too Long");
    if (req.target().empty() || req.target()[0] != '/') return Fail(400, "Bad Request");
    const http::verb m = req.method();
    if (m != http::verb::get && m != http::verb::head && m != http::verb::post) return Fail(405, "Method Not Allowed");
    if (parser_->is_done()) return Dispatch();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                       [self = shared_from_this()](const error_code& ec, size_t) {
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Dispatch();
                     });
  }

  void OnReadError(const error_code& ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return Fail(431, "Request Header Fields Too Large");
    }
    if (ec == http::error::body_limit) return Fail(413, "Payload Too Large");
    // A malformed request is told so; a client that went away, a deadline
    // or the host's own close end the connection without an answer.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Fail(400, "Bad Request");
    }
    Close();
  }

  void Dispatch() {
    state_ = State::kBusy;
    auto job = std::make_shared<PageRequest>();
    job->message = parser_->release();
    parser_.reset();
    // Checked before any field is parsed (request_checks.h).
    if (TooManyFields(job->message, host_.options.max_fields)) return Fail(413, "Too many query or form fields");
    head_ = job->message.method() == http::verb::head;
    keep_alive_ = job->message.keep_alive();
    version_ = job->message.version();
    // A kept site file is answered here at once, and a short page run
    // here: handing them to a worker and back would cost more than the
    // answer itself.
    std::optional<HttpResponse> kept;
    try {
      job->target = host_.Resolve(job->message);
      kept = host_.ServeKept(*job);
    } catch (const std::exception&) {
      // The worker answers it, or tells what failed.
      kept.reset();
      job->target.reset();
      job->file.reset();
    }
    if (kept) return Write(std::move(*kept), false);
    if (host_.RunOnLoop(*job)) {
      // One run at a time marks the page as running on a loop.
      int64_t none = 0;
      const bool marked = job->file->loop_run_since.compare_exchange_strong(none, Impl::SteadyNanos(),
                                                                           std::memory_order_relaxed);
      Run(*job);
      if (marked) job->file->loop_run_since.store(0, std::memory_order_relaxed);
      return;
    }
    // The work guard keeps the loop running until the answer is back, also
    // while the host stops.
    host_.workers.Post([self = shared_from_this(), job, work = net::make_work_guard(stream_.get_executor())]() {
      self->Run(*job);
    });
  }

  // Runs the request and sends its answer (see Answer).
  void Run(const PageRequest& job) {
    HttpResponse res;
    try {
      res = host_.Serve(job);
    } catch (const std::exception& e) {
      std::string_view target = job.message.target();
      const std::string path(target.substr(0, target.find('?')));
      LogError(LogSafe(path) + ": " + LogSafe(e.what()));
      res = HttpResponse{};
      Impl::SetContent(res, 500, ErrorPage("Host", com::E_UNEXPECTED, e.what(), path, 0), kHtml);
    }
    Answer(std::move(res));
  }

  // Once the page is done, on the worker or on the loop. While the
  // connection is busy its loop leaves the socket alone (no read or write
  // is pending, and a stop closes only connections that wait), so a worker
  // sends the answer itself: the client need not wait for the loop to
  // wake. When the socket took it all and the connection simply waits for
  // its next request, this also logs and starts that wait (under handoff_,
  // so that a stop either sees the connection busy and leaves it to this
  // answer, or sees it waiting and closes it); anything else goes back to
  // the loop.
  void Answer(HttpResponse res) {
    const bool keep = Prepare(res, false);
    auto wire = std::make_shared<std::string>(WireText(res));
    size_t sent = 0;
    bool failed = false;
    const int fd = stream_.socket().native_handle();
    while (sent < wire->size()) {
      const ssize_t n = ::send(fd, wire->data() + sent, wire->size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
    }
    bool logged = false;
    if (!failed && sent == wire->size() && keep && buffer_.size() == 0) {
      Log(status_, body_bytes_);
      logged = true;
      std::lock_guard<std::mutex> lock(handoff_);
      if (!host_.stopping) return WaitForRequest();
    }
    net::post(executor(), [self = shared_from_this(), wire, sent, failed, keep, logged] {
      self->state_ = State::kWriting;
      if (failed) return self->Close();
      if (sent == wire->size()) return self->Written(keep, false, logged);
      self->stream_.expires_after(std::chrono::seconds(self->Seconds(self->host_.options.read_timeout_seconds)));
      net::async_write(self->stream_, net::buffer(wire->data() + sent, wire->size() - sent),
                       [self, wire, keep](const error_code& ec, size_t) {
                         if (ec) return self->Close();
                         self->Written(keep, false);
                       });
    });
  }

  // The bytes of an answer as they go out.
  static std::string WireText(HttpResponse& res) {
    http::serializer<false, http::string_body> sr{res};
    std::string out;
    out.reserve(res.body().size() + 512);
    error_code ec;
    while (!ec && !sr.is_done()) {
      sr.next(ec, [&](error_code& next_ec, const auto& buffers) {
        next_ec = {};
        size_t bytes = 0;
        for (auto b : beast::buffers_range_ref(buffers)) {
          out.append(static_cast<const char*>(b.data()), b.size());
          bytes += b.size();
        }
        sr.consume(bytes);
      });
    }
    return out;
  }

  void Fail(int status, const char* reason) {
    HttpResponse res;
    Impl::SetContent(res, status, "<html><body><p>" + std::string(reason) + ".</p></body></html>\n", kHtml);
    version_ = 11;
    head_ = false;
    Write(std::move(res), true);
  }

  // Readies an answer to go out; whether the connection stays open after it.
  bool Prepare(HttpResponse& res, bool error_close) {
    ++served_;
    const bool keep = !error_close && keep_alive_ && served_ < host_.options.keep_alive_max_count && !host_.stopping;
    res.version(version_);
    res.keep_alive(keep);
    const size_t bytes = res.body().size();
    if (head_) {
      res.body().clear();
      res.content_length(bytes);
    } else {
      res.prepare_payload();
    }
    status_ = static_cast<int>(res.result_int());
    body_bytes_ = head_ ? 0 : bytes;
    return keep;
  }

  void Write(HttpResponse res, bool error_close) {
    state_ = State::kWriting;
    const bool keep = Prepare(res, error_close);
    out_.emplace(std::move(res));
    stream_.expires_after(std::chrono::seconds(Seconds(host_.options.read_timeout_seconds)));
    http::async_write(stream_, *out_, [self = shared_from_this(), keep, error_close](const error_code& ec, size_t) {
      self->out_.reset();
      if (ec) return self->Close();
      self->Written(keep, error_close);
    });
  }

  // The answer is out: log it, then close or wait for the next request.
  void Written(bool keep, bool error_close, bool logged = false) {
    if (!logged) Log(status_, body_bytes_);
    if (error_close) return Linger();
    // A stop that came while the answer went out closes the connection.
    if (!keep || host_.stopping) {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return Close();
    }
    if (buffer_.size() > 0) return ReadRequest();  // pipelined
    WaitForRequest();
  }

  // After an answer that ends the connection early: stop sending, and read
  // what the client still sends for a moment, so that closing with unread
  // bytes does not reset the connection before the answer is read.
  void Linger() {
    state_ = State::kLingering;
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(1));
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](const error_code& ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > (1u << 20)) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    if (state_ == State::kClosed) return;
    state_ = State::kClosed;
    stream_.close();
  }

  void Log(int status, size_t bytes) {
    if (!host_.access_log.on()) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
    std::string line = address_ + " - - " + LogTime(logged_at_) + " \"" + LogSafe(request_line_) + "\" " +
                       std::to_string(status) + " " + (bytes ? std::to_string(bytes) : std::string("-")) + " " +
                       std::to_string(micros) + "\n";
    host_.access_log.Write(line);
  }

  beast::tcp_stream stream_;
  std::mutex handoff_;  // a worker starting the wait for the next request, against a stop
  HttpHost::Impl& host_;
  const std::string address_;
  bool admitted_ = false;
  HeadWatchingBuffer<beast::flat_buffer> buffer_;  // request_checks.h
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<HttpResponse> out_;
  State state_ = State::kIdle;
  int served_ = 0;
  bool head_ = false;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  int status_ = 0;
  size_t body_bytes_ = 0;
  size_t drained_ = 0;
  std::string request_line_;
  Clock::time_point started_ = Clock::now();
  std::chrono::system_clock::time_point logged_at_ = std::chrono::system_clock::now();
};

void HttpHost::Impl::Accept() {
  if (stopping || !acceptor.is_open()) return;
  acceptor.async_accept(NextLoop(),
                        [this](const error_code& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpHost::Impl::OnAccept(const error_code& ec, tcp::socket socket) {
  if (stopping || !acceptor.is_open()) return;
  if (ec) {
    if (ec == net::error::operation_aborted) return;
    // Out of descriptors (or another passing failure): wait a moment
    // rather than spin on an accept that fails at once.
    LogError("accept: " + ec.message());
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this](const error_code& wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  tcp::endpoint remote = socket.remote_endpoint(ignored);
  std::string address = ignored ? std::string("-") : remote.address().to_string();
  auto session = std::make_shared<Session>(std::move(socket), *this, address);
  if (Admit(session.get(), session, address)) {
    session->set_admitted();
    net::dispatch(session->executor(), [session] { session->Start(); });
  } else {
    net::dispatch(session->executor(), [session] { session->Refuse(); });
  }
  Accept();
}

void HttpHost::Impl::BeginStop() {
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  accept_retry.cancel();
  if (signals) signals->cancel(ignored);
  for (auto& w : io_work) w.reset();
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard<std::mutex> lock(conn_mutex);
    for (auto& [raw, weak] : sessions) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) net::post(s->executor(), [s] { s->HostStopping(); });
}

HttpHost::HttpHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpHost::~HttpHost() {
  Stop();
  // Sessions that the io_context still holds deregister while it is
  // destroyed, before the rest of the host.
}

bool HttpHost::Bind(std::string* error) {
  Impl& h = *impl_;
  const HostOptions& o = h.options;
  if (!h.access_log.Open(o.access_log, error)) return false;
  error_code ec;
  tcp::resolver resolver(h.ioc);
  auto results = resolver.resolve(o.bind_address, std::to_string(o.port), tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    if (error) *error = "cannot resolve " + o.bind_address;
    return false;
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  const std::string where = o.port == 0 ? o.bind_address + " to a free port" : o.bind_address + ":" + std::to_string(o.port);
  h.acceptor.open(endpoint.protocol(), ec);
  if (!ec) h.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) h.acceptor.bind(endpoint, ec);
  if (!ec) h.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    h.acceptor.close(ignored);
    if (error) *error = "cannot bind " + where + ": " + ec.message();
    return false;
  }
  h.port = h.acceptor.local_endpoint(ec).port();
  return true;
}

int HttpHost::port() const { return impl_->port; }

bool HttpHost::Run() {
  Impl& h = *impl_;
  {
    std::lock_guard<std::mutex> lock(h.run_mutex);
    if (h.stop_requested) return true;
  }
  if (!h.acceptor.is_open()) return false;
  h.workers.Start(h.options.threads > 0 ? h.options.threads : 1);
  h.access_log.Start();
  net::post(h.control, [&h] {
    if (h.options.stop_on_signals && !h.stopping) {
      h.signals.emplace(h.control, SIGINT, SIGTERM);
      h.signals->async_wait([&h](const error_code& ec, int) {
        if (!ec) h.BeginStop();
      });
    }
    h.Accept();
  });
  std::vector<std::thread> extra;
  for (size_t i = 1; i < h.io.size(); ++i) {
    extra.emplace_back([&h, i] {
      ::pthread_setname_np(::pthread_self(), "orvel-loop");
      h.io[i]->run();
    });
  }
  h.ioc.run();
  for (auto& t : extra) t.join();
  // Every connection has ended, so no page is queued or running.
  h.workers.Stop();
  h.access_log.Finish();
  return true;
}

void HttpHost::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->run_mutex);
    impl_->stop_requested = true;
  }
  Impl* h = impl_.get();
  net::post(h->control, [h] { h->BeginStop(); });
}

}  // namespace platform::asp
