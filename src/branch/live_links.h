// The head office's live branch links: one upgraded connection per branch, registered while it
// lives, answering heartbeats and handing each "r" reply to the thread that waits for it.
//
// Locks: the registry's mutex, a link's writer mutex and its pending mutex are never held
// together; frames are written whole under the writer mutex, so they never interleave.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/json.h"
#include "db/connect.h"

namespace branch {

inline constexpr int kMaxBranchLinks = 200;

// Connections past the token check that are upgrading or live.
std::atomic<int>& live_branch_link_count();

// Where one requester waits for its reply; the link thread delivers it, or drops every waiter
// when the link ends.
class ReplyWaiter {
 public:
  enum class Waited { Reply, Dropped, TimedOut };
  void deliver(base::json::Value reply);
  void drop();
  Waited wait_for(std::chrono::steady_clock::duration wait, base::json::Value& reply);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<base::json::Value> reply_;
  bool dropped_ = false;
};

// The sending side of a link, shared by its own thread and every exchange on it.
struct LinkWriter {
  explicit LinkWriter(int fd) : fd(fd) {}
  ~LinkWriter();
  LinkWriter(const LinkWriter&) = delete;
  LinkWriter& operator=(const LinkWriter&) = delete;
  std::mutex m;
  int fd;
};

struct PendingReplies {
  std::mutex m;
  std::map<std::uint64_t, std::shared_ptr<ReplyWaiter>> waiting;
};

struct LinkHandles {
  std::shared_ptr<LinkWriter> writer;
  std::shared_ptr<PendingReplies> pending;
};

// Whether a branch is online, with the version its host reported and since when.
struct LinkPresence {
  std::string app;
  std::uint64_t connected_at = 0;
};

std::optional<LinkHandles> find_live_link(std::int64_t branch_id);
// Asks the branch's link, if any, to end; does not wait for it.
void stop_live_link(std::int64_t branch_id);
// Every live link at one instant.
std::map<std::int64_t, LinkPresence> live_link_snapshot();

// One unmasked frame, written whole under the writer's lock.
base::IoStatus send_link_frame(LinkWriter& writer, std::uint8_t opcode, std::string_view payload);

// Stores the host's version and now as the branch's last contact; failures are ignored.
void record_branch_seen(const db::Connect& connect, std::int64_t branch_id, std::string_view app);

// How long a link waits; tests shorten them.
struct LinkTimings {
  std::chrono::milliseconds hello_limit{10'000};
  std::chrono::milliseconds silence_limit{45'000};
  std::chrono::milliseconds seen_every{60'000};
};

// Runs one upgraded link on the calling thread until it ends, then closes the socket and gives
// back its place in live_branch_link_count. `buffer` holds the bytes that followed the handshake.
void serve_branch_link(int fd, std::string buffer, const db::Connect& connect, std::int64_t branch_id,
                       const std::string& branch_name, const LinkTimings& timings = {});

}  // namespace branch
