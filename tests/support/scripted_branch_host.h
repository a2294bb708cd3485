// A branch host as the head office meets it on the tunnel port, speaking the pairing request,
// the link handshake and masked frames, and making mistakes on demand. Behind it, "x" requests
// go to the real card-machine transport (the simulator, in tests).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "branch/websocket.h"
#include "support/http_client.h"

namespace testing_support {

inline constexpr const char* kBranchHostVersion = "0.2.192";

// POST /branch/v1/pair with {"code": code} (or the body given) to 127.0.0.1:port.
HttpReply pair_branch_host(std::uint16_t port, const std::string& host, const std::string& code);
HttpReply send_pair_body(std::uint16_t port, const std::string& host, const std::string& body,
                         const std::string& extra_headers = {}, const std::string& target = "/branch/v1/pair");

struct BranchHostFaults {
  bool never_reply = false;                  // takes every "x" and answers nothing
  bool drop_replies = false;                 // runs every "x" at the card machine, answers nothing
  bool echo_request = false;                 // answers each "x" with its own frame, end "done"
  std::chrono::milliseconds reply_delay{0};  // waits this long before each answer
  std::size_t hold_replies = 0;              // collects this many answers, then sends them newest first
  std::optional<std::string> canned_reply;   // this "r" text instead of the card machine's outcome;
                                             // "{id}" in it becomes the request's id
};

class ScriptedBranchHost {
 public:
  ScriptedBranchHost() = default;
  // Works on a connected socket whose handshake is done (or not needed); takes ownership.
  explicit ScriptedBranchHost(int fd) : fd_(fd) {}
  ~ScriptedBranchHost();
  ScriptedBranchHost(const ScriptedBranchHost&) = delete;
  ScriptedBranchHost& operator=(const ScriptedBranchHost&) = delete;

  // Connects and sends the link handshake; the answer's head is kept. True for a 101 whose
  // accept key matches.
  bool open_link(std::uint16_t port, const std::string& host, const std::string& token,
                 const std::string& extra_headers = {}, bool upgrade = true);
  const HttpReply& handshake() const { return handshake_; }

  bool send_frame(std::uint8_t opcode, const std::string& payload);
  bool send_hello(std::int64_t proto = 1, const std::string& app = kBranchHostVersion);

  // The next frame from the head office within the limit; none on time-out or a closed link.
  std::optional<branch::Frame> next_frame(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True when the head office closed the connection within the limit (frames before are dropped).
  bool closed_within(std::chrono::milliseconds limit);

  // Reads "welcome", then answers every "x" on a thread of its own; frames other than "x" are
  // kept for control_frames().
  std::optional<base::json::Value> accept_welcome();
  void serve(BranchHostFaults faults = {});
  void stop();
  // Every "x" received while serving, in order.
  std::vector<base::json::Value> requests() const;
  std::vector<branch::Frame> control_frames() const;
  // Waits until `n` requests have come, up to the limit.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30));
  int fd() const { return fd_; }

 private:
  void run(BranchHostFaults faults);
  std::string answer_for(const base::json::Value& x, const BranchHostFaults& faults);

  int fd_ = -1;
  std::string buffer_;
  branch::PartialMessage partial_;
  bool peer_closed_ = false;
  HttpReply handshake_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<base::json::Value> requests_;
  std::vector<branch::Frame> control_;
  std::mutex write_m_;
};

}  // namespace testing_support
