// A site with three simulated Fingerprint 9000 machines on one endpoint, for the job and route
// tests.
#pragma once

#include <gtest/gtest.h>

#include "fingerprints/fingerprint_jobs.h"
#include "jobs/jobs_fixture.h"
#include "schema/open.h"

namespace fp_test {

using jobs_test::e_record;
using protocol::Bytes;
using sim::Series;

// Two blocks one after the other, 296 + 310 = 606 bytes, which is why a captured vault row lists
// the lengths '296,310'. Seed 1 gives blocks with seeds 1 and 51; the cast keeps the second seed
// within a byte.
inline Bytes templates_of(std::uint8_t seed) {
  Bytes blob = sim::fmr_block(296, seed);
  const Bytes second = sim::fmr_block(310, static_cast<std::uint8_t>(seed + 50));
  blob.insert(blob.end(), second.begin(), second.end());
  return blob;
}

inline std::uint32_t card_of(std::uint32_t user) { return 1000 + user; }

// Node 1 is the source reader holding people 1-3 with their templates; nodes 2 and 3 are empty
// targets that already hold the same person records.
struct FpSite : jobs_test::Site {
  // Must stay declared before ep, whose initializer asks this simulator for its endpoint.
  sim::Simulator s{sim::options_with({{1, Series::E}, {2, Series::E}, {3, Series::E}})};
  std::string ep = s.tcp_endpoint();
  std::string source, target, target2;

  FpSite() {
    source = add_device(ep, 1);
    target = add_device(ep, 2);
    target2 = add_device(ep, 3);
    // The database and all three machines get the same cards, so a test creates a card mismatch by
    // changing one side.
    for (std::uint32_t u : {1, 2, 3}) add_person(u, card_of(u));
    for (std::uint8_t n : {1, 2, 3}) {
      s.with_node(n, [](sim::NodeState& st) {
        sim::make_fingerprint_9000(st);
        for (std::uint16_t u : {1, 2, 3}) st.persons_e[u] = e_record(card_of(u));
      });
    }
    s.with_node(1, [](sim::NodeState& st) {
      for (std::uint32_t u : {1, 2, 3}) st.fp_templates[u] = templates_of(static_cast<std::uint8_t>(u));
    });
  }

  // Creates a job as actor 7 in its own transaction and returns its id. A capture uses the first
  // target as its source too, while a copy reads from the vault.
  std::int64_t job(std::string_view mode, const std::vector<std::string>& targets, const std::vector<std::uint32_t>& people) {
    auto tx = db::Tx::immediate(db);
    EXPECT_TRUE(tx.has_value());
    auto id = fingerprints::create_fingerprint_job(
        db, {mode, mode == fingerprints::kModeCapture ? targets.front() : std::string(fingerprints::kVaultSource), targets,
             people, 7});
    // Leaves before the commit, so a refused job is not committed.
    if (!id) throw std::runtime_error(id.error().text);
    EXPECT_TRUE(tx->commit().has_value());
    return *id;
  }
  // Runs the endpoint's worker on this thread until it has no more items.
  void work(const std::string& endpoint) {
    workers::RunningSet running;
    ASSERT_TRUE(running.insert(endpoint));
    fingerprints::fingerprint_job_worker(schema::connector(path), endpoint, running);
    EXPECT_FALSE(running.contains(endpoint));
  }
  std::string state(std::int64_t job, std::uint32_t user, const std::string& key) {
    return text("SELECT state||' '||msg FROM fingerprint_job_items WHERE job_id=?1 AND user_no=?2 AND target_device=?3", job,
                user, key);
  }
  // Returns empty bytes when the position holds no template.
  Bytes stored(std::uint8_t node, std::uint32_t pos) {
    Bytes out;
    s.with_node(node, [&](sim::NodeState& st) {
      if (auto it = st.fp_templates.find(pos); it != st.fp_templates.end()) out = it->second;
    });
    return out;
  }
  std::size_t blocks_sent() {
    std::size_t n = 0;
    // Adds 1 for each 0x8F request whose first data byte is 0x24.
    for (const auto& f : sim::requests_of(s.ledger(), 0x8F)) n += f.data[0] == 0x24;
    return n;
  }
  // A failed ASSERT leaves only this function; the calling test goes on.
  void capture_all() {
    const auto id = job(fingerprints::kModeCapture, {source}, {1, 2, 3});
    work(ep);
    for (std::uint32_t u : {1, 2, 3}) ASSERT_EQ(state(id, u, source), "verified 已保存 2 枚原廠範本");
  }
};

}  // namespace fp_test
