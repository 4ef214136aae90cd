// Accepting connections, the connection caps, and the stop.
#include "platform/asp/host.h"

#include <linux/filter.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <unordered_map>

#include "platform/asp/access_log.h"
#include "platform/asp/connection.h"
#include "platform/asp/event_loops.h"
#include "platform/asp/log_output.h"
#include "platform/asp/page_runner.h"
#include "platform/asp/scheduler.h"
#include "platform/asp/scripting_context.h"

namespace platform::asp {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// How often the control loop looks for stuck loops and long pages.
constexpr auto kWatchEvery = std::chrono::milliseconds(5);

// The stop's end of listening (see host.h, Stop): how long handshakes
// already under way may take to complete once no new one is let in, and
// how long the kernel is given to finish with a packet it took before
// the listener was made deaf, before its queue is emptied and it closes.
constexpr auto kHandshakesEnd = std::chrono::milliseconds(100);
constexpr auto kDeafSettles = std::chrono::milliseconds(20);

// Socket filters for the listening socket. For TCP the kernel runs a
// socket's filter on each segment with the TCP header at offset 0; what
// the filter returns is how much of the segment to keep (0: drop it).
// A listener's filter sees the segments that open connections (SYN) and
// those that complete them (the handshake's last ACK): dropping the one
// kind stops new handshakes, dropping both stops every completion.
constexpr uint32_t kTcpFlagsAt = 13;
constexpr uint32_t kSyn = 0x02;
constexpr uint32_t kAck = 0x10;

bool SetListenFilter(int fd, bool deaf) {
  // Keep every segment but a SYN without ACK (a new handshake).
  static sock_filter refuse_new[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, kTcpFlagsAt),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kSyn | kAck),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSyn, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  static sock_filter refuse_all[] = {
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{};
  program.len = deaf ? 1 : 5;
  program.filter = deaf ? refuse_all : refuse_new;
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// How long a loop's every thread must have been inside a page to count as
// stuck: a page runs on a loop only when its runs lately took at most
// loop_page_micros, so five times that (and at least 5 ms) is a wait.
std::chrono::microseconds StuckAfter(const HostOptions& o) {
  return std::chrono::microseconds(std::max<int64_t>(5000, int64_t{5} * std::max(o.loop_page_micros, 0)));
}

int LoopCount(const HostOptions& o) {
  return o.io_threads > 0 ? o.io_threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Scheduler::Options SchedulerOptions(const HostOptions& o) {
  using std::chrono::milliseconds;
  Scheduler::Options s;
  s.threads = std::max(o.threads, 1);
  s.long_threads = o.long_page_threads > 0 ? o.long_page_threads : std::max(s.threads / 2, 1);
  s.loop_page = std::chrono::microseconds(std::max(o.loop_page_micros, 0));
  s.long_after = milliseconds(std::max(o.long_page_millis, 1));
  s.long_wait = milliseconds(std::max(o.long_page_wait_millis, 0));
  s.delay_target = milliseconds(std::max(o.queue_delay_target_millis, 0));
  s.delay_interval = milliseconds(std::max(o.queue_delay_interval_millis, 0));
  return s;
}

BodyLimits BodyLimitsOf(const HostOptions& o) {
  BodyLimits b;
  b.memory = o.max_bodies_bytes;
  b.memory_per_address = o.max_bodies_bytes_per_address;
  b.disk = o.max_spooled_bodies_bytes;
  b.disk_per_address = o.max_spooled_bodies_bytes_per_address;
  b.folder = o.temp_folder;
  return b;
}

}  // namespace

struct HttpHost::Impl : ConnectionHost {
  // Declared before the loops: connections that a loop still holds when
  // it is destroyed deregister themselves here.
  std::mutex conn_mutex;
  int open_connections = 0;
  std::unordered_map<std::string, int> per_address;
  std::unordered_map<const void*, std::weak_ptr<Connection>> connections;

  HostOptions opts;
  BodyBudget bodies;  // outlives the loops, whose connections hold shares of it
  AnswerFileShares answer_files;  // likewise, for their answers' spool files
  PageRunner page_runner;
  AccessLog log;
  EventLoops event_loops;
  Scheduler page_scheduler;
  std::atomic<bool> stop_begun{false};
  // Requests read whose answers have not started out, counted in shards
  // (one per thread, in turn) so that the loops and workers counting them
  // do not share one cache line on every request; the count is their sum.
  struct alignas(64) InHandShard {
    std::atomic<int64_t> count{0};
  };
  std::array<InHandShard, 16> in_hand;
  static InHandShard& Shard(std::array<InHandShard, 16>& shards) {
    static std::atomic<size_t> next{0};
    thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed) % 16;
    return shards[mine];
  }
  int64_t InHand() const {
    int64_t sum = 0;
    for (const auto& shard : in_hand) sum += shard.count.load(std::memory_order_relaxed);
    return sum;
  }
  int port = 0;

  std::mutex run_mutex;
  bool stop_requested = false;
  std::atomic<bool> left_running{false};

  // The acceptor, its retry timer, the watch timer, the grace timer and
  // the signal set share one strand of the control loop.
  net::strand<net::io_context::executor_type> control{net::make_strand(event_loops.control())};
  tcp::acceptor acceptor{control};
  net::steady_timer accept_retry{control};
  net::steady_timer watch{control};
  net::steady_timer grace{control};
  net::steady_timer listen_end{control};  // the stop's end of listening
  bool accepting = false;        // on the control strand: an accept is pending
  error_code accept_failure;     // on the control strand: the failure accepts have met since the last success
  uint64_t accept_failed_tries = 0;  // on the control strand: accepts failed so since it was said
  bool closing_listener = false;  // on the control strand: the listener is being emptied and closed
  std::optional<net::signal_set> signals;
  bool finished = false;  // on the control strand: every connection has ended after the stop

  explicit Impl(HostOptions o)
      : opts(std::move(o)),
        bodies(BodyLimitsOf(opts)),
        answer_files(opts.max_spooled_answers_bytes_per_address),
        page_runner(opts.site_folder, opts.registry_path, opts.docs_folder,
                    {opts.docs_gate_prog_id, opts.docs_gate_method}),
        event_loops(LoopCount(opts), StuckAfter(opts), 4 * LoopCount(opts)),
        page_scheduler(SchedulerOptions(opts), &event_loops) {}

  const HostOptions& options() const override { return opts; }
  PageRunner& runner() override { return page_runner; }
  Scheduler& scheduler() override { return page_scheduler; }
  EventLoops& loops() override { return event_loops; }
  AccessLog& access_log() override { return log; }
  BodyBudget& body_budget() override { return bodies; }
  AnswerFileShares& answer_file_shares() override { return answer_files; }
  bool stopping() const override { return stop_begun.load(std::memory_order_relaxed); }
  void RequestTaken() override { Shard(in_hand).count.fetch_add(1, std::memory_order_relaxed); }
  void RequestAnswered() override { Shard(in_hand).count.fetch_sub(1, std::memory_order_relaxed); }

  bool Admit(const std::shared_ptr<Connection>& c, const std::string& address) {
    std::lock_guard<std::mutex> lock(conn_mutex);
    int& from = per_address[address];
    if (open_connections >= opts.max_connections ||
        (opts.max_connections_per_address > 0 && from >= opts.max_connections_per_address)) {
      if (from == 0) per_address.erase(address);
      return false;
    }
    ++open_connections;
    ++from;
    connections.emplace(c.get(), c);
    return true;
  }

  void Release(const void* c, const std::string& address) override {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(conn_mutex);
      --open_connections;
      auto it = per_address.find(address);
      if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
      connections.erase(c);
      last = open_connections == 0 && stopping();
    }
    if (last) net::post(control, [this] { FinishIfDone(); });
  }

  void Accept();
  void OnAccept(const error_code& ec, tcp::socket socket);
  void Serve(tcp::socket socket);
  void EndListening();
  void CloseListener();
  void FinishIfDone();
  void Watch();
  void WaitForSignal();
  void BeginStop();
  void GraceOver(bool again);
  void Finish();
};

void HttpHost::Impl::Accept() {
  if (!acceptor.is_open() || closing_listener) return;
  accepting = true;
  // Each connection gets a strand of its loop: a loop may be run by a
  // rescuing thread besides its own.
  acceptor.async_accept(net::make_strand(event_loops.Next()),
                        [this](const error_code& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpHost::Impl::OnAccept(const error_code& ec, tcp::socket socket) {
  accepting = false;
  if (!ec && accept_failure) {
    LogError("accept: accepting again after " + std::to_string(accept_failed_tries) + " failed tries (" +
             accept_failure.message() + ")");
    accept_failure = {};
  }
  if (!ec) Serve(std::move(socket));
  if (closing_listener) return CloseListener();
  if (ec) {
    if (!acceptor.is_open() || ec == net::error::operation_aborted) return;
    // Out of descriptors (or another passing failure): wait a moment
    // rather than spin on an accept that fails at once. Said once while
    // the same failure lasts, and once more when accepting works again:
    // a line every try would fill stderr for as long as clients hold the
    // descriptors.
    if (ec != accept_failure) {
      LogError("accept: " + ec.message() + "; trying again every 50 ms");
      accept_failure = ec;
      accept_failed_tries = 0;
    }
    ++accept_failed_tries;
    accept_retry.expires_after(std::chrono::milliseconds(50));
    accept_retry.async_wait([this](const error_code& wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  Accept();
}

// On the control strand: a connection the kernel completed. One accepted
// during the stop is served like the ones already open (its request
// answered with "Connection: close"): dropping it would reset a request
// its client may have sent already. Once the stop has finished, the loops
// may have ended: it is dropped.
void HttpHost::Impl::Serve(tcp::socket socket) {
  if (finished) return;
  error_code ignored;
  if (stopping()) {
    // A connection completed as the listener's filter changed may carry
    // the filter with it; its own segments must all come through.
    int none = 0;
    (void)::setsockopt(socket.native_handle(), SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none);
  }
  socket.set_option(tcp::no_delay(true), ignored);
  tcp::endpoint remote = socket.remote_endpoint(ignored);
  std::string address = ignored ? std::string("-") : remote.address().to_string();
  auto connection = std::make_shared<Connection>(std::move(socket), *this, address);
  if (Admit(connection, address)) {
    connection->set_admitted();
    net::dispatch(connection->executor(), [connection] { connection->Start(); });
  } else {
    net::dispatch(connection->executor(), [connection] { connection->Refuse(); });
  }
}

// Every few milliseconds: rescue loops stuck in a page, let the scheduler
// look at its runs and queues.
void HttpHost::Impl::Watch() {
  if (finished) return;
  event_loops.Rescue();
  page_scheduler.Check();
  watch.expires_after(kWatchEvery);
  watch.async_wait([this](const error_code& ec) {
    if (!ec) Watch();
  });
}

void HttpHost::Impl::WaitForSignal() {
  signals->async_wait([this](const error_code& ec, int signo) {
    if (ec) return;
    if (!stopping()) {
      WaitForSignal();  // for a second one; the stop's end cancels it
      return BeginStop();
    }
    // A second signal: the operator will not wait for the grace.
    LogError("signal " + std::to_string(signo) + " during the stop: ending at once");
    (void)FlushStderr(std::chrono::milliseconds(200));
    std::_Exit(128 + signo);
  });
}

void HttpHost::Impl::BeginStop() {
  if (stop_begun.exchange(true)) return;
  page_scheduler.EndLongWork();
  // Open connections are left as they are: a request that comes on one
  // is served, with "Connection: close"; an idle one closes when its own
  // idle deadline passes, as it would without the stop. A proxy set to
  // give up idle connections before the host does (see the README) then
  // never sends on a connection the host is closing; closing them all now
  // would race with the requests it is sending on them, and a proxy does
  // not send a POST again elsewhere. The listener goes on accepting
  // until it closes without a connection in its queue (see host.h).
  EndListening();
  grace.expires_after(std::chrono::seconds(std::max(opts.stop_grace_seconds, 0)));
  grace.async_wait([this](const error_code& ec) {
    if (!ec) GraceOver(false);
  });
}

// On the control strand, as the stop begins: the listener stops letting
// new handshakes in, goes on accepting what completes, then turns deaf to
// every segment and, once the kernel has done with what it took before,
// is emptied and closed (see host.h, Stop).
void HttpHost::Impl::EndListening() {
  if (!acceptor.is_open()) return FinishIfDone();
  if (!SetListenFilter(acceptor.native_handle(), false)) {
    // Some systems refuse socket filters to an unprivileged process: the
    // queue is then emptied and the listener closed at once, which leaves
    // only the moment between the last accept and the close.
    const int code = errno;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
      LogError(std::string("stop: the listener cannot be filtered (") + std::strerror(code) +
               "); its queue is emptied as it closes, and a connection completed in that moment may be reset");
    }
    return CloseListener();
  }
  listen_end.expires_after(kHandshakesEnd);
  listen_end.async_wait([this](const error_code& ec) {
    if (ec || !acceptor.is_open()) return;
    if (!SetListenFilter(acceptor.native_handle(), true)) {
      LogError("stop: the listener cannot be made deaf; a connection completed as it closes may be reset");
      return CloseListener();
    }
    listen_end.expires_after(kDeafSettles);
    listen_end.async_wait([this](const error_code& wait_ec) {
      if (!wait_ec) CloseListener();
    });
  });
}

// On the control strand: takes every connection still in the listener's
// queue, serves it, then closes the listener. A pending accept is
// cancelled and waited for first: it may already hold a connection.
void HttpHost::Impl::CloseListener() {
  error_code ec;
  accept_retry.cancel();
  closing_listener = true;
  if (accepting) {
    acceptor.cancel(ec);
    return;  // OnAccept comes back here
  }
  if (acceptor.is_open() && !finished) {
    acceptor.non_blocking(true, ec);
    while (!ec) {
      tcp::socket socket(net::make_strand(event_loops.Next()));
      acceptor.accept(socket, ec);
      if (!ec) Serve(std::move(socket));
    }
    if (ec != net::error::would_block && ec != net::error::try_again) {
      LogError("stop: accept: " + ec.message() + "; connections still in the queue may be reset");
    }
  }
  acceptor.close(ec);
  FinishIfDone();
}

// On the control strand: the stop finishes once the listener is closed
// and every connection has ended.
void HttpHost::Impl::FinishIfDone() {
  if (acceptor.is_open()) return;
  bool none;
  {
    std::lock_guard<std::mutex> lock(conn_mutex);
    none = open_connections == 0;
  }
  if (none) Finish();
}

// On the control strand: the stop's grace has passed. With no request in
// hand, the connections left only wait, or send answers already made to
// clients that take them slowly: they are closed (such an answer cut
// short, see Connection::GraceOver), the stop then finishing as the last
// of them ends, and a moment later whatever is still open (a request
// taken just then) is left like pages still running.
void HttpHost::Impl::GraceOver(bool again) {
  if (finished) return;
  // The shards are read one after another, not at one instant: a request
  // taken and answered meanwhile may show as -1, and one so hidden is
  // caught by the second look.
  if (!again && InHand() <= 0) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard<std::mutex> lock(conn_mutex);
      for (auto& [raw, weak] : connections) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) net::post(c->executor(), [c] { c->GraceOver(); });
    grace.expires_after(std::chrono::seconds(1));
    grace.async_wait([this](const error_code& ec) {
      if (!ec) GraceOver(true);
    });
    return;
  }
  error_code ignored;
  listen_end.cancel();
  acceptor.close(ignored);
  if (again && InHand() <= 0) {
    // The second look finds nothing in hand: what is still open only
    // sends or lingers after an answer already made (one that started out
    // as the grace ended), so no visitor is left without an answer; it is
    // cut here so that the stop stays bounded.
    finished = true;
    event_loops.Abandon();
    return;
  }
  LogError("stop: pages still running after " + std::to_string(opts.stop_grace_seconds) + " s; ending without them");
  left_running = true;
  finished = true;
  event_loops.Abandon();
}

// On the control strand: every connection has ended after the stop; the
// control loop has nothing more to wait for.
void HttpHost::Impl::Finish() {
  if (finished) return;
  finished = true;
  error_code ignored;
  grace.cancel();
  listen_end.cancel();
  watch.cancel();
  if (signals) signals->cancel(ignored);
  // Only now: a connection accepted as the stop began still finds its
  // loop running.
  event_loops.Release();
}

HttpHost::HttpHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // The error lines of the layers below, and of the component libraries
  // (through the scripting context), go through the process's stderr queue.
  platform::PlugErrorLines(&StderrLines());
  ScriptingContext::OfferErrorLines(&StderrLines());
}

HttpHost::~HttpHost() {
  if (impl_->left_running || impl_->event_loops.abandoned()) {
    // Threads still inside pages, or loop threads left at the end of the
    // grace (still inside a handler of a connection that was being cut),
    // use the host: it must outlive them.
    (void)impl_.release();
    return;
  }
  Stop();
}

bool HttpHost::Bind(std::string* error) {
  Impl& h = *impl_;
  const HostOptions& o = h.opts;
  if (!h.log.Open(o.access_log, error)) return false;
  error_code ec;
  tcp::resolver resolver(h.event_loops.control());
  auto results = resolver.resolve(o.bind_address, std::to_string(o.port), tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    if (error) *error = "cannot resolve " + o.bind_address;
    return false;
  }
  tcp::endpoint endpoint = results.begin()->endpoint();
  const std::string where =
      o.port == 0 ? o.bind_address + " to a free port" : o.bind_address + ":" + std::to_string(o.port);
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
  // The signals are taken from here on: once bound, the caller may say
  // where the host serves, and a SIGTERM that follows before Run has got
  // going is a stop like any other, not the end of the process.
  if (o.stop_on_signals && !h.signals) h.signals.emplace(h.control, SIGINT, SIGTERM);
  return true;
}

int HttpHost::port() const { return impl_->port; }

bool HttpHost::pages_left_running() const { return impl_->left_running; }

HttpHost::BodiesHeld HttpHost::bodies_held() const {
  const BodyBudget::Held held = impl_->bodies.held();
  return {held.bodies, held.memory, held.disk};
}

uint64_t HttpHost::answer_file_bytes() const { return impl_->answer_files.held(); }

HttpHost::PageCounts HttpHost::page_counts() const {
  const Scheduler::Counts c = impl_->page_scheduler.counts();
  return {c.long_runs, c.slow_runs, c.first_runs, c.queued};
}

bool HttpHost::Run() {
  Impl& h = *impl_;
  {
    std::lock_guard<std::mutex> lock(h.run_mutex);
    if (h.stop_requested) return true;
  }
  if (!h.acceptor.is_open()) return false;
  h.page_scheduler.Start();
  h.log.Start();
  net::post(h.control, [&h] {
    if (h.stopping()) return;
    // A signal that came since Bind is waiting in the set.
    if (h.signals) h.WaitForSignal();
    h.Watch();
    h.Accept();
  });
  if (!h.event_loops.Run()) {
    // No connection loop could get a thread: nothing was served.
    h.page_scheduler.Stop();
    h.page_scheduler.Wait(Clock::time_point::max());
    h.log.Finish();
    (void)FlushStderr(std::chrono::seconds(1));
    return false;
  }
  if (h.left_running) {
    h.log.Finish();
    (void)FlushStderr(std::chrono::seconds(1));
    return true;
  }
  // Every connection has ended, so no page is queued or running.
  h.page_scheduler.Stop();
  h.page_scheduler.Wait(Clock::time_point::max());
  h.log.Finish();
  (void)FlushStderr(std::chrono::seconds(1));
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
