// Bodies of the threads that other subsystems start. Each takes what its starter hands over
// (the operation it runs among it), runs that operation, and gives back the starter's
// bookkeeping (a running-set entry, a connection slot) however the operation ended.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace workers {

// The endpoints that have a running worker; the starter inserts, the worker removes its own.
class RunningSet {
 public:
  // False when the endpoint already has a worker.
  bool insert(const std::string& endpoint);
  void remove(const std::string& endpoint);
  bool contains(const std::string& endpoint) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> endpoints_;
};

// Applies the endpoint's queued items until none remain or a step fails (one line on
// standard error), then frees the endpoint. A database that cannot be opened ends it silently.
using ApplyStep = std::function<base::Outcome<bool>(db::Db&, const std::string& endpoint)>;
void apply_worker(db::Connect connect, std::string endpoint, RunningSet& running, const ApplyStep& apply_next_item);

// Drains the endpoint's event queues, then frees the endpoint.
using CollectEvents = std::function<void(const db::Connect& connect, const std::string& endpoint)>;
void event_worker(db::Connect connect, std::string endpoint, RunningSet& running, const CollectEvents& collect);

// Accepts connections on the remote-access port until `stop` is set (checked at least every
// 50 ms when idle), handing each to `serve` on this thread (which returns at once: the web
// server waits for its head and serves it elsewhere, so that no thread starts for a stranger);
// then closes the listener.
using ServeTunnel = std::function<void(int connection_fd)>;
void accept_tunnel_port(int listener_fd, std::atomic<bool>& stop, ServeTunnel serve);

// The candidate addresses ("IP:port") of a LAN scan, shared by its workers.
class ScanAddresses {
 public:
  explicit ScanAddresses(std::vector<std::string> addresses);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::deque<std::string> pending_;
};

struct ScanLimits {
  std::chrono::milliseconds connect_timeout{500};
  int first_node = 1;
  int last_node = 254;
  std::chrono::milliseconds query_timeout{500};
};

template <class Status>
struct ScanHit {
  std::string address;
  int node = 0;
  Status status;
};

// True when a TCP connection to "IP:port" (first resolved address) opens within the time-out.
bool tcp_connect_probe(const std::string& address, std::chrono::milliseconds timeout);

// The node loop of one address: asks each node from first to last (never past 255), reports
// each that answers, and leaves the address after 4 silent nodes in a row.
template <class Status, class Query, class Report>
void probe_nodes(const std::string& address, const ScanLimits& limits, Query& query, Report& report) {
  int misses = 0;
  for (int node = limits.first_node; node <= limits.last_node && node <= 255; ++node) {
    std::optional<Status> status = query(address, node, limits.query_timeout);
    if (status) {
      report(ScanHit<Status>{address, node, std::move(*status)});
      misses = 0;
    } else if (++misses >= 4) {
      return;
    }
  }
}

// One worker of a LAN scan: takes addresses until none remain; reachable ones get their
// nodes probed with `query_controller_status` and each answer is sent on `results`.
template <class Status, class Query>
void scan_worker(ScanAddresses& addresses, ScanLimits limits, Query query_controller_status,
                 base::Channel<ScanHit<Status>>& results) {
  auto report = [&](ScanHit<Status> hit) { (void)results.send(std::move(hit)); };
  while (auto address = addresses.take()) {
    if (!tcp_connect_probe(*address, limits.connect_timeout)) continue;
    probe_nodes<Status>(*address, limits, query_controller_status, report);
  }
}

}  // namespace workers
