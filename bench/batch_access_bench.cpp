// The batch access change of the people list at its largest: POST /api/users/batch-access for
// 65,535 people in one transaction through the real console server, while a simulated card
// machine's events keep being collected into the same database. The write lock the batch holds
// must stay well inside the 10 s busy wait of event collection; the figure is the time of one
// request (target under 5 s), with the events stored meanwhile.
//   build/release/batch_access_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench_server.h"
#include "devices/endpoints.h"
#include "event/worker.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeople = 65535;
// Queued before collection starts, as a backlog for the collector to work through while the
// batches run.
constexpr int kEventsQueued = 200000;

// The hour is left at its default, so the day advances every 3,600 events: event 7325 gets day 3,
// minute 2, second 5, user 326 and card 107325. Times repeat after 28 days' worth, 100,800 events,
// but the card number differs for each event.
sim::SimEvent nth_event(int i) {
  sim::SimEvent e;
  e.func_code = 11;
  e.day = static_cast<std::uint8_t>(1 + i / 3600 % 28);
  e.minute = static_cast<std::uint8_t>(i / 60 % 60);
  e.second = static_cast<std::uint8_t>(i % 60);
  e.user = static_cast<std::uint16_t>(1 + i % 500);
  e.card = static_cast<std::uint32_t>(100000 + i);
  return e;
}

// Everybody starts in zone 0, in one transaction. The device row is keyed by the given endpoint
// and node 1, the node the simulator's events are queued on.
void fill_people(db::Db& db, const std::string& endpoint) {
  bench_db::must(db.exec("BEGIN"));
  auto group = db.query_int("SELECT id FROM access_groups WHERE builtin='all'");
  bench_db::must(group);
  for (int p = 1; p <= kPeople; ++p) {
    // The third parameter is bound once and fills both card columns.
    bench_db::must(db.run_cached("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
                                 "VALUES(?1,?2,?3,?3,0,'active')",
                                 p, "人員" + std::to_string(p), 1000000 + p));
    bench_db::must(db.run_cached("INSERT INTO person_identity(user_no) VALUES(?1)", p));
    bench_db::must(db.run_cached("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,1,0,?2)", p,
                                 group->value_or(1)));
  }
  bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'門')",
                        devices::format_device_key(endpoint, 1), endpoint));
  bench_db::must(db.exec("COMMIT"));
}

// A failed count gives -1, which the wait for the first 100 events takes as not there yet.
std::int64_t stored_events(db::Db& db) {
  auto n = db.query_int("SELECT COUNT(*) FROM access_events");
  return n && *n ? **n : -1;
}

void BM_BatchAccessWhileCollecting(benchmark::State& state) {
  sim::Simulator line(sim::options_with({{1, sim::Series::E}}));
  const std::string endpoint = line.tcp_endpoint();
  for (int i = 0; i < kEventsQueued; ++i) line.queue_event(1, sim::make_event(nth_event(i)));
  // Filled during the database setup: the session is stored with the fixture, and its cookie and
  // CSRF value go with every request below.
  std::string headers;
  const bench_server::Served served = bench_server::serve_filled("batch_access", [&](db::Db& db) {
    fill_people(db, endpoint);
    const auth::SessionLogin login = bench_server::sign_in(db, "bench", "access");
    headers = bench_server::session_headers(bench_server::cookie_pair(login.cookie), login.principal.csrf);
  });
  // A connection of its own, so that counting shares none with the collector.
  db::Db watch = bench_db::open(served.folder.path);

  std::atomic<bool> stop{false};
  event::WorkerTiming timing;
  timing.stop = &stop;
  // Whatever wait the worker asks for becomes 5 ms, which keeps collection pressing on the
  // database; the false returned once stop is set reports that the wait was cut short by the end
  // of the run.
  timing.pause = [&](std::chrono::milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !stop.load();
  };
  // The thread uses endpoint, timing, stop and served by reference, so it must be joined before
  // any of them goes out of scope.
  std::thread collector([&] { event::collect_device_events_with(schema::connector(served.folder.path), endpoint, timing); });
  while (stored_events(watch) < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The numbers 1 to 65535 with commas, 382,103 bytes in all, built once outside the timing.
  std::string list;
  for (int p = 1; p <= kPeople; ++p) list += (p > 1 ? "," : "") + std::to_string(p);
  int zone = 0;
  double events_during = 0, events_after = 0;
  for (auto _ : state) {
    // The first request sets zone 1 where the fixture has 0, and each later one moves on by one,
    // so no iteration asks for the zone already stored.
    zone = (zone + 1) % 64;
    const std::string body = "user_nos=" + list + "&zone=" + std::to_string(zone);
    const std::string request =
        bench_server::post(served.port, "/api/users/batch-access", "application/x-www-form-urlencoded", body, headers);
    // Counted just outside the timed span, so the counting query does not add to the request's
    // time.
    const std::int64_t before = stored_events(watch);
    const auto start = Clock::now();
    const bench_server::Answer a = bench_server::round_trip(served.port, request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The answer must have both status 200 and ok true. Leaving by break and not by return
    // matters: the collector still has to be stopped and joined below, since destroying a running
    // std::thread ends the process.
    if (a.status() != "HTTP/1.1 200 OK" || a.body().find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("batch refused: " + a.body()).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    const std::int64_t at_end = stored_events(watch);
    events_during += static_cast<double>(at_end - before);
    // Collection carries on once the batch has committed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    events_after += static_cast<double>(stored_events(watch) - at_end);
  }
  // The flag has to come first, as the join waits for the collector to notice it.
  stop = true;
  collector.join();
  state.counters["people"] = kPeople;
  // The sum is divided by the number of iterations, so 3 batches with 900 events stored in total
  // show 300.
  state.counters["events_stored_during"] = benchmark::Counter(events_during, benchmark::Counter::kAvgIterations);
  state.counters["events_stored_500ms_after"] = benchmark::Counter(events_after, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BatchAccessWhileCollecting)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// The batch deletion request of the same 65,535 people (scheduling only, with its payroll checks),
// taken back with its token after each iteration.
void BM_BatchDeleteRequest(benchmark::State& state) {
  std::string headers;
  const bench_server::Served served = bench_server::serve_filled("batch_delete", [&](db::Db& db) {
    // No simulator runs here; the device row points at a low loopback port.
    fill_people(db, "127.0.0.1:9");
    const auth::SessionLogin login = bench_server::sign_in(db, "bench", "people");
    headers = bench_server::session_headers(bench_server::cookie_pair(login.cookie), login.principal.csrf);
  });
  std::string list;
  for (int p = 1; p <= kPeople; ++p) list += (p > 1 ? "," : "") + std::to_string(p);
  // One request serves all iterations, because the undo puts the people back to where they were
  // before the next one.
  const std::string request = bench_server::post(served.port, "/api/users/batch-delete",
                                                 "application/x-www-form-urlencoded", "user_nos=" + list, headers);
  for (auto _ : state) {
    // Only the deletion request is timed; reading the token and the undo come after the time is
    // set.
    const auto start = Clock::now();
    const bench_server::Answer a = bench_server::round_trip(served.port, request);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const std::string body = a.body();
    const auto at = body.find("\"token\":\"");
    if (a.status() != "HTTP/1.1 200 OK" || at == std::string::npos) {
      state.SkipWithError(("batch delete refused: " + body).c_str());
      break;
    }
    // The 9 skipped characters are the key with its quotes, the colon and the opening quote. In
    // {"ok":true,"token":"ab12"} the key is at 11, the value starts at 20 and its closing quote is
    // at 24, so 24 - 11 - 9 = 4 characters are taken.
    const std::string token = body.substr(at + 9, body.find('"', at + 9) - at - 9);
    const bench_server::Answer undo = bench_server::round_trip(
        served.port, bench_server::post(served.port, "/api/users/batch-delete/undo",
                                        "application/x-www-form-urlencoded", "token=" + token, headers));
    // Without a successful undo the next iteration would time a request for people already
    // scheduled for deletion, so the run stops here.
    if (undo.body().find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("undo refused: " + undo.body()).c_str());
      break;
    }
  }
  state.counters["people"] = kPeople;
}
BENCHMARK(BM_BatchDeleteRequest)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
