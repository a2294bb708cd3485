// The branch hosts' door at the head office, on the tunnel port: one HTTP/1.1 request, either a
// pairing (POST /branch/v1/pair) or the upgrade of a live link (GET /branch/v1/link).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/login.h"
#include "base/json.h"
#include "db/connect.h"
#include "net/status_lines.h"

namespace branch {

using net::kNotFoundText;
inline constexpr std::string_view kTooLargeText = "too large";
inline constexpr std::string_view kBadCodeText = "配對碼錯誤或已過期";
inline constexpr std::string_view kBranchDisabledText = "這家分店已停用，請總公司先啟用";
inline constexpr std::string_view kBadTokenText = "分店權杖無效，請重新配對";
inline constexpr std::string_view kNeedWebSocketText = "需要 WebSocket";
inline constexpr std::string_view kTooManyLinksText = "分店連線數已達上限";

inline constexpr std::size_t kMaxHeadBytes = 16384;
inline constexpr std::size_t kMaxPairBody = 4096;

// Branch requests served at once, from their head to their answer (a link, once upgraded, is
// counted among the live links instead), in all and from one client: room is taken before a
// thread is started for one.
inline constexpr std::size_t kMaxBranchRequests = 32;
inline constexpr std::size_t kMaxBranchRequestsPerClient = 8;

// One client guesses pairing codes no faster than passwords: every attempt counts against its
// client before its code is checked, and a blocked one is refused with the sign-in's words and
// counted in the block instead of an audit row of its own.
inline constexpr auth::FailureWindow kPairingPerClient = auth::kLocalWindow;
// Strangers together are slowed, never let shut pairing: past this many wrong codes from all
// clients in the window, for the block's time every wrong code is answered only in its turn, one
// per kPairingSlowTurn, and counted in the row of all instead of an audit row each. A right code
// is checked and answered at once all the same. With the requests served at once bounded, that
// holds guessing to about 7,400 tries in a code's 30 minutes, against 31^8 (8.5e11) codes.
inline constexpr auth::FailureWindow kPairingInAll{.window_seconds = 300, .limit = 50, .block_seconds = 600};
inline constexpr std::chrono::milliseconds kPairingSlowTurn{250};
inline constexpr std::string_view kPairingAllPrincipal = "pair:all";

// A branch request as the tunnel port hands it on: the socket, what it sent so far (its head and
// the pairing body, as far as they came), by when its head must be in, and how long its pairing
// body may take after that.
struct BranchArrival {
  int fd = -1;
  std::string early;
  std::chrono::steady_clock::time_point head_deadline;
  std::chrono::milliseconds body_grace{0};
};

// The client a request names: the tunnel's "cf-connecting-ip" when it is an address and not a
// loopback one, else "0.0.0.0" (the tunnel connector on this machine is every request's peer).
std::string branch_client(std::string_view head);

// One request's room among those served at once; given back when dropped.
class BranchRequestRoom {
 public:
  // None when all of it, or its client's share, is taken.
  static std::optional<BranchRequestRoom> take(std::string client);
  BranchRequestRoom(BranchRequestRoom&& o) noexcept : client_(std::move(o.client_)), held_(std::exchange(o.held_, false)) {}
  BranchRequestRoom& operator=(BranchRequestRoom&&) = delete;
  ~BranchRequestRoom() { release(); }
  void release();

 private:
  explicit BranchRequestRoom(std::string client) : client_(std::move(client)), held_(true) {}
  std::string client_;
  bool held_ = false;
};

// Until when (Unix seconds) wrong pairing codes are being slowed down; 0 while they are not.
db::Result<std::int64_t> pairing_slowed_until(db::Db& db);

// Status line, the fixed JSON head, any extra header lines (each ended by CR LF) and the body; a
// failed write is ignored.
void write_json_answer(int fd, std::string_view status, const base::json::Value& body,
                       std::string_view extra_headers = {});

// A request for which no room was left: 503 with the busy words, what it sent drained before the
// close.
void answer_branch_busy(int fd);

// Serves one branch request on the socket within its room and always closes it (after the link
// ends, for a link; the room goes back before the link begins).
void branch_link_endpoint(BranchArrival arrival, BranchRequestRoom room, const db::Connect& connect, bool link_allowed);

}  // namespace branch
