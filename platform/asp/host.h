// The HTTP host: serves the host pages of a site folder over HTTP.
//
// Where the work runs (the lane rule). No connection waits on a page that
// another connection started:
//  - Event loops (event_loops.h) read requests and write answers: one
//    control loop that accepts connections, takes signals and stops the
//    host, and io_threads connection loops (one per core by default), each
//    run by a thread of its own; connections are spread over them in turn.
//    A site file other than a page whose copy in memory is current is
//    answered by the loop itself.
//  - Pages run where the scheduler (scheduler.h) places them by what the
//    request is (the page and method; a report's run says that it starts
//    long work): a GET or HEAD of a page whose runs take at most
//    loop_page_micros (as a median) runs on the loop that read it, as
//    handing it to another thread and back would cost more than the page
//    (this is what keeps kept pages fast). Should such a page wait after
//    all (on the database, say), the control loop sees within a few
//    milliseconds (five times loop_page_micros, at least 5 ms) that every
//    thread of that loop is inside a page and gives the loop another
//    thread, which serves its other connections until the page returns;
//    meanwhile no other loop runs that page, and the rescued loop runs no
//    page itself. Every other page runs on the page threads: long pages
//    (report runs, pages whose runs take long_page_millis or more) at most
//    long_page_threads at once, the rest waiting their turn for at most
//    long_page_wait_millis before they get the "busy, try again" page
//    (503); first runs of a page at most long_page_threads at once; short
//    pages are taken first, and `threads` - long_page_threads threads (at
//    least one) are always kept free for them. A short page is turned away
//    only under sustained overload (requests waited more than
//    queue_delay_target_millis without a break for
//    queue_delay_interval_millis). A queued request whose client has gone
//    (reset or closed its connection) is dropped, and logged with status
//    499; a client that only shut down its sending side is served (an
//    HTTP/1.1 one may get a "100 Continue" first, which tells the two
//    apart: see Connection::ClientGone).
// Whoever ran the page sends the answer as far as the socket takes it at
// once and hands the rest, if any, to the connection's strand. A page's
// answer that goes out as it is made (past kStreamAfterBytes, see
// page_runner.h) is handed over the same way part by part: what the socket
// does not take at once waits in the connection's spool (answer_spool.h:
// up to kAnswerMemoryBytes in memory, the rest in an unnamed temporary
// file in temp_folder), and the strand sends it as the client takes it.
// No page thread ever waits on a client: the page runs at its own speed
// and gives back its thread, its long place and its database connection
// when it ends. An idle, slow or half-open client thus holds a socket, a
// timer and what of its answer it has not taken (bounded in memory, the
// rest on disk), never a thread. A temporary file that cannot be written
// (a full disk), or that would take its client address beyond its share
// of answers on disk, cuts that answer short (see Limits), with an error
// line; the page then ends at once. A Beast stream is only ever used by one
// thread at a time: its handlers run on the connection's strand, and a
// page's thread touches the socket only while the strand leaves it alone,
// or under the spool's lock, which the strand takes too.
//
// Why this design: one io_context per loop thread keeps the hot path free
// of shared locks (one io_context run by many threads puts every handler
// of every connection through one scheduler lock), and rescuing a loop
// only when it is actually stuck costs nothing while pages are short.
//
// What a request's path names and how a page runs: see page_runner.h.
// Documents are streamed from their file, a piece at a time; a site file
// or a page's answer goes out without being copied again.
//
// Limits: a request head over max_header_bytes answers 431, a target over
// max_target_bytes 414, a body over max_body_bytes 413, a query or a form
// of more than max_fields fields 413 (before any is parsed), a malformed
// request 400, a method other than GET, HEAD and POST 405; each closes the
// connection. A request whose framing a proxy could read otherwise than
// the host (see request_checks.h: a Transfer-Encoding other than one
// "chunked", obs-fold, Host missing or given twice) is malformed, and is
// refused before its body is read. A connection beyond max_connections, or beyond
// max_connections_per_address from one client address, is answered 503
// and closed without being read. Request bodies (see request_body.h)
// are held as a proxy holds them, from their first byte until their
// request is done with, and take room only for the bytes that have
// arrived, never for the length their head declares: a client that
// declares large bodies and sends them slowly, or not at all, holds only
// what it sent. A body of at most 64 KB stays in memory while the bodies
// in memory take at most max_bodies_bytes in all and
// max_bodies_bytes_per_address from one client address; any other goes
// to a temporary file of its own (unnamed, in temp_folder), read back
// into memory only as its page starts. Bodies in files take at most
// max_spooled_bodies_bytes in all and
// max_spooled_bodies_bytes_per_address from one address: a body that
// would go beyond, or whose file cannot be written (a full disk), is
// answered 503 with "Retry-After: 1" (the latter with an error line),
// and its connection closes. So memory full of bodies turns nobody away,
// and one address cannot take all the room of either. The rest of the
// answers that wait for their clients in temporary files takes at most
// max_spooled_answers_bytes_per_address for one client address, counted
// from the bytes written into a file until that file has gone out (its
// room goes back to the disk only then) or its answer ends: an answer
// that would go beyond is cut short as one whose file cannot be written,
// with an error line naming the share. So clients of one address that
// read large answers slowly, or not at all, cannot fill the temporary
// folder that other clients' bodies and answers need. Deadlines: a new connection must send its
// whole first request within read_timeout_seconds; between requests a
// kept-alive connection may stay silent for keep_alive_timeout_seconds,
// and once its next request starts, that request must be whole within
// read_timeout_seconds; a client must go on taking its answer: one that
// has taken none of it for read_timeout_seconds, while some waits for it,
// is cut off, however long the whole answer takes. A connection past a
// deadline is closed. An answer cut short after its head went out ends so
// that the client sees it incomplete: a chunked one lacks its last chunk,
// one that ends with its connection (HTTP/1.0, no Content-Length) ends
// with a reset, never a clean close. The access log counts the body bytes
// that went out (of a page's answer cut short: those the socket took, less
// those still in its queue as it was cut). A HEAD is answered with the head a GET would
// get and the whole length, whatever the page's size: its body is counted,
// not held.
//
// An answer that ends its connection (asked by the client, the
// keep_alive_max_count-th on a connection, a refusal, an answer during a
// stop) lingers: the host shuts down its sending side, then reads and
// discards what the client still sends until the client closes (its next
// bytes due within 2 s, all within 5 s, at most 1 MB; a connection
// turned away beyond the caps, all within 1 s), and only then closes. A
// socket closed with unread input is reset by the kernel, and the client
// would lose what of the answer it has not yet read.
//
// Access log and error lines: see access_log.h; a log that cannot be
// written loses its lines and is reported on stderr (see log_output.h),
// and serving goes on. An accept that fails (out of descriptors, say) is
// tried again every 50 ms, and said once while the same failure lasts,
// once more when an accept works again. Page failures and socket
// errors go to stderr, one line each, through a queue that no thread
// serving requests waits on; so do the error lines of the layers below and
// of the component libraries, which a host plugs into that queue (see
// platform/os/error_lines.h).
//
// Stop (Stop, or with stop_on_signals the first SIGINT or SIGTERM): the
// host stops listening (below); long pages waiting their turn are answered
// "busy" (see scheduler.h); pages already running finish and their answers are
// written. No connection the kernel completed is reset: the kernel
// completes connections on its own, and a client (a proxy) sends its
// request as soon as its connect returns, before the host has accepted;
// a listening socket closed with connections in its queue resets them
// all, requests and all (and shutdown(SHUT_RD) of a listening socket does
// the same on Linux). So the stop first gives the listening socket a
// filter that drops new handshakes (a SYN without ACK), while the
// handshakes under way complete and are accepted (for 100 ms); then a
// filter that drops every segment, so that no connection completes any
// more; 20 ms later (the kernel is done with any segment it took before
// the filter) it accepts what is left in the queue until none is, and
// closes. Nothing can complete between the last accept and the close
// (where the system refuses the filters to the host's user, the queue is
// emptied and the listener closed at once, said once on stderr; then only
// a connection completed between the last accept and the close is reset). A
// client whose connect comes during those 120 ms is not answered; it
// tries again a second later (as TCP does), finds the port closed, and is
// refused, having sent nothing, so a proxy may pass even a POST to
// another host. The host does not set SO_REUSEPORT: no other socket takes
// the port's connections meanwhile, and once closed the port refuses at
// once. Every connection accepted during the stop is served like the open
// ones. Open connections stay open through the stop's grace: a request
// that comes on one is served, and its answer carries "Connection: close"
// (then the connection closes, lingering as above); a connection with no
// request closes when its own deadline passes (keep_alive_timeout_seconds
// after its last answer), as it would without the stop. Why not close
// idle connections at once: a proxy that keeps connections to the host
// may be sending a request on one at that very moment; it then sees the
// connection closed under its request, and answers its client 502 (a
// POST is not sent again elsewhere). A proxy that gives up idle
// connections well before the host does (nginx: the upstream's
// keepalive_timeout far below keep_alive_timeout_seconds, with a margin
// for a proxy that runs late on a busy machine; see the README's recipe)
// never sends on a connection the host closes for being idle, during a
// stop or not; every other connection it uses is told to close by the
// answer it gets. An idle connection is closed, never reset: a reset
// would also cut an answer its client has not yet read out of its socket.
// Run returns once every connection has ended, or once
// stop_grace_seconds have passed, whichever comes first. At the end of
// the grace, connections with no request in hand are closed: an answer
// still going out to a slow client, its page ended, is cut short there
// like one past its write deadline (a chunked one lacks its last chunk,
// one that ends with its connection ends with a reset; logged as far as
// it went), and Run returns once they have ended, without waiting on any
// client; when pages are still running then, Run returns and leaves them
// to the process's exit (see pages_left_running). With stop_on_signals, a
// second signal ends the process at once.
//
// Thread safety: Run blocks the calling thread; Stop may be called from
// any thread, also before or while Run starts (Run then returns promptly).
// Once Bind succeeded, clients may connect: they are served as soon as Run
// starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::asp {

struct HostOptions {
  std::string bind_address = "127.0.0.1";
  int port = 8080;                // 0 picks a free port
  std::string site_folder;        // the host pages
  std::string registry_path;      // the registry file of the data folder
  std::string docs_folder;        // served at "/docs/"; "" serves none
  // The gate of the documents: a component (ProgID) and its method, run as
  // a page of the document's request before the document is served (see
  // PageRunner). "" serves every document to everyone.
  std::string docs_gate_prog_id;
  std::string docs_gate_method;
  int threads = 8;                // worker threads (pages)
  int io_threads = 0;             // event loop threads (sockets); 0: one per core
  int loop_page_micros = 1000;    // a GET of a page this short runs on its loop
  int long_page_millis = 100;     // a page this long takes the long lane
  int long_page_threads = 0;      // long pages run at once; 0: half of `threads` (at least 1)
  int long_page_wait_millis = 30000;       // a long page waiting this long is answered "busy"
  int queue_delay_target_millis = 2000;    // overload: requests waited longer than this...
  int queue_delay_interval_millis = 5000;  // ... without a break for this long
  int stop_grace_seconds = 10;    // how long a stop waits for running pages
  int keep_alive_max_count = 1000;  // requests served on one connection
  int keep_alive_timeout_seconds = 2;
  int read_timeout_seconds = 5;
  size_t max_body_bytes = 1 << 20;
  // Request bodies as they are read and until their page has run (see
  // Limits above): bytes held in memory, and in temporary files, at once.
  size_t max_bodies_bytes = 64 << 20;                            // in memory, in all
  size_t max_bodies_bytes_per_address = 16 << 20;                // ... from one client address; 0: no share
  uint64_t max_spooled_bodies_bytes = 1ull << 30;                // in files, in all
  uint64_t max_spooled_bodies_bytes_per_address = 256ull << 20;  // ... from one client address; 0: no share
  // Answers waiting for slow clients (see Limits above): bytes held in
  // their temporary files for one client address at once; 0: no share.
  // 100 slow readers of a 6.7 MB year page from one address hold 670 MB.
  uint64_t max_spooled_answers_bytes_per_address = 1ull << 30;
  // Where request bodies, and the rest of a page's answer that waits for
  // a slow client, go beyond what is held in memory; "" the system's
  // temporary folder (TMPDIR, else /tmp).
  std::string temp_folder;
  size_t max_header_bytes = 16 << 10;  // request line and header fields
  size_t max_target_bytes = 8 << 10;
  size_t max_fields = 1000;       // query fields, and form fields, of one request
  int max_connections = 4096;              // open at once, in all
  int max_connections_per_address = 256;   // open at once from one client address
  std::string access_log;         // "" none, "-" stdout, else a file appended to
  bool stop_on_signals = false;   // SIGINT and SIGTERM stop Run (also when they come between Bind and Run)
};

class HttpHost {
 public:
  explicit HttpHost(HostOptions options);
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Binds the listening socket. False with `error` set when it cannot.
  bool Bind(std::string* error);
  // The bound port (after Bind).
  int port() const;
  // Serves until Stop. Returns false when serving could not start.
  bool Run();
  // Ends Run (see Stop above); requests already read are answered first.
  void Stop();
  // After Run: whether it returned with pages still running (the stop's
  // grace passed). Their threads still use the host: the process should
  // then exit without destroying it (it is not destroyed, only leaked, if
  // it is).
  bool pages_left_running() const;
  // What the page scheduler holds at this moment (see scheduler.h): runs
  // holding a run place or a slow place, runs holding a first run's place, and requests
  // waiting their turn. For tests, which wait for these to show that a run
  // is going on or a request is queued, rather than for a time to pass.
  struct PageCounts {
    int long_runs = 0;   // runs of long work (report runs) in their places
    int slow_runs = 0;   // pages long by their own time, in their places
    int first_runs = 0;
    int queued = 0;
  };
  PageCounts page_counts() const;

  // What request bodies hold at this moment: the requests whose body is
  // being read or waits for its page, and their bytes in memory and in
  // temporary files (see Limits). For monitoring and tests.
  struct BodiesHeld {
    size_t bodies = 0;
    size_t memory_bytes = 0;
    uint64_t file_bytes = 0;
  };
  BodiesHeld bodies_held() const;
  // The bytes that answers waiting for their clients hold in temporary
  // files at this moment (see Limits). For monitoring and tests.
  uint64_t answer_file_bytes() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::asp
