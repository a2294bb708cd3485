// Shared pieces of the event-collection tests: a site (database file with its card machines), a
// worker on its own thread with short pauses, event frames as card machines send them, and the
// oracle checks that compare the simulator's ledger with the database.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "schema/open.h"
#include "devices/endpoints.h"
#include "event/crash_point.h"
#include "event/holds.h"
#include "event/queue_advance.h"
#include "event/receipts.h"
#include "event/supervisor.h"
#include "event/worker.h"
#include "protocol/events.h"
#include "sim/sim.h"
#include "support/temp_dir.h"

namespace collection_test {

using protocol::Bytes;
using namespace std::chrono_literals;

inline db::Db must_open(const std::string& path) {
  auto db = schema::open_db(path);
  if (!db) throw std::runtime_error(db.error().display());
  return std::move(*db);
}

// The reply frame of an event from `node`, as the card machine sends it.
inline Bytes event_frame(std::uint8_t node, const sim::SimEvent& e) {
  const Bytes r = sim::make_event(e);
  Bytes body{0x00, r[0], node};
  body.insert(body.end(), r.begin() + 1, r.end());
  return sim::short_frame_of(body);
}

// A distinct event per number: minute, second and user vary.
inline sim::SimEvent nth_event(int i, std::uint8_t code = 11) {
  sim::SimEvent e;
  e.func_code = code;
  e.day = static_cast<std::uint8_t>(1 + (i / 3600) % 28);
  e.hour = static_cast<std::uint8_t>(8 + (i / 3600) / 28 % 10);
  e.minute = static_cast<std::uint8_t>(i / 60 % 60);
  e.second = static_cast<std::uint8_t>(i % 60);
  e.user = static_cast<std::uint16_t>(1 + i % 500);
  e.card = static_cast<std::uint32_t>(100000 + i);
  return e;
}

// A freshly created database, made once per test program; sites start as copies of it, which
// spares each of them the creation of the whole schema.
inline const std::string& template_db() {
  static testing_support::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.file("template.sqlite");
    (void)must_open(p);  // closing the only connection folds the journal into the file
    return p;
  }();
  return path;
}

inline std::string copy_of_template(const std::string& path) {
  std::filesystem::copy_file(template_db(), path);
  return path;
}

struct Site {
  testing_support::TempDb tmp;
  std::string path = copy_of_template(tmp.path());
  db::Db db = must_open(path);

  void add_device(const std::string& endpoint, int node, const std::string& model = "E") {
    auto r = db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)",
                    devices::format_device_key(endpoint, static_cast<std::uint8_t>(node)), endpoint, node,
                    "門" + std::to_string(node), model);
    if (!r) throw std::runtime_error(r.error().display());
  }
  void retire(const std::string& endpoint, int node) {
    (void)db.run("UPDATE configured_devices SET retired_at='2026-01-01 00:00:00' WHERE device_key=?1",
                 devices::format_device_key(endpoint, static_cast<std::uint8_t>(node)));
  }
  template <class... A>
  std::int64_t count(const std::string& sql, const A&... args) {
    auto n = db.query_int(sql, args...);
    if (!n) throw std::runtime_error(n.error().display());
    return n->value_or(0);
  }
  template <class... A>
  std::string text(const std::string& sql, const A&... args) {
    auto t = db.query_text(sql, args...);
    if (!t) throw std::runtime_error(t.error().display());
    return t->value_or("");
  }
};

// Short pauses: every pause is noted and slept for at most `cap`.
struct FastTiming {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::milliseconds cap{5};
  std::atomic<bool> stop{false};

  event::WorkerTiming timing() {
    event::WorkerTiming t;
    t.db_retry = 2000ms;
    t.held.sent_removal_pause = 30ms;
    t.held.backoff_base = 10ms;
    t.held.held_probe = 3600s;
    t.stop = &stop;
    t.pause = [this](std::chrono::milliseconds d) {
      {
        std::lock_guard lock(mu);
        pauses.push_back(d);
      }
      std::this_thread::sleep_for(std::min(d, cap));
      return !stop.load();
    };
    return t;
  }
};

// What a "killed" worker throws at an armed crash point.
struct Crash {
  std::string point;
};

// A collection worker on its own thread; a crash ends it and is kept for the test to see.
class WorkerThread {
 public:
  // Each pass opens its connection with `connect` (by default a fresh open of `path`).
  WorkerThread(const std::string& path, const std::string& endpoint, std::function<void(event::WorkerTiming&)> tweak = {},
               db::Connect connect = {})
      : timing_(fast_.timing()), connect_(connect ? std::move(connect) : schema::connector(path)) {
    if (tweak) tweak(timing_);
    thread_ = std::thread([this, endpoint] {
      try {
        event::collect_device_events_with(connect_, endpoint, timing_);
      } catch (const Crash& c) {
        std::lock_guard lock(mu_);
        crashed_at_ = c.point;
      }
      done_ = true;
    });
  }
  ~WorkerThread() { stop(); }
  void stop() {
    fast_.stop = true;
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_.load(); }
  std::string crashed_at() {
    std::lock_guard lock(mu_);
    return crashed_at_;
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(fast_.mu);
    return fast_.pauses;
  }

 private:
  FastTiming fast_;
  event::WorkerTiming timing_;
  db::Connect connect_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::string crashed_at_;
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds within = 10s) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Arms the crash points: the `nth` hit (from 1) of `point` throws Crash; disarmed when dropped.
class CrashAt {
 public:
  CrashAt(std::string point, int nth = 1) {
    event::set_crash_hook_for_tests([this, point, nth](std::string_view at) {
      if (at == point && ++hits_ == nth) throw Crash{point};
    });
  }
  ~CrashAt() { event::set_crash_hook_for_tests({}); }

 private:
  std::atomic<int> hits_{0};
};

// The identifying fields of an event, from the queue record or from the database.
using EventKey = std::tuple<int, std::string, int, int, std::int64_t, int>;  // node, time, code, user, card, port

inline EventKey key_of_record(std::uint8_t node, const Bytes& record) {
  Bytes body{0x00, record[0], node};
  body.insert(body.end(), record.begin() + 1, record.end());
  auto frame = protocol::decode_short_frame(sim::short_frame_of(body));
  auto e = protocol::parse_event_record(*frame);
  return {e->node, protocol::event_datetime_text(*e), e->func_code, e->user_no, e->card_tag, e->door};
}

// Watches every removal request as it reaches the card machine: at that moment the journal must
// hold exactly one sent, unsettled advance of that machine, and no advance may be sent twice.
class RemovalWatch {
 public:
  explicit RemovalWatch(std::string path) : path_(std::move(path)) {}
  // Before the simulator starts; the endpoint is told once it is known, before any exchange.
  void attach(sim::Options& o) {
    o.on_entry = [this](const sim::LedgerEntry& e) { see(e); };
  }
  void set_endpoint(std::string endpoint) {
    endpoint_ = std::move(endpoint);
    db_ = must_open(path_);
  }
  int violations() const { return violations_.load(); }
  int removals_seen() const { return seen_.load(); }

 private:
  void see(const sim::LedgerEntry& e) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) return;
    auto f = protocol::decode_frame(e.bytes);
    if (!f || f->code() != 0x37) return;
    ++seen_;
    auto rows = db_->query_rows(
        "SELECT id FROM queue_advances WHERE device=?1 AND state='inflight' AND send_started=1",
        devices::format_device_key(endpoint_, f->destination()));
    if (!rows || rows->size() != 1 || !ids_.insert((*rows)[0][0].i).second) ++violations_;
  }
  std::string path_, endpoint_;
  std::optional<db::Db> db_;
  std::set<std::int64_t> ids_;
  std::atomic<int> violations_{0}, seen_{0};
};

// The checks that hold after every scenario once the faults have stopped and the queues drained.
inline void expect_exactly_once(Site& site, sim::Simulator& s, const std::string& endpoint) {
  std::map<EventKey, int> queued;
  std::set<EventKey> taken_by_others;
  std::map<int, int> removals;
  for (const auto& e : s.ledger()) {
    if (e.kind == sim::LedgerEntry::Kind::EventQueued) ++queued[key_of_record(e.node, e.bytes)];
    if (e.kind == sim::LedgerEntry::Kind::ForeignRemoval) taken_by_others.insert(key_of_record(e.node, e.bytes));
    if (e.kind == sim::LedgerEntry::Kind::RemovalExecuted) {
      ++removals[e.node];
      EXPECT_FALSE(taken_by_others.count(key_of_record(e.node, e.bytes)));
    }
  }
  const std::string mine = endpoint + "@%";
  auto rows = site.db.query_rows(
      "SELECT node,event_time,func_code,user_no,card_tag,port,source_device FROM access_events "
      "WHERE source_device LIKE ?1 ORDER BY id",
      mine);
  ASSERT_TRUE(rows);
  std::map<EventKey, int> stored;
  for (const auto& r : *rows) {
    ++stored[EventKey{static_cast<int>(r[0].i), r[1].s, static_cast<int>(r[2].i), static_cast<int>(r[3].i), r[4].i,
                      static_cast<int>(r[5].i)}];
    EXPECT_EQ(r[6].s, devices::format_device_key(endpoint, static_cast<std::uint8_t>(r[0].i)));
  }
  std::size_t kept_of_taken = 0;
  for (const auto& [k, n] : queued) {
    ASSERT_EQ(n, 1) << "the test queues distinct events";
    if (taken_by_others.count(k)) {
      // Stored before the other program took it, or never seen.
      EXPECT_LE(stored.count(k) ? stored[k] : 0, 1) << std::get<1>(k);
      kept_of_taken += stored.count(k);
    } else {
      EXPECT_EQ(stored[k], 1) << "event " << std::get<1>(k) << " node " << std::get<0>(k);
    }
  }
  EXPECT_EQ(rows->size(), queued.size() - taken_by_others.size() + kept_of_taken);
  for (const auto& [node, n] : removals) {
    const std::string key = devices::format_device_key(endpoint, static_cast<std::uint8_t>(node));
    EXPECT_LE(n, site.count("SELECT COUNT(*) FROM queue_advances WHERE device=?1 AND send_started=1", key))
        << "a removal without its journal entry";
  }
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM (SELECT device FROM queue_sessions WHERE state IN ('active','blocked') "
                       "GROUP BY device HAVING COUNT(*)>1)"),
            0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM (SELECT device FROM queue_advances WHERE state IN "
                       "('prepared','inflight','acknowledged','uncertain') GROUP BY device HAVING COUNT(*)>1)"),
            0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events e JOIN event_punch_links l ON l.event_id=e.id "
                       "JOIN punches p ON p.user_no=l.user_no AND p.date=l.date AND p.time=l.time "
                       "WHERE e.source_device LIKE ?1 AND e.func_code=11",
                       mine),
            site.count("SELECT COUNT(*) FROM access_events WHERE source_device LIKE ?1 AND func_code=11", mine))
      << "every card access has its punch";
}

// How a test reaches its simulated card machines.
enum class Line { Tcp, Serial };

inline sim::Options options_on(Line line, std::initializer_list<std::pair<int, sim::Series>> nodes) {
  sim::Options o = sim::options_with(nodes);
  o.pty = line == Line::Serial;
  return o;
}

// The endpoint of a simulator: its TCP address, or a serial port name of its own mapped to its
// pseudo-terminal.
inline std::string endpoint_on(Line line, sim::Simulator& s) {
  if (line == Line::Tcp) return s.tcp_endpoint();
  static std::atomic<std::uint32_t> next_port{170};
  const std::uint32_t port = next_port++;
  sim::map_serial_port(port, s.pty_path());
  return "COM" + std::to_string(port);
}

// One simulated card machine on a site, with the steps of the removal protocol at hand.
struct Machine {
  Site site;
  sim::Simulator s;
  std::string ep;
  std::uint8_t node;
  std::string key = devices::format_device_key(ep, node);
  std::string epoch;

  explicit Machine(sim::Series series = sim::Series::E, std::uint8_t n = 2, Line line = Line::Tcp)
      : s(options_on(line, {{n, series}})),
        ep(endpoint_on(line, s)),
        node(n),
        epoch(series == sim::Series::H ? "H-test-1" : "E-test-1") {}

  event::QueueContext ctx(std::optional<std::int64_t> session = std::nullopt) {
    return event::QueueContext{session, key, epoch, &site.db, ep, false, node};
  }
  void queue(int i, std::uint8_t code = 11) { s.queue_event(node, sim::make_event(nth_event(i, code))); }

  // Observes, stores the head, opens (or keeps) the session and journals the removal.
  std::int64_t prepare(std::optional<std::int64_t>& session) {
    auto obs = event::observe_queue_head(ctx(session), key);
    EXPECT_TRUE(obs) << obs.error().text;
    EXPECT_TRUE(obs->head);
    if (!session) session = *event::open_queue_session(site.db, *obs);
    auto stored = event::store_event_receipt(site.db, ep, node, *obs->head);
    EXPECT_TRUE(stored);
    auto rid = site.count("SELECT MAX(id) FROM event_receipts");
    auto o2 = *event::observe_queue_head(ctx(session), key);
    auto id = event::prepare_removal(site.db, *session, o2, rid);
    EXPECT_TRUE(id) << id.error().text;
    return id.value_or(0);
  }
  std::string state(std::int64_t id) { return site.text("SELECT state FROM queue_advances WHERE id=?1", static_cast<long long>(id)); }
  std::string reason(std::int64_t id) { return site.text("SELECT reason FROM queue_advances WHERE id=?1", static_cast<long long>(id)); }
  std::string session_state(std::int64_t id) {
    return site.text("SELECT state FROM queue_sessions WHERE id=?1", static_cast<long long>(id));
  }
  std::size_t removals() {
    std::size_t n = 0;
    for (const auto& e : s.ledger()) n += e.kind == sim::LedgerEntry::Kind::RemovalExecuted;
    return n;
  }
  std::size_t removal_requests() { return sim::requests_of(s.ledger(), 0x37).size(); }
};

inline std::size_t queue_length(sim::Simulator& s, std::uint8_t node) {
  std::size_t n = 0;
  s.with_node(node, [&](sim::NodeState& st) { n = st.events.size(); });
  return n;
}

}  // namespace collection_test
