// The apply queue under the faults of real lines and services, checked against the simulator's
// ledger: a process killed during a write, a link dropped between the write and its read-back, a
// card machine that restarts on a write. No item is verified without a read-back, and nothing is
// sent twice to a position without reading it first.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "api/access_routes.h"
#include "api/apply_routes.h"
#include "base/json.h"
#include "event/crash_point.h"
#include "jobs/apply_supervisor.h"
#include "jobs/sync_state.h"
#include "jobs/jobs_fixture.h"
#include "support/api_call.h"
#include "support/faulting_files.h"
#include "support/kept_state.h"
#include "support/route_answers.h"

namespace {

using jobs_test::Site;
using sim::Series;
using namespace std::chrono_literals;

constexpr std::uint8_t kWrite = 0x83, kRead = 0x87;

// The positions an E-series person frame names: a read's range, a write's records.
std::vector<int> positions_of(const protocol::DeviceFrame& f) {
  const auto& d = f.data;
  std::vector<int> out;
  if (f.code() == kRead && d.size() == 3) {
    for (int i = 0; i < d[2]; ++i) out.push_back((d[0] << 8 | d[1]) + i);
  } else if (f.code() == kWrite && !d.empty() && d.size() == 1u + 26u * d[0]) {
    for (int i = 0; i < d[0]; ++i) out.push_back(d[1 + 26 * i] << 8 | d[2 + 26 * i]);
  }
  return out;
}

// The oracle: every write of a position follows a read of it made after its previous write, and
// every verified item's position was read after its last write.
void expect_read_before_every_write(const sim::Simulator& line, Site& site, const std::string& device_key = "") {
  std::map<int, bool> read_since_write;
  for (const auto& e : line.ledger()) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
    auto f = protocol::decode_frame(e.bytes);
    if (!f) continue;
    for (int p : positions_of(*f)) {
      if (f->code() == kRead) read_since_write[p] = true;
      if (f->code() == kWrite) {
        EXPECT_TRUE(read_since_write[p]) << "position " << p << " written twice without a read";
        read_since_write[p] = false;
      }
    }
  }
  // The items of the line's machine (all of them when the site has that one only).
  auto verified = site.db.query_rows(
      "SELECT user_no FROM apply_items WHERE kind='person' AND state='verified' AND (?1='' OR device_key=?1)",
      device_key);
  for (const auto& r : *verified) EXPECT_TRUE(read_since_write[static_cast<int>(r[0].i)]) << r[0].i;
}

int writes(const sim::Simulator& s) { return static_cast<int>(sim::requests_of(s.ledger(), kWrite).size()); }

struct Crash {};

class ApplyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    key = site.add_device(line.tcp_endpoint(), 1, "E");
    for (std::uint32_t u = 1; u <= 3; ++u) site.add_person(u, 500 + u, "P" + std::to_string(u));
  }
  void TearDown() override { event::set_crash_hook_for_tests({}); }
  // The worker until the queue is empty or the armed point "kills" it; then the service starts
  // again with its recovery.
  void run_then_restart() {
    try {
      site.drain(line.tcp_endpoint());
    } catch (const Crash&) {
    }
    event::set_crash_hook_for_tests({});
    ASSERT_TRUE(jobs::recover_apply_queue(site.db));
  }
  void arm(std::string point) {
    event::set_crash_hook_for_tests([point](std::string_view at) {
      if (at == point) throw Crash{};
    });
  }

  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  std::string key;
};

TEST_F(ApplyFaults, KilledDuringAWriteGoesToReviewAndTheNextSyncReadsFirst) {
  for (const char* point : {"apply.person_attempt_opened", "apply.person_written"}) {
    SCOPED_TRACE(point);
    site.queue_people(key, {1, 2, 3});
    arm(point);
    run_then_restart();
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='review' AND msg LIKE '服務重新啟動時正寫入資料%'"), 3);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='pending'"), 0);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='verified'"), 0);
    // Nothing goes out again on its own: the worker finds nothing to do.
    const int before = writes(line);
    site.drain(line.tcp_endpoint());
    EXPECT_EQ(writes(line), before);
    site.run("UPDATE apply_items SET state='failed' WHERE state='review'");  // a person looked at them
  }
  site.queue_people(key, {1, 2, 3});
  site.drain(line.tcp_endpoint());
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), 3);
  // The second crash came after the card machine took the batch: the last sync only read it.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE msg='寫入前讀回已相符；本次未寫入'"), 3);
  EXPECT_EQ(writes(line), 1);
  expect_read_before_every_write(line, site);
}

TEST_F(ApplyFaults, LinkDroppedBeforeTheReadBackAndACardMachineRestartLeaveNothingVerifiedUnread) {
  auto written = std::make_shared<bool>(false);
  line.set_fault_plan([written](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() == kWrite) *written = true;
    if (!*written || f.code() != kRead) return std::nullopt;
    sim::Faults drop;
    drop.drop_after_request = true;
    return drop;
  });
  site.queue_people(key, {1, 2});
  site.drain(line.tcp_endpoint());
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='review'"), 2);

  // The next write meets a card machine that restarts on it and never takes it.
  line.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    if (f.code() != kWrite) return std::nullopt;
    sim::Faults restart;
    restart.restart = true;
    return restart;
  });
  site.queue_people(key, {1, 2, 3});
  site.drain(line.tcp_endpoint());
  EXPECT_GE(line.restarts(), 1);
  // The records of 1 and 2 had landed, but their names never went out: all three were read,
  // differed, were sent once and are not proven.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='review' AND msg LIKE '卡機沒有確認收到人員資料%'"), 3);
  line.set_fault_plan({});
  site.queue_people(key, {1, 2, 3});
  site.drain(line.tcp_endpoint());
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), 3);
  EXPECT_EQ(writes(line), 3);
  expect_read_before_every_write(line, site);
  // The earlier unproven items were settled by the later proofs.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='review'"), 0);
}

TEST(ApplyQueueEndToEnd, AddDeviceWithApplyEndsVerifiedThroughTheWorker) {
  Site site;
  sim::Simulator line(sim::options_with({{1, Series::E}}));
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  site.run("INSERT INTO access_groups(name) VALUES('倉庫')");
  const auto group = site.db.last_insert_rowid();
  for (std::uint32_t u : {4u, 9u}) {
    site.add_person(u, 4000 + u, "W" + std::to_string(u));
    site.run("UPDATE user_access SET group_id=?1 WHERE user_no=?2", group, u);
  }
  testing_support::ApiCaller caller(site.path);
  auto r = caller.post(api::add_door_group_device, "/api/access/group/add-device",
                       "group_id=" + std::to_string(group) + "&device=" + key + "&apply=1");
  ASSERT_NE(r.body.find("\"queued\":1"), std::string::npos) << r.body;

  workers::RunningSet running;
  std::vector<std::thread> started;
  jobs::supervise_apply_queue_once(schema::connector(site.path), running, [&](const std::string& endpoint) {
    started.emplace_back([&, endpoint] {
      workers::apply_worker(schema::connector(site.path), endpoint, running, jobs::apply_next_item);
    });
  });
  ASSERT_EQ(started.size(), 1u);
  for (auto& t : started) t.join();
  EXPECT_FALSE(running.contains(line.tcp_endpoint()));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), 2);
  line.with_node(1, [](sim::NodeState& n) {
    EXPECT_EQ(n.persons_e.count(4), 1u);
    EXPECT_EQ(n.aliases[9][0], 'W');
  });
}

// A person applied to an E and an H machine through the console's route, under every write fault
// in turn: once the service has started again and the queue drained, a job the route answered as
// made is there on both card machines, every refusal is in words, no item is verified without its
// read-back, no position was written twice without a read between, nothing is left half-way, and
// the sync page's tally the running program keeps agrees with the file, before and after the
// restart.
TEST(ApplyWriteFaults, NoItemIsVerifiedUnreadWhicheverWriteFails) {
  std::optional<Site> site;
  std::unique_ptr<sim::Simulator> e_line, h_line;
  std::string e_key, h_key;
  const auto drain_both = [&] {
    site->drain(e_line->tcp_endpoint());
    site->drain(h_line->tcp_endpoint());
  };
  testing_support::RouteAnswer answer;
  std::int64_t job = 0;    // the job the answer names
  std::string memory;      // where the kept tally disagreed with the file before the restart
  testing_support::SweepSteps s;
  s.name = "person applied to an E and an H machine";
  s.most_points = 12;
  s.prepare = [&] {
    site.reset();
    e_line = std::make_unique<sim::Simulator>(sim::options_with({{1, Series::E}}));
    h_line = std::make_unique<sim::Simulator>(sim::options_with({{1, Series::H}}));
    site.emplace();
    e_key = site->add_device(e_line->tcp_endpoint(), 1, "E");
    h_key = site->add_device(h_line->tcp_endpoint(), 1, "H");
    site->run("UPDATE configured_devices SET apply_target=1");
    site->add_person(1, 501, "P1");
    // The sync page read before: its tally is kept.
    ASSERT_TRUE(jobs::tally_sync_states(site->db));
  };
  s.operate = [&] {
    memory.clear();
    job = 0;
    const auto reply = testing_support::ApiCaller(site->path).post(api::apply_person_access, "/api/apply/person", "users=1");
    answer = testing_support::read_route_answer(reply);
    if (auto doc = base::json::parse(reply.body); doc && doc->find("job"))
      job = doc->find("job")->as_int64().value_or(0);
    try {
      drain_both();
    } catch (const std::exception&) {
      // The worker's step the fault hit failed; the service's next pass takes it up.
    }
    if (!testing_support::power_is_lost()) memory = testing_support::kept_sync_tally_disagrees(site->path);
    return answer.done;
  };
  s.close_all = [&] { site->db = db::Db{}; };
  s.check = [&](bool ok, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(memory, "") << "before the restart";
    if (!ok) {
      EXPECT_TRUE(testing_support::shown_in_words(answer)) << "refused with " << describe(answer);
    }
    ASSERT_EQ(testing_support::integrity_of(site->path), "ok");
    site->db = jobs_test::must_open(site->path);
    ASSERT_TRUE(jobs::recover_apply_queue(site->db));
    drain_both();
    if (ok) {
      EXPECT_EQ(site->count("SELECT COUNT(DISTINCT device_key) FROM apply_items WHERE job_id=?1 AND user_no=1 AND "
                            "device_key IN (?2,?3)",
                            job, e_key, h_key),
                2)
          << "the job answered as made is not there on both card machines";
    }
    EXPECT_EQ(site->count("SELECT COUNT(*) FROM apply_items WHERE state NOT IN ('verified','review','failed')"), 0)
        << "an item left half-way";
    EXPECT_EQ(site->count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='pending'"), 0);
    expect_read_before_every_write(*e_line, *site, e_key);
    EXPECT_EQ(testing_support::kept_sync_tally_disagrees(site->path), "") << "after the restart";
  };
  testing_support::sweep_write_faults(s);
}

}  // namespace
