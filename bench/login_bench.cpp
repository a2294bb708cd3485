// The cost of one password login: a local login check (one Argon2id verification with the
// stored hash's parameters, m=19456 KiB, t=2, p=1, then the session write), the verification
// alone, and a login for an unknown name (checked against the decoy hash, same work).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "auth/groups.h"
#include "auth/login.h"
#include "auth/password.h"
#include "schema/open.h"

namespace {

constexpr const char* kPassword = "correct horse battery";

struct BenchDb {
  std::filesystem::path dir;
  db::Db db;
  std::string hash;
  BenchDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvi-login-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    dir = tmpl;
    auto opened = schema::open_db((dir / "agent.sqlite").string());
    if (!opened) return;
    db = std::move(*opened);
    hash = auth::hash_new_password(kPassword).value_or("");
    (void)db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('clerk',?1,'viewer')", hash);
  }
  ~BenchDb() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;  // KiB on Linux
}

// Peak resident memory before any Argon2 work, taken when the program loads.
const long rss_at_start = max_rss_kib();

void BM_LocalLogin(benchmark::State& state) {
  BenchDb b;
  for (auto _ : state) {
    auto r = auth::check_login_password(b.db, "clerk", kPassword, "127.0.0.1");
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->cookie.data());
  }
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(max_rss_kib() - rss_at_start);
}
BENCHMARK(BM_LocalLogin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VerifyOnly(benchmark::State& state) {
  const std::string hash = auth::hash_new_password(kPassword).value_or("");
  for (auto _ : state) benchmark::DoNotOptimize(auth::verify_password(kPassword, hash));
  state.counters["argon2_memory_KiB"] = 19456;
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UnknownNameLogin(benchmark::State& state) {
  BenchDb b;
  (void)auth::unknown_account_hash();
  for (auto _ : state) {
    // A fresh (loopback) address each round keeps the limiter from blocking the measurement.
    const std::string client = "127.0.1." + std::to_string(state.iterations() % 250);
    auto r = auth::check_login_password(b.db, "ghost", kPassword, client);
    benchmark::DoNotOptimize(r.has_value());
    state.PauseTiming();
    (void)b.db.exec("DELETE FROM auth_limits");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UnknownNameLogin)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
