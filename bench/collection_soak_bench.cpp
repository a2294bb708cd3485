// A soak of event collection, run by hand (it takes many minutes, bounded by ORVI_SOAK_MINUTES):
// 32 simulated card machines of the E and H series on 8 endpoints (TCP and pseudo-terminals)
// holding 100,000 queued events, seeded random faults of every kind the simulator has while
// most of the queues drain, and the whole service (`orvi-access serve`, from the same build
// folder) killed and started again three times. A person lifts a hold only after it has stood
// for a while; the holds they had to lift are listed by reason. At the end every queued event
// must be stored exactly once, every removal sent once and with its journal entry, and every
// queue empty.
//   build/release/collection_soak_bench
//   ORVI_SOAK_SEED=<n> ORVI_SOAK_EVENTS=<n> ORVI_SOAK_MINUTES=<n> build/release/collection_soak_bench
//   ORVI_SOAK_LOG=<file> keeps the service's output there
// A second case measures what faults cost: four card machines (two E, two H, one per TCP
// endpoint) drain the same events once on a clean line and once at 2 faults per 1,000 exchanges,
// each drained by the collection workers in this process with their own pauses; it gives both
// rates, their ratio, the exchanges and bytes per event of each series on the clean line, and the
// holds a person had to lift.
//   build/release/collection_soak_bench --benchmark_filter=Rate
//   ORVI_RATE_EVENTS=<n per machine> ORVI_SOAK_SEED=<n> build/release/collection_soak_bench --benchmark_filter=Rate
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "bench_db.h"
#include "devices/endpoints.h"
#include "event/holds.h"
#include "event/queue_advance.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "event/worker.h"
#include "platform/process.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEndpoints = 8;
constexpr int kPtyEndpoints = 2;  // the last ones
constexpr int kNodesPerEndpoint = 4;
constexpr std::uint32_t kFirstComPort = 61;
constexpr int kServiceRestarts = 3;
constexpr unsigned kFaultsPerMille = 2;
// Faults stop once this share of the events has left the card machines.
constexpr double kFaultShare = 0.85;
// How long a hold stands before the person looks at it: longer than any pause after which the
// service lifts a hold by itself.
constexpr auto kPersonPatience = 20s;
// A removal in doubt is looked at by the service for longer (its pause, then the back-off of a
// silent machine, ten looks in all): the person waits until it has given up.
constexpr auto kPatienceForLooks = 6min;

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
}

sim::SimEvent nth_event(int i) {
  sim::SimEvent e;
  e.func_code = 11;
  e.day = static_cast<std::uint8_t>(1 + i / 3600 % 28);
  e.hour = static_cast<std::uint8_t>(8 + i / 3600 / 28 % 10);
  e.minute = static_cast<std::uint8_t>(i / 60 % 60);
  e.second = static_cast<std::uint8_t>(i % 60);
  e.user = static_cast<std::uint16_t>(1 + i % 500);
  e.card = static_cast<std::uint32_t>(100000 + i);
  return e;
}

// An event as access_events keeps it: device key, time, code, user, card, door.
using EventKey = std::tuple<std::string, std::string, int, int, std::int64_t, int>;

EventKey key_of(const std::string& device, const sim::SimEvent& e) {
  return {device,
          fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", e.year, e.month, e.day, e.hour, e.minute, e.second),
          e.func_code, e.user, e.card, e.door};
}

// How often each event is in the access log.
std::map<EventKey, int> stored_events(db::Db& db) {
  std::map<EventKey, int> stored;
  auto rows = db.query_rows("SELECT source_device,event_time,func_code,user_no,card_tag,port FROM access_events");
  for (const auto& r : rows.value_or(std::vector<db::Row>{})) {
    ++stored[EventKey{r[0].s, r[1].s, static_cast<int>(r[2].i), static_cast<int>(r[3].i), r[4].i,
                      static_cast<int>(r[5].i)}];
  }
  return stored;
}

// Every kind of fault the simulator has; the connection ones only where there are connections.
std::vector<sim::Faults> request_fault_kinds() {
  return {
      {.drop_before_request = true}, {.drop_after_request = true}, {.silent = true},
      {.delay = 3500ms},             {.delay = 400ms},             {.corrupt_checksum = true},
      {.reply_as_node = 9},          {.duplicate_reply = true},    {.nack = true},
      {.restart = true},             {.lose_reply = true},
  };
}

// One endpoint: its simulator, the random faults it plays, and a watch on every removal.
struct Endpoint {
  std::string address;
  std::unique_ptr<sim::Simulator> s;
  std::vector<std::uint8_t> nodes;
  std::atomic<bool>* faults_on = nullptr;
  std::atomic<std::int64_t>* removed = nullptr;

  // The removal watch: when a removal request reaches a card machine, the journal must hold
  // exactly one sent, unsettled advance of that machine, and no advance may be sent twice.
  std::string db_path;
  std::optional<db::Db> watch_db;
  std::set<std::int64_t> sent_ids;
  int violations = 0;
  std::map<std::uint8_t, int> executed;
  std::map<std::uint8_t, std::int64_t> requests;  // exchanges, by node
  std::set<std::uint8_t> h_series;

  void see(const sim::LedgerEntry& e) {
    if (e.kind == sim::LedgerEntry::Kind::RemovalExecuted) {
      ++executed[e.node];
      ++*removed;
      return;
    }
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) return;
    ++requests[e.node];
    auto f = protocol::decode_frame(e.bytes);
    if (!f || f->code() != 0x37) return;
    if (!watch_db) watch_db.emplace(*schema::open_plain(db_path, true));
    auto rows = watch_db->query_rows(
        "SELECT id FROM queue_advances WHERE device=?1 AND state='inflight' AND send_started=1",
        devices::format_device_key(address, f->destination()));
    if (!rows || rows->size() != 1 || !sent_ids.insert((*rows)[0][0].i).second) ++violations;
  }
};

struct Person {
  std::map<std::string, int> lifted;  // by reason and kind of line
  // By reason, with the machine's unfinished removal as the person found it and whether the
  // service had been started again shortly before: what tells the causes of a kind apart.
  std::map<std::string, int> found;
  int lifted_automatic_kind = 0;      // holds the service should have lifted by itself
};

// The hold words whose cause clears up: the service lifts these by itself.
bool lifted_by_service(const std::string& reason, const std::string& newest_receipt_detail) {
  if (reason == event::kPreflightReadFailed || reason == event::kDatabaseLocked ||
      event::is_settled_by_queue_position(event::stored_refusal(reason))) {
    return true;
  }
  if (reason == event::kReceiptNotVerified || reason == event::kReceiptSourceMismatch) {
    // An event from another node or with an impossible date stays for a person.
    return newest_receipt_detail != "source_mismatch" && newest_receipt_detail != "event_time_invalid";
  }
  return false;
}

// The person of a run: a hold that has stood unchanged long enough (longer for a removal in
// doubt, which the service keeps looking at) is resolved. The query's rows begin with device,
// reason and held_at; `resolved` is told each row it resolved.
struct PersonAtHand {
  std::map<std::string, std::pair<std::string, Clock::time_point>> standing;

  template <class Resolved>
  void look(db::Db& db, const char* holds_sql, Clock::time_point now, Resolved&& resolved) {
    auto holds = db.query_rows(holds_sql);
    for (const auto& h : holds.value_or(std::vector<db::Row>{})) {
      const std::string seen = h[1].s + "|" + h[2].s;
      auto it = standing.find(h[0].s);
      if (it == standing.end() || it->second.first != seen) {
        standing[h[0].s] = {seen, now};
        continue;
      }
      const auto patience = event::is_settled_by_queue_position(event::stored_refusal(h[1].s)) ? kPatienceForLooks : kPersonPatience;
      if (now - it->second.second < patience) continue;
      if (event::resolve_queue_hold(db, h[0].s)) {
        resolved(h);
        standing.erase(h[0].s);
      }
    }
  }
};

class Service {
 public:
  Service(std::string exe, std::string db_path, std::string log_path)
      : exe_(std::move(exe)), db_(std::move(db_path)), log_(std::move(log_path)) {}
  ~Service() { stop(); }

  bool start() {
    // The service's output goes to the log, not to this console.
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (saved_out < 0 || saved_err < 0 || log < 0) return false;
    std::fflush(stdout);
    ::dup2(log, 1);
    ::dup2(log, 2);
    const auto& job = platform::child_process_job();
    auto child = platform::start_child_process({exe_, "serve", db_}, job ? &*job : nullptr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    for (int fd : {saved_out, saved_err, log}) ::close(fd);
    if (!child) return false;
    child_ = *child;
    return true;
  }
  // False once the service has ended by itself.
  bool running() { return child_.pid > 0 && !platform::try_wait_child(child_); }
  // As a power cut or a killed process: nothing is flushed or closed.
  void stop() {
    if (child_.pid <= 0) return;
    platform::kill_child(child_);
    (void)platform::wait_child(child_);
  }

 private:
  std::string exe_, db_, log_;
  platform::ChildProcess child_;
};

std::int64_t count(db::Db& db, const char* sql) {
  auto n = db.query_int(sql);
  return n ? n->value_or(-1) : -1;
}

void BM_CollectionSoak(benchmark::State& state) {
  const unsigned seed = env_number("ORVI_SOAK_SEED", 20260305);
  const int total_events = static_cast<int>(env_number("ORVI_SOAK_EVENTS", 100000));
  const auto bound = std::chrono::minutes(env_number("ORVI_SOAK_MINUTES", 60));
  const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvi-access";
  if (!std::filesystem::exists(exe)) {
    state.SkipWithError("orvi-access is not built next to this program");
    return;
  }

  for (auto _ : state) {
    const auto folder = bench_db::fresh_folder("soak");
    const auto& dir = folder.dir;
    const std::string& path = folder.path;
    db::Db db = bench_db::open(path);

    std::atomic<bool> faults_on{true};
    std::atomic<std::int64_t> removed{0};
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    std::map<EventKey, int> queued;
    std::map<std::string, std::size_t> queued_per_machine;
    for (int i = 0; i < kEndpoints; ++i) {
      auto ep = std::make_unique<Endpoint>();
      const bool pty = i >= kEndpoints - kPtyEndpoints;
      std::vector<std::pair<int, sim::Series>> machines;
      for (int n = 1; n <= kNodesPerEndpoint; ++n) {
        machines.emplace_back(n, (n + i) % 2 ? sim::Series::E : sim::Series::H);
        ep->nodes.push_back(static_cast<std::uint8_t>(n));
        if ((n + i) % 2 == 0) ep->h_series.insert(static_cast<std::uint8_t>(n));
      }
      sim::Options options;
      options.nodes.clear();
      for (const auto& [n, series] : machines) {
        sim::NodeState node;
        node.node = static_cast<std::uint8_t>(n);
        node.series = series;
        options.nodes.push_back(node);
      }
      options.tcp = !pty;
      options.pty = pty;
      options.keep_ledger = false;
      ep->db_path = path;
      ep->faults_on = &faults_on;
      ep->removed = &removed;
      Endpoint* raw = ep.get();
      options.on_entry = [raw](const sim::LedgerEntry& e) { raw->see(e); };
      ep->s = std::make_unique<sim::Simulator>(options);
      if (pty) {
        const std::uint32_t com = kFirstComPort + static_cast<std::uint32_t>(i);
        sim::map_serial_port(com, ep->s->pty_path());
        ep->address = fmt::format("COM{}", com);
      } else {
        ep->address = ep->s->tcp_endpoint();
      }
      for (const auto& [n, series] : machines) {
        const std::string key = devices::format_device_key(ep->address, static_cast<std::uint8_t>(n));
        (void)db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)", key,
                     ep->address, n, fmt::format("門{}-{}", i, n), series == sim::Series::H ? "H" : "E");
      }

      // Seeded per endpoint, drawn per request (and per connection) in order of arrival.
      auto fault_rng = std::make_shared<std::mt19937>(seed + 1 + static_cast<unsigned>(i));
      auto kinds = request_fault_kinds();
      auto* on = &faults_on;
      ep->s->set_fault_plan([fault_rng, kinds, on](const protocol::DeviceFrame&, std::uint64_t)
                                -> std::optional<sim::Faults> {
        if (!on->load() || (*fault_rng)() % 1000 >= kFaultsPerMille) return std::nullopt;
        return kinds[(*fault_rng)() % kinds.size()];
      });
      if (!pty) {
        auto conn_rng = std::make_shared<std::mt19937>(seed + 101 + static_cast<unsigned>(i));
        ep->s->set_connection_plan([conn_rng, on](std::uint64_t) -> std::optional<sim::Faults> {
          if (!on->load() || (*conn_rng)() % 1000 >= kFaultsPerMille / 2 + 1) return std::nullopt;
          if ((*conn_rng)() % 2) return sim::Faults{.reset_connection = true};
          return sim::Faults{.drop_before_request = true};
        });
      }
      endpoints.push_back(std::move(ep));
    }
    // The events, spread over the 32 card machines.
    const int machines = kEndpoints * kNodesPerEndpoint;
    for (int k = 0; k < total_events; ++k) {
      Endpoint& ep = *endpoints[static_cast<std::size_t>(k % machines / kNodesPerEndpoint)];
      const std::uint8_t node = ep.nodes[static_cast<std::size_t>(k % kNodesPerEndpoint)];
      const sim::SimEvent e = nth_event(k);
      ep.s->queue_event(node, sim::make_event(e));
      const std::string key = devices::format_device_key(ep.address, node);
      ++queued[key_of(key, e)];
      ++queued_per_machine[key];
    }

    Service service(exe.string(), path, (dir / "service.log").string());
    if (!service.start()) {
      state.SkipWithError("the service did not start");
      break;
    }
    const auto start = Clock::now();
    const auto deadline = start + bound;
    std::vector<double> restart_shares;
    for (int r = 1; r <= kServiceRestarts; ++r) restart_shares.push_back(kFaultShare * r / (kServiceRestarts + 1));
    // Kills also fall at a random moment within their share, not at a round count.
    std::size_t next_restart = 0;
    int restarts = 0;
    auto last_restart = start;
    Person person;
    PersonAtHand at_hand;
    auto last_print = start;

    auto drained = [&] { return static_cast<double>(removed.load()) / total_events; };
    auto settled = [&] {
      if (removed.load() < total_events) return false;
      return count(db, "SELECT COUNT(*) FROM queue_holds") == 0 &&
             count(db, "SELECT COUNT(*) FROM queue_advances WHERE state IN "
                       "('prepared','inflight','acknowledged','uncertain')") == 0;
    };
    bool service_died = false;
    while (!settled() && Clock::now() < deadline) {
      std::this_thread::sleep_for(500ms);
      if (!service.running()) {
        service_died = true;
        break;
      }
      const double share = drained();
      if (faults_on && share >= kFaultShare) faults_on = false;
      if (next_restart < restart_shares.size() && share >= restart_shares[next_restart] &&
          rng() % 4 == 0) {
        service.stop();
        if (!service.start()) {
          state.SkipWithError("the service did not start again");
          break;
        }
        ++next_restart;
        ++restarts;
        last_restart = Clock::now();
      }
      const auto now = Clock::now();
      at_hand.look(db,
                   "SELECT q.device,q.reason,q.held_at,COALESCE((SELECT detail FROM event_receipts e "
                   "WHERE e.source_device=q.device ORDER BY e.id DESC LIMIT 1),''),"
                   "COALESCE((SELECT a.state||CASE WHEN a.send_started THEN ' sent' ELSE ' unsent' END||' '||a.reason "
                   "FROM queue_advances a WHERE a.device=q.device AND a.state IN "
                   "('prepared','inflight','acknowledged','uncertain')),'no unfinished removal') FROM queue_holds q",
                   now, [&](const db::Row& h) {
                     ++person.lifted[h[1].s + (h[0].s.starts_with("COM") ? " (serial)" : " (TCP)")];
                     const bool after_restart = restarts > 0 && now - last_restart < 2min;
                     ++person.found[fmt::format("{} | {}{}", h[1].s, h[4].s,
                                                after_restart ? " | within 2 min of a restart" : "")];
                     if (lifted_by_service(h[1].s, h[3].s)) ++person.lifted_automatic_kind;
                   });
      if (now - last_print > 30s) {
        last_print = now;
        fmt::print(stderr, "soak: {:.1f}% removed after {} s, faults {}, restarts {}\n", share * 100,
                   std::chrono::duration_cast<std::chrono::seconds>(now - start).count(), faults_on ? "on" : "off",
                   restarts);
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool in_time = settled();
    service.stop();

    // The oracle: what was queued against what the database holds and the card machines did.
    const std::map<EventKey, int> stored = stored_events(db);
    std::int64_t lost = 0, twice = 0, foreign = 0;
    for (const auto& [k, n] : queued) {
      auto it = stored.find(k);
      if (it == stored.end()) ++lost;
    }
    for (const auto& [k, n] : stored) {
      if (n > 1) twice += n - 1;
      if (!queued.count(k)) ++foreign;
    }
    std::int64_t repeated = 0, left_on_machines = 0, violations = 0;
    std::map<bool, std::pair<std::int64_t, std::int64_t>> per_series;  // H: exchanges, removals
    for (auto& ep : endpoints) {
      ep->s->set_fault_plan({});
      for (std::uint8_t n : ep->nodes) {
        const bool h = ep->h_series.contains(n);
        per_series[h].first += ep->requests[n];
        per_series[h].second += ep->executed[n];
        const std::string key = devices::format_device_key(ep->address, n);
        std::size_t left = 0;
        ep->s->with_node(n, [&](sim::NodeState& st) { left = st.events.size(); });
        left_on_machines += static_cast<std::int64_t>(left);
        const auto done = static_cast<std::int64_t>(ep->executed[n]);
        const auto want = static_cast<std::int64_t>(queued_per_machine[key]);
        if (done > want) repeated += done - want;
      }
      violations += ep->violations;
    }
    const std::int64_t unpunched =
        count(db, "SELECT COUNT(*) FROM access_events e WHERE e.func_code=11 AND NOT EXISTS(SELECT 1 FROM "
                  "event_punch_links l JOIN punches p ON p.user_no=l.user_no AND p.date=l.date AND p.time=l.time "
                  "WHERE l.event_id=e.id)");
    const std::int64_t holds_left = count(db, "SELECT COUNT(*) FROM queue_holds");
    int person_total = 0;
    for (const auto& [reason, n] : person.lifted) person_total += n;

    fmt::print("soak seed {}: {} events on {} card machines, {:.0f} s, {} service restarts, faults {} per mille of "
               "requests until {:.0f}% had left the card machines\n",
               seed, total_events, machines, seconds, restarts, kFaultsPerMille, kFaultShare * 100);
    fmt::print("  lost {}, stored twice {}, not queued {}, removals repeated {}, removals without their journal "
               "entry or sent twice {}, left on the card machines {}, card accesses without punch {}, holds left {}\n",
               lost, twice, foreign, repeated, violations, left_on_machines, unpunched, holds_left);
    auto per_event = [&](bool h) {
      const auto& [x, r] = per_series[h];
      return r ? static_cast<double>(x) / static_cast<double>(r) : 0.0;
    };
    fmt::print("  {:.0f} events/s over the run; exchanges per event, faults, looks and restarts included: E {:.2f}, H {:.2f}\n",
               total_events / seconds, per_event(false), per_event(true));
    fmt::print("  holds a person lifted: {}, of which the service should have lifted {}\n", person_total,
               person.lifted_automatic_kind);
    for (const auto& [reason, n] : person.lifted) fmt::print("    {:<36} {}\n", reason, n);
    if (!person.found.empty()) fmt::print("  what the person found (reason | unfinished removal):\n");
    for (const auto& [what, n] : person.found) fmt::print("    {} : {}\n", what, n);
    auto settled_alone = db.query_rows(
        "SELECT reason,COUNT(*) FROM queue_advances WHERE state='abandoned' AND reason NOT LIKE 'manual_resolved:%' "
        "GROUP BY reason ORDER BY reason");
    fmt::print("  removals abandoned by the service itself, nothing having been sent or the queue unmoved:\n");
    for (const auto& r : settled_alone.value_or(std::vector<db::Row>{})) fmt::print("    {:<36} {}\n", r[0].s, r[1].i);
    auto proven = db.query_rows(
        "SELECT reason,COUNT(*) FROM queue_advances WHERE state='confirmed' AND reason LIKE 'removal_proven:%' "
        "GROUP BY reason ORDER BY reason");
    fmt::print("  removals in doubt that the service proved by a look at the queue:\n");
    for (const auto& r : proven.value_or(std::vector<db::Row>{})) fmt::print("    {:<36} {}\n", r[0].s, r[1].i);
    std::fflush(stdout);

    state.SetIterationTime(seconds);
    state.counters["seed"] = seed;
    state.counters["events"] = total_events;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["stored_twice"] = static_cast<double>(twice);
    state.counters["removals_repeated"] = static_cast<double>(repeated + violations);
    state.counters["left_on_machines"] = static_cast<double>(left_on_machines);
    state.counters["person_holds"] = person_total;
    state.counters["restarts"] = restarts;
    if (service_died) state.SkipWithError("the service ended by itself; see service.log");
    if (!in_time) state.SkipWithError("the queues did not settle within the bound");
    if (lost || twice || foreign || repeated || violations || left_on_machines || unpunched ||
        person.lifted_automatic_kind) {
      state.SkipWithError("the soak found a fault");
    }
    endpoints.clear();
    db = db::Db();
    // The service's lines, for finding what made a hold, when a place for them is named.
    if (const char* keep = std::getenv("ORVI_SOAK_LOG"); keep && *keep) {
      std::error_code ignored;
      std::filesystem::copy_file(dir / "service.log", keep, std::filesystem::copy_options::overwrite_existing, ignored);
    }
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(BM_CollectionSoak)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// One drain of the rate case: every machine's events, with or without faults.
struct RateRun {
  double seconds = 0;
  bool settled = false;
  std::int64_t lost = 0, twice = 0, repeated = 0, violations = 0;
  std::map<std::string, int> person;  // holds lifted by a person, by reason
  std::map<std::string, int> settled_alone;  // doubts the service settled itself, by how
  // Per series: exchanges and bytes on the line, events removed.
  std::map<sim::Series, std::int64_t> exchanges, bytes, events;
};

RateRun drain_four(unsigned seed, int per_machine, bool faults, const char* name) {
  RateRun run;
  const auto folder = bench_db::fresh_folder(name);
  db::Db db = bench_db::open(folder.path);
  const sim::Series kinds[] = {sim::Series::E, sim::Series::E, sim::Series::H, sim::Series::H};
  std::atomic<std::int64_t> removed{0};
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  std::vector<sim::Series> series_of;
  std::map<EventKey, int> queued;
  std::mutex count_mu;
  for (int i = 0; i < 4; ++i) {
    auto ep = std::make_unique<Endpoint>();
    sim::Options options;
    options.nodes.clear();
    sim::NodeState node;
    node.node = 1;
    node.series = kinds[i];
    options.nodes.push_back(node);
    options.keep_ledger = false;
    ep->nodes.push_back(1);
    ep->db_path = folder.path;
    ep->removed = &removed;
    Endpoint* raw = ep.get();
    const sim::Series series = kinds[i];
    options.on_entry = [raw, &run, &count_mu, series](const sim::LedgerEntry& e) {
      raw->see(e);
      std::lock_guard lock(count_mu);
      if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) {
        run.bytes[series] += static_cast<std::int64_t>(e.bytes.size());
      }
      if (e.kind == sim::LedgerEntry::Kind::FrameIn) ++run.exchanges[series];
      if (e.kind == sim::LedgerEntry::Kind::RemovalExecuted) ++run.events[series];
    };
    ep->s = std::make_unique<sim::Simulator>(options);
    ep->address = ep->s->tcp_endpoint();
    const std::string key = devices::format_device_key(ep->address, 1);
    bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,?3,?4)",
                          key, ep->address, fmt::format("門{}", i), kinds[i] == sim::Series::H ? "H" : "E"));
    for (int k = 0; k < per_machine; ++k) {
      const sim::SimEvent e = nth_event(k + i * per_machine);
      ep->s->queue_event(1, sim::make_event(e));
      ++queued[key_of(key, e)];
    }
    if (faults) {
      auto fault_rng = std::make_shared<std::mt19937>(seed + 1 + static_cast<unsigned>(i));
      auto all = request_fault_kinds();
      ep->s->set_fault_plan([fault_rng, all](const protocol::DeviceFrame&, std::uint64_t) -> std::optional<sim::Faults> {
        if ((*fault_rng)() % 1000 >= kFaultsPerMille) return std::nullopt;
        return all[(*fault_rng)() % all.size()];
      });
      auto conn_rng = std::make_shared<std::mt19937>(seed + 101 + static_cast<unsigned>(i));
      ep->s->set_connection_plan([conn_rng](std::uint64_t) -> std::optional<sim::Faults> {
        if ((*conn_rng)() % 1000 >= kFaultsPerMille / 2 + 1) return std::nullopt;
        if ((*conn_rng)() % 2) return sim::Faults{.reset_connection = true};
        return sim::Faults{.drop_before_request = true};
      });
    }
    series_of.push_back(kinds[i]);
    endpoints.push_back(std::move(ep));
  }
  std::atomic<bool> stop{false};
  event::WorkerTiming timing;
  timing.stop = &stop;
  timing.pause = [&stop](std::chrono::milliseconds d) {
    const auto until = Clock::now() + d;
    while (!stop.load() && Clock::now() < until) std::this_thread::sleep_for(2ms);
    return !stop.load();
  };
  const auto connect = schema::pooled_connector(folder.path);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (auto& ep : endpoints) {
    workers.emplace_back([&connect, &timing, address = ep->address] { event::collect_device_events_with(connect, address, timing); });
  }
  const int total = per_machine * 4;
  PersonAtHand at_hand;
  const auto deadline = start + 30min;
  auto settled = [&] {
    return removed.load() >= total && count(db, "SELECT COUNT(*) FROM queue_holds") == 0 &&
           count(db, "SELECT COUNT(*) FROM queue_advances WHERE state IN ('prepared','inflight','acknowledged','uncertain')") == 0;
  };
  std::optional<Clock::time_point> drained_at;
  while (!(run.settled = settled()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    const auto now = Clock::now();
    if (!drained_at && removed.load() >= total) drained_at = now;
    at_hand.look(db, "SELECT device,reason,held_at FROM queue_holds", now, [&](const db::Row& h) { ++run.person[h[1].s]; });
  }
  // The time until the last event left its machine, not the settling of the last hold after it.
  run.seconds = std::chrono::duration<double>(drained_at.value_or(Clock::now()) - start).count();
  stop = true;
  for (auto& w : workers) w.join();

  auto alone = db.query_rows(
      "SELECT reason,COUNT(*) FROM queue_advances WHERE reason<>'' AND reason NOT LIKE 'manual_resolved:%' "
      "GROUP BY reason");
  for (const auto& r : alone.value_or(std::vector<db::Row>{})) run.settled_alone[r[0].s] = static_cast<int>(r[1].i);
  const std::map<EventKey, int> stored = stored_events(db);
  for (const auto& [k, n] : queued) run.lost += stored.count(k) ? 0 : 1;
  for (const auto& [k, n] : stored) run.twice += n > 1 ? n - 1 : 0;
  for (auto& ep : endpoints) {
    ep->s->set_fault_plan({});
    ep->s->set_connection_plan({});
    run.repeated += std::max(0, ep->executed[1] - per_machine);
    run.violations += ep->violations;
  }
  endpoints.clear();
  db = db::Db();
  schema::connection_pool(folder.path)->clear();
  std::filesystem::remove_all(folder.dir);
  return run;
}

void BM_CollectionRateUnderFaults(benchmark::State& state) {
  const unsigned seed = env_number("ORVI_SOAK_SEED", 20260305);
  const int per_machine = static_cast<int>(env_number("ORVI_RATE_EVENTS", 2500));
  for (auto _ : state) {
    const RateRun clean = drain_four(seed, per_machine, false, "rate_clean");
    const RateRun faulty = drain_four(seed, per_machine, true, "rate_faults");
    const double clean_rate = 4.0 * per_machine / clean.seconds;
    const double faulty_rate = 4.0 * per_machine / faulty.seconds;
    auto per_event = [&](const std::map<sim::Series, std::int64_t>& m, sim::Series s) {
      auto e = clean.events.count(s) ? clean.events.at(s) : 0;
      return e ? static_cast<double>(m.count(s) ? m.at(s) : 0) / static_cast<double>(e) : 0.0;
    };
    fmt::print("rate seed {}: 4 machines x {} events; clean {:.1f} events/s, at {} faults per 1,000 exchanges "
               "{:.1f} events/s ({:.0f}% of clean)\n",
               seed, per_machine, clean_rate, kFaultsPerMille, faulty_rate, faulty_rate / clean_rate * 100);
    fmt::print("  clean line: E {:.2f} exchanges and {:.0f} bytes per event, H {:.2f} exchanges and {:.0f} bytes\n",
               per_event(clean.exchanges, sim::Series::E), per_event(clean.bytes, sim::Series::E),
               per_event(clean.exchanges, sim::Series::H), per_event(clean.bytes, sim::Series::H));
    for (const RateRun* r : {&clean, &faulty}) {
      fmt::print("  {}: settled {}, lost {}, stored twice {}, removals repeated {}, removals without their journal "
                 "entry or sent twice {}\n",
                 r == &clean ? "clean" : "faults", r->settled, r->lost, r->twice, r->repeated, r->violations);
      fmt::print("    drained in {:.1f} s\n", r->seconds);
      for (const auto& [reason, n] : r->settled_alone) fmt::print("    settled by the service: {:<40} {}\n", reason, n);
      for (const auto& [reason, n] : r->person) fmt::print("    held for a person: {:<36} {}\n", reason, n);
    }
    std::fflush(stdout);
    state.SetIterationTime(clean.seconds + faulty.seconds);
    state.counters["clean_events_per_s"] = clean_rate;
    state.counters["faulty_events_per_s"] = faulty_rate;
    state.counters["faulty_pct_of_clean"] = faulty_rate / clean_rate * 100;
    state.counters["e_exchanges_per_event"] = per_event(clean.exchanges, sim::Series::E);
    state.counters["h_exchanges_per_event"] = per_event(clean.exchanges, sim::Series::H);
    const std::int64_t faults_found = clean.lost + clean.twice + clean.repeated + clean.violations + faulty.lost +
                                      faulty.twice + faulty.repeated + faulty.violations;
    if (!clean.settled || !faulty.settled) state.SkipWithError("the queues did not settle within the bound");
    if (faults_found) state.SkipWithError("the rate case found a fault");
  }
}
BENCHMARK(BM_CollectionRateUnderFaults)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
