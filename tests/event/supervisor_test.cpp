// The event-collection thread: probation wait, start-up repair of the queue tables, and the
// supervisor pass that re-parses waiting receipts and keeps one worker per endpoint.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "event/collection_fixture.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "event/work_gate.h"

namespace {

using namespace collection_test;

TEST(CollectionSupervisor, DefaultPortOnlyForABareAddress) {
  // The port 1621 is added only when the address has none, so an explicit port such as 4001 passes
  // through unchanged.
  EXPECT_EQ(event::with_default_port("192.168.1.5"), "192.168.1.5:1621");
  EXPECT_EQ(event::with_default_port("192.168.1.5:4001"), "192.168.1.5:4001");
}

TEST(CollectionSupervisor, WaitsOutTheProbationOfAFreshUpdateOnly) {
  Site site;
  using namespace std::chrono;
  platform::WallTime now = platform::WallTime(sys_days(2026y / March / 1) + 10h);
  // The installed clock reads the local variable by reference, so it must be removed at the end of
  // the test, before that variable goes out of scope.
  platform::set_wall_clock_for_tests([&] { return now; });
  // Each call stores or deletes the setting, then counts the pauses the wait asks for. The clock
  // is not reset between calls, so every case starts at the time the previous one ended.
  auto sleeps_for = [&](std::optional<std::string> value) {
    if (value) {
      EXPECT_TRUE(db::upsert_app_setting(site.db, "update_probation_until", *value));
    } else {
      EXPECT_TRUE(site.db.run("DELETE FROM app_settings WHERE key='update_probation_until'"));
    }
    int sleeps = 0;
    event::wait_out_update_probation(schema::connector(site.path), [&](milliseconds d) {
      ++sleeps;
      // Moving the fake clock by the requested pause is what lets the wait end; with a still clock
      // the deadline would never come nearer.
      now += d;
    });
    return sleeps;
  };
  const auto unix_now = duration_cast<seconds>(now.time_since_epoch()).count();
  // A deadline 60 seconds ahead takes 60 pauses, which ties the count to one pause per second.
  EXPECT_EQ(sleeps_for(std::to_string(unix_now + 60)), 60);
  // The time is read afresh because the first case moved the clock on by 60 seconds. The leading
  // plus sign is accepted as part of the number, giving two pauses.
  EXPECT_EQ(sleeps_for("+" + std::to_string(duration_cast<seconds>(now.time_since_epoch()).count() + 2)), 2);
  // By now the clock stands 62 seconds past unix_now, so this deadline lies 67 seconds back and no
  // pause is asked for. Text that is no number and a missing setting also end the wait at once.
  EXPECT_EQ(sleeps_for(std::to_string(unix_now - 5)), 0);
  EXPECT_EQ(sleeps_for("soon"), 0);
  EXPECT_EQ(sleeps_for(std::nullopt), 0);
  platform::set_wall_clock_for_tests({});
}

// Writes queue rows straight into the tables so a test can lay out what an earlier run left.
// Device and epoch are derived from the session number in both session and advance, so an advance
// matches its session without being told.
struct Journal {
  Site& site;
  int next_receipt = 1;

  void session(int id, const char* state) {
    ASSERT_TRUE(site.db.run("INSERT INTO queue_sessions(id,device,epoch,state) VALUES(?1,?2,?3,?4)", id,
                            "d@" + std::to_string(id), "E-" + std::to_string(id), state));
  }
  int receipt(const char* state, const char* detail) {
    const int id = next_receipt++;
    // The frame is one byte holding the id, so receipts differ in content. The check is EXPECT
    // because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(site.db.run("INSERT INTO event_receipts(id,source_device,requested_node,raw_frame,parser_version,"
                            "state,detail) VALUES(?1,'d@1',1,?2,1,?3,?4)",
                            id, db::Value::blob(std::string(1, static_cast<char>(id))), state, detail));
    return id;
  }
  void advance(int session, int receipt, int position, const char* state, int sent) {
    // The two-byte frame lets a test tell a kept frame (length 2) from one the repair has emptied
    // (length 0).
    ASSERT_TRUE(site.db.run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state,"
                            "send_started) VALUES(?1,?2,?3,?4,?5,x'7e00',?6,?7)",
                            session, receipt, "d@" + std::to_string(session), "E-" + std::to_string(session), position,
                            state, sent));
  }
};

TEST(StartupRecovery, RepairsWhatTheLastRunLeftAndNothingElse) {
  Site site;
  Journal j{site};
  j.session(1, "active");   // only settled advances: closed
  j.session(2, "active");   // an uncertain advance: stays active
  j.session(3, "blocked");  // never touched
  j.session(4, "active");   // an unsent prepared advance: abandoned, then closed
  const int invalid_confirmed = j.receipt("rejected", "frame_invalid");
  const int invalid_uncertain = j.receipt("rejected", "frame_invalid");
  const int parsed = j.receipt("parsed", "");
  const int not_event_alone = j.receipt("non_event", "not_event");
  const int not_event_open = j.receipt("non_event", "not_event");
  const int sent_prepared = j.receipt("parsed", "");
  j.advance(1, invalid_confirmed, 1, "confirmed", 1);
  // Receipt 1 now has two advances, both settled, so nothing still needs its frame and the repair
  // may delete it.
  j.advance(1, invalid_confirmed, 0, "abandoned", 0);
  j.advance(2, invalid_uncertain, 1, "uncertain", 1);
  j.advance(1, parsed, 2, "confirmed", 1);
  // The open advance is the only difference from the other non_event receipt, and it is what keeps
  // this one from being deleted.
  j.advance(3, not_event_open, 1, "inflight", 1);
  j.advance(4, sent_prepared, 1, "prepared", 0);

  ASSERT_TRUE(event::recover_queue_tables(site.db));
  auto state_of = [&](int id) {
    return site.text("SELECT state FROM queue_sessions WHERE id=?1", id);
  };
  EXPECT_EQ(state_of(1), "closed");
  EXPECT_EQ(state_of(2), "active");
  EXPECT_EQ(state_of(3), "blocked");
  EXPECT_EQ(state_of(4), "closed");
  EXPECT_EQ(site.text("SELECT state||' '||reason FROM queue_advances WHERE session_id=4"), "abandoned restart_before_send");
  // The advances outlive their deleted receipt as a record, but their frames are blanked. The
  // uncertain advance of receipt 2 keeps both its frame and its receipt.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE receipt_id=?1 AND LENGTH(raw_frame)=0", invalid_confirmed), 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE receipt_id=?1 AND LENGTH(raw_frame)=2", invalid_uncertain), 1);
  auto receipts = site.db.query_rows("SELECT id FROM event_receipts ORDER BY id");
  ASSERT_TRUE(receipts);
  std::vector<std::int64_t> left;
  for (const auto& r : *receipts) left.push_back(r[0].i);
  // Of ids 1 to 6 only 1 and 4 are gone. Receipt 3 stays although its advance is confirmed,
  // because it was parsed rather than rejected.
  EXPECT_EQ(left, (std::vector<std::int64_t>{invalid_uncertain, parsed, not_event_open, sent_prepared}));
  (void)not_event_alone;

  // A sent prepared advance (the send was under way) is left for the worker.
  Site other;
  Journal k{other};
  k.session(1, "active");
  // This is the prepared advance of session 4 again with send_started at 1, which alone decides
  // that it isn't abandoned.
  k.advance(1, k.receipt("parsed", ""), 1, "prepared", 1);
  ASSERT_TRUE(event::recover_queue_tables(other.db));
  EXPECT_EQ(other.text("SELECT state FROM queue_advances"), "prepared");
}

TEST(StartupRecovery, AFailedRepairChangesNothingAndSaysSo) {
  Site site;
  Journal j{site};
  j.session(1, "active");
  auto locker = must_open(site.path);
  ASSERT_TRUE(site.db.exec("PRAGMA busy_timeout=20"));
  // BEGIN IMMEDIATE takes the write lock at once, so the repair can't write; the short busy
  // timeout makes it give up after about 20 ms.
  ASSERT_TRUE(locker.exec("BEGIN IMMEDIATE"));
  auto r = event::recover_queue_tables(site.db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "database is locked");
  ASSERT_TRUE(locker.exec("ROLLBACK"));
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions"), "active");
}

TEST(StartupRecovery, TheStoredCollectionHoldSetsTheFlag) {
  Site site;
  ASSERT_TRUE(db::upsert_app_setting(site.db, "restore_collection_hold", "1"));
  // Starting from false proves that the true below comes from the stored value.
  event::collection_hold_flag() = false;
  event::apply_hold_and_recover(schema::connector(site.path));
  EXPECT_TRUE(event::collection_hold_flag().load());
  // A stored 0 must also clear a flag that is already set, so the call writes it in both
  // directions.
  ASSERT_TRUE(db::upsert_app_setting(site.db, "restore_collection_hold", "0"));
  event::apply_hold_and_recover(schema::connector(site.path));
  EXPECT_FALSE(event::collection_hold_flag().load());
  // SQLite creates a missing file but not a missing folder, so this open fails.
  event::apply_hold_and_recover(schema::connector(site.tmp.dir().file("missing/agent.sqlite")));
  EXPECT_TRUE(event::collection_hold_flag().load()) << "a database that cannot be opened pauses collection";
  event::collection_hold_flag() = false;
}

TEST(CollectionSupervisor, ReparsesWaitingReceiptsAHundredAPassLowestFirst) {
  Site site;
  // One transaction spares a commit for each of the 250 inserts.
  ASSERT_TRUE(site.db.exec("BEGIN"));
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(site.db.run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version) "
                            "VALUES('10.0.0.1:1621@2',2,?1,1)",
                            event::blob_of(event_frame(2, nth_event(i)))));
  }
  ASSERT_TRUE(site.db.exec("COMMIT"));
  workers::RunningSet running;
  auto none = [](const std::string&) {};
  event::supervise_once(schema::connector(site.path), running, none);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts WHERE state='parsed'"), 100);
  // With 100 rows parsed, a highest id of 100 proves that ids 1 to 100 were taken.
  EXPECT_EQ(site.count("SELECT MAX(id) FROM event_receipts WHERE state='parsed'"), 100);
  event::supervise_once(schema::connector(site.path), running, none);
  // The third pass handles the last 50, after 100 and 100.
  event::supervise_once(schema::connector(site.path), running, none);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts WHERE state='received'"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 250);
}

TEST(CollectionSupervisor, OneWorkerPerEndpointWithAnActiveMachine) {
  Site site;
  site.add_device("10.0.0.1:1621", 1);
  site.add_device("10.0.0.1:1621", 2);
  site.add_device("COM3", 1);
  site.add_device("10.0.0.9:1621", 1);
  // The endpoint's only machine is retired, so it must get no worker.
  site.retire("10.0.0.9:1621", 1);
  workers::RunningSet running;
  std::vector<std::string> started;
  // The callback only notes the endpoint and never touches the running set, so it is the
  // supervisor pass that marks a worker as running.
  auto start = [&](const std::string& ep) { started.push_back(ep); };
  event::supervise_once(schema::connector(site.path), running, start);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"10.0.0.1:1621", "COM3"}));
  event::supervise_once(schema::connector(site.path), running, start);
  EXPECT_EQ(started.size(), 2u) << "a running worker is not started twice";
  running.remove("COM3");  // its worker ended
  site.add_device("10.0.0.2:1621", 4);
  event::supervise_once(schema::connector(site.path), running, start);
  std::sort(started.begin(), started.end());
  // The list grows over all three passes: two starts in the first, none in the second, then COM3
  // again and the new endpoint.
  EXPECT_EQ(started, (std::vector<std::string>{"10.0.0.1:1621", "10.0.0.2:1621", "COM3", "COM3"}));
}

}  // namespace
