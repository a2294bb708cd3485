// Reading one request from a connection: the time-outs and deadlines, the request line, the
// header block, the refusal of chunked bodies, the body cap of the route's row and the body
// itself. The head and the body are read in two steps, so that a request can be refused on its
// head before any of its body is taken in.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/context.h"
#include "base/io_error.h"
#include "net/streams.h"
#include "router/route_table.h"

namespace router {

using namespace std::chrono_literals;

// The per-read (and per-write) time-out of every connection, and of the slow-transfer routes.
inline constexpr std::chrono::milliseconds kIoTimeout = 5s;
inline constexpr std::chrono::milliseconds kLongIoTimeout = 120s;
// The request line and headers must be in within this time of the connection.
inline constexpr auto kHeadDeadline = 10s;
// A body may take this long, and then must keep arriving at kMinBodyRate on average.
inline constexpr auto kBodyGrace = 5s;
inline constexpr std::uint64_t kMinBodyRate = 16384;  // bytes a second
// How long a large upload waits for its turn before the busy answer.
inline constexpr auto kUploadTurnWait = 5s;
// Bodies of one session, and of one account however many sessions it signed in, that may be
// arriving from the network at once.
inline constexpr int kBodiesPerSession = 4;
inline constexpr int kBodiesPerAccount = 4;
// What a client that asked to be told to send its body ("Expect: 100-continue") is told.
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";
// The request line and each header line, with its line end; all header lines together.
inline constexpr std::size_t kMaxLine = 8192;
inline constexpr std::size_t kMaxHeaderBytes = 16384;

// The rules of the route that will serve a request: its body cap, body form and time-outs.
using LimitsOf = std::function<RouteLimits(const api::HttpRequest& head)>;
// The rules of the route table's rows. A row's raised body cap is its own target's: with a query
// the default cap holds, unless the row's cap is its whole family's.
RouteLimits row_limits(const api::HttpRequest& head);

// The method and target of a request line (its line end left off), with the path and the query
// split off, as the reader takes them; none when the line is malformed.
std::optional<api::HttpRequest> request_of_line(std::string_view line);

class BufferedReader;
struct BodyRoom;

// Reads one request in two steps over one buffer, so that bytes that came with the headers serve
// the body. The connection's per-read time-out must be set before the first read.
class RequestReader {
 public:
  // `connected` starts the head's deadline; bodies above http::kTurnAbove go to a temporary
  // file in `spool_dir`.
  RequestReader(net::Stream& conn, std::chrono::steady_clock::time_point connected, std::string spool_dir);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // The request line and headers, without the body. A malformed head is answered here (and the
  // rest of what the client sends is drained) and comes back as none; a read error or a passed
  // deadline comes back as the error, with nothing written. A HEAD comes back as the GET it
  // asks about, and head_only() says so.
  std::expected<std::optional<api::HttpRequest>, base::IoError> head(const LimitsOf& limits_of);
  // The body the head announced, into `req`. A body above http::kTurnAbove goes to a temporary
  // file while it arrives and then takes an upload turn; `uploader` names the session sending it
  // (empty for none), which may send one such body at a time. False when it was answered here
  // (the session's other upload still running, too many large bodies at once, no upload turn,
  // the temporary file failed); a read error or a passed deadline is the error, nothing written.
  // A client that asked to be told to send its body ("Expect: 100-continue") is told so here,
  // once the checks before the body have passed.
  std::expected<bool, base::IoError> body(api::HttpRequest& req, std::string uploader = {});
  // A body still to come from the network holds the connection's slot while it comes, so the
  // session whose cookie value is `sender` may have only kBodiesPerSession of them arriving at
  // once; taken right after the head, before anything else is done for the request. False when
  // the session has them all: the busy answer went out here.
  // The session's account, once it was looked up for an earlier request, is held to its share
  // here as well (hold_account_room).
  bool hold_body_room(const std::string& sender);
  // The same for the account the session `sender` belongs to, once it is known: one login's
  // bodies arriving at once stay within kBodiesPerAccount whatever number of sessions it holds.
  bool hold_account_room(const std::string& sender, std::int64_t account);
  // After an answer given before the body was read: what the client still sends is dropped for
  // a moment on the drainer's thread, so that closing with unread bytes does not reset the answer
  // away, and the connection's slot is free at once.
  void drain_unread_body();
  // The request is a HEAD: its answer is the GET's without the body.
  bool head_only() const { return head_only_; }

 private:
  base::IoStatus invite_body(const api::HttpRequest& req);
  base::IoStatus refuse(std::string_view status, std::string_view content_type, std::string_view text,
                        std::string_view extra_headers = {});
  base::IoStatus refuse_busy();

  net::Stream& conn_;
  std::chrono::steady_clock::time_point connected_;
  std::string spool_dir_;
  std::unique_ptr<BufferedReader> in_;
  RouteLimits limits_;
  std::uint64_t length_ = 0;
  bool body_read_ = false;
  bool head_only_ = false;
  bool invited_ = false;
  std::unique_ptr<BodyRoom> body_room_;     // the session's room for this body, while it arrives
  std::unique_ptr<BodyRoom> account_room_;  // and its account's
};

// Both steps at once, over a connection whose time-outs are set. A refusal is answered here and
// comes back as none; a read error or a time-out comes back as the error, with nothing written.
std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(net::Stream& conn);
std::expected<std::optional<api::HttpRequest>, base::IoError> read_request(net::Stream& conn, const LimitsOf& limits_of);

}  // namespace router
