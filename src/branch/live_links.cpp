#include "branch/live_links.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "base/strings.h"
#include "branch/branch_exchange.h"
#include "branch/link_messages.h"
#include "branch/websocket.h"
#include "db/settings.h"
#include "platform/clock.h"

namespace branch {
namespace {

using namespace std::chrono_literals;
namespace json = base::json;

constexpr std::string_view kSeenSql = "UPDATE branches SET app_version=?1, last_seen=?2 WHERE id=?3";
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kMaxAppChars = 32;
constexpr auto kLongestRead = std::chrono::seconds(1);
constexpr auto kCloseLinger = std::chrono::seconds(2);

// Asking a link to end also shuts the reading side of its socket, which wakes its thread at
// once; the thread then needs no short receive time-out to notice a stop, and 200 idle links
// cost next to nothing. The flag is still looked at every second at the latest.
struct LinkStop {
  std::atomic<bool> flag{false};
  std::shared_ptr<LinkWriter> writer;  // keeps the socket's number from being reused meanwhile
  void request() {
    flag.store(true);
    ::shutdown(writer->fd, SHUT_RD);
  }
};

struct LiveLink {
  std::uint64_t seq = 0;
  std::string app;
  std::uint64_t connected_at = 0;
  std::shared_ptr<LinkStop> stop;
  LinkHandles handles;
};

struct Registry {
  std::mutex m;
  std::map<std::int64_t, LiveLink> links;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<std::uint64_t> next_link_seq{1};

// The first `n` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0, count = 0;
  while (at < text.size() && count < n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++count;
  }
  return std::string(text.substr(0, at));
}

enum class ReadOutcome { Data, Quiet, Ended };

void set_receive_timeout(int fd, std::chrono::steady_clock::duration wait) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::min<std::chrono::steady_clock::duration>(wait, kLongestRead)).count();
  if (us < 1000) us = 1000;
  timeval t{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// One read into the buffer, waiting until `until` at the latest; a receive time-out is quiet,
// not an error.
ReadOutcome read_some(int fd, std::string& buffer, std::chrono::steady_clock::time_point until) {
  set_receive_timeout(fd, until - platform::steady_now());
  char chunk[kReadChunk];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  if (n > 0) {
    buffer.append(chunk, static_cast<std::size_t>(n));
    return ReadOutcome::Data;
  }
  if (n == 0) return ReadOutcome::Ended;
  if (errno == EINTR) return ReadOutcome::Quiet;
  return is_read_timeout(base::last_os_error()) ? ReadOutcome::Quiet : ReadOutcome::Ended;
}

// After the link's close frame nothing more is written, and what the host still sends (its own
// close, the rest of a refused frame) is read and let go for a moment: closing a socket with bytes
// unread resets the connection, which can destroy the close frame on its way to the host.
void let_host_finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = platform::steady_now() + kCloseLinger;
  std::string scrap;
  while (platform::steady_now() < until) {
    scrap.clear();
    if (read_some(fd, scrap, until) == ReadOutcome::Ended) return;
  }
}

std::string welcome_text(std::int64_t branch_id, const std::string& name) {
  return json::dump(json::Object{{"t", "welcome"},
                                 {"proto", kLinkProto},
                                 {"branch_id", branch_id},
                                 {"name", name},
                                 {"heartbeat_secs", kHeartbeatSecs}});
}

std::string reject_text() {
  return json::dump(json::Object{{"t", "reject"}, {"proto", kLinkProto}, {"reason", kRejectReasonText}});
}

void deliver_reply(PendingReplies& pending, const json::Value& message) {
  if (text_member(message, "t") != "r") return;
  auto id = integer_member(message, "id");
  if (!id) return;
  std::shared_ptr<ReplyWaiter> waiter;
  {
    std::lock_guard lock(pending.m);
    auto it = pending.waiting.find(*id);
    if (it == pending.waiting.end()) return;
    waiter = std::move(it->second);
    pending.waiting.erase(it);
  }
  waiter->deliver(message);
}

void drop_waiters(PendingReplies& pending) {
  std::map<std::uint64_t, std::shared_ptr<ReplyWaiter>> waiting;
  {
    std::lock_guard lock(pending.m);
    waiting.swap(pending.waiting);
  }
  for (auto& [id, waiter] : waiting) waiter->drop();
}

struct CountBack {
  ~CountBack() { live_branch_link_count().fetch_sub(1); }
};

}  // namespace

std::atomic<int>& live_branch_link_count() {
  static std::atomic<int> count{0};
  return count;
}

void ReplyWaiter::deliver(json::Value reply) {
  std::lock_guard lock(m_);
  reply_ = std::move(reply);
  cv_.notify_all();
}

void ReplyWaiter::drop() {
  std::lock_guard lock(m_);
  dropped_ = true;
  cv_.notify_all();
}

ReplyWaiter::Waited ReplyWaiter::wait_for(std::chrono::steady_clock::duration wait, json::Value& reply) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, wait, [&] { return reply_.has_value() || dropped_; })) return Waited::TimedOut;
  if (reply_) {
    reply = std::move(*reply_);
    return Waited::Reply;
  }
  return Waited::Dropped;
}

LinkWriter::~LinkWriter() {
  if (fd >= 0) ::close(fd);
}

std::optional<LinkHandles> find_live_link(std::int64_t branch_id) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  auto it = r.links.find(branch_id);
  if (it == r.links.end()) return std::nullopt;
  return it->second.handles;
}

void stop_live_link(std::int64_t branch_id) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  auto it = r.links.find(branch_id);
  if (it != r.links.end()) it->second.stop->request();
}

std::map<std::int64_t, LinkPresence> live_link_snapshot() {
  auto& r = registry();
  std::lock_guard lock(r.m);
  std::map<std::int64_t, LinkPresence> out;
  for (const auto& [id, link] : r.links) out.emplace(id, LinkPresence{link.app, link.connected_at});
  return out;
}

base::IoStatus send_link_frame(LinkWriter& writer, std::uint8_t opcode, std::string_view payload) {
  std::lock_guard lock(writer.m);
  return send_websocket_frame(writer.fd, opcode, payload);
}

void record_branch_seen(const db::Connect& connect, std::int64_t branch_id, std::string_view app) {
  auto db = connect();
  if (!db) return;
  (void)db->run(kSeenSql, app, static_cast<std::int64_t>(db::unix_now()), branch_id);
}

void serve_branch_link(int fd, std::string buffer, const db::Connect& connect, std::int64_t branch_id,
                       const std::string& branch_name, const LinkTimings& timings) {
  CountBack count_back;
  struct CloseSocket {
    int fd;
    ~CloseSocket() {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  } close_socket{fd};

  int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto started = platform::steady_now();

  // The first data message must be the host's "hello". Control frames before it (or between its
  // fragments) are answered as on a live link: a ping gets its pong, a close its echo. The wait
  // runs from the upgrade, whatever the host sends meanwhile, and a hello past it is refused with
  // a close frame.
  PartialMessage partial;
  std::optional<Frame> first;
  while (!first) {
    auto taken = read_websocket_frame(buffer, FrameFrom::client, partial);
    if (!taken) {
      (void)send_websocket_frame(fd, kOpClose, close_payload(close_status_for(taken.error())));
      let_host_finish(fd);
      return;
    }
    if (auto* frame = std::get_if<Frame>(&*taken)) {
      if (frame->opcode == kOpPing) {
        if (!send_websocket_frame(fd, kOpPong, frame->payload)) return;
      } else if (frame->opcode == kOpClose) {
        const auto status = close_status_of(frame->payload);
        (void)send_websocket_frame(fd, kOpClose, status ? close_payload(*status) : std::string());
        return;
      } else if (frame->opcode != kOpPong) {
        first = std::move(*frame);
      }
      continue;
    }
    if (platform::steady_now() - started > timings.hello_limit) {
      (void)send_websocket_frame(fd, kOpClose, close_payload(kClosePolicy));
      let_host_finish(fd);
      return;
    }
    if (read_some(fd, buffer, started + timings.hello_limit + std::chrono::milliseconds(1)) == ReadOutcome::Ended) return;
  }
  const json::Value hello = first->opcode == kOpText ? read_message(first->payload) : json::Value();
  if (text_member(hello, "t") != "hello") {
    // Any other first message breaks the link's rule: the host is told so before the close.
    (void)send_websocket_frame(fd, kOpClose, close_payload(kClosePolicy));
    let_host_finish(fd);
    return;
  }
  const std::string app = first_chars(text_member(hello, "app").value_or(""), kMaxAppChars);
  if (integer_member(hello, "proto") != static_cast<std::uint64_t>(kLinkProto)) {
    record_branch_seen(connect, branch_id, app);
    (void)send_websocket_frame(fd, kOpText, reject_text());
    (void)send_websocket_frame(fd, kOpClose, close_payload(kClosePolicy));
    let_host_finish(fd);
    return;
  }

  const std::uint64_t seq = next_link_seq.fetch_add(1);
  const int writer_fd = ::dup(fd);
  if (writer_fd < 0) return;
  timeval five{5, 0};
  (void)setsockopt(writer_fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
  LinkHandles handles{std::make_shared<LinkWriter>(writer_fd), std::make_shared<PendingReplies>()};
  auto stop = std::make_shared<LinkStop>();
  stop->writer = handles.writer;
  if (!send_link_frame(*handles.writer, kOpText, welcome_text(branch_id, branch_name))) return;

  install_branch_relay();
  {
    auto& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.links.find(branch_id);
    if (it != r.links.end()) it->second.stop->request();
    r.links.insert_or_assign(branch_id, LiveLink{seq, app, db::unix_now(), stop, handles});
  }
  record_branch_seen(connect, branch_id, app);

  auto last_frame = platform::steady_now();
  auto last_seen = last_frame;
  // The one close frame the link sends: the answer to the host's own close (its status, or none
  // when it gave none), the status of a fault in its frames, or the normal end.
  std::string closing = close_payload(kCloseNormal);
  bool host_closed = false;
  while (!stop->flag.load()) {
    for (;;) {
      auto taken = read_websocket_frame(buffer, FrameFrom::client, partial);
      if (!taken) {
        closing = close_payload(close_status_for(taken.error()));
        stop->flag.store(true);
        break;
      }
      auto* frame = std::get_if<Frame>(&*taken);
      if (!frame) break;
      last_frame = platform::steady_now();
      if (frame->opcode == kOpText) {
        deliver_reply(*handles.pending, read_message(frame->payload));
      } else if (frame->opcode == kOpClose) {
        const auto status = close_status_of(frame->payload);
        closing = status ? close_payload(*status) : std::string();
        host_closed = true;
        stop->flag.store(true);
        break;
      } else if (frame->opcode == kOpPing) {
        if (!send_link_frame(*handles.writer, kOpPong, frame->payload)) break;
      }
    }
    if (stop->flag.load()) break;
    const auto now = platform::steady_now();
    if (now - last_frame > timings.silence_limit) break;
    if (now - last_seen > timings.seen_every) {
      record_branch_seen(connect, branch_id, app);
      last_seen = now;
    }
    // Sleeps until data, a stop, or the next of the two deadlines.
    const auto wake = std::min(last_frame + timings.silence_limit, last_seen + timings.seen_every) + std::chrono::milliseconds(1);
    if (read_some(fd, buffer, wake) == ReadOutcome::Ended) break;
  }

  (void)send_link_frame(*handles.writer, kOpClose, closing);
  {
    auto& r = registry();
    std::lock_guard lock(r.m);
    auto it = r.links.find(branch_id);
    if (it != r.links.end() && it->second.seq == seq) r.links.erase(it);
  }
  drop_waiters(*handles.pending);
  record_branch_seen(connect, branch_id, app);
  if (!host_closed) let_host_finish(fd);
}

}  // namespace branch
