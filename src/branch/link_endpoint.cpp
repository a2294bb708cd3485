#include "branch/link_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "auth/audit.h"
#include "auth/secrets.h"
#include "base/strings.h"
#include "branch/branch_register.h"
#include "branch/live_links.h"
#include "branch/websocket.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "cloud/remote_access.h"
#include "base/net_address.h"
#include "net/connection_drain.h"
#include "net/status_lines.h"
#include "net/streams.h"
#include "platform/clock.h"
#include "xlsx/base64.h"

namespace branch {
namespace {

namespace json = base::json;

// This door writes its own short answers on the tunnel socket, apart from the console's server.
using net::kStatusBadRequest;
using net::kStatusForbidden;
using net::kStatusNotFound;
using net::kStatusOk;
using net::kStatusUnauthorized;
using net::kStatusUnavailable;

constexpr std::string_view kPairPath = "/branch/v1/pair";
constexpr std::string_view kLinkPath = "/branch/v1/link";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kHeadChunk = 2048;
constexpr std::size_t kBodyChunk = 1024;

// The per-read time-out of the door.
constexpr int kReadTimeoutMs = 5000;
constexpr std::string_view kNoClient = "0.0.0.0";

constexpr std::string_view kPairAction = "branch_pair";

constexpr std::string_view kFindCodeSql =
    "SELECT id, name, enabled FROM branches WHERE pair_hash=?1 AND pair_expires>=?2";
constexpr std::string_view kStoreTokenSql =
    "UPDATE branches SET token_hash=?1, pair_hash='', pair_expires=0, paired_at=?2 WHERE id=?3";
constexpr std::string_view kFindTokenSql = "SELECT id, name FROM branches WHERE token_hash=?1 AND enabled=1";
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kKeyBase64Chars = 24;
// Sent with a refused upgrade, so a client of another version learns the one spoken here.
constexpr std::string_view kVersionHeader = "Sec-WebSocket-Version: 13\r\n";
constexpr std::string_view kSwitchingHead =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";

// The rooms of the requests being served: each client's, and all of them.
std::mutex rooms_mu;
std::map<std::string, std::size_t, std::less<>> rooms_by_client;
std::size_t rooms_in_all = 0;

struct Request {
  std::string method;
  std::string path;
  std::string head;
  std::string rest;  // the bytes after the head
};

using Clock = std::chrono::steady_clock;

// Up to `n` bytes, waiting no longer than the socket's read time-out nor past `until`; 0 at the
// end of the stream, on a failure and at the deadline alike.
std::size_t receive_by(int fd, char* buf, std::size_t n, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - platform::steady_now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kReadTimeoutMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    const ssize_t got = recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

// None when the head does not end within 16 KiB and by its deadline, a read fails or the peer
// closes first. `buffer` holds what the tunnel port read of it already.
std::optional<Request> read_request_head(int fd, std::string buffer, Clock::time_point deadline) {
  char chunk[kHeadChunk];
  std::size_t end = std::string::npos;
  while ((end = buffer.find(kHeadEnd)) == std::string::npos) {
    if (buffer.size() > kMaxHeadBytes) return std::nullopt;
    const std::size_t n = receive_by(fd, chunk, sizeof chunk, deadline);
    if (n == 0) return std::nullopt;
    buffer.append(chunk, n);
  }
  if (end + kHeadEnd.size() > kMaxHeadBytes) return std::nullopt;
  Request r;
  r.head = buffer.substr(0, end + kHeadEnd.size());
  r.rest = buffer.substr(end + kHeadEnd.size());
  std::string_view line = std::string_view(r.head).substr(0, r.head.find("\r\n"));
  std::vector<std::string_view> words;
  for (auto word : base::split(line, ' ')) {
    if (!word.empty()) words.push_back(word);
  }
  if (!words.empty()) r.method = std::string(words[0]);
  if (words.size() > 1) r.path = std::string(words[1].substr(0, words[1].find('?')));
  return r;
}

// A header name on two lines (any letter case): the console refuses such a head, since the two
// readers of a request may each take another of them.
bool names_a_header_twice(std::string_view head) {
  std::set<std::string, std::less<>> names;
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!names.insert(base::ascii_lower(base::trim_ascii(line.substr(0, colon)))).second) return true;
  }
  return false;
}

json::Value refusal(std::string_view text) { return json::Object{{"error", text}, {"ok", false}}; }

// "+" and digits only; anything else, or a number that overflows, counts as 0.
std::size_t content_length(const std::string& head) {
  auto value = find_header(head, "Content-Length");
  if (!value) return 0;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    if (n > (SIZE_MAX - 9) / 10) return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

bool host_matches(const std::string& head) {
  const std::string host = find_header(head, "Host").value_or("");
  const std::string name = cloud::current_remote_host_name();
  if (name.empty()) return false;
  if (base::iequals_ascii(host, name)) return true;
  const std::string custom = cloud::current_remote_host();
  return !custom.empty() && base::iequals_ascii(host, custom);
}

struct Paired {
  std::int64_t id = 0;
  std::string name;
  std::string token;
};

// The lookup and the token's store in one immediate transaction: two hosts with one code get
// one token between them, the other the refusal.
base::Outcome<Paired> pair_with_code(db::Db& db, std::string_view code) {
  const std::string normal = pairing_code_normal_form(code);
  if (normal.size() != kPairingCodeChars) return base::refuse(base::RefusalKind::forbidden, kBadCodeText);
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto rows = db.query_rows(kFindCodeSql, crypto::sha256_hex(normal), static_cast<std::int64_t>(db::unix_now()));
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::forbidden, kBadCodeText);
  const auto& row = rows->front();
  if (row[2].i == 0) return base::refuse(base::RefusalKind::forbidden, kBranchDisabledText);
  auto token = crypto::random_hex(32);
  if (!token) return base::refuse(base::RefusalKind::unavailable, auth::kNoSecureRandom);
  Paired paired{row[0].i, row[1].s, *token};
  auto stored = db.run(kStoreTokenSql, crypto::sha256_hex(*token), static_cast<std::int64_t>(db::unix_now()), paired.id);
  if (!stored) return db::refused(stored.error());
  if (auto done = tx->commit(); !done) return db::refused(done.error());
  return paired;
}

// The attempt counted on its client before its code is checked, in one write transaction with
// the block check, so that attempts arriving at once cannot pass the limit. True when it may go
// on; a blocked attempt is counted in its block.
db::Result<bool> count_client_attempt(db::Db& db, std::string_view principal) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  auto blocked = auth::principal_blocked(db, principal);
  if (!blocked) return std::unexpected(blocked.error());
  auto counted = *blocked ? auth::count_blocked_attempt(db, principal)
                          : auth::record_window_failure(db, principal, kPairingPerClient);
  if (!counted) return std::unexpected(counted.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return !*blocked;
}

// A refused code counted on all clients together; true when wrong codes were already being slowed
// down, so that this one waits for its turn and is counted there instead of in an audit row.
db::Result<bool> count_refused_code(db::Db& db) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return std::unexpected(tx.error());
  auto slowed = auth::principal_blocked(db, kPairingAllPrincipal);
  if (!slowed) return std::unexpected(slowed.error());
  auto counted = *slowed ? auth::count_blocked_attempt(db, kPairingAllPrincipal)
                         : auth::record_window_failure(db, kPairingAllPrincipal, kPairingInAll);
  if (!counted) return std::unexpected(counted.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return *slowed;
}

// The turns of slowed answers: one every kPairingSlowTurn, in the order they were asked for.
std::mutex turns_mu;
Clock::time_point next_turn;

void wait_for_turn() {
  Clock::time_point turn;
  {
    std::lock_guard lock(turns_mu);
    turn = std::max(platform::steady_now(), next_turn);
    next_turn = turn + kPairingSlowTurn;
  }
  std::this_thread::sleep_until(turn);
}

struct PairingAnswer {
  std::string_view status;
  json::Value body;
  bool slowed = false;  // answered only in its turn
};

PairingAnswer answer_pairing(const db::Connect& connect, std::string_view head, std::string_view code) {
  auto db = connect();
  if (!db) return {kStatusForbidden, refusal(db.error().display())};
  const std::string client = "pair:ip:" + branch_client(head);
  auto allowed = count_client_attempt(*db, client);
  if (!allowed) return {kStatusForbidden, refusal(allowed.error().display())};
  if (!*allowed) return {kStatusForbidden, refusal(auth::kLocalBlocked)};
  auto paired = pair_with_code(*db, code);
  if (paired) {
    (void)auth::take_back_window_failure(*db, client, kPairingPerClient);
    stop_live_link(paired->id);
    (void)auth::write_audit(*db, std::nullopt, kPairAction, "branch=" + std::to_string(paired->id),
                            auth::AuditWord::ok);
    return {kStatusOk, json::Object{{"branch_id", paired->id},
                                    {"name", paired->name},
                                    {"ok", true},
                                    {"proto", 1},
                                    {"token", paired->token}}};
  }
  const auto slowed = count_refused_code(*db);
  const bool in_turn = slowed && *slowed;
  if (!in_turn) (void)auth::write_audit(*db, std::nullopt, kPairAction, "", auth::AuditWord::failed);
  return {kStatusForbidden, refusal(paired.error().text), in_turn};
}

void serve_pairing(int fd, const Request& request, Clock::time_point body_deadline, const db::Connect& connect) {
  const std::size_t length = content_length(request.head);
  if (length > kMaxPairBody) {
    write_json_answer(fd, net::kStatusPayloadTooLarge, refusal(kTooLargeText));
    return;
  }
  std::string body = request.rest;
  char chunk[kBodyChunk];
  while (body.size() < length) {
    const std::size_t n = receive_by(fd, chunk, sizeof chunk, body_deadline);
    if (n == 0) return;
    body.append(chunk, n);
  }
  body.resize(length);
  auto parsed = json::parse(body);
  std::string code;
  if (parsed) {
    if (const auto* c = parsed->find("code"); c && c->is_string()) code = c->text;
  }
  const PairingAnswer answer = answer_pairing(connect, request.head, code);
  if (answer.slowed) wait_for_turn();
  write_json_answer(fd, answer.status, answer.body);
}

// The handshake of RFC 6455: "Upgrade: websocket", "upgrade" among the Connection options,
// version 13, and a key that is the Base64 of 16 bytes.
bool is_websocket_upgrade(std::string_view head) {
  if (!header_lists(head, "Upgrade", "websocket") || !header_lists(head, "Connection", "upgrade")) return false;
  if (find_header(head, "Sec-WebSocket-Version") != "13") return false;
  const auto key = find_header(head, "Sec-WebSocket-Key");
  if (!key || key->size() != kKeyBase64Chars || !key->ends_with("==")) return false;
  const auto bytes = xlsx::decode_base64_lenient(*key);
  return bytes && bytes->size() == kKeyBytes;
}

// True once the socket is handed to the live link, which closes it.
bool serve_link(int fd, Request request, const db::Connect& connect, BranchRequestRoom& room) {
  std::string token = find_header(request.head, "Authorization").value_or("");
  if (token.starts_with("Bearer ")) token.erase(0, 7);
  token = std::string(base::trim_ascii(token));
  std::optional<std::pair<std::int64_t, std::string>> branch;
  if (token.size() == 64) {
    if (auto db = connect()) {
      auto rows = db->query_rows(kFindTokenSql, crypto::sha256_hex(token));
      if (rows && !rows->empty()) branch.emplace(rows->front()[0].i, rows->front()[1].s);
    }
  }
  if (!branch) {
    write_json_answer(fd, kStatusUnauthorized, refusal(kBadTokenText));
    return false;
  }
  const auto key = find_header(request.head, "Sec-WebSocket-Key");
  if (!is_websocket_upgrade(request.head) || !key) {
    write_json_answer(fd, kStatusBadRequest, refusal(kNeedWebSocketText), kVersionHeader);
    return false;
  }
  if (live_branch_link_count().fetch_add(1) >= kMaxBranchLinks) {
    live_branch_link_count().fetch_sub(1);
    write_json_answer(fd, kStatusUnavailable, refusal(kTooManyLinksText));
    return false;
  }
  const std::string answer = std::string(kSwitchingHead) + websocket_accept_key(*key) + "\r\n\r\n";
  if (!net::send_all([fd](std::string_view b) { return net::socket_send(fd, b); }, answer)) {
    live_branch_link_count().fetch_sub(1);
    return false;
  }
  room.release();  // the link is counted among the live ones from here
  serve_branch_link(fd, std::move(request.rest), connect, branch->first, branch->second);
  return true;
}

}  // namespace

void write_json_answer(int fd, std::string_view status, const json::Value& body, std::string_view extra_headers) {
  const std::string text = json::dump(body);
  std::string answer = "HTTP/1.1 " + std::string(status) +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + text;
  (void)net::send_all([fd](std::string_view b) { return net::socket_send(fd, b); }, answer);
}

db::Result<std::int64_t> pairing_slowed_until(db::Db& db) {
  return auth::principal_blocked_until(db, kPairingAllPrincipal);
}

std::string branch_client(std::string_view head) {
  const auto ip = base::parse_ip(find_header(head, "cf-connecting-ip").value_or(""));
  return ip && !base::is_loopback(*ip) ? base::ip_text(*ip) : std::string(kNoClient);
}

std::optional<BranchRequestRoom> BranchRequestRoom::take(std::string client) {
  std::lock_guard lock(rooms_mu);
  std::size_t& mine = rooms_by_client[client];
  if (rooms_in_all >= kMaxBranchRequests || mine >= kMaxBranchRequestsPerClient) {
    if (mine == 0) rooms_by_client.erase(client);
    return std::nullopt;
  }
  ++mine;
  ++rooms_in_all;
  return BranchRequestRoom(std::move(client));
}

void BranchRequestRoom::release() {
  if (!std::exchange(held_, false)) return;
  std::lock_guard lock(rooms_mu);
  auto it = rooms_by_client.find(client_);
  if (--it->second == 0) rooms_by_client.erase(it);
  --rooms_in_all;
}

void answer_branch_busy(int fd) {
  write_json_answer(fd, kStatusUnavailable, refusal(net::kBusyText), net::kBusyExtraHeaders);
  net::drain_in_background(fd);
  ::close(fd);
}

void branch_link_endpoint(BranchArrival arrival, BranchRequestRoom room, const db::Connect& connect, bool link_allowed) {
  const int fd = arrival.fd;
  timeval five{kReadTimeoutMs / 1000, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
  auto request = read_request_head(fd, std::move(arrival.early), arrival.head_deadline);
  bool handed_over = false;
  if (request) {
    const auto body_deadline = platform::steady_now() + arrival.body_grace;
    if (names_a_header_twice(request->head)) {
      write_json_answer(fd, kStatusBadRequest, refusal(net::kDuplicateHeaderText));
    } else if (!link_allowed || !host_matches(request->head)) {
      write_json_answer(fd, kStatusNotFound, refusal(kNotFoundText));
    } else if (request->method == "POST" && request->path == kPairPath) {
      serve_pairing(fd, *request, body_deadline, connect);
    } else if (request->method == "GET" && request->path == kLinkPath) {
      handed_over = serve_link(fd, std::move(*request), connect, room);
    } else {
      write_json_answer(fd, kStatusNotFound, refusal(kNotFoundText));
    }
  }
  if (!handed_over) ::close(fd);
}

}  // namespace branch
