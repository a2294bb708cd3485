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
#include <utility>
#include <vector>

#include <termios.h>

#include "protocol/frame.h"

namespace sim {

using protocol::Bytes;
using SteadyTime = std::chrono::steady_clock::time_point;

enum class Series { E, H };

// One card machine. Writes land here and reads answer from here, so what was written reads back.
struct NodeState {
  std::uint8_t node = 1;
  Series series = Series::E;
  std::uint8_t ctrl_type = 0xC2;  // E-series model byte (option block byte 0)
  // Clock in wire order: second, minute, hour, weekday (1 Sunday), day, month, year - 2000.
  std::array<std::uint8_t, 7> clock{0, 0, 12, 2, 1, 1, 24};
  // Event records waiting in the queue, oldest first: the function code, then the event's data
  // after the source node (see make_event).
  std::deque<Bytes> events;
  std::uint32_t in_ptr = 0;   // queue counters of the status reply (24 bits)
  std::uint32_t out_ptr = 0;
  Bytes last_removed;  // the record the last removal took off, if any since the last restart

  // E series: parameter blocks by number, without the node byte; a block never written reads as
  // zeros of its usual size (0: 64, 1: 96, 2: 80, 4: 24, 22: 8, 25: 5). Byte 0 of block 0 always
  // reads as ctrl_type.
  std::map<std::uint8_t, Bytes> blocks;
  std::map<std::uint8_t, Bytes> duty;  // duty tables by index, 40 bytes
  Bytes io_status = Bytes(7, 0);       // E: the I/O status after the node byte
  std::uint8_t door_status = 0;        // H: the door status byte
  // Parameter memory (H series: parameters 0-31, zones at 0x2280 + 32 x index, holidays 0x2400).
  Bytes memory = Bytes(0x10000, 0);

  std::map<std::uint16_t, std::array<std::uint8_t, 24>> persons_e;  // record as read back
  std::map<std::uint16_t, std::array<std::uint8_t, 8>> persons_h;
  std::map<std::uint16_t, std::array<std::uint8_t, 16>> aliases;     // E only; blank is spaces
  std::map<std::uint8_t, std::array<std::uint8_t, 30>> zones;        // E time-zone records
  Bytes holidays = Bytes(240, 0xFF);                                 // E: 120 month-day pairs

  bool h_multi_read = true;   // H: answers a read of several records (else only the first)
  // Acknowledges every write but keeps what it had: the read-back then differs from the write.
  bool ignore_writes = false;
  // Door commands (0x21 with 0x80-0x84) act on the door state and answer with the status: E with
  // its I/O status data reply, H with a data reply carrying the door status byte. Off, they are
  // only acknowledged. ignore_writes leaves the state as it was.
  bool door_replies = false;

  // Fingerprint 9000 (0x8F sub-commands 0x21-0x25): the template bytes of each position, 384 per
  // template, and whether the sensor's scanning is paused. Counted only with bio mode 1 in block 0
  // byte 42 (see make_fingerprint_9000).
  std::map<std::uint32_t, Bytes> fp_templates;
  bool fp_sensor_paused = false;
  int fp_pauses = 0, fp_resumes = 0;
  // Stores this 0x24 block (numbered from 1) but never answers it: a lost acknowledgement.
  std::optional<std::size_t> fp_lose_block_ack;
  // Acknowledges every 0x24 block but stores it with one byte changed.
  bool fp_store_differs = false;
  // Face templates (0x32-0x34), 784 bytes each; a read of a position without one answers code 5.
  std::map<std::uint32_t, Bytes> faces;
};

// Sets block 0 as a Fingerprint 9000 with this capacity mode (0: 16,384 positions).
void make_fingerprint_9000(NodeState& node, std::uint8_t capacity_mode = 0);
// A 384-byte template block: "FMR", a zero byte, the record length at 8-11, the seed elsewhere.
Bytes fmr_block(std::uint32_t record_length, std::uint8_t seed);

// An event as the card machine records it.
struct SimEvent {
  std::uint8_t func_code = 11;
  std::uint8_t second = 0, minute = 0, hour = 8, weekday = 2, day = 1, month = 1, year = 24;
  std::uint8_t door = 1;
  std::uint16_t user = 0;
  std::uint8_t detail = 0;
  std::uint32_t card = 0;
};
// The queue record of an event: its function code and 20 data bytes (the reply adds the node).
Bytes make_event(const SimEvent& e);
// The record of an event the machine stored under another node number (it was renumbered since):
// its reply names `node` as the source. A 22nd byte of the record carries that number.
Bytes make_event_recorded_as(const SimEvent& e, std::uint8_t node);

struct LedgerEntry {
  // ForeignRemoval: another program took the oldest event off the queue.
  enum class Kind { Connected, Disconnected, FrameIn, FrameOut, EventQueued, RemovalExecuted, Restart, ForeignRemoval };
  Kind kind = Kind::FrameIn;
  SteadyTime at{};
  std::uint64_t link = 0;  // TCP connection number from 1; 0 on the pseudo-terminal
  std::uint8_t node = 0;
  Bytes bytes;
};

// How a card machine comes back from its own restart (a power cut): its queue is kept, and
// with these switches it also forgets what its counters were (E: out 0, in the queue's length) or
// its last removal (that record is the oldest again, and the out counter steps back).
struct MachineRestart {
  bool reset_counters = false;
  bool put_back_last_removed = false;
};

// Ways to misbehave; they stay on until changed. On the pseudo-terminal, where there is no
// connection to drop, the drop switches and restart leave the request unanswered. Chosen by a
// fault plan for one request, drop_before_request closes the connection without handling it.
struct Faults {
  bool drop_before_request = false;  // close the connection before reading anything
  bool reset_connection = false;     // reset every new connection at once (the machine is off the line)
  bool drop_after_request = false;   // read the request, then close without a reply
  bool silent = false;               // read the request and never answer
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool corrupt_checksum = false;     // spoil the SUM byte of the reply
  std::optional<std::uint8_t> reply_as_node;  // answer as if from this node
  bool duplicate_reply = false;      // send the reply twice in one write
  bool nack = false;                 // refuse the request (reply code 0x05)
  bool restart = false;              // restart on the request: connection dropped, queue kept
  // Carry the request out, then restart before the reply leaves: connection dropped, queue kept.
  bool restart_after_request = false;
  MachineRestart restart_as;         // what the addressed machine forgets in either restart
  std::optional<Bytes> raw_reply;    // send exactly these bytes instead of the reply
  bool lose_reply = false;           // carry the request out, then close without the reply
  // A slow line: the reply leaves one byte at a time, this long after the one before.
  std::chrono::milliseconds byte_gap{0};
  // Answer 7E FF (a short frame that announces 257 bytes), then one filler byte every byte_gap
  // (every second when that is 0), never completing, until the client leaves or sends again.
  bool dribble = false;
};

// Chooses the faults of one request (numbered from 0 in order of arrival); none keeps the
// standing faults. Called under the simulator's lock: it must not call back into it.
using FaultPlan = std::function<std::optional<Faults>(const protocol::DeviceFrame& request, std::uint64_t index)>;

// Chooses the connection faults (drop_before_request, reset_connection) of one TCP connection,
// numbered from 1 as in the ledger, before anything is read from it; none keeps the standing ones.
using ConnectionPlan = std::function<std::optional<Faults>(std::uint64_t link)>;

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
// A data reply whose data carries no source node (alias, zone, holiday and queue status replies).
Bytes nodeless_body(const Bytes& data);
Bytes nack_body(std::uint8_t node);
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
  // False hands every entry to on_entry only, so that a long run keeps no ledger in memory.
  bool keep_ledger = true;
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
  // Replaces the plan; an empty one leaves only the standing faults.
  void set_fault_plan(FaultPlan plan);
  void set_connection_plan(ConnectionPlan plan);
  void set_handler(std::uint8_t command, Handler handler);
  // Edits one node's state under the simulator's lock.
  void with_node(std::uint8_t node, const std::function<void(NodeState&)>& edit);
  // Puts an event record at the end of a node's queue and notes it in the ledger.
  void queue_event(std::uint8_t node, Bytes record);
  // Another program reading the same queue takes its oldest event (false when it is empty).
  bool remove_oldest_as_other_program(std::uint8_t node);
  // The card machine restarts by itself between requests, as `how` says; noted in the ledger as a
  // restart of that node (with the record put back, if any).
  void restart_machine(std::uint8_t node, MachineRestart how);

  std::vector<LedgerEntry> ledger() const;
  // Empties the ledger once every connection has ended (waiting at most 3 s for them).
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

// Options with one card machine per (node, series), nothing else changed.
Options options_with(std::initializer_list<std::pair<int, Series>> nodes);

// The requests of one command that reached the simulator, decoded, in order of arrival.
std::vector<protocol::DeviceFrame> requests_of(const std::vector<LedgerEntry>& ledger, std::uint8_t command);

// Points COMn at `path` in ORVI_ACCESS_SERIAL_MAP, keeping the other entries. Call it before the
// threads that exchange start.
void map_serial_port(std::uint32_t number, const std::string& path);

}  // namespace sim
