// One refresh of the tray against the real server: port discovery (the service's command line
// through the stand-in service manager, runtime.json beside its database), then the status
// request on a new connection. 64 card machines, most of them answering, and 65,535 people; the
// to-do count is already cached, as it is between the tray's refreshes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "bench_server.h"
#include "platform/service_manager.h"
#include "tray/client.h"
#include "tray/shell.h"
#include "tray_status/tray_status.h"

namespace {

constexpr int kPeople = 65535;
constexpr int kMachines = 64;

using bench_db::must;

bench_server::Served& service() {
  static bench_server::Served s = bench_server::serve_filled("tray_refresh", [](db::Db& db) {
    must(db.exec("BEGIN"));
    for (int d = 1; d <= kMachines; ++d) {
      const std::string key = fmt::format("10.0.{}.{}:1621@1", d / 250, 1 + d % 250);
      must(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,?3)", key,
                  key.substr(0, key.find('@')), fmt::format("卡機{}", d)));
      // Three of them have stopped answering, one is held.
      must(db.run("INSERT INTO event_transport_health(source_device,state,checked_at) "
                  "VALUES(?1,?2,datetime('now'))",
                  key, d % 20 == 0 ? "transport_error" : "response"));
      if (d == 7) must(db.run("INSERT INTO queue_holds(device,reason) VALUES(?1,'bench')", key));
    }
    bench_db::add_people(db, kPeople);
    must(db.exec("COMMIT"));
    must(db.exec("ANALYZE"));
  });
  return s;
}

void BM_TrayRefresh(benchmark::State& state) {
  bench_server::Served& s = service();
  std::ofstream(s.folder.dir / "runtime.json")
      << R"({"pid":1,"port":)" << s.port << R"(,"url":"http://127.0.0.1/","version":"0.1.0"})";
  setenv("ORVI_ACCESS_REGISTRY_FILE", (s.folder.dir / "registry.json").c_str(), 1);
  platform::install_standin_service(
      "OrviAccess", "\"/opt/orvi-access/bin/orvi-access\" service \"" + s.folder.path + "\"", "demand");
  const tray::Shell shell = tray::system_shell();
  // The first status counts the to-do list; the refreshes after it reuse the count.
  auto first = tray::discover_service_port(shell);
  if (!first || !tray::fetch_status(shell, *first)) {
    state.SkipWithError("no status from the server");
    return;
  }
  for (auto _ : state) {
    auto address = tray::discover_service_port(shell);
    auto status = address ? tray::fetch_status(shell, *address) : std::nullopt;
    if (!status) {
      state.SkipWithError("no status");
      break;
    }
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_TrayRefresh)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The status answer alone on an open connection, the count cached: the route's own share of a
// refresh, apart from the request's connection and its opening of the database.
void BM_TrayStatusAnswer(benchmark::State& state) {
  db::Db db = bench_db::open(service().folder.path);
  if (!tray_status::device_status_overview(db)) {
    state.SkipWithError("no status");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tray_status::device_status_overview(db));
}
BENCHMARK(BM_TrayStatusAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
