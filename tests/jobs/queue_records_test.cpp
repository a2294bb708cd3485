// The apply queue's records without a card machine: item state changes and the read-back
// reconciliation, restart recovery, retired time-zone numbers, upload attempts, the job builders
// and the configuration fingerprints.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/sha256.h"
#include "jobs/apply_model.h"
#include "jobs/apply_supervisor.h"
#include "jobs/item_fingerprint.h"
#include "jobs/item_states.h"
#include "jobs/sync_state.h"
#include "jobs/jobs_fixture.h"
#include "timezones/retired_zones.h"
#include "jobs/upload_attempts.h"
#include "platform/clock.h"
#include "protocol/exchange.h"
#include "timezones/content_fingerprints.h"

namespace {

using jobs::ApplyItemState;
using jobs_test::Site;

// A device key is the endpoint, then '@' and the node number. The two keys name different nodes on
// one endpoint.
constexpr const char* kKey = "10.0.0.9:1621@1";
constexpr const char* kOther = "10.0.0.9:1621@2";

// ---- state changes and reconciliation ------------------------------------------------------

TEST(ItemStates, VerifiedItemResolvesOlderUnfinishedItemsOfItsSubjectOnly) {
  Site s;
  // Two jobs are needed because the verified item belongs to a later job than the ones it settles.
  const auto job1 = s.add_job(), job2 = s.add_job();
  const auto old_failed = s.add_item(job1, kKey, "person", 7, "failed", "舊的");
  const auto old_review = s.add_item(job1, kKey, "clear", 7, "review", "待核對");
  const auto other_person = s.add_item(job1, kKey, "person", 8, "failed", "x");
  const auto other_device = s.add_item(job1, kOther, "person", 7, "failed", "x");
  const auto clock = s.add_item(job1, kKey, "clock", 0, "failed", "x");
  // Position 9 has nothing to do with the verified item. It is here to show that settling the last
  // review frees the other paused items of the same card machine.
  const auto paused = s.add_item(job1, kKey, "person", 9, "paused", "等");
  const auto later = s.add_item(job2, kKey, "person", 7, "running");
  ASSERT_TRUE(jobs::set_apply_item_state(s.db, later, ApplyItemState::verified, "好"));
  EXPECT_EQ(s.state_of(old_failed), "resolved");
  // The new text names the job that settled the item and keeps the old state and message, so the
  // reason for the earlier failure is not lost.
  EXPECT_EQ(s.msg_of(old_failed), "已由同步工作 #" + std::to_string(job2) + " 讀回核對解除。先前狀態：failed；舊的");
  EXPECT_EQ(s.state_of(old_review), "resolved");  // a person write settles a clear of its position
  // These differ in position, in card machine or in kind, and each difference alone is enough to
  // leave the item as it was.
  for (auto id : {other_person, other_device, clock}) EXPECT_EQ(s.state_of(id), "failed");
  // Nothing of the card machine waits in review any more: its paused items go back to the queue.
  EXPECT_EQ(s.state_of(paused), "queued");
  EXPECT_EQ(s.msg_of(paused), "");
}

TEST(ItemStates, PendingClearKeepsAnOlderClearAndReviewKeepsPausedItems) {
  Site s;
  const auto job = s.add_job();
  const auto clear = s.add_item(job, kKey, "clear", 7, "failed", "x");
  const auto review = s.add_item(job, kKey, "person", 8, "review", "x");
  const auto paused = s.add_item(job, kKey, "person", 9, "paused", "x");
  // A clear still owed for position 7 outweighs the verified person write, so the old clear must
  // stay open. Without this row it would be resolved, as in the test before.
  s.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(1,7,?1)", kKey);
  const auto person = s.add_item(s.add_job(), kKey, "person", 7, "running");
  ASSERT_TRUE(jobs::set_apply_item_state(s.db, person, ApplyItemState::verified, "好"));
  EXPECT_EQ(s.state_of(clear), "failed");
  // Position 8 is still in review on this card machine, which holds back its paused items.
  EXPECT_EQ(s.state_of(paused), "paused");
  // Leaving review through failed does not free the paused item by itself: the explicit resume
  // below still finds one to return to the queue.
  ASSERT_TRUE(jobs::set_apply_item_state(s.db, review, ApplyItemState::failed, "x"));
  EXPECT_EQ(*jobs::resume_paused_items(s.db, kKey), 1);
  EXPECT_EQ(s.state_of(paused), "queued");
}

TEST(ItemStates, LiftRangeResolvesOnlyRangesInsideIt) {
  Site s;
  const auto job = s.add_job();
  // The last argument bounds the range. The verified range from 1 to 500 covers 20 with 300 but
  // not 20 with 600, and the purge of a covered range is another kind of work.
  const auto inside = s.add_item(job, kKey, "lift", 20, "failed", "x", 300);
  const auto beyond = s.add_item(job, kKey, "lift", 20, "failed", "x", 600);
  const auto purge = s.add_item(job, kKey, "purge", 20, "failed", "x", 300);
  const auto wide = s.add_item(s.add_job(), kKey, "lift", 1, "running", "", 500);
  ASSERT_TRUE(jobs::set_apply_item_state(s.db, wide, ApplyItemState::verified, "好"));
  EXPECT_EQ(s.state_of(inside), "resolved");
  EXPECT_EQ(s.state_of(beyond), "failed");
  EXPECT_EQ(s.state_of(purge), "failed");
}

TEST(ItemStates, SkipOperationsTouchOnlyQueuedItemsOfTheCardMachine) {
  Site s;
  const auto job = s.add_job();
  // Only the first item is both queued and on the stopped card machine: b is already running and c
  // belongs to the other node. The returned 1 is the number of items skipped.
  const auto a = s.add_item(job, kKey, "person", 1), b = s.add_item(job, kKey, "clear", 2, "running"),
             c = s.add_item(job, kOther, "person", 1);
  EXPECT_EQ(*jobs::stop_device_after_read_failure(s.db, kKey), 1);
  EXPECT_EQ(s.msg_of(a), jobs::kReadFailureStopText);
  EXPECT_EQ(s.state_of(b), "running");
  EXPECT_EQ(s.state_of(c), "queued");
}

// ---- restart recovery ------------------------------------------------------------------------

TEST(Recovery, SettlesEveryInterruptedStateAsItsTableSays) {
  Site s;
  const auto job = s.add_job();
  // One item as the interrupted service left it, and what recovery must make of it.
  struct Row {
    const char* kind;
    const char* state;
    const char* msg;
    const char* after_state;
    const char* after_msg;  // null: unchanged
  };
  // For failed and review items the stored text decides. A failed item that mentions 寫入結果不明 may
  // have been written and goes to review. A review item that failed while reading before the write
  // was surely not sent and becomes failed. The word 未寫入 alone is not enough, as the later review
  // row shows. A running person write needs confirming, while a running clear may simply be asked
  // for again.
  const Row rows[] = {
      {"person", "running", "", "review",
       "服務重新啟動時正寫入資料，無法確認卡機是否收到。請按「再確認一次」；不要直接重新套用。"},
      {"clear", "running", "", "failed", "服務重新啟動時正在移除，還沒確認；再按一次「同步卡機」"},
      {"person", "failed", "甲；寫入結果不明；乙", "review", nullptr},
      {"person", "failed", "連線失敗", "failed", nullptr},
      {"person", "paused", "卡機離線／等待同步：x", "skipped",
       "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。"},
      {"person", "paused", "別的", "skipped", "這次同步已停止，尚未傳送；再按「同步卡機」會重新讀卡機比對。"},
      {"person", "review", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對", "failed", nullptr},
      {"person", "review", "卡機沒有確認收到人員資料，未寫入", "review", nullptr},
      {"person", "queued", "", "queued", nullptr},
  };
  std::vector<std::int64_t> ids;
  std::uint32_t user = 1;
  // Each row gets its own position, so no row can settle another and each result comes from its
  // own state and text.
  for (const auto& r : rows) ids.push_back(s.add_item(job, kKey, r.kind, user++, r.state, r.msg));
  // The state is left to the column's default, which makes this an attempt that was never
  // finished. Recovery must close it as unverified and fill in its end time.
  s.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits) "
        "VALUES(?1,1,'t',1,1)",
        kKey);
  ASSERT_TRUE(jobs::recover_apply_queue(s.db));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.state_of(ids[i]), rows[i].after_state);
    // A null after_msg stands for the message the item started with, so rows whose text must
    // survive are checked too.
    EXPECT_EQ(s.msg_of(ids[i]), rows[i].after_msg ? rows[i].after_msg : rows[i].msg);
  }
  EXPECT_EQ(s.text("SELECT state FROM device_upload_attempts"), "unverified");
  EXPECT_NE(s.text("SELECT finished_at FROM device_upload_attempts"), "<null>");
}

TEST(Recovery, PausedItemReleasedByTheReconciliationGoesBackToTheQueue) {
  Site s;
  const auto job = s.add_job();
  const auto paused = s.add_item(job, kKey, "person", 3, "paused", "等候");
  // This failed item of position 4 is settled by the verified one from the newer job below. With
  // that, the paused item of position 3 is queued again and not skipped like the paused rows of
  // the table test.
  s.add_item(job, kKey, "person", 4, "failed", "x");
  s.add_item(s.add_job(), kKey, "person", 4, "verified", "好");
  ASSERT_TRUE(jobs::recover_apply_queue(s.db));
  EXPECT_EQ(s.state_of(paused), "queued");
}

TEST(Supervisor, OneWorkerPerEndpointAndEndpointsApart) {
  Site s;
  const auto job = s.add_job();
  // Two nodes on COM3 share one line and so one worker. COM30 begins with the same letters but is
  // a line of its own. COM4 has only an item in review, which gives a worker nothing to do.
  s.add_item(job, "COM3@1", "person", 1);
  s.add_item(job, "COM3@2", "person", 1);
  s.add_item(job, "COM30@1", "person", 1);
  s.add_item(job, "COM4@1", "person", 1, "review");
  // Lives across the passes below, since it is what stops a second worker for an endpoint that
  // already has one.
  workers::RunningSet running;
  std::vector<std::string> started;
  // Only notes the endpoint and runs nothing, so the items stay queued and each pass sees the same
  // work.
  auto start = [&](const std::string& e) { started.push_back(e); };
  jobs::supervise_apply_queue_once(schema::connector(s.path), running, start);
  EXPECT_EQ(started, (std::vector<std::string>{"COM3", "COM30"}));
  jobs::supervise_apply_queue_once(schema::connector(s.path), running, start);
  EXPECT_EQ(started.size(), 2u);  // both still running
  // Plays the end of a worker. Its items are still queued, so the next pass must start COM3 once
  // more.
  running.remove("COM3");
  jobs::supervise_apply_queue_once(schema::connector(s.path), running, start);
  EXPECT_EQ(started.back(), "COM3");
  // The cut is made at the node number, and the part before the slash stays in the endpoint.
  EXPECT_EQ(jobs::endpoint_of("b2/10.0.0.1:1621@3"), "b2/10.0.0.1:1621");
}

TEST(Executor, EndpointPatternNeverReachesALongerPortName) {
  Site s;
  s.add_device("COM30", 1);
  s.add_item(s.add_job(), "COM30@1", "clock", 0);
  // False means that no item was found for the endpoint. A plain prefix match on "COM3" would have
  // taken the item of "COM30@1".
  EXPECT_FALSE(*jobs::apply_next_item(s.db, "COM3"));
  EXPECT_EQ(s.text("SELECT state FROM apply_items"), "queued");
}

TEST(Executor, UnreachableOrVanishedCardMachinesAreSkippedUnsent) {
  Site s;
  const std::string key = s.add_device("10.0.0.7:1621", 1);
  const std::string next = s.add_device("10.0.0.7:1621", 2);
  const auto job = s.add_job();
  // a and b sit in different jobs but on the same card machine, and c is on another node of the
  // same endpoint. This separates what is skipped per machine from what is skipped per line or per
  // job.
  const auto a = s.add_item(job, key, "clock", 0), b = s.add_item(s.add_job(), key, "person", 5),
             c = s.add_item(job, next, "clock", 0);
  s.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", key);
  // The detail text selects the message about other software holding the line; without it the
  // general offline text would be used.
  s.run("INSERT INTO event_transport_detail(source_device,detail) VALUES(?1,'埠被其他軟體佔用')", key);
  // One step skips every queued item of the unreachable card machine, in both jobs, and leaves its
  // neighbour on the line alone.
  ASSERT_TRUE(*jobs::apply_next_item(s.db, "10.0.0.7:1621"));
  for (auto id : {a, b}) {
    EXPECT_EQ(s.state_of(id), "skipped");
    EXPECT_EQ(s.msg_of(id), "卡機離線，已略過（待套用）：連線被其他軟體（例如 701Server）佔用，尚未傳送；關閉該軟體後請再按「同步卡機」。");
  }
  EXPECT_EQ(s.state_of(c), "queued");
  s.run("UPDATE configured_devices SET retired_at=NULL WHERE device_key=?1", next);
  // With its configuration row gone, c must be refused as no longer configured before anything is
  // sent.
  s.run("DELETE FROM configured_devices WHERE device_key=?1", next);
  const auto unknown = s.add_item(job, key, "teleport", 0);
  // Makes the first card machine count as reachable again. Otherwise the item of unknown kind
  // would be skipped as offline and its own message never seen.
  s.run("DELETE FROM event_transport_health");
  ASSERT_TRUE(*jobs::apply_next_item(s.db, "10.0.0.7:1621"));
  EXPECT_EQ(s.msg_of(c), "卡機已停用或不在設定內，未傳送");
  ASSERT_TRUE(*jobs::apply_next_item(s.db, "10.0.0.7:1621"));
  EXPECT_EQ(s.msg_of(unknown), "不明的套用項目，未傳送");
  // Every item has been settled by now, so the step reports that there was nothing to do.
  EXPECT_FALSE(*jobs::apply_next_item(s.db, "10.0.0.7:1621"));
}

// ---- job builders and reachability -----------------------------------------------------------

TEST(Builders, ReachabilityTexts) {
  Site s;
  const std::string key = s.add_device("10.0.0.8:1621", 1);
  // The outer star opens the result and the inner value is an optional reason to hold back. No
  // health row, an unknown key and the state offline all give no reason; only transport_error
  // does.
  EXPECT_FALSE(*jobs::job_device_reachability(s.db, key));
  EXPECT_FALSE(*jobs::job_device_reachability(s.db, "unknown@1"));
  s.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'offline')", key);
  EXPECT_FALSE(*jobs::job_device_reachability(s.db, key));
  s.run("UPDATE event_transport_health SET state='transport_error'");
  EXPECT_EQ(**jobs::job_device_reachability(s.db, key), "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。");
  // A machine that was reached and stayed silent is no line held by other software, though the
  // exchange's text names that as one guess.
  s.run("INSERT INTO event_transport_detail(source_device,detail) VALUES(?1,?2)", key, protocol::kNoResponseText);
  EXPECT_EQ(**jobs::job_device_reachability(s.db, key), "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。");
  // The transport error is still stored, yet the text now speaks of the retired device, so
  // retirement is judged first.
  s.run("UPDATE configured_devices SET retired_at='2025-01-01 00:00:00'");
  EXPECT_EQ(**jobs::job_device_reachability(s.db, key),
            "卡機離線，已略過（待套用）：設備已停用，尚未傳送；重新啟用後請再按「同步卡機」。");
}

TEST(Builders, SlotClearJobQueuesOneOpenClearPerReachableCardMachine) {
  Site s;
  const std::string a = s.add_device("10.0.0.8:1621", 1), b = s.add_device("10.0.0.8:1621", 2),
                    retired = s.add_device("10.0.0.8:1621", 3);
  // The three card machines stand for the three situations: reachable, in transport error and
  // retired.
  s.run("UPDATE configured_devices SET retired_at='2025-01-01' WHERE device_key=?1", retired);
  for (const auto& k : {a, b, retired}) s.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(1,7,?1)", k);
  s.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", b);
  auto first = jobs::enqueue_slot_clear_job(s.db, 4, 7, "王");
  ASSERT_TRUE(first) << first.error().text;
  // All three have a clear pending, but only one is queued and one counted as offline; the third
  // adds to neither number.
  EXPECT_EQ(first->queued, 1);
  EXPECT_EQ(first->offline, 1);
  EXPECT_EQ(s.text("SELECT label FROM apply_jobs WHERE id=?1", first->id), "從卡機移除：#7 王");
  EXPECT_EQ(s.text("SELECT msg FROM apply_run_devices WHERE status='offline'"), "待移除");
  // The clear from the first call is still open. The second job reports it as queued but adds no
  // second item, so the total stays at one, while the job still gets its own device row.
  auto second = jobs::enqueue_slot_clear_job(s.db, 4, 7, "王");
  EXPECT_EQ(second->queued, 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM apply_items WHERE kind='clear' AND fingerprint='clear'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM apply_run_devices WHERE job_id=?1 AND status='queued'", second->id), 1);
  // No clear is pending for position 99. A job id still comes back, with all counters at zero and
  // no device rows.
  auto none = jobs::enqueue_slot_clear_job(s.db, std::nullopt, 99, "");
  EXPECT_EQ(none->queued + none->offline + none->nothing, 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM apply_run_devices WHERE job_id=?1", none->id), 0);
}

TEST(Builders, PeopleJobRefusesEmptyListsAndRetiredCardMachines) {
  Site s;
  const std::string key = s.add_device("10.0.0.8:1621", 1);
  EXPECT_EQ(jobs::create_people_apply_job(s.db, {1, key, {}, "x"}).error().text, "沒有要套用的人員");
  s.run("UPDATE configured_devices SET retired_at='2025-01-01'");
  EXPECT_EQ(jobs::create_people_apply_job(s.db, {1, key, {1}, "x"}).error().text, "卡機已停用或不在設定內");
  // Neither refusal may leave an empty job behind.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM apply_jobs"), 0);
}

// ---- retired time-zone numbers, upload attempts ----------------------------------------------

class RetiredZones : public ::testing::Test {
 protected:
  // Zones 5 and 9 are retired but still referenced by position 7 on both card machines, which
  // makes two references for each machine.
  void SetUp() override {
    a = s.add_device("10.0.0.8:1621", 1);
    b = s.add_device("10.0.0.8:1621", 2);
    for (int idx : {5, 9}) s.run("INSERT INTO timezone_retired(idx) VALUES(?1)", idx);
    for (const auto& k : {a, b}) {
      for (int idx : {5, 9}) s.run("INSERT INTO timezone_retired_refs(idx,user_no,device_key) VALUES(?1,7,?2)", idx, k);
    }
  }
  // Notes that the card machine holds the time-zone table as it stands at this moment. The
  // fingerprint is computed on each call, so a later change of a zone would make the note out of
  // date.
  void hold_current_table(const std::string& key) {
    auto fp = jobs::config_fingerprint(s.db, "timezones");
    ASSERT_TRUE(jobs::record_config_applied(s.db, key, "timezones", *fp));
  }
  std::int64_t refs(const std::string& key) {
    return s.count("SELECT COUNT(*) FROM timezone_retired_refs WHERE device_key=?1", key);
  }
  Site s;
  std::string a, b;
};

TEST_F(RetiredZones, VerifiedPersonKeepsOnlyItsZonesAndReleaseWaitsForEveryTable) {
  // Position 7 on a was proven to use zones 5 and 0 only, so its reference to 9 goes and the one
  // to 5 stays. The references of b are a separate matter.
  ASSERT_TRUE(timezones::clear_stale_zone_refs(s.db, 7, a, 5, 0));
  EXPECT_EQ(s.text("SELECT group_concat(idx) FROM timezone_retired_refs WHERE device_key=?1", a), "5");
  EXPECT_EQ(refs(b), 2);
  s.run("INSERT INTO timezone_retired(idx) VALUES(12)");  // no reference at all
  hold_current_table(a);
  ASSERT_TRUE(timezones::release_retired_time_zones(s.db));
  // Zone 12 has no reference and still is not freed, because an active card machine without the
  // current table could go on using the old entry.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM timezone_retired WHERE reusable=1"), 0);  // b may hold an old table
  hold_current_table(b);
  s.run("UPDATE configured_devices SET retired_at='2025-01-01' WHERE device_key=?1", b);  // b's refs stop counting
  ASSERT_TRUE(timezones::release_retired_time_zones(s.db));
  // Zone 9 is free because a no longer refers to it and b's references do not count. Zone 12 never
  // had one. Zone 5 stays blocked by a's remaining reference.
  EXPECT_EQ(s.text("SELECT group_concat(idx) FROM (SELECT idx FROM timezone_retired WHERE reusable=1 ORDER BY idx)"),
            "9,12");
}

TEST_F(RetiredZones, VerifiedClearRecordsTheLiveOccupantAndDropsItsReferences) {
  s.run("INSERT INTO person_identity(user_no) VALUES(7)");
  ASSERT_TRUE(jobs::record_verified_clear(s.db, a, 7));
  // Called twice on purpose: each proven clear adds its own attempt row, so the count below is 2.
  ASSERT_TRUE(jobs::record_verified_clear(s.db, a, 7));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_upload_attempts WHERE operation='readback' AND state='verified' "
                    "AND preview_token='clear' AND fingerprint='clear' AND person_id IS NOT NULL"),
            2);
  EXPECT_EQ(refs(a), 0);
  // With the occupant retired there is no live person to record, so the number of attempts stays
  // at 2. The zone references of the position on b must go all the same.
  s.run("UPDATE person_identity SET retired_at='2025-01-01'");
  ASSERT_TRUE(jobs::record_verified_clear(s.db, b, 7));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_upload_attempts"), 2);
  EXPECT_EQ(refs(b), 0);
}

TEST_F(RetiredZones, NothingHappensWithoutTheReferenceTable) {
  // A missing table must count as nothing to do, not as an error and not as a table without
  // references.
  s.run("DROP TABLE timezone_retired_refs");
  s.run("UPDATE timezone_retired SET reusable=0");
  // Without any card machine no outdated table could hold a release back, so a zone freed by
  // mistake would show in the count.
  s.run("DELETE FROM configured_devices");
  ASSERT_TRUE(timezones::clear_stale_zone_refs(s.db, 7, a, 0, 0));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM timezone_retired WHERE reusable=1"), 0);
}

TEST(UploadAttempts, FinishesOnceAndNeedsALiveIdentity) {
  Site s;
  const std::string key = s.add_device("10.0.0.8:1621", 1);
  s.add_person(4, 44);
  auto active = devices::list_active_devices(s.db);
  // The plan has one entry per active card machine. Only one is configured, so entries[0] is the
  // target of the attempt.
  auto plan = people::build_device_user_record(s.db, *active, 4);
  ASSERT_TRUE(plan) << plan.error().text;
  auto id = jobs::insert_upload_attempt(s.db, *plan, plan->entries[0]);
  ASSERT_TRUE(id);
  // A new attempt starts as pending, before the outcome is known, with write as its operation.
  EXPECT_EQ(s.text("SELECT state||operation FROM device_upload_attempts"), "pendingwrite");
  ASSERT_TRUE(jobs::finish_upload_attempt(s.db, *id, true));
  // Only a pending attempt can be finished. The second call finds no such row, reports NoRows and
  // must not turn verified into something else.
  auto again = jobs::finish_upload_attempt(s.db, *id, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, db::ErrorKind::NoRows);
  EXPECT_EQ(s.text("SELECT state FROM device_upload_attempts"), "verified");
  // An attempt is tied to the live identity of the position. After it is retired the insert must
  // fail and leave no row.
  s.run("UPDATE person_identity SET retired_at='2025-01-01'");
  EXPECT_FALSE(jobs::insert_upload_attempt(s.db, *plan, plan->entries[0]));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_upload_attempts"), 1);
}

TEST(SyncStates, LastAttemptOfTheLiveIdentityDecidesInsideTheCallersTransaction) {
  Site s;
  const std::string key = s.add_device("10.0.0.8:1621", 1);
  for (std::uint32_t u = 1; u <= 3; ++u) s.add_person(u, 100 + u);
  s.run("INSERT INTO users(user_no,name) VALUES(4,'沒卡')");
  auto active = devices::list_active_devices(s.db);
  auto plan = people::build_device_user_record(s.db, *active, 1);
  // Stands for the record as it would be sent now; a verified attempt counts as synced when it
  // carries this value.
  const std::string fp = jobs::apply_item_fingerprint(*plan, plan->entries[0]);
  // Takes the person id from the live identity. If the position has none, the SELECT is empty and
  // no attempt is stored.
  auto attempt = [&](std::uint32_t u, const char* state, const std::string& fingerprint) {
    s.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
          "fingerprint) SELECT ?1,?2,'t',1,1,?3,id,?4 FROM person_identity WHERE user_no=?2 AND retired_at IS NULL",
          key, u, state, fingerprint);
  };
  attempt(1, "verified", fp);
  attempt(3, "verified", "old");
  // The later unverified attempt overrides the verified one before it, so position 3 must come out
  // as failed.
  attempt(3, "unverified", "old");
  // A former occupant of position 2 was verified; the present one never was.
  s.run("UPDATE person_identity SET retired_at='2025-01-01' WHERE user_no=2");
  s.run("INSERT INTO person_identity(user_no) VALUES(2)");
  s.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id) "
        "SELECT ?1,2,'t',1,1,'verified',id FROM person_identity WHERE user_no=2 AND retired_at IS NOT NULL",
        key);
  // The loader has to work inside a transaction the caller has already opened, so it must not
  // depend on beginning one itself.
  auto tx = db::Tx::deferred(s.db);
  auto states = jobs::load_person_sync_states(s.db, nullptr);
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 4u);
  using people::DeviceSyncState;
  EXPECT_EQ((*states)[0].states, std::vector<DeviceSyncState>{DeviceSyncState::Synced});
  EXPECT_EQ((*states)[1].states, std::vector<DeviceSyncState>{DeviceSyncState::Pending});
  EXPECT_EQ((*states)[2].states, std::vector<DeviceSyncState>{DeviceSyncState::Failed});
  EXPECT_FALSE((*states)[3].states);  // no card: the record cannot be built
}

// Everybody's states are kept between people pages for every connection of the file and always
// equal the states read afresh after any change of what they read.
TEST(SyncStates, EverybodysKeptStatesEqualFreshOnesAfterEveryChange) {
  Site s;
  const std::string key = s.add_device("10.0.0.8:1621", 1);
  for (std::uint32_t u = 1; u <= 3; ++u) s.add_person(u, 100 + u);
  // A second connection to the same file. The changes below are made through the site's own
  // connection, so kept states must notice writes that came from elsewhere.
  db::Db reader = jobs_test::must_open(s.path);
  // Collects the positions and asks for them by name. If the first load fails, the list stays
  // empty and the size check below reports it.
  const auto fresh = [&] {
    auto one_by_one = jobs::load_person_sync_states(reader, nullptr);
    std::vector<std::uint32_t> everybody;
    if (one_by_one)
      for (const auto& p : *one_by_one) everybody.push_back(p.user_no);
    return jobs::load_person_sync_states(reader, &everybody);  // the form that is never kept
  };
  // Fills the kept states before the first change, so that there is something to become outdated.
  ASSERT_TRUE(jobs::load_person_sync_states(reader, nullptr));
  // The changes build on each other and are not undone: the new person, for example, is already
  // judged against two card machines.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"an attempt verified",
       [&] {
         auto active = devices::list_active_devices(s.db);
         auto plan = people::build_device_user_record(s.db, *active, 1);
         s.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
               "fingerprint) SELECT ?1,1,'t',1,1,'verified',id,?2 FROM person_identity WHERE user_no=1 AND "
               "retired_at IS NULL",
               key, jobs::apply_item_fingerprint(*plan, plan->entries[0]));
       }},
      {"a new card", [&] { s.run("UPDATE users SET card_tag=999 WHERE user_no=1"); }},
      {"access taken away", [&] { s.run("DELETE FROM user_access WHERE user_no=2"); }},
      {"a second card machine", [&] { s.add_device("10.0.0.9:1621", 1); }},
      {"a new person", [&] { s.add_person(4, 104); }},
      {"a person removed", [&] { s.run("DELETE FROM users WHERE user_no=3"); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    // Read directly after the change and before fresh(), which also calls the form that keeps its
    // result and could renew it.
    auto kept = jobs::load_person_sync_states(reader, nullptr);
    auto again = fresh();
    ASSERT_TRUE(kept && again) << what;
    ASSERT_EQ(kept->size(), again->size()) << what;
    for (std::size_t i = 0; i < kept->size(); ++i) {
      EXPECT_EQ((*kept)[i].user_no, (*again)[i].user_no) << what;
      EXPECT_EQ((*kept)[i].states, (*again)[i].states) << what << ", person " << (*kept)[i].user_no;
    }
  }
}

// ---- configuration fingerprints --------------------------------------------------------------

std::string short_hex(const std::string& text) { return crypto::sha256_hex(text).substr(0, 24); }

TEST(ConfigFingerprints, TextFormsOfZonesAndHolidays) {
  timezones::Zone z;
  z.idx = 3;
  z.holiday_pass = true;
  z.link = 70;
  z.level = 2;
  z.days[1] = {480, 1080};
  // The exact text is hashed, so spacing, field order and the spelling of true matter. Any change
  // to this form would give every card machine a different fingerprint from the one recorded and
  // make its table look outdated.
  EXPECT_EQ(timezones::time_zone_fingerprint({z}),
            short_hex("tz-v1|[(3, TimeZone { holiday_pass: true, link: 70, level: 2, days: [(0, 0), (480, 1080), "
                      "(0, 0), (0, 0), (0, 0), (0, 0), (0, 0)] })]"));
  // An empty list has a fingerprint of its own, so holding no zones can be told apart from holding
  // some.
  EXPECT_EQ(timezones::time_zone_fingerprint({}), short_hex("tz-v1|[]"));
  EXPECT_EQ(timezones::holiday_fingerprint({{1, 1}, {10, 10}}), short_hex("hol-v2|[(1, 1), (10, 10)]"));
  EXPECT_EQ(crypto::sha256_short_hex("x").size(), 24u);
}

TEST(ConfigFingerprints, UpcomingHolidaysAndWhatACardMachineHolds) {
  Site s;
  // The upcoming dates depend on today's date, so the clock is fixed to keep the expected list
  // stable.
  platform::set_wall_clock_for_tests([] { return platform::from_local({2025, 3, 15, 12, 0, 0}); });
  for (const char* d : {"2025-02-28", "2025-03-01", "2025-12-25", "2026-02-28", "2026-03-01", "2025-13-01"})
    s.run("INSERT INTO holiday_dates(date) VALUES(?1)", d);
  auto dates = timezones::upcoming_holiday_dates(s.db);
  ASSERT_TRUE(dates);
  // Six rows give three pairs. The year is dropped, 02-28 and 03-01 each appear once although two
  // years contain them, and month 13 is left out. The order is by month and day, not by which date
  // comes next.
  EXPECT_EQ(*dates, (std::vector<timezones::MonthDay>{{2, 28}, {3, 1}, {12, 25}}));
  auto fp = jobs::config_fingerprint(s.db, "holidays");
  // The fingerprint is built from the upcoming dates, so it can change with the passing of time
  // even when the table does not.
  EXPECT_EQ(*fp, timezones::holiday_fingerprint(*dates));
  // Lift has no table to hash here and gives a fixed word.
  EXPECT_EQ(*jobs::config_fingerprint(s.db, "lift"), "lift");
  // Nothing has been recorded for this card machine yet, and that counts as a difference.
  EXPECT_TRUE(*jobs::config_differs(s.db, kKey, "holidays", *fp));
  ASSERT_TRUE(jobs::record_config_applied(s.db, kKey, "holidays", "old"));
  // The second record replaces "old" for the same card machine and kind, which is why one row is
  // left.
  ASSERT_TRUE(jobs::record_config_applied(s.db, kKey, "holidays", *fp));
  EXPECT_FALSE(*jobs::config_differs(s.db, kKey, "holidays", *fp));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM device_config_applied"), 1);
  // Clock offsets against the host's local time.
  EXPECT_EQ(jobs::device_clock_offset({25, 3, 15, 12, 0, 30, 7}), 30);
  EXPECT_EQ(jobs::device_clock_offset({25, 3, 14, 12, 0, 0, 6}), -86400);
  // 30 February is no date, so there is no offset at all, not a value rolled over into March.
  EXPECT_FALSE(jobs::device_clock_offset({25, 2, 30, 12, 0, 0, 1}));
  // Gives the real clock back, as the setting would otherwise last into later tests of the same
  // process.
  platform::set_wall_clock_for_tests({});
}

}  // namespace
