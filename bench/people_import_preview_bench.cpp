// The people import preview through the real server on loopback: a signed-in administrator posts
// a table of 10,000 (and 50,000) rows with employee numbers, cards and PINs to
// POST /api/people/import/preview, over a register of 5,000 stored people whom the first 5,000
// rows update; the rest are new people.
//
//   build/release/people_import_preview_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/json.h"
#include "bench_db.h"
#include "bench_server.h"

namespace {

constexpr int kStored = 5000;
constexpr const char* kPassword = "bench-password-1";

std::uint16_t port = 0;
std::string signed_in;  // Cookie and X-CSRF-Token lines

void fill(db::Db& db) {
  bench_db::must(db.exec("BEGIN"));
  for (int u = 1; u <= kStored; ++u) {
    bench_db::must(db.run("INSERT INTO users(user_no,name,emp_id,card_tag,card_display,pin) VALUES(?1,?2,?3,?4,?5,?6)",
                          u, fmt::format("人員{}", u), fmt::format("E{:05}", u), 100000 + u,
                          std::to_string(100000 + u), u));
    bench_db::must(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", u));
  }
  bench_db::must(db.exec("COMMIT"));
}

bool start_server() {
  port = bench_server::serve_filled("import_preview", fill).port;
  const auto admin = bench_server::set_up_admin(port, kPassword);
  if (!admin || admin->csrf.empty()) return false;
  signed_in = bench_server::session_headers(admin->cookie, admin->csrf);
  return true;
}

// The stored people first (their own numbers, cards and PINs), then new people.
std::string table(int rows) {
  std::string csv = "user_no,name,emp_id,card,pin\n";
  for (int i = 1; i <= rows; ++i) {
    if (i <= kStored) csv += fmt::format("{},人員{},E{:05},{},{}\n", i, i, i, 100000 + i, i);
    else csv += fmt::format(",新人{},N{:05},{},{}\n", i, i, 200000 + i, i);
  }
  return csv;
}

void preview(benchmark::State& state) {
  static const bool started = start_server();
  if (!started) {
    state.SkipWithError("the server could not be started and signed in");
    return;
  }
  const int rows = static_cast<int>(state.range(0));
  const std::string post =
      bench_server::post(port, "/api/people/import/preview?mode=update&fill=keep", "text/csv", table(rows), signed_in);
  for (auto _ : state) {
    const std::string body = bench_server::round_trip(port, post).body();
    const auto doc = base::json::parse(body);
    const base::json::Value* total = doc ? doc->find("total") : nullptr;
    if (!total || total->as_int64() != rows) {
      state.SkipWithError(("unexpected answer: " + body.substr(0, 200)).c_str());
      return;
    }
  }
  state.counters["rows"] = rows;
}

BENCHMARK(preview)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
