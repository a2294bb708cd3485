// open_db on an up-to-date file of a busy site: 1,000,000 access events, 100,000 punches and
// 10,000 people. Every worker pass and verb pays this, so it must stay a few milliseconds and
// must not take the write lock when nothing is due; a request takes a pooled connection instead.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "schema/open.h"
#include "schema/open_pool.h"

namespace {

constexpr int kEvents = 1'000'000;
constexpr int kPunches = 100'000;
constexpr int kPeople = 10'000;

void die(const std::string& what) {
  std::fprintf(stderr, "open_db_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(db::Result<T> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().display()));
  return std::move(*r);
}

void must(db::Status s, const char* what) {
  if (!s) die(fmt::format("{}: {}", what, s.error().display()));
}

void step_reset(db::Stmt& st, const char* what) {
  if (auto r = st.step(); !r) die(fmt::format("{}: {}", what, r.error().display()));
  (void)st.reset();
}

// Built once per run: open_db creates the schema, then one transaction of prepared inserts.
class Fixture {
 public:
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvi-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) die("mkdtemp failed");
    dir_ = tmpl;
    path_ = (dir_ / "agent.sqlite").string();
    fill();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  void fill() {
    auto db = must(schema::open_db(path_), "create");
    auto tx = must(db::Tx::immediate(db), "begin");
    must(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES"
                 "('tcp:127.0.0.1:5#1','127.0.0.1:5',1,'大門'),('tcp:127.0.0.1:5#2','127.0.0.1:5',2,'側門'),"
                 "('serial:COM3#3','COM3',3,'倉庫')"),
         "devices");

    auto person = must(db.prepare("INSERT INTO users(user_no,card_tag,name,emp_id,employment_status,employment_end) "
                                  "VALUES(?1,?2,?3,?4,?5,?6)"),
                       "prepare users");
    auto access = must(db.prepare("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,1,1)"), "prepare access");
    auto identity = must(db.prepare("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2025-01-01 00:00:00')"),
                         "prepare identity");
    for (int i = 1; i <= kPeople; ++i) {
      // One in ten has left; a few more leave at a date still to come.
      const bool left = i % 10 == 0;
      const bool leaving = i % 97 == 0;
      must(person.bind_all(i, 1000000 + i, fmt::format("員工{}", i), fmt::format("E{:05}", i),
                           left ? "inactive" : leaving ? "leave_pending" : "active",
                           leaving ? db::Value("2999-12-31") : db::Value()),
           "bind users");
      step_reset(person, "users");
      must(access.bind_all(i, left ? 0 : 1), "bind access");
      step_reset(access, "access");
      must(identity.bind_all(i), "bind identity");
      step_reset(identity, "identity");
    }

    auto event = must(db.prepare("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,"
                                 "name_snapshot,device_name_snapshot,device_node_snapshot,port,source_device) "
                                 "VALUES(?1,?2,?3,'正常通行',?4,?5,?6,?7,?1,0,?8)"),
                      "prepare events");
    const char* keys[] = {"tcp:127.0.0.1:5#1", "tcp:127.0.0.1:5#2", "serial:COM3#3"};
    const char* names[] = {"大門", "側門", "倉庫"};
    for (int i = 0; i < kEvents; ++i) {
      const int d = i % 3;
      const int user = 1 + i % kPeople;
      const int minutes = i;  // one event a minute, about two years
      must(event.bind_all(d + 1, fmt::format("{}-{:02}-{:02} {:02}:{:02}:00", 2024 + minutes / 483840, 1 + (minutes / 40320) % 12,
                                             1 + (minutes / 1440) % 28, (minutes / 60) % 24, minutes % 60),
                          i % 50 == 0 ? 2 : 11, user, 1000000 + user, fmt::format("員工{}", user), names[d], keys[d]),
           "bind events");
      step_reset(event, "events");
    }

    auto punch = must(db.prepare("INSERT OR IGNORE INTO punches(user_no,date,time,source) VALUES(?1,?2,?3,'device')"),
                      "prepare punches");
    for (int i = 0; i < kPunches; ++i) {
      must(punch.bind_all(1 + i % kPeople, fmt::format("2024-{:02}-{:02}", 1 + (i / 10000) % 12, 1 + (i / kPeople) % 28),
                          fmt::format("{:02}:{:02}", 8 + (i % 600) / 60, i % 60)),
           "bind punches");
      step_reset(punch, "punches");
    }

    must(db.exec("INSERT INTO auth_accounts(username,password_hash,role) VALUES('admin','x','admin'),('hr','x','viewer');"
                 "INSERT INTO auth_account_groups(account_id,group_id) SELECT a.id,g.id FROM auth_accounts a, auth_groups g "
                 "WHERE (a.username='admin' AND g.builtin='system') OR (a.username='hr' AND g.builtin='hr');"
                 "INSERT INTO auth_account_people(account_id,user_no) SELECT id,5 FROM auth_accounts WHERE username='hr';"),
         "accounts");
    must(tx.commit(), "commit");
    (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  std::filesystem::path dir_;
  std::string path_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenDbUpToDate(benchmark::State& state) {
  const std::string& path = fixture().path();
  must(schema::open_db(path), "settle");  // the first open after filling may still have work
  for (auto _ : state) {
    auto db = schema::open_db(path);
    if (!db) {
      state.SkipWithError(db.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(db->handle());
  }
}
BENCHMARK(BM_OpenDbUpToDate)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// What a request pays for its connection instead: a checkout from the pool and the give-back,
// when nothing changed since (range 0) and when another connection wrote in between (range 1),
// so that the every-open fixes run again.
void BM_PooledCheckout(benchmark::State& state) {
  const std::string& path = fixture().path();
  auto pool = schema::connection_pool(path);
  pool->give_back(must(pool->checkout(), "first checkout"));
  auto writer = must(schema::open_db(path), "writer");
  const bool written = state.range(0) != 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (written) {
      state.PauseTiming();
      must(writer.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('bench_tick',?1)", ++n), "write");
      state.ResumeTiming();
    }
    auto db = pool->checkout();
    if (!db) {
      state.SkipWithError(db.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(db->handle());
    pool->give_back(std::move(*db));
  }
}
BENCHMARK(BM_PooledCheckout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
