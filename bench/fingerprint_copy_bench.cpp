// A fingerprint dispatch job of 100 people with two templates each to one Fingerprint 9000 card
// machine on a line paced at 9600 baud: the worker's wall time from the first item to the last
// read-back, against the time the line needs for the bytes of every frame it took (person read,
// option reads, counts, sensor pause and resume, clear, blocks, the full read-back). The ratio is
// the job's own overhead on top of the wire.
//   build/release/fingerprint_copy_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "bench_db.h"
#include "bench_people.h"
#include "devices/endpoints.h"
#include "fingerprints/fingerprint_jobs.h"
#include "schema/open.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeople = 100;

protocol::Bytes templates_of(std::uint32_t u) {
  protocol::Bytes blob = sim::fmr_block(296, static_cast<std::uint8_t>(u));
  const protocol::Bytes second = sim::fmr_block(310, static_cast<std::uint8_t>(u + 50));
  blob.insert(blob.end(), second.begin(), second.end());
  return blob;
}

bool seed_vault(db::Db& db, const std::string& source) {
  for (std::uint32_t u = 1; u <= kPeople; ++u) {
    const auto blob = templates_of(u);
    if (!db.run("INSERT INTO biometric_vault(user_no,card_tag,source_device,template_blob,record_lengths) "
                "VALUES(?1,?2,?3,?4,'296,310')",
                u, 100000 + u, source, db::Value::blob(std::string(blob.begin(), blob.end())))) {
      return false;
    }
  }
  return true;
}

void BM_FingerprintCopyAtLineSpeed(benchmark::State& state) {
  for (auto _ : state) {
    sim::Options o = sim::options_with({{1, sim::Series::E}});
    o.wire_timing = true;
    sim::Simulator s(std::move(o));
    s.with_node(1, [](sim::NodeState& n) {
      sim::make_fingerprint_9000(n);
      for (std::uint32_t u = 1; u <= kPeople; ++u) {
        std::array<std::uint8_t, 24> r{};
        const std::uint32_t card = 100000 + u;
        for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<std::uint8_t>(card >> (24 - 8 * i));
        n.persons_e[static_cast<std::uint16_t>(u)] = r;
      }
    });
    const std::string endpoint = s.tcp_endpoint();
    const std::string key = devices::format_device_key(endpoint, 1);
    const auto folder = bench_db::fresh_folder("fingerprint_copy");
    auto db = schema::open_db(folder.path);
    if (!db || !bench_people::seed_machine_and_people(*db, key, endpoint, kPeople) || !seed_vault(*db, "COM1@1")) {
      state.SkipWithError("database setup failed");
      break;
    }
    std::vector<std::uint32_t> people;
    for (std::uint32_t u = 1; u <= kPeople; ++u) people.push_back(u);
    {
      auto tx = db::Tx::immediate(*db);
      auto job = fingerprints::create_fingerprint_job(
          *db, {fingerprints::kModeCopy, std::string(fingerprints::kVaultSource), {key}, people, std::nullopt});
      if (!tx || !job || !tx->commit()) {
        state.SkipWithError("job not created");
        break;
      }
    }
    s.clear_ledger();
    workers::RunningSet running;
    running.insert(endpoint);
    const auto start = Clock::now();
    fingerprints::fingerprint_job_worker(schema::connector(folder.path), endpoint, running);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t bytes = 0;
    for (const auto& e : s.ledger()) {
      if (e.kind == sim::LedgerEntry::Kind::FrameIn || e.kind == sim::LedgerEntry::Kind::FrameOut) bytes += e.bytes.size();
    }
    const double wire = std::chrono::duration<double>(sim::kByteTime * static_cast<long>(bytes)).count();
    auto verified = db->query_int("SELECT COUNT(*) FROM fingerprint_job_items WHERE state='verified'");
    state.SetIterationTime(seconds);
    state.counters["verified"] = static_cast<double>(verified ? verified->value_or(0) : 0);
    state.counters["wire_s"] = wire;
    state.counters["wall_over_wire"] = seconds / wire;
    std::filesystem::remove_all(folder.dir);
  }
}
BENCHMARK(BM_FingerprintCopyAtLineSpeed)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
