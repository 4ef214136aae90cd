#include "platform/asp/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>

#include "platform/asp/answer_spool.h"
#include "platform/asp/socket_progress.h"
#include "platform/com/hresult.h"

namespace platform::asp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr char kBusyPage[] = "<html><body><p>The server is too busy; try again.</p></body></html>\n";
constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 68\r\n"
    "Retry-After: 1\r\nConnection: close\r\n\r\n"
    "<html><body><p>The server is too busy; try again.</p></body></html>\n";
static_assert(sizeof(kBusyPage) - 1 == 68);

// How long a closing connection reads and discards what its client still
// sends: the client's next bytes must come within kLingerQuiet, all within
// kLingerAll, and at most kLingerBytes are read.
constexpr auto kLingerQuiet = std::chrono::seconds(2);
constexpr auto kLingerAll = std::chrono::seconds(5);
constexpr size_t kLingerBytes = 1 << 20;
// A connection turned away beyond the caps lingers within this, all told:
// no cap counts its descriptor.
constexpr auto kRefusedLingerAll = std::chrono::seconds(1);

// The status line and header fields of an answer as they go out.
std::string HeadText(http::response<http::empty_body>& head) {
  http::response_serializer<http::empty_body> sr{head};
  sr.split(true);
  std::string out;
  error_code ec;
  while (!ec && !sr.is_header_done()) {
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

// An answer on its way out: the head's text and the answer that holds the
// body, kept alive until the last byte is sent.
struct Outgoing {
  std::string head;
  Answer answer;
  std::string_view body;  // empty for HEAD
  size_t size() const { return head.size() + body.size(); }
  // The buffers from byte `from` on.
  std::array<net::const_buffer, 2> From(size_t from) const {
    if (from < head.size()) {
      return {net::const_buffer(head.data() + from, head.size() - from), net::const_buffer(body.data(), body.size())};
    }
    const size_t in_body = from - head.size();
    return {net::const_buffer(body.data() + in_body, body.size() - in_body), net::const_buffer()};
  }
};

}  // namespace

Connection::Connection(tcp::socket socket, ConnectionHost& host, std::string address)
    : stream_(std::move(socket)), host_(host), address_(std::move(address)) {}

Connection::~Connection() {
  if (admitted_) host_.Release(this, address_);
}

void Connection::Start() { WaitForRequest(true); }

void Connection::Refuse() {
  state_ = State::kWriting;
  started_ = Clock::now();
  logged_at_ = std::chrono::system_clock::now();
  request_line_ = "-";
  stream_.expires_after(std::chrono::seconds(1));
  net::async_write(stream_, net::buffer(kRefusal, sizeof kRefusal - 1),
                   [self = shared_from_this()](const error_code& ec, size_t) {
                     if (!ec) {
                       self->status_ = 503;
                       self->body_sent_ = 68;
                       self->Log();
                     }
                     self->Linger();
                   });
}

void Connection::GraceOver() {
  std::lock_guard<std::mutex> lock(handoff_);
  if (state_ == State::kBusy) return;
  // A page's answer whose page has ended, still waiting for its client.
  if (spool_) CutStream();
  Close();
}

// Waits for the first bytes of the next request (of the first one within
// the read deadline, of a later one within the keep-alive deadline); the
// request's time counts from them.
void Connection::WaitForRequest(bool first) {
  state_ = State::kIdle;
  const auto& o = host_.options();
  stream_.expires_never();
  const unsigned serial = idle_serial_.fetch_add(1, std::memory_order_relaxed) + 1;
  idle_.expires_after(std::chrono::seconds(Seconds(first ? o.read_timeout_seconds : o.keep_alive_timeout_seconds)));
  idle_.async_wait([self = shared_from_this(), serial](const error_code& ec) {
    if (!ec) self->IdleOver(serial);
  });
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](const error_code& ec, size_t n) {
    self->idle_serial_.fetch_add(1, std::memory_order_relaxed);  // the wait is over
    self->idle_.cancel();
    if (ec) return self->Close();
    self->started_ = Clock::now();
    self->logged_at_ = std::chrono::system_clock::now();
    self->buffer_.commit(n);
    self->ReadRequest();
  });
}

// On the strand: the wait for a request has passed its deadline. A request
// that has begun to arrive meanwhile is read (the pending read takes it
// at once): closing the socket with its bytes unread would reset the
// connection under a request the client, a proxy say, has just sent on
// it. Otherwise the connection closes.
void Connection::IdleOver(unsigned serial) {
  if (serial != idle_serial_.load(std::memory_order_relaxed)) return;  // the request came
  int waiting = 0;
  if (::ioctl(stream_.socket().native_handle(), FIONREAD, &waiting) == 0 && waiting > 0) return;
  Close();
}

void Connection::ReadRequest() {
  state_ = State::kReading;
  request_line_ = "-";
  head_ = false;  // until the head tells
  parser_.emplace();
  buffer_.WatchHead();
  parser_->header_limit(static_cast<std::uint32_t>(host_.options().max_header_bytes));
  parser_->body_limit(host_.options().max_body_bytes);
  chunked_head_.reset();
  skipped_ = 0;
  stream_.expires_after(std::chrono::seconds(Seconds(host_.options().read_timeout_seconds)));
  ReadHead();
}

// Gives the parser what the buffer holds of the head, and reads more until
// the head is whole, all within the read deadline set by ReadRequest.
// Empty lines before the request line are skipped here (the parser would
// take them for a bad method), within the head's own limit; a line that
// ends in a line feed alone refuses the head as soon as it is in (see
// request_checks.h).
void Connection::ReadHead() {
  if (buffer_.bare_line_end()) return Fail(400, "Bad Request");
  bool wait = false;
  if (!parser_->got_some()) {
    const auto bytes = buffer_.data();
    const char* const data = static_cast<const char*>(bytes.data());
    size_t empty = 0;
    while (bytes.size() - empty >= 2 && data[empty] == '\r' && data[empty + 1] == '\n') empty += 2;
    buffer_.consume(empty);
    skipped_ += empty;
    if (skipped_ > host_.options().max_header_bytes) return Fail(400, "Bad Request");
    // A CR alone may be the start of one more empty line.
    wait = buffer_.size() == 1 && *static_cast<const char*>(buffer_.data().data()) == '\r';
  }
  if (buffer_.size() > 0 && !wait) {
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (parser_->is_header_done()) return OnHeader({});
    if (ec && ec != http::error::need_more) return OnReadError(ec);
  }
  stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                          [self = shared_from_this()](const error_code& ec, size_t n) {
                            // A client that went away, the deadline or the host's own close.
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->ReadHead();
                          });
}

void Connection::OnHeader(const error_code& ec) {
  if (ec) return OnReadError(ec);
  const auto& req = parser_->get();
  head_ = req.method() == http::verb::head;  // a refusal of a HEAD is the head only too
  request_line_ = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                  std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  if (!FramingIsSound(FramingOf(*parser_, buffer_.folded()))) return Fail(400, "Bad Request");
  if (req.target().size() > host_.options().max_target_bytes) return Fail(414, "URI Too Long");
  if (req.target().empty() || req.target()[0] != '/') return Fail(400, "Bad Request");
  const http::verb m = req.method();
  if (m != http::verb::get && m != http::verb::head && m != http::verb::post) return Fail(405, "Method Not Allowed");
  if (parser_->is_done()) return Take();
  // A chunked body may end in a trailer of fields, which the parser adds to
  // the head; the page gets the head as it came.
  if (parser_->chunked()) chunked_head_.emplace(req.base());
  // The body is held as it comes, in memory or in a file of its own, and
  // takes room in the host's budget of bodies only for the bytes that have
  // arrived (see request_body.h): a large length declared and never sent
  // holds nothing.
  parser_->get().body() = RequestBody(host_.body_budget(), address_);
  if (beast::iequals(req[http::field::expect], "100-continue")) {
    net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                     [self = shared_from_this()](const error_code& write_ec, size_t) {
                       if (write_ec) return self->Close();
                       self->ReadBody();
                     });
    return;
  }
  ReadBody();
}

void Connection::ReadBody() {
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](const error_code& ec, size_t) {
    if (ec) return self->OnReadError(ec);
    self->Take();
  });
}

void Connection::OnReadError(const error_code& ec) {
  if (parser_) {
    RequestBody& body = parser_->get().body();
    const bool refused = body.refused();
    // A body with no room left (the host's, or its address's, share of the
    // disk), or whose file cannot be written, is turned away as when the
    // host is too busy: the client may try again. A file that cannot be
    // written is the operator's to know.
    if (body.failed_to_write()) LogError(LogSafe(request_line_) + ": the request's body cannot be held: " + body.error());
    body.Release();
    if (refused) {
      version_ = 11;
      return Busy();
    }
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return Fail(431, "Request Header Fields Too Large");
  }
  if (ec == http::error::body_limit) return Fail(413, "Payload Too Large");
  // A malformed request is told so; a client that went away, a deadline
  // or the host's own close end the connection without an answer.
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return Fail(400, "Bad Request");
  }
  Close();
}

// A whole request is read: the host counts it as in hand until its
// answer starts out (see Send).
void Connection::Take() {
  if (chunked_head_) {
    parser_->get().base() = std::move(*chunked_head_);
    chunked_head_.reset();
  }
  in_hand_ = true;
  host_.RequestTaken();
  Dispatch();
}

// A request handed to the scheduler. The work guard keeps the loop running
// until the answer is back, also while the host stops.
class Connection::PageTask final : public Scheduler::Task {
 public:
  PageTask(std::shared_ptr<Connection> connection, std::shared_ptr<PageRequest> job, RequestBody body)
      : connection_(std::move(connection)),
        body_(std::move(body)),
        job_(std::move(job)),
        work_(net::make_work_guard(connection_->executor())) {}

  void Run(LongWorkListener* long_work) override {
    job_->long_work = long_work;
    // A body held in a file comes into memory only now, as its page is
    // about to run, and its file is given up.
    if (body_.in_file()) {
      std::string error;
      if (!body_.ReadInto(job_->message.body(), &error)) {
        LogError(LogSafe(connection_->request_line_) + ": the request's body cannot be read back: " + error);
        return connection_->Fail(500, "Internal Server Error");
      }
    }
    connection_->Run(*job_);
  }
  void Busy() override { connection_->Busy(); }
  bool ClientGone() const override { return connection_->ClientGone(); }
  void Drop() override { connection_->Drop(); }
  std::shared_ptr<WorkKind> KindNow() override {
    if (job_->file || !job_->target || job_->target->name.empty()) return nullptr;
    auto file = connection_->host_.runner().KeptFile(job_->target->name);
    if (!file || !file->is_page || !file->parsed) return nullptr;
    job_->file = std::move(file);
    return KindOf(job_->file, job_->message.method() == http::verb::post);
  }

 private:
  const std::shared_ptr<Connection> connection_;
  RequestBody body_;  // the request's body and its room, given back once the request has gone
  const std::shared_ptr<PageRequest> job_;
  net::executor_work_guard<net::any_io_executor> work_;
};

void Connection::Dispatch() {
  state_ = State::kBusy;
  auto job = std::make_shared<PageRequest>();
  auto message = parser_->release();
  parser_.reset();
  RequestBody body = std::move(message.body());  // given back with the request
  job->message = HttpRequest(std::move(message.base()));
  if (!body.in_file()) job->message.body() = body.TakeText();
  probed_.store(false, std::memory_order_relaxed);
  interim_left_.store(0, std::memory_order_relaxed);
  // A form in a file was counted as it came.
  const size_t max_fields = host_.options().max_fields;
  if (TooManyFields(job->message, max_fields) ||
      (body.in_file() && IsUrlEncodedForm(job->message) && body.fields() > max_fields)) {
    return Fail(413, "Too many query or form fields");
  }
  head_ = job->message.method() == http::verb::head;
  keep_alive_ = job->message.keep_alive();
  version_ = job->message.version();
  // A kept site file is answered here at once, and a short page run
  // here: handing them to a worker and back would cost more than the
  // answer itself.
  std::optional<Answer> kept;
  try {
    job->target = host_.runner().Resolve(job->message);
    kept = host_.runner().ServeKept(*job);
  } catch (const std::exception&) {
    // The worker answers it, or tells what failed.
    kept.reset();
    job->target.reset();
    job->file.reset();
  }
  if (kept) return Send(std::move(*kept));
  // The scheduler places the page by its kind (see scheduler.h): a target
  // without a page read yet counts as a first run, a site file or document
  // to read from disk as short work.
  const http::verb m = job->message.method();
  std::shared_ptr<WorkKind> kind;
  bool page = false;
  if (job->file) {
    if (job->file->is_page && job->file->parsed) kind = KindOf(job->file, m == http::verb::post);
  } else {
    page = job->target && !job->target->document && !job->target->name.empty();
  }
  host_.scheduler().Submit(std::move(kind), page, m == http::verb::get || m == http::verb::head,
                           std::make_unique<PageTask>(shared_from_this(), std::move(job), std::move(body)));
}

// Whether the client has gone while its request waited: its connection
// was reset or failed, or it closed its socket. A client that has only
// shut down its sending side (all its request sent, as `nc -N` and many
// HTTP/1.0 scripts do) waits for its answer, but reads as ended just like
// one that closed: the two differ only in what the client's side does
// with bytes that still come, which a closed socket answers with a reset.
// So the first time the socket reads as ended, an HTTP/1.1 client is sent
// "100 Continue", an interim answer every HTTP/1.1 client must take and
// pass over before the answer; a later look then finds the connection
// reset, or still open. An HTTP/1.0 client cannot be asked so: it is
// served. (A request waits only while the strand leaves the socket alone,
// so a look at it from another thread is safe; the scheduler looks under
// its lock, one thread at a time.)
bool Connection::ClientGone() const {
  const int fd = const_cast<beast::tcp_stream&>(stream_).socket().native_handle();
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  // Ended: once the client has sent its last byte, the kernel reads as
  // ended however the connection goes on, so its state tells.
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE) return true;
  if (version_ < 11 || probed_.load(std::memory_order_relaxed)) return false;
  // Only into an empty send queue, where the few bytes go whole.
  int queued = 0;
  if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued != 0) return false;
  probed_.store(true, std::memory_order_relaxed);
  const ssize_t sent = ::send(fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      probed_.store(false, std::memory_order_relaxed);  // tried again at the next look
      return false;
    }
    return true;
  }
  interim_left_.store(sizeof kContinue - 1 - static_cast<size_t>(sent), std::memory_order_relaxed);
  return false;
}

// What of a "100 Continue" sent to look for the client did not go out: it
// goes before the answer.
std::string Connection::InterimLeft() {
  const size_t left = interim_left_.exchange(0, std::memory_order_relaxed);
  return std::string(kContinue + (sizeof kContinue - 1 - left), left);
}

// The request is not run: its client has gone. It is no longer in hand,
// so a stop does not wait for its answer; it is logged as nginx logs a
// request whose client closed before the answer (499).
void Connection::Drop() {
  net::post(executor(), [self = shared_from_this()] {
    if (self->in_hand_) {
      self->in_hand_ = false;
      self->host_.RequestAnswered();
    }
    self->status_ = 499;
    self->body_sent_ = 0;
    self->Log();
    self->Close();
  });
}

// A page's answer going out as the page makes it: the thread that runs
// the page hands each part to the answer's spool (see answer_spool.h) and
// goes on; the connection's strand sends what the socket did not take at
// once.
class Connection::PageStream final : public AnswerStream {
 public:
  explicit PageStream(Connection& connection) : connection_(connection) {}
  bool Begin(http::response<http::empty_body>& head) override {
    begun_ = true;
    return connection_.BeginStream(head);
  }
  bool Part(std::string_view part) override { return connection_.StreamPart(part); }
  bool begun() const { return begun_; }

 private:
  Connection& connection_;
  bool begun_ = false;
};

void Connection::Run(const PageRequest& job) {
  Answer answer;
  PageStream stream(*this);
  try {
    answer = host_.runner().Serve(job, &stream);
  } catch (const std::exception& e) {
    std::string_view target = job.message.target();
    const std::string path(target.substr(0, target.find('?')));
    LogError(LogSafe(path) + ": " + LogSafe(e.what()) + FoldersLeftOut(e.what()));
    answer = PlainAnswer(500, ErrorPage("Host", static_cast<long>(com::E_UNEXPECTED), e.what(), path, 0));
    if (stream.begun()) {
      answer = Answer{};
      answer.streamed = true;
      answer.cut = true;
    }
  }
  Send(std::move(answer));
}

namespace {

// Parts of a page's answer smaller than this are gathered into one chunk.
constexpr size_t kStreamPiece = 64 << 10;

}  // namespace

// The head of an answer whose length is not known yet: its body goes in
// chunks (HTTP/1.1), or up to the close of the connection (HTTP/1.0).
bool Connection::BeginStream(http::response<http::empty_body>& head) {
  Answer answer;
  answer.head = std::move(head);
  stream_chunked_ = version_ >= 11;
  stream_keep_ = Prepare(answer, !stream_chunked_);
  answer.head.content_length(boost::none);
  if (stream_chunked_) answer.head.chunked(true);
  const std::string text = InterimLeft() + HeadText(answer.head);
  stream_head_ = text.size();
  stream_pending_.clear();
  spool_ = std::make_shared<AnswerSpool>(stream_.socket().native_handle(), host_.options().temp_folder,
                                         &host_.answer_file_shares(), address_);
  return StreamAdd({text});
}

bool Connection::StreamPart(std::string_view part) {
  if (part.empty()) return true;
  if (stream_pending_.size() + part.size() < kStreamPiece) {
    stream_pending_.append(part);
    return !spool_->failed();
  }
  if (!stream_pending_.empty()) {
    if (!StreamChunk(stream_pending_)) return false;
    stream_pending_.clear();
  }
  return StreamChunk(part);
}

bool Connection::StreamChunk(std::string_view data) {
  if (data.empty()) return true;
  if (!stream_chunked_) return StreamAdd({data});
  char size[24];
  const int size_length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return StreamAdd({std::string_view(size, static_cast<size_t>(size_length)), data, "\r\n"});
}

// On the thread that runs the page: hands bytes of its answer to the
// spool, and the strand the sending of what the socket did not take.
// False once the answer cannot go out (the client went or was cut off,
// or the spool file could not be written, which is reported on stderr).
bool Connection::StreamAdd(std::initializer_list<std::string_view> pieces) {
  std::string error;
  switch (spool_->Add(pieces, &error)) {
    case AnswerSpool::Added::kSent:
      return true;
    case AnswerSpool::Added::kHeld:
      net::post(executor(), [self = shared_from_this(), spool = spool_] { self->Pump(spool); });
      return true;
    case AnswerSpool::Added::kFailed:
      if (!error.empty()) {
        LogError("\"" + LogSafe(request_line_) + "\": the answer's rest cannot be held for its client (" +
                 LogSafe(error) + "); the answer is cut short");
      }
      return false;
  }
  return false;
}

// On the strand: sends what the spool holds as far as the socket takes it,
// then waits until the socket takes more. While it waits, the client must
// go on taking the answer (see WatchPump).
void Connection::Pump(std::shared_ptr<AnswerSpool> spool) {
  if (spool != spool_) return;  // an answer already ended
  switch (spool->Send()) {
    case AnswerSpool::Sent::kBlocked:
      if (!pump_watched_) {
        pump_watched_ = true;
        taken_at_watch_ = BytesTakenByPeer(stream_.socket().native_handle());
        WatchPump(spool, ++write_serial_);
      }
      stream_.socket().async_wait(tcp::socket::wait_write,
                                  [self = shared_from_this(), spool](const error_code&) { self->Pump(spool); });
      return;
    case AnswerSpool::Sent::kAll:
      StopPumpWatch();
      if (stream_made_) EndStream(true);
      return;
    case AnswerSpool::Sent::kFailed:
      StopPumpWatch();
      if (stream_made_) EndStream(false);
      return;
  }
}

// On the strand, while the spool waits for the socket: as WatchWrite, the
// answer is cut once the client has taken none of it for the write
// deadline. A page that is slow to make its answer is not its client's
// fault: nothing is watched while the client has taken all there is.
void Connection::WatchPump(std::shared_ptr<AnswerSpool> spool, unsigned serial) {
  write_watch_.expires_after(WriteDeadline());
  write_watch_.async_wait([self = shared_from_this(), spool, serial](const error_code& ec) {
    if (ec || serial != self->write_serial_ || spool != self->spool_) return;
    const int fd = self->stream_.socket().native_handle();
    const uint64_t taken = BytesTakenByPeer(fd);
    if (taken != self->taken_at_watch_) {
      self->taken_at_watch_ = taken;
      return self->WatchPump(spool, serial);
    }
    // Cut off: the pending wait for the socket ends with an error, and the
    // answer ends as cut once its page has ended too.
    self->pump_watched_ = false;
    self->CutStream();
    error_code ignored;
    self->stream_.socket().close(ignored);
  });
}

// On the strand, as a page's answer going out is cut short, just before
// the socket closes (the client took none of it for the write deadline,
// or the stop's grace has passed): what went out is measured while the
// socket still tells what waits in its queue, the spool sends no more,
// and an answer that ends with its connection is made to end with a reset,
// so that its client cannot take the part for the whole (a chunked one
// lacks its last chunk). The pending wait for the socket then ends with
// an error, and the answer ends as cut (EndStream) once its page has ended.
void Connection::CutStream() {
  body_sent_ = StreamBodyOut();
  stream_measured_ = true;
  spool_->Fail();
  if (!stream_chunked_) {
    error_code ignored;
    stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
  }
}

void Connection::StopPumpWatch() {
  if (!pump_watched_) return;
  pump_watched_ = false;
  EndWatch();
}

// The body bytes of the streamed answer that went out: those the socket
// took, less those still in its queue (which a reset drops).
uint64_t Connection::StreamBodyOut() {
  uint64_t out = spool_->sent();
  int queued = 0;
  if (stream_.socket().is_open() && ::ioctl(stream_.socket().native_handle(), TIOCOUTQ, &queued) == 0 && queued > 0) {
    out -= std::min<uint64_t>(out, static_cast<uint64_t>(queued));
  }
  return out > stream_head_ ? out - stream_head_ : 0;
}

// On the strand, once the page has ended (stream_made_) and its answer has
// all gone into the socket (`whole`) or cannot go out: a whole answer ends
// as any other; one cut short ends so that its client sees it cut short
// (a chunked body lacks its last chunk; a body that ends with the
// connection ends with a reset, never a clean close).
void Connection::EndStream(bool whole) {
  stream_made_ = false;
  state_ = State::kWriting;
  std::shared_ptr<AnswerSpool> spool = std::move(spool_);
  if (whole) {
    body_sent_ = spool->sent() > stream_head_ ? spool->sent() - stream_head_ : 0;
    return Written(stream_keep_, false);
  }
  if (!stream_measured_) {
    spool_ = spool;
    body_sent_ = StreamBodyOut();
    spool_.reset();
  }
  stream_measured_ = false;
  spool->Fail();
  Log();
  if (!stream_chunked_) {
    error_code ignored;
    stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
  }
  Close();
}

// The host is too busy for this page now (it waited its longest, or the
// host is overloaded or stops before the page could start).
void Connection::Busy() {
  Answer answer = PlainAnswer(503, kBusyPage);
  answer.head.set(http::field::retry_after, "1");
  Send(std::move(answer), true);
}

// Sends an answer, from whichever thread finished it. While the
// connection is busy its strand leaves the socket alone (no read or write
// is pending, and the end of a stop's grace closes no busy connection), so
// the answer goes out as far as the socket takes it at once, with no wait
// for the loop. When it all went and the connection simply waits for its next
// request, this also logs and starts that wait (under handoff_, so that
// the end of a stop's grace either sees the connection busy and leaves it
// to this answer, or sees it waiting and closes it); anything else goes to
// the strand.
void Connection::Send(Answer answer, bool error_close) {
  if (in_hand_) {
    in_hand_ = false;
    host_.RequestAnswered();
  }
  if (answer.streamed) {
    // The page's answer went out as it was made: the rest joins the spool
    // and the strand ends the answer once the spool has sent it all (or
    // the answer is cut short: see EndStream).
    bool whole = !answer.cut;
    if (whole && !stream_pending_.empty()) whole = StreamChunk(stream_pending_);
    if (whole) whole = StreamChunk(answer.text);
    if (whole && stream_chunked_) whole = StreamAdd({"0\r\n\r\n"});
    std::string().swap(stream_pending_);
    net::post(executor(), [self = shared_from_this(), whole] {
      // No page holds the connection any more: the end of a stop's grace
      // closes it like any other answer still going out.
      self->state_ = State::kWriting;
      self->stream_made_ = true;
      if (!whole || self->spool_->failed()) return self->EndStream(false);
      if (self->spool_->idle()) return self->EndStream(true);
      // A Pump ends it.
    });
    return;
  }
  if (answer.cut) {
    // A HEAD's answer, of which nothing went out, that cannot be completed.
    status_ = 500;
    net::post(executor(), [self = shared_from_this()] {
      self->state_ = State::kWriting;
      self->body_sent_ = 0;
      self->Log();
      self->Close();
    });
    return;
  }
  const bool keep = Prepare(answer, error_close);
  std::string interim = InterimLeft();
  if (answer.streams_document() && !head_) {
    auto doc = std::make_shared<Answer>(std::move(answer));
    net::post(executor(), [self = shared_from_this(), doc, keep, interim = std::move(interim)] {
      if (interim.empty()) return self->SendDocument(doc, keep);
      auto text = std::make_shared<std::string>(std::move(interim));
      self->state_ = State::kWriting;
      self->stream_.expires_after(self->WriteDeadline());
      net::async_write(self->stream_, net::buffer(*text), [self, doc, keep, text](const error_code& ec, size_t) {
        if (ec) return self->Close();
        self->SendDocument(doc, keep);
      });
    });
    return;
  }
  auto out = std::make_shared<Outgoing>();
  out->head = interim + HeadText(answer.head);
  out->answer = std::move(answer);
  if (!head_) out->body = out->answer.body();
  size_t sent = 0;
  bool failed = false;
  const int fd = stream_.socket().native_handle();
  while (sent < out->size()) {
    auto bufs = out->From(sent);
    iovec iov[2] = {{const_cast<void*>(bufs[0].data()), bufs[0].size()},
                    {const_cast<void*>(bufs[1].data()), bufs[1].size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = bufs[1].size() > 0 ? 2 : 1;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
      break;
    }
  }
  body_sent_ = sent > out->head.size() ? sent - out->head.size() : 0;
  bool logged = false;
  if (!failed && sent == out->size() && keep && buffer_.size() == 0) {
    Log();
    logged = true;
    std::lock_guard<std::mutex> lock(handoff_);
    return WaitForRequest();
  }
  net::post(executor(), [self = shared_from_this(), out, sent, failed, keep, error_close, logged] {
    self->state_ = State::kWriting;
    if (failed) {
      self->Log();  // cut short: what went out
      return self->Close();
    }
    if (sent == out->size()) return self->Written(keep, error_close, logged);
    self->WatchWrite();
    net::async_write(self->stream_, out->From(sent), [self, out, sent, keep, error_close](const error_code& ec, size_t n) {
      self->EndWatch();
      const size_t total = sent + n;
      self->body_sent_ = total > out->head.size() ? total - out->head.size() : 0;
      if (ec) {
        self->Log();  // cut short: what went out
        return self->Close();
      }
      self->Written(keep, error_close);
    });
  });
}

// On the strand: a document goes out a piece at a time, read from its
// file as it goes, so that its size costs no memory; the client must go on
// taking it (see WatchWrite).
void Connection::SendDocument(std::shared_ptr<Answer> answer, bool keep) {
  state_ = State::kWriting;
  document_head_ = HeadText(answer->head).size();
  document_bytes_ = 0;
  document_.emplace(std::move(answer->head.base()));
  document_->body() = std::move(answer->document);
  document_out_.emplace(*document_);
  WatchWrite();
  WriteDocument(std::move(answer), keep);
}

void Connection::WriteDocument(std::shared_ptr<Answer> answer, bool keep) {
  http::async_write_some(stream_, *document_out_, [self = shared_from_this(), answer, keep](const error_code& ec, size_t n) {
    self->document_bytes_ += n;
    if (!ec && !self->document_out_->is_done()) return self->WriteDocument(answer, keep);
    self->EndWatch();
    self->body_sent_ = self->document_bytes_ > self->document_head_ ? self->document_bytes_ - self->document_head_ : 0;
    if (ec) {
      self->document_out_.reset();
      self->document_.reset();
      self->Log();
      return self->Close();
    }
    self->document_out_.reset();
    self->document_.reset();
    self->Written(keep, false);
  });
}

void Connection::Fail(int status, const char* reason) {
  Answer answer = PlainAnswer(status, "<html><body><p>" + std::string(reason) + ".</p></body></html>\n");
  version_ = 11;
  Send(std::move(answer), true);
}

// On the strand, as an answer starts out through it: the write deadline
// bounds the client's progress, not the whole answer. Every deadline the
// bytes the client has taken are looked at; when it has taken none since
// the last look, the answer is cut and the connection closed, however
// much of it went out before. (A deadline on each write alone would not
// do: the socket takes more only once a good part of its buffer, which
// the kernel sizes up to megabytes, has gone, so a client reading
// steadily but slowly would be cut.)
void Connection::WatchWrite() {
  stream_.expires_never();
  taken_at_watch_ = BytesTakenByPeer(stream_.socket().native_handle());
  LookAtWrite(++write_serial_);
}

void Connection::LookAtWrite(unsigned serial) {
  write_watch_.expires_after(WriteDeadline());
  write_watch_.async_wait([self = shared_from_this(), serial](const error_code& ec) {
    if (ec || serial != self->write_serial_ || self->state_ != State::kWriting) return;
    const uint64_t taken = BytesTakenByPeer(self->stream_.socket().native_handle());
    if (taken == self->taken_at_watch_) {
      error_code ignored;
      self->stream_.socket().close(ignored);  // the write ends with an error: logged, then closed
      return;
    }
    self->taken_at_watch_ = taken;
    self->LookAtWrite(serial);
  });
}

// On the strand: the answer has gone out, or failed.
void Connection::EndWatch() {
  ++write_serial_;
  write_watch_.cancel();
}

// Readies an answer to go out; whether the connection stays open after it.
bool Connection::Prepare(Answer& answer, bool error_close) {
  ++served_;
  const bool keep =
      !error_close && keep_alive_ && served_ < host_.options().keep_alive_max_count && !host_.stopping();
  answer.head.version(version_);
  answer.head.keep_alive(keep);
  answer.head.content_length(answer.body_size());
  status_ = static_cast<int>(answer.head.result_int());
  body_sent_ = 0;
  return keep;
}

// The answer is out: log it, then close or wait for the next request.
void Connection::Written(bool keep, bool error_close, bool logged) {
  if (!logged) Log();
  // A stop that began while the answer went out leaves the connection
  // open as the answer said: its next request, if any comes, is answered
  // with "Connection: close" (see host.h, Stop).
  if (error_close || !keep) return Linger();
  if (buffer_.size() > 0) {  // pipelined
    started_ = Clock::now();
    logged_at_ = std::chrono::system_clock::now();
    return ReadRequest();
  }
  WaitForRequest();
}

// After an answer that ends the connection: stop sending, then read and
// discard what the client still sends until it closes its side (or the
// linger's bounds pass). Closing a socket with unread bytes makes the
// kernel reset the connection, and a reset loses the part of the answer
// the client has not yet received; a client that pipelined requests
// behind this answer would lose it so. Once the client has sent all it
// will, closing with nothing unread lets the kernel deliver the rest.
void Connection::Linger() {
  state_ = State::kLingering;
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  linger_until_ = Clock::now() + (admitted_ ? kLingerAll : kRefusedLingerAll);
  Drain();
}

void Connection::Drain() {
  buffer_.clear();
  stream_.expires_at(std::min(Clock::now() + kLingerQuiet, linger_until_));
  stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](const error_code& ec, size_t n) {
    self->drained_ += n;
    if (ec || self->drained_ > kLingerBytes) return self->Close();
    self->Drain();
  });
}

void Connection::Close() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  idle_.cancel();
  // The spool never writes to the descriptor once it is closed.
  if (spool_) spool_->Fail();
  stream_.close();
}

void Connection::Log() {
  AccessLog& log = host_.access_log();
  if (!log.on()) return;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
  const std::string line = address_ + " - - " + LogTime(logged_at_) + " \"" + LogSafe(request_line_) + "\" " +
                           std::to_string(status_) + " " +
                           (body_sent_ ? std::to_string(body_sent_) : std::string("-")) +
                           " " + std::to_string(micros) + "\n";
  log.Write(line);
}

}  // namespace platform::asp
