// The card-machine simulator: one connection endpoint with several card machines (nodes) of the
// E or H series behind it, reachable over TCP on 127.0.0.1 and over a pseudo-terminal that stands
// in for a serial line. It answers from the card machine's side, one request frame at a time,
// through a per-command handler table working on each node's state, and keeps an oracle ledger of
// every frame in and out, every event queued and every removal executed, with times. Fault
// switches make it misbehave the ways real lines do. Thread-safe; stops in its destructor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <termios.h>

#include "protocol/frame.h"

namespace sim {

using protocol::Bytes;
using SteadyTime = std::chrono::steady_clock::time_point;

enum class Series { E, H };

// One card machine.
struct NodeState {
  std::uint8_t node = 1;
  Series series = Series::E;
  std::uint8_t ctrl_type = 0xC2;  // E-series model byte
  // Clock in wire order: second, minute, hour, weekday (1 Sunday), day, month, year - 2000.
  std::array<std::uint8_t, 7> clock{0, 0, 12, 2, 1, 1, 24};
  std::deque<Bytes> events;  // event records waiting in the queue, oldest first
};

struct LedgerEntry {
  enum class Kind { Connected, Disconnected, FrameIn, FrameOut, EventQueued, RemovalExecuted, Restart };
  Kind kind = Kind::FrameIn;
  SteadyTime at{};
  std::uint64_t link = 0;  // TCP connection number from 1; 0 on the pseudo-terminal
  std::uint8_t node = 0;
  Bytes bytes;
};

// Ways to misbehave; they stay on until changed. On the pseudo-terminal, where there is no
// connection to drop, the drop switches and restart leave the request unanswered.
struct Faults {
  bool drop_before_request = false;  // close the connection before reading anything
  bool drop_after_request = false;   // read the request, then close without a reply
  bool silent = false;               // read the request and never answer
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool corrupt_checksum = false;     // spoil the SUM byte of the reply
  std::optional<std::uint8_t> reply_as_node;  // answer as if from this node
  bool duplicate_reply = false;      // send the reply twice in one write
  bool nack = false;                 // refuse the request (reply code 0x05)
  bool restart = false;              // restart on the request: connection dropped, queue kept
  std::optional<Bytes> raw_reply;    // send exactly these bytes instead of the reply
};

inline constexpr std::uint8_t kReplyNack = 0x05;

// What a handler sees: the node's state and a way to note events and removals in the ledger.
struct HandlerContext {
  NodeState& node;
  std::function<void(LedgerEntry::Kind, Bytes)> record;
};

// Builds the reply body [destination, reply code, source node, data...] for a request, or none
// for no answer.
using Handler = std::function<std::optional<Bytes>(HandlerContext& ctx, const protocol::DeviceFrame& request)>;

// The commands the simulator knows; anything else is acknowledged.
std::map<std::uint8_t, Handler> default_handlers();
// The acknowledgement and the data reply bodies from a node.
Bytes ack_body(std::uint8_t node);
Bytes data_body(std::uint8_t node, const Bytes& data);
// Frames around a reply body, as the card machine sends them (own encoder, an oracle for ours).
Bytes short_frame_of(const Bytes& body);
Bytes extended_frame_of(const Bytes& body);

struct Options {
  std::vector<NodeState> nodes{NodeState{}};
  bool tcp = true;
  bool pty = false;
  bool wire_timing = false;  // pace bytes as a 9600-baud line (10 bits a byte) does
  // Called for every ledger entry, under the simulator's lock: it must not call back into it.
  std::function<void(const LedgerEntry&)> on_entry;
};

// One byte's time on a 9600-baud line.
inline constexpr std::chrono::nanoseconds kByteTime{10 * 1'000'000'000LL / 9600};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  std::string tcp_endpoint() const;  // "127.0.0.1:<port>"
  std::string pty_path() const;      // the slave side to open as a serial line

  void set_faults(Faults faults);
  void clear_faults() { set_faults({}); }
  void set_handler(std::uint8_t command, Handler handler);
  // Edits one node's state under the simulator's lock.
  void with_node(std::uint8_t node, const std::function<void(NodeState&)>& edit);
  // Puts an event record at the end of a node's queue and notes it in the ledger.
  void queue_event(std::uint8_t node, Bytes record);

  std::vector<LedgerEntry> ledger() const;
  void clear_ledger();
  int restarts() const;
  // Whether the pseudo-terminal is in exclusive mode now (TIOCGEXCL).
  bool pty_exclusive() const;
  // The pseudo-terminal's line settings as a client left them, and a way to spoil them first.
  std::optional<termios> pty_line_settings() const;
  void set_pty_line_settings(const termios& tio);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Points COMn at `path` in ORVI_ACCESS_SERIAL_MAP, keeping the other entries. Call it before the
// threads that exchange start.
void map_serial_port(std::uint32_t number, const std::string& path);

}  // namespace sim
