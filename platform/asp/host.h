// The HTTP host: serves the host pages of a site folder over HTTP with a
// pool of worker threads. An ".asp" page is run as a page script (see
// page_script.h): literal HTML goes to the response, Server.CreateObject
// creates components through the registry file, each created component
// gets OnStartPage with the page's scripting context, the page's method
// calls follow in order, and at the end of the page every component gets
// OnEndPage and is released, also when a call failed. ".html" and ".htm"
// files are sent as they are.
//
// Page names match ignoring case. "/" and a page name followed by "/"
// serve that page; "/<page>.asp/<name>" serves <name> (relative links of a
// page reached as "<page>.asp/"); a name without an extension also finds
// "<name>.asp" ("./ticbids2"). Other paths answer 404.
//
// A failing call answers HTTP 500 with the component's ProgID, the result
// code and the HTML-escaped error description; nothing the page wrote
// before is sent. A Response.Redirect answers 302 and ends the page's
// calls. Cookies the page set go out with 200 and 302 answers.
//
// Thread safety: Run blocks the calling thread; Stop may be called from
// any thread, also before or while Run starts (Run then returns promptly). Once Bind succeeded, clients may connect: they are served as
// soon as Run starts.
#pragma once

#include <memory>
#include <string>

namespace platform::asp {

struct HostOptions {
  std::string bind_address = "127.0.0.1";
  int port = 8080;                // 0 picks a free port
  std::string site_folder;        // the host pages
  std::string registry_path;      // the registry file of the data folder
  int threads = 8;                // worker threads
  int keep_alive_max_count = 20;  // requests served on one connection
  int keep_alive_timeout_seconds = 2;
  int read_timeout_seconds = 5;
  size_t max_body_bytes = 1 << 20;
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
  // Ends Run; connections already accepted finish.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::asp
