// The HTTP host: serves the host pages of a site folder over HTTP. Event
// loops (one thread each, io_threads of them; connections are spread over
// them in turn) accept connections and read and write them; a request for
// a page runs only once it has been read whole. A site file other than a
// page whose copy in memory is current is answered by the loop itself, and
// so is a GET or HEAD of a page whose recent run time is at most a
// millisecond (per page: raised at once by a longer run, lowered slowly by
// shorter ones): handing such a page to another thread and back would cost
// more than the page. Every other page (its first run, a longer one, one
// that a loop has been running for over a millisecond, any POST, which may
// write and wait for a lock) goes to a fixed pool of worker threads, so
// that the loop's other connections do not wait behind it. A page that
// turns long while a loop runs it holds up that loop's connections until
// it ends; connections are accepted, and the host stopped, by a loop of
// their own. Whoever ran the page sends the
// finished answer as far as the socket takes it at once and hands the
// rest, if any, to the connection's loop; the loop reads the next request.
// An idle, slow or half-open client thus holds a socket and a timer, never
// a thread.
//
// An ".asp" page is run as a page script (see page_script.h): literal HTML
// goes to the response, Server.CreateObject creates components through the
// registry file, each created component gets OnStartPage with the page's
// scripting context, the page's method calls follow in order, and at the
// end of the page every component gets OnEndPage and is released, also
// when a call failed. ".html", ".htm" and ".css" files are sent as they
// are. Site files are kept in memory, parsed, and read again when they
// change on disk (see site_files.h).
//
// Page names match ignoring case. "/" and a page name followed by "/"
// serve that page; "/<page>.asp/<name>" serves <name> (relative links of a
// page reached as "<page>.asp/"); a name without an extension also finds
// "<name>.asp" ("./ticbids2"). "/docs/<path>", also reached as
// "/<page>.asp/docs/<path>", serves the file <path> under the documents
// folder (see ResolveDocument in site_files.h). Other paths answer 404.
// The path is percent-decoded once ("+" stays); query, form and cookie
// values are decoded once, by the host (see Request in response.h).
//
// A failing call answers HTTP 500 with the component's ProgID, the result
// code and the HTML-escaped error description; nothing the page wrote
// before is sent. A Response.Redirect answers 302 and ends the page's
// calls. Cookies the page set go out with 200 and 302 answers; a status
// the page set (Response::SetStatus) replaces 200.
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
// and closed without being read. Deadlines: a new connection must send its
// whole first request within read_timeout_seconds; between requests a
// kept-alive connection may stay silent for keep_alive_timeout_seconds,
// and once its next request starts, that request must be whole within
// read_timeout_seconds; an answer must be taken by the client within
// read_timeout_seconds. A connection past a deadline is closed.
//
// Access log: one line per answered request in the common log format with
// the time taken in microseconds appended:
//   127.0.0.1 - - [17/Dec/2026:07:30:00 +0000] "GET /x.asp?a=1 HTTP/1.1" 200 1234 517
// (bytes of the body, "-" for none; the request line with '"', '\' and
// control bytes written as \xHH). The lines are written out by a thread of
// the log's own a few times a second and at the end of Run, so a slow log
// never holds up a connection. A log that cannot be written (a full disk,
// a pipe whose reader went away) loses its lines and is reported on
// stderr once per kind of failure (see log_output.h); serving goes on. Page failures and socket errors go to
// stderr, one line each.
//
// Stop: the listening socket closes, connections waiting for a request
// close, requests already read run to the end and their answers are
// written (then the connection closes), and Run returns.
//
// Thread safety: Run blocks the calling thread; Stop may be called from
// any thread, also before or while Run starts (Run then returns promptly).
// Once Bind succeeded, clients may connect: they are served as soon as Run
// starts.
#pragma once

#include <memory>
#include <string>

namespace platform::asp {

struct HostOptions {
  std::string bind_address = "127.0.0.1";
  int port = 8080;                // 0 picks a free port
  std::string site_folder;        // the host pages
  std::string registry_path;      // the registry file of the data folder
  std::string docs_folder;        // served at "/docs/"; "" serves none
  int threads = 8;                // worker threads (pages)
  int io_threads = 0;             // event loop threads (sockets); 0: one per core
  int loop_page_micros = 1000;    // a GET of a page this short runs on its loop
  int keep_alive_max_count = 1000;  // requests served on one connection
  int keep_alive_timeout_seconds = 2;
  int read_timeout_seconds = 5;
  size_t max_body_bytes = 1 << 20;
  size_t max_header_bytes = 16 << 10;  // request line and header fields
  size_t max_target_bytes = 8 << 10;
  size_t max_fields = 1000;       // query fields, and form fields, of one request
  int max_connections = 4096;              // open at once, in all
  int max_connections_per_address = 256;   // open at once from one client address
  std::string access_log;         // "" none, "-" stdout, else a file appended to
  bool stop_on_signals = false;   // SIGINT and SIGTERM stop Run
  int stop_grace_seconds = 10;    // how long running pages may take to finish once stopping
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::asp
