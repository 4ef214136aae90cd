// What the host answers to a request once it has been read: which site
// file or document its path names, and the answer itself (a site file as
// it is, a page run as a page script, a document from disk).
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
// folder (see ResolveDocument in site_files.h), streamed from the file.
// With a gate (DocsGate), the gate's component is first created and its
// method called as the one call of a page of that request (OnStartPage
// and OnEndPage as for any page; Request::DocumentPath gives the path's
// segments): when it writes nothing, sets no status and does not redirect,
// the document is served; otherwise what it wrote is the answer, as a
// page's (and a failing call answers 500 as a page's does). The gate is
// asked before the file is looked for, so a refused visitor does not learn
// which files exist.
// Other paths answer 404; a site file that is there but cannot be read
// (out of descriptors, say) answers 500, with an error line. The path is percent-decoded once ("+" stays);
// query, form and cookie values are decoded once (see Request in
// response.h).
//
// A failing call answers HTTP 500 with the component's ProgID, the result
// code and the HTML-escaped error description, its file paths cut to the
// files' names (see ErrorPage); nothing the page wrote before is sent. A page whose answer grew past kStreamAfterBytes has sent
// part of it already (see Answer): a failure then, or a page that would
// then replace its answer (Response::Clear, a redirect, another status),
// cuts the answer short instead. A Response.Redirect answers 302 and ends the page's
// calls. Cookies the page set go out with 200 and 302 answers; a status
// the page set (Response::SetStatus) replaces 200.
//
// Each run of a page is noted in its kind (SiteFile::kind: the page and
// method, see work_kind.h), and a page's Response::StartsLongWork marks
// that kind as long work and tells the request's `long_work` listener (see
// scheduler.h for where pages run).
//
// Thread safety: a PageRunner may be used by any number of threads.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <boost/beast/http.hpp>
// clang-format on
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asp/component_loader.h"
#include "platform/asp/response.h"
#include "platform/asp/site_files.h"

namespace platform::asp {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// What a request's path names: a document (its path segments under the
// documents folder), else a site file (`name`, "" for none).
struct Target {
  std::optional<std::vector<std::string>> document;
  std::string name;
};

// A request once read, with what the loop found out about it: the
// target, and the page's copy in memory when it was current.
struct PageRequest {
  HttpRequest message;
  std::optional<Target> target;
  std::shared_ptr<const SiteFile> file;
  // Told when the page says it starts long work (may be null).
  LongWorkListener* long_work = nullptr;
};

// A finished answer: status and header fields (no length yet) and a body,
// which is text of its own, the text of a kept site file (shared, not
// copied), or a document file read as it goes out.
//
// A page's answer that grew past kStreamAfterBytes went out as it was made
// (see AnswerStream): `streamed`, its head and the first parts of its
// body are handed to the connection and `text` is the rest; `cut`, it
// cannot be completed and its connection ends it so that the client sees
// it cut short. The answer to a HEAD of a page of any size holds no more
// of the body than kStreamAfterBytes: `dropped` counts the bytes made
// beyond what `text` holds, and the head gives the whole length.
struct Answer {
  boost::beast::http::response<boost::beast::http::empty_body> head;
  std::string text;
  std::shared_ptr<const SiteFile> file;
  boost::beast::http::file_body::value_type document;
  bool streamed = false;
  bool cut = false;
  uint64_t dropped = 0;

  bool streams_document() const { return document.is_open(); }
  std::string_view body() const { return file ? std::string_view(file->source) : std::string_view(text); }
  uint64_t body_size() const { return streams_document() ? document.size() : body().size() + dropped; }
};

// A page's body from this size on goes out as it is made, so that a page's
// memory in the host stays about this size whatever it writes.
inline constexpr std::size_t kStreamAfterBytes = 4u << 20;

// Where the connection that asked for a page takes its answer while the
// page runs. Called on the thread that runs the page, which holds the
// connection meanwhile; it never waits on the client (the connection holds
// what the client has not taken yet).
class AnswerStream {
 public:
  // Sends the answer's head (status and fields; the connection adds the
  // framing of a body whose length is not known yet). False when it could
  // not go out.
  virtual bool Begin(boost::beast::http::response<boost::beast::http::empty_body>& head) = 0;
  // Hands over the next part of the body. False when the answer can no
  // longer go out (the client went or was cut off, or its rest could not
  // be held).
  virtual bool Part(std::string_view part) = 0;

 protected:
  ~AnswerStream() = default;
};

// A plain answer: `status`, HTML (or `type`), the text as body.
Answer PlainAnswer(int status, std::string text, const char* type = "text/html; charset=utf-8");

// The host's HTML page for a failure: source, result code, description
// (all escaped, the description WithoutFolders), page and line. A page
// never shows a visitor where the server keeps its files: the error line
// on stderr has the whole description, and says when the page left
// folders out (FoldersLeftOut).
std::string ErrorPage(std::string_view source, long hr, std::string_view description, std::string_view page,
                      int line);

// `text` with each file path in it cut to its last name
// ("Unable to read /srv/orvel/a/Tavrin.ini" gives "Unable to read
// Tavrin.ini"). A path is a word (a run of characters other than blanks,
// quotes, "()[]", "," and ";", without the ":" and "." that end it) that
// holds a "/" and starts with "/", "./", "../" or "~/", or whose last name
// has an extension ("data/Tavrin.ini"), or that has two "/" or more and a
// letter ("lib/x/y"); "1/2/2005", "and/or" and the like stay as they are.
std::string WithoutFolders(std::string_view text);

// What an error line adds when ErrorPage shows `description` with folders
// left out: " (the page leaves out the folders of its paths)", else "".
std::string FoldersLeftOut(std::string_view description);

// The component method that decides whether a document is served (see
// above); an empty ProgID serves every document.
struct DocsGate {
  std::string prog_id;
  std::string method;
};

class PageRunner {
 public:
  PageRunner(std::string site_folder, std::string registry_path, std::string docs_folder, DocsGate docs_gate = {});

  // What the request's path names.
  Target Resolve(const HttpRequest& req);

  // The answer to a GET or HEAD of a site file other than a page whose copy
  // in memory is current; nullopt when the request needs more. For a page
  // whose copy is current, `job.file` is set. Cheap enough
  // for an event loop: a look at the watch, never a read.
  std::optional<Answer> ServeKept(PageRequest& job);

  // The site file `name` (as a Target names it) when its copy in memory is
  // current, else null; never reads the file.
  std::shared_ptr<const SiteFile> KeptFile(const std::string& name) { return site_.LoadIfCurrent(name); }

  // The whole answer to a request that has been read. With `stream`, a
  // GET or POST page whose body grows past kStreamAfterBytes sends its head
  // and body there as it is made (see Answer).
  Answer Serve(const PageRequest& job, AnswerStream* stream = nullptr);

  // The answer of a page that ran as far as its response gives it before
  // its text: status, cookies, and a redirect's whole answer.
  static Answer PageHead(const Response& response);

 private:
  struct Failure;
  struct PageObject;
  static bool CallMember(const PageObject& obj, std::string_view member, const std::vector<com::Variant>& args,
                         int line, Failure& failure);
  bool RunPage(const std::vector<PageStep>& steps, Request& request, Response& response, Failure& failure);
  // The answer of a page that ran: its status, cookies, redirect and text.
  static Answer PageAnswer(Response& response);

  Answer ServeDocument(const HttpRequest& req, const std::vector<std::string>& segments);
  std::optional<Answer> GuardDocument(const HttpRequest& req, const std::vector<std::string>& segments);

  ComponentLoader loader_;
  SiteFiles site_;
  const std::string docs_folder_;
  const DocsGate docs_gate_;
};

}  // namespace platform::asp
