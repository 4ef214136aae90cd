// One client connection of the host: reads requests, hands each to where
// it runs (see host.h), sends the answers and keeps the connection's
// deadlines. Every handler of a connection runs on its own strand; the
// thread that ran a page (a worker, or a loop for a short page) sends the
// answer itself as far as the socket takes it at once, while the loop
// leaves the socket alone, and hands the rest to the strand. A page's
// answer that goes out as it is made is handed over part by part through
// an AnswerSpool (see answer_spool.h): the page never waits on its client.
//
// A connection is owned by the handlers pending on it.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/asp/access_log.h"
#include "platform/asp/answer_spool.h"
#include "platform/asp/event_loops.h"
#include "platform/asp/host.h"
#include "platform/asp/page_runner.h"
#include "platform/asp/request_body.h"
#include "platform/asp/request_checks.h"
#include "platform/asp/scheduler.h"

namespace platform::asp {

// What a connection needs of its host.
class ConnectionHost {
 public:
  virtual ~ConnectionHost() = default;
  virtual const HostOptions& options() const = 0;
  virtual PageRunner& runner() = 0;
  virtual Scheduler& scheduler() = 0;
  virtual EventLoops& loops() = 0;
  virtual AccessLog& access_log() = 0;
  virtual BodyBudget& body_budget() = 0;
  virtual AnswerFileShares& answer_file_shares() = 0;
  virtual bool stopping() const = 0;
  // A whole request has been read; its answer has started out. Every
  // RequestTaken is followed by one RequestAnswered, from any thread.
  virtual void RequestTaken() = 0;
  virtual void RequestAnswered() = 0;
  // The connection has ended (called from its destructor once admitted).
  virtual void Release(const void* connection, const std::string& address) = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `socket`'s executor is a strand of one connection loop.
  Connection(boost::asio::ip::tcp::socket socket, ConnectionHost& host, std::string address);
  ~Connection();

  boost::asio::any_io_executor executor() { return stream_.get_executor(); }
  void set_admitted() { admitted_ = true; }

  // On the strand: serves requests until the connection ends.
  void Start();
  // On the strand: beyond the connection caps, a fixed 503, then close.
  void Refuse();
  // On the strand: the stop's grace has passed with no request in hand.
  // The connection closes now, whatever it was waiting for; an answer
  // still going out is cut short as any other (see host.h, Deadlines).
  void GraceOver();

 private:
  enum class State { kIdle, kReading, kBusy, kWriting, kLingering, kClosed };
  class PageTask;
  class PageStream;

  int Seconds(int s) const { return s > 0 ? s : 1; }
  std::chrono::seconds WriteDeadline() const { return std::chrono::seconds(Seconds(host_.options().read_timeout_seconds)); }
  void WaitForRequest(bool first = false);
  void IdleOver(unsigned serial);
  void ReadRequest();
  void ReadHead();
  void OnHeader(const boost::system::error_code& ec);
  void ReadBody();
  void OnReadError(const boost::system::error_code& ec);
  void Take();
  void Dispatch();
  bool ClientGone() const;
  void Drop();
  std::string InterimLeft();
  void Run(const PageRequest& job);
  void Send(Answer answer, bool error_close = false);
  void SendDocument(std::shared_ptr<Answer> answer, bool keep);
  void WriteDocument(std::shared_ptr<Answer> answer, bool keep);
  // A page's answer going out as it is made (see AnswerStream): handed
  // to the spool on the thread that runs the page, sent by the strand.
  bool BeginStream(boost::beast::http::response<boost::beast::http::empty_body>& head);
  bool StreamPart(std::string_view part);
  bool StreamChunk(std::string_view data);
  bool StreamAdd(std::initializer_list<std::string_view> pieces);
  void Pump(std::shared_ptr<AnswerSpool> spool);
  void WatchPump(std::shared_ptr<AnswerSpool> spool, unsigned serial);
  void StopPumpWatch();
  void CutStream();
  uint64_t StreamBodyOut();
  void EndStream(bool whole);
  void Fail(int status, const char* reason);
  void Busy();
  bool Prepare(Answer& answer, bool error_close);
  void Written(bool keep, bool error_close, bool logged = false);
  void WatchWrite();
  void LookAtWrite(unsigned serial);
  void EndWatch();
  void Linger();
  void Drain();
  void Close();
  void Log();

  boost::beast::tcp_stream stream_;
  std::mutex handoff_;  // the thread that ran a page starting the wait for the next request, against GraceOver
  ConnectionHost& host_;
  const std::string address_;
  bool admitted_ = false;
  bool in_hand_ = false;  // a request is taken and its answer has not started out
  HeadWatchingBuffer<boost::beast::flat_buffer> buffer_;
  // A document going out: its message and serializer, used on the strand.
  std::optional<boost::beast::http::response<boost::beast::http::file_body>> document_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::file_body>> document_out_;
  uint64_t document_head_ = 0;   // bytes of the document answer's head
  uint64_t document_bytes_ = 0;  // bytes of it written so far
  std::optional<boost::beast::http::request_parser<SpooledBody>> parser_;  // its body held as it comes (see request_body.h)
  std::optional<boost::beast::http::request_header<>> chunked_head_;  // a chunked request's head, before its trailer
  size_t skipped_ = 0;  // bytes of empty lines skipped before the request line
  // The deadline of the wait for a request, and that wait's number (set
  // by whoever starts the wait: the strand, or the thread that sent the
  // last answer).
  boost::asio::steady_timer idle_{stream_.get_executor()};
  std::atomic<unsigned> idle_serial_{0};
  // Cuts an answer going out once the client has taken none of it for the
  // write deadline; used on the strand.
  boost::asio::steady_timer write_watch_{stream_.get_executor()};
  uint64_t taken_at_watch_ = 0;  // bytes the client had taken at the last look
  unsigned write_serial_ = 0;    // answers that went out through the strand
  // Whether the client, its request waiting, was sent "100 Continue" to
  // find out whether it still reads (see ClientGone), and how many bytes
  // of it did not go out. Used by whoever holds the request.
  mutable std::atomic<bool> probed_{false};
  mutable std::atomic<size_t> interim_left_{0};
  State state_ = State::kIdle;
  int served_ = 0;
  bool head_ = false;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  int status_ = 0;
  uint64_t body_sent_ = 0;  // bytes of the current answer's body that went out
  // A page's answer going out as it is made: whether the connection stays
  // open after it, whether its body is chunked (else it ends with the
  // connection), the bytes of its head, its small parts gathered into one
  // chunk, and what the client has not taken yet. Set by the thread that
  // runs the page; the spool is then read by the strand.
  bool stream_keep_ = false;
  bool stream_chunked_ = false;
  uint64_t stream_head_ = 0;
  std::string stream_pending_;
  std::shared_ptr<AnswerSpool> spool_;
  // On the strand: the page has ended and handed all of its answer over;
  // the client's progress is watched; the bytes that went out were
  // measured as the answer was cut.
  bool stream_made_ = false;
  bool pump_watched_ = false;
  bool stream_measured_ = false;
  size_t drained_ = 0;                 // bytes read and discarded while lingering
  Clock::time_point linger_until_{};
  std::string request_line_;
  Clock::time_point started_ = Clock::now();  // the request's first byte
  std::chrono::system_clock::time_point logged_at_ = std::chrono::system_clock::now();
};

}  // namespace platform::asp
