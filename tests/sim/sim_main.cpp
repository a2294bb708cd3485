// orvi-sim: runs the card-machine simulator by hand and prints every frame it sees.
//   orvi-sim [--node N[:E|H|F]]... [--pty] [--no-tcp] [--timing] [--stdin-events]
// F is an E-series machine carrying the Fingerprint 9000 reader.
// Stops on Ctrl-C. With --stdin-events each line "event NODE CODE CARD [USER]" read from standard
// input queues that event on the node, as a swipe at the card machine would; "event-as NODE SOURCE
// CODE CARD [USER]" queues one the machine stored under the node number SOURCE before it was
// renumbered; "finger NODE USER COUNT" enrols COUNT fingers (1 or 2) at the user position, as a
// person does at the reader, and "fingers NODE USER" prints "fingers NODE USER COUNT", the
// templates the position holds; "delay MS" answers every request MS milliseconds late from then on
// (a slow line; 0 ends it); "off 1" resets every new connection, as a machine switched off does
// ("off 0" switches it on again); "garble-head 1" answers every read of the oldest event with the same
// five bytes that are no frame, "garble-head 0" ends it; "refuse-people 1" refuses (NACK) every
// person write, as a machine that will not take the record does, "refuse-people 0" ends it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/sim.h"

namespace {

const char* kind_name(sim::LedgerEntry::Kind k) {
  using K = sim::LedgerEntry::Kind;
  switch (k) {
    case K::Connected: return "connect";
    case K::Disconnected: return "close";
    case K::FrameIn: return "in";
    case K::FrameOut: return "out";
    case K::EventQueued: return "event";
    case K::RemovalExecuted: return "removal";
    case K::Restart: return "restart";
    case K::ForeignRemoval: return "foreign-removal";
  }
  return "?";
}

int usage() {
  std::fprintf(stderr, "usage: orvi-sim [--node N[:E|H|F]]... [--pty] [--no-tcp] [--timing] [--stdin-events]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options opts;
  opts.nodes.clear();
  bool stdin_events = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--pty") {
      opts.pty = true;
    } else if (a == "--no-tcp") {
      opts.tcp = false;
    } else if (a == "--timing") {
      opts.wire_timing = true;
    } else if (a == "--stdin-events") {
      stdin_events = true;
    } else if (a == "--node" && i + 1 < argc) {
      std::string v = argv[++i];
      sim::NodeState n;
      int number = std::atoi(v.c_str());
      if (number < 1 || number > 254) return usage();
      n.node = static_cast<std::uint8_t>(number);
      if (auto colon = v.find(':'); colon != std::string::npos) {
        const std::string kind = v.substr(colon + 1);
        n.series = kind == "H" ? sim::Series::H : sim::Series::E;
        if (kind == "F") sim::make_fingerprint_9000(n);
      }
      opts.nodes.push_back(n);
    } else {
      return usage();
    }
  }
  if (opts.nodes.empty()) opts.nodes.push_back(sim::NodeState{});
  opts.on_entry = [](const sim::LedgerEntry& e) {
    std::string hex;
    for (auto b : e.bytes) {
      char h[4];
      std::snprintf(h, sizeof h, "%02X ", b);
      hex += h;
    }
    std::printf("[link %llu] %-7s node %3u  %s\n", static_cast<unsigned long long>(e.link), kind_name(e.kind), e.node,
                hex.c_str());
    std::fflush(stdout);
  };

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the simulator's threads start

  sim::Simulator s(opts);
  if (opts.tcp) std::printf("tcp endpoint: %s\n", s.tcp_endpoint().c_str());
  if (opts.pty) std::printf("serial line:  %s (map it: ORVI_ACCESS_SERIAL_MAP=COM1=%s)\n", s.pty_path().c_str(), s.pty_path().c_str());
  std::fflush(stdout);
  if (stdin_events) {
    std::thread([&s] {
      char line[256];
      while (std::fgets(line, sizeof line, stdin)) {
        unsigned node = 0, source = 0, code = 0, user = 0;
        unsigned long card = 0;
        if (std::sscanf(line, "finger %u %u %u", &node, &user, &code) == 3 && code >= 1 && code <= 2) {
          s.with_node(static_cast<std::uint8_t>(node), [&](sim::NodeState& n) {
            sim::Bytes& stored = n.fp_templates[user];
            stored.clear();
            for (unsigned f = 0; f < code; ++f) {
              const sim::Bytes block = sim::fmr_block(296 + 14 * f, static_cast<std::uint8_t>(user * 16 + f));
              stored.insert(stored.end(), block.begin(), block.end());
            }
          });
          continue;
        }
        if (std::sscanf(line, "fingers %u %u", &node, &user) == 2) {
          std::size_t count = 0;
          s.with_node(static_cast<std::uint8_t>(node), [&](sim::NodeState& n) {
            if (auto it = n.fp_templates.find(user); it != n.fp_templates.end()) count = it->second.size() / 384;
          });
          std::printf("fingers %u %u %zu\n", node, user, count);
          std::fflush(stdout);
          continue;
        }
        if (std::sscanf(line, "garble-head %u", &code) == 1) {
          if (!code) {
            s.set_fault_plan({});
            continue;
          }
          s.set_fault_plan([](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
            constexpr std::uint8_t kReadQueue = 0x25;
            if (r.code() != kReadQueue || !r.data.empty()) return std::nullopt;
            return sim::Faults{.raw_reply = sim::Bytes{0x7E, 0x03, 0x00, 0x5A, 0xA5}};
          });
          continue;
        }
        if (std::sscanf(line, "refuse-people %u", &code) == 1) {
          if (!code) {
            s.set_fault_plan({});
            continue;
          }
          s.set_fault_plan([](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
            constexpr std::uint8_t kPersonWrite = 0x83;
            if (r.code() != kPersonWrite) return std::nullopt;
            return sim::Faults{.nack = true};
          });
          continue;
        }
        if (std::sscanf(line, "off %u", &code) == 1) {
          sim::Faults off;
          off.reset_connection = code != 0;    // new connections
          off.drop_after_request = code != 0;  // and one already open
          s.set_faults(off);
          continue;
        }
        if (std::sscanf(line, "delay %u", &code) == 1) {
          sim::Faults slow;
          slow.delay = std::chrono::milliseconds(code);
          s.set_faults(slow);
          continue;
        }
        const bool renumbered = std::sscanf(line, "event-as %u %u %u %lu %u", &node, &source, &code, &card, &user) >= 4;
        if (!renumbered && std::sscanf(line, "event %u %u %lu %u", &node, &code, &card, &user) < 3) continue;
        sim::SimEvent e;
        e.func_code = static_cast<std::uint8_t>(code);
        e.card = static_cast<std::uint32_t>(card);
        e.user = static_cast<std::uint16_t>(user);
        s.queue_event(static_cast<std::uint8_t>(node), renumbered
                                                           ? sim::make_event_recorded_as(e, static_cast<std::uint8_t>(source))
                                                           : sim::make_event(e));
      }
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
