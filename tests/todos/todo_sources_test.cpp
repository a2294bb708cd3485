// The to-do sources computed from the database: shared PINs, people to tidy, removals waiting,
// the apply job list recounted by slot, and the request lists read as the records their answers
// are written from.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "access/door_groups.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/request_lists.h"
#include "base/json.h"
#include "event/collection_status.h"
#include "http/answers.h"
#include "jobs/item_states.h"
#include "jobs/sync_state.h"
#include "schema/open.h"
#include "support/temp_dir.h"
#include "todos/todos.h"

namespace {

// Each test gets a freshly opened database under its own temporary path, and the helpers below
// fill only the columns the sources look at. The tests seed rows first and then read them through
// a reader built on db and scope.
class TodoSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a db that was
    // never opened.
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }

  // An absent name, PIN or card is passed as nullopt, so tests can tell a missing PIN from PIN 0.
  // Both cases matter: PIN 0 shared by two people forms no group, and a null name must come back
  // as empty text.
  void person(int user_no, std::optional<std::string> name, std::optional<int> pin, const char* status = "active",
              std::optional<int> card = std::nullopt) {
    // ASSERT inside a helper returns from the helper only, and the test body carries on. A failed
    // insert is therefore reported here first, and later expectations may fail as a consequence.
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,pin,employment_status,card_tag) VALUES(?1,?2,?3,?4,?5)",
                       user_no, name, pin, status, card));
  }
  // Zone 0 and group 1 are fixed because the callers vary only the mode.
  void access_mode(int user_no, int mode) {
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,0,1)", user_no, mode));
  }
  // Adds one row of an apply job. No row id is given, so newer and older among the items follow
  // the order of the calls and not the job number, and moving calls around can change which row
  // wins a slot. The bound values follow the column list, with kind last, while the parameters
  // name kind before state.
  void item(int job, int user_no, const char* device, const char* kind, const char* state, const char* msg = "") {
    ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg,kind) "
                       "VALUES(?1,?2,?3,'f',?4,?5,?6)",
                       job, user_no, device, state, msg, kind));
  }

  // Declared before db, so db is destroyed first, while the temporary path's owner still exists.
  testing_support::TempDb temp;
  db::Db db;
  // The default viewer: account 1 with no linked person, which is why my_requests fails for it,
  // and only the first two of the four flags on.
  todos::TodoScope scope{std::nullopt, 1, true, true, false, false};
};

// The tally the people's whole sync overview implies, counted person by person from its answer.
jobs::SyncTally tally_of_overview(const base::json::Value& overview) {
  // Recounts the sync tally from the JSON answer alone, so a test can compare the reader's own
  // tally with an independent count. A person whose state is neither unset, pending nor failed
  // adds nothing. The result is meant for hand_over, in place of the tally the reader would
  // compute itself.
  jobs::SyncTally tally;
  // Keyed by device key, so the machines end up in the tally in key order, whatever order the
  // people list them in.
  std::map<std::string, jobs::DeviceTally> devices;
  bool one_reason = true;
  for (const base::json::Value& p : overview.find("people")->array) {
    const std::string state = p.find("state")->text, reason = p.find("reason")->text;
    const bool left = p.find("employment_status")->text == "inactive";
    if (state == "unset") {
      // The first unset person supplies the reason and later ones are only compared with it. The
      // test for zero has to come before the count is raised below.
      if (tally.unset_people == 0) tally.unset_reason = reason;
      else if (reason != tally.unset_reason) one_reason = false;
      // The count goes up for every unset person, but only the first kUnsetPeopleNamed are stored
      // by name. Past that limit unset_people keeps growing while the unset list stays as it is.
      if (++tally.unset_people <= static_cast<std::int64_t>(jobs::kUnsetPeopleNamed))
        tally.unset.push_back({static_cast<std::uint32_t>(*p.find("user_no")->as_int64()), p.find("name")->text,
                               p.find("employment_status")->text, reason});
    } else if (state == "pending" || state == "failed") {
      // People are counted once here and machines once per open entry below: someone waiting on
      // two machines adds 1 to open_people and 1 to each machine's pending or failed count.
      ++tally.open_people;
      if (left) ++tally.open_departed;
      for (const base::json::Value& open : p.find("open")->array) {
        jobs::DeviceTally& d = devices[open.find("device")->text];
        d.device_key = open.find("device")->text;
        // The parentheses let the conditional pick the counter itself, so exactly one of failed
        // and pending is raised for each open entry.
        ++(open.find("state")->text == "failed" ? d.failed : d.pending);
        if (left) ++d.open_inactive;
      }
    }
  }
  // A shared reason is kept only when every unset person has the same one. With two different
  // reasons it is emptied, though each named person still carries their own.
  if (!one_reason) tally.unset_reason.clear();
  for (auto& [key, d] : devices) tally.devices.push_back(std::move(d));
  return tally;
}

// A group is a list of number and name pairs, so the PIN itself has no place in the result.
TEST_F(TodoSources, SharedPinsGroupPeopleWithoutWritingThePin) {
  // The same reader is used before and after the inserts, so the second call has to query the
  // database again instead of repeating its first, empty answer.
  todos::TodoSourceReader reader(db, scope);
  EXPECT_EQ(reader.pin_duplicates(), std::vector<todos::PinGroup>{});
  person(3, "丙", 1234);
  person(1, "甲", 1234);
  person(2, std::nullopt, 1234);
  person(4, "丁", 5678);
  person(5, "戊", 0);
  person(8, "庚", 0);
  person(6, "己", 99);
  person(7, "辛", 99);
  // PIN 99 gives the group of 6 and 7, and PIN 1234 the group of 1, 2 and 3, sorted by number
  // though 3 was inserted first. PIN 5678 belongs to one person, and PIN 0 is no group although 5
  // and 8 share it.
  EXPECT_EQ(reader.pin_duplicates(),
            (std::vector<todos::PinGroup>{{{6, "己"}, {7, "辛"}}, {{1, "甲"}, {2, ""}, {3, "丙"}}}));
}

// Each list has one person who belongs in it and others who differ from that person in what should
// keep them out: someone who left, someone who has the PIN or card already, or someone in another
// access mode.
TEST_F(TodoSources, PeopleToTidyAndTheSwitchoverCount) {
  person(10, "缺密碼", std::nullopt);
  access_mode(10, 3);
  person(11, "離職", 0, "inactive");
  access_mode(11, 3);
  person(12, "有密碼", 4321);
  access_mode(12, 3);
  // No PIN either, but in mode 1 instead of 3, so this person must not be listed as missing one.
  person(13, "只刷卡", std::nullopt);
  access_mode(13, 1);
  person(20, "卡被拿掉", std::nullopt);
  person(21, "已補卡", std::nullopt, "active", 555);
  person(22, "離職無卡", std::nullopt, "inactive");
  // All three have a dropped card on record, yet only 20 is expected: 21 has been given card 555
  // since, and 22 is inactive.
  for (int u : {20, 21, 22}) ASSERT_TRUE(db.run("INSERT INTO legacy_card_dropped(user_no,card) VALUES(?1,'1:1')", u));
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,retired_at,model_confirmed) "
                     "VALUES('old','COM1',1,'舊','2024-01-01 00:00:00',0)"));
  ASSERT_TRUE(db.run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(0,7,'x')"));

  // switch_pending is not named here and keeps its default, so the first comparison also proves
  // that the two controller rows above raise no count yet.
  todos::PeopleCleanup lists{.pin_missing = {{10, "缺密碼"}}, .card_dropped = {{20, "卡被拿掉"}}};
  todos::TodoSourceReader reader(db, scope);
  EXPECT_EQ(reader.people_cleanup(), lists);
  // Recording the switchover time is the only change between the two reads, and it alone must
  // bring up the count.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('switchover_done_at','2024-05-01 08:00:00')"));
  // One configured device with an unconfirmed model plus one unbound controller make 2.
  lists.switch_pending = 2;
  EXPECT_EQ(reader.people_cleanup(), lists);
}

// The count goes by user_no and not by person_id. On A, user 5 appears under two person ids and
// counts once, while user 6 is verified and drops out, giving 1. On B a failed removal still
// counts as waiting, giving 1. C has only a verified row and gets no entry at all.
TEST_F(TodoSources, RemovalsCountDistinctPeopleNotYetVerified) {
  ASSERT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES"
                     "(1,5,'A','pending'),(2,5,'A','pending'),(3,6,'A','verified'),(4,7,'B','failed'),"
                     "(5,8,'C','verified')"));
  EXPECT_EQ(todos::TodoSourceReader(db, scope).pending_clear(),
            (std::vector<todos::PendingClear>{{"A", 1}, {"B", 1}}));
}

// Items of different jobs compete for a slot made of machine, person and kind, where clear and
// person count as one kind. User 1 on A goes to job 2's review and user 2 on A to job 2's clear,
// so job 1 has nothing left and disappears. Job 4 holds only a verified item and is not listed
// either.
TEST_F(TodoSources, ApplyJobsCountEachSlotOnceUnderItsMostSeriousState) {
  for (int j = 1; j <= 4; ++j) ASSERT_TRUE(db.run("INSERT INTO apply_jobs(id,label) VALUES(?1,'')", j));
  item(1, 1, "A", "person", "queued");
  item(1, 2, "A", "person", "queued");
  item(2, 1, "A", "person", "review");  // the newer review wins the slot over job 1's queued item
  item(2, 2, "A", "clear", "queued");   // a clear and a write of one person share the slot
  // The offline text is what separates this row from the next: both are in state skipped, but this
  // one is counted under offline_wait and the other under skipped.
  item(3, 3, "B", "person", "skipped", "卡機離線，稍後自動重試");
  item(3, 4, "B", "person", "skipped", "資料不完整");
  item(3, 5, "B", "person", "paused");
  item(3, 5, "B", "clock", "queued");  // another kind is its own slot
  item(4, 6, "A", "person", "verified");

  auto answer = todos::TodoSourceReader(db, scope).apply_jobs();
  ASSERT_TRUE(answer) << answer.error();
  // The read must not leave a transaction open on the shared connection, or later writes on it
  // would fall inside that transaction.
  EXPECT_FALSE(db.in_transaction());
  const auto& jobs = *answer;
  ASSERT_EQ(jobs.size(), 2u);
  // Putting all counts in one string makes a mismatch show the whole tally at once and not just
  // the first wrong number.
  const auto counts = [](const jobs::ListedJob& job) {
    const jobs::JobTally& t = job.tally;
    return fmt::format("id={} queued={} running={} review={} failed={} skipped={} paused={} offline_wait={} ", job.id,
                       t.queued, t.running, t.review, t.failed, t.skipped, t.paused, t.offline_wait);
  };
  // The newest job comes first. Its four items fall into four different counts: the clock item is
  // queued, one skipped row is real, one waits for the machine, and one is paused.
  EXPECT_EQ(counts(jobs[0]), "id=3 queued=1 running=0 review=0 failed=0 skipped=1 paused=1 offline_wait=1 ");
  EXPECT_EQ(counts(jobs[1]), "id=2 queued=1 running=0 review=1 failed=0 skipped=0 paused=0 offline_wait=0 ");
  // The list's other counts stay as the job list counted them.
  EXPECT_EQ(jobs[0].tally.total, 4);
  // The four rows of job 3 make its total of 4, and none of them is verified.
  EXPECT_EQ(jobs[0].tally.verified, 0);
}

// A write the machine never got (its read before writing failed, the rest stopped unsent) and one
// it refused are counted apart from the mismatches, as well as under their state.
TEST_F(TodoSources, ApplyJobsCountTheWritesNeverMadeApart) {
  // One job holds every row, and no two rows share a slot, so nothing is dropped and the expected
  // numbers can be counted straight off the rows below.
  ASSERT_TRUE(db.run("INSERT INTO apply_jobs(id,label) VALUES(1,'')"));
  item(1, 1, "A", "person", "failed", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對");
  // item() takes a plain C string, so the constant behind data() has to be null-terminated. Using
  // the constant ties the test to the very text the job code writes, which is how this stop is
  // recognised.
  item(1, 2, "A", "person", "skipped", jobs::kReadFailureStopText.data());
  // This write reached the machine and read back differently, so it is counted in failed but in
  // neither of the two narrower counts.
  item(1, 3, "A", "person", "failed", "讀回與寫入不符；未自動重寫");
  // Work for a whole machine, such as clock, time zones and lift floors, is stored here under user
  // 0.
  item(1, 0, "A", "clock", "failed", "寫入前讀取卡機時鐘失敗；未寫入");
  // A time-zone table and lift floors stop at the read that failed, what came before proven.
  item(1, 0, "B", "timezones", "failed", "時段 1 寫入前讀取失敗；此筆與之後未寫入（已寫入並核對 0 筆）");
  item(1, 0, "C", "lift", "failed", "讀取第 1～8 位樓層失敗；這段起未寫入（已寫 0 段）");
  // Same kind as the row before, but it failed on reading back after the write. Only the message
  // tells the two apart, so this one must not count as unsent.
  item(1, 0, "D", "lift", "failed", "第 1～8 位樓層讀回與寫入不符；未自動重寫（已寫 1 段）");
  // A person write the card machine refused was not written either, but the machine answered.
  item(1, 4, "A", "person", "failed",
       "卡機回覆拒絕這筆人員資料，沒有寫入；姓名尚未處理。請確認卡機設定後，在「同步卡機」按「重試失敗項目」。");
  auto answer = todos::TodoSourceReader(db, scope).apply_jobs();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  const jobs::JobTally& t = answer->front().tally;
  // Seven rows failed. Four of them were never sent: user 1, the clock, the time zones and the
  // lift on C. One was refused, for user 4, and the remaining two are mismatches. The single
  // skipped row is also the single unsent one.
  EXPECT_EQ(fmt::format("{} {} {} {} {}", t.failed, t.unsent_failed, t.refused_failed, t.skipped, t.unsent_skipped),
            "7 4 1 1 1");
  // The job list counts them alike.
  auto listed = jobs::listed_apply_jobs(db);
  // The plain job list does not recount by slot, but every row here has a slot of its own, so both
  // readings must agree.
  ASSERT_TRUE(listed);
  const jobs::JobTally& all = listed->front().tally;
  EXPECT_EQ(fmt::format("{} {} {}", all.failed, all.unsent_failed, all.refused_failed), "7 4 1");
}

// For lift items the slot also includes the target floor and the user list, and a missing floor or
// list is a value of its own. When two rows of one slot are in the same state, the newest row
// takes it.
TEST_F(TodoSources, ApplyJobsCountALiftSlotPerFloorAndUsersAndTheNewestRowOfAState) {
  for (int j = 1; j <= 3; ++j) ASSERT_TRUE(db.run("INSERT INTO apply_jobs(id,label) VALUES(?1,'')", j));
  // User and machine are the same on every row, so only the floor and the list can separate the
  // slots. The lambda returns nothing because ASSERT needs a void function.
  const auto lift = [&](int job, std::optional<int> to, std::optional<std::string> users) {
    ASSERT_TRUE(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind,lift_to,lift_users) "
                       "VALUES(?1,1,'L','range','queued','lift',?2,?3)",
                       job, to, users));
  };
  lift(1, 9, std::nullopt);
  lift(2, 9, std::nullopt);  // the same range again: only the newer row counts
  lift(1, 9, "1,2");         // the same floor for listed users is a slot of its own
  lift(1, std::nullopt, std::nullopt);
  item(3, 5, "A", "person", "failed");
  item(1, 5, "A", "person", "failed");  // newer, so the slot goes to job 1

  auto answer = todos::TodoSourceReader(db, scope).apply_jobs();
  ASSERT_TRUE(answer) << answer.error();
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> queued_failed;
  // Collected by job id, so the check does not depend on the order of the list.
  for (const auto& job : *answer) queued_failed[job.id] = {job.tally.queued, job.tally.failed};
  // Job 1 keeps two queued slots, the listed users and the row without a floor, and takes the
  // failed slot with its newer row. Job 2 keeps the repeated range. Job 3 lost its only slot and
  // must be absent, which comparing whole maps also proves.
  const std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> want = {{1, {2, 1}}, {2, {1, 0}}};
  EXPECT_EQ(queued_failed, want);
}

// People on card machines through the real record builder: the reader's own tally of the sync
// states must raise exactly the items the console's whole overview counts up to.
TEST_F(TodoSources, TheSyncSummaryRaisesWhatTheWholeOverviewRaises) {
  // Inserts the built-in group only when the schema has not already created it, so the query below
  // finds one in either case.
  ASSERT_TRUE(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM "
                     "access_groups WHERE builtin=?2)",
                     access_rights::kAllGroupName, access_rights::kAllGroupBuiltin));
  const auto all = db.query_int("SELECT id FROM access_groups WHERE builtin=?1", access_rights::kAllGroupBuiltin);
  // Two checks: that the query ran, and that it found a row. Only then may **all be dereferenced
  // further down.
  ASSERT_TRUE(all && *all);
  // The device key is the address followed by @1, and the health rows below must use the same
  // spelling to match their machines.
  for (const char* at : {"10.0.0.1:4001", "10.0.0.2:4001", "10.0.0.3:4001"})
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1||'@1',?1,1,?1,'E')",
                       at));
  // The first two answer; the third does not, so nobody waiting there counts.
  ASSERT_TRUE(db.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at) VALUES"
                     "('10.0.0.1:4001@1','response',0,datetime('now')),('10.0.0.2:4001@1','response',0,datetime('now')),"
                     "('10.0.0.3:4001@1','transport_error',1,datetime('now'))"));
  // Builds a person with everything a machine record needs: a card of their own (1000 plus the
  // number), an identity row and access through the built-in group. Only status and mode vary.
  const auto placed = [&](int user_no, const char* status, int mode) {
    person(user_no, "人員", 0, status, 1000 + user_no);
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,0,?3)", user_no, mode, **all));
  };
  placed(1, "active", 1);
  placed(2, "inactive", 1);
  placed(3, "active", 1);
  placed(4, "active", 0);  // may pass nowhere: nothing to write, synced
  person(5, "未設定", 0, "active", 1005);  // no access row: settings incomplete
  // An upload to the first machine that failed: counted with the people still to write.
  ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                     "person_id,fingerprint) SELECT '10.0.0.1:4001@1',3,'t',1,1,'failed',id,'f' FROM person_identity "
                     "WHERE user_no=3"));

  // Taken once and used for both builds, so the two lists cannot differ merely because the clock
  // moved on between them.
  const todos::TodoContext ctx = todos::todo_context(db);
  // Builds the list twice from the same data: with false the reader tallies the sync states
  // itself, with true it is handed the tally recounted from the overview. Each call makes a new
  // reader, so nothing handed over reaches the other run.
  const auto items = [&](bool whole) {
    todos::TodoSourceReader reader(db, scope);
    if (whole) {
      // EXPECT is used because this lambda returns a value and ASSERT would not compile in it.
      // Dereferences are therefore guarded by hand.
      auto text = jobs::people_sync_overview(db);
      EXPECT_TRUE(text);
      auto doc = base::json::parse(text ? http::document_text(*text) : std::string());
      EXPECT_TRUE(doc);
      if (doc) reader.hand_over(tally_of_overview(*doc));
    }
    const todos::TodoBuild build = todos::build_todos_from(scope, ctx, reader.readers());
    EXPECT_TRUE(build.errors.empty());
    std::vector<std::string> out;
    for (const auto& t : build.items)
      if (t.kind == "people") out.push_back(todos::todo_to_json(t));
    return out;
  };
  const std::vector<std::string> summary = items(false);
  // Equality alone would also hold for two empty lists, so the size and the contents are checked
  // next.
  EXPECT_EQ(summary, items(true));
  ASSERT_EQ(summary.size(), 3u);
  // The one item of the people to complete sorts first by its subject ("#5 …").
  EXPECT_NE(summary[0].find(R"("key":"people_unset")"), std::string::npos) << summary[0];
  // Persons 1, 2 and 3 are open on the first machine, with the upload for 3 failed.
  for (const char* part : {R"("key":"device_pending:10.0.0.1:4001@1")", R"("signature":"3;1;0")"})
    EXPECT_NE(summary[1].find(part), std::string::npos) << summary[1];
  EXPECT_NE(summary[2].find(R"("key":"device_pending:10.0.0.2:4001@1")"), std::string::npos) << summary[2];

  // The home page's counts of people still to write, and of those who left.
  auto tally = jobs::tally_sync_states(db);
  // Persons 1, 2 and 3 are each counted once although they wait on two answering machines, and 2
  // is the one who left. Person 4 is synced and person 5 is unset, so neither adds to these
  // numbers.
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->open_people, 3);
  EXPECT_EQ(tally->open_departed, 1);
  auto devices = todos::TodoSourceReader(db, scope).device_status();
  ASSERT_TRUE(devices) << devices.error();
  const auto& first = devices->devices.at(0);
  EXPECT_EQ(first.key, "10.0.0.1:4001@1");
  // Persons 1 and 2 are pending and 3 has failed, so a failed person is not counted as pending
  // too.
  EXPECT_EQ(fmt::format("{}/{}", first.pending, first.failed), "2/1");
}

// More people to complete than the item names: the tally, which names only the first few,
// raises the item the whole overview counts up to, with one refusal for all and with two.
TEST_F(TodoSources, ManyPeopleToCompleteRaiseTheSameItemFromTheSummary) {
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) "
                     "VALUES('10.0.0.1:4001@1','10.0.0.1:4001',1,'一樓','E')"));
  // None of the ten gets an access row, so all are incomplete for the same reason. Each has a
  // different card, so cards play no part in it.
  for (int u = 1; u <= 10; ++u) person(u, "新人" + std::to_string(u), 0, "active", 3000 + u);
  // Returns the item as JSON, or empty text when it is missing, so the checks on its contents fail
  // visibly.
  const auto item = [&](bool whole) {
    todos::TodoSourceReader reader(db, scope);
    if (whole) {
      auto overview = jobs::people_sync_overview(db);
      auto doc = base::json::parse(overview ? http::document_text(*overview) : std::string());
      EXPECT_TRUE(doc);
      if (doc) reader.hand_over(tally_of_overview(*doc));
    }
    const todos::TodoBuild build = todos::build_todos_from(scope, todos::todo_context(db), reader.readers());
    for (const auto& t : build.items)
      if (t.key == "people_unset") return todos::todo_to_json(t);
    return std::string();
  };
  // The signature carries the full count of ten, not the number of people named.
  const std::string shared = item(false);
  EXPECT_NE(shared.find(R"("signature":"10")"), std::string::npos) << shared;
  EXPECT_EQ(shared, item(true));
  // Has neither card nor access row, while the ten others lack only the access row. From here on
  // the people no longer share one reason.
  person(11, "無卡", 0);  // refused for another reason
  // With mixed reasons tally_of_overview empties the shared reason, and the item must still read
  // the same from both sides.
  const std::string mixed = item(false);
  EXPECT_NE(mixed.find("請補齊管制模式與門組。"), std::string::npos) << mixed;
  EXPECT_EQ(mixed, item(true));
  EXPECT_NE(mixed, shared);
}

}  // namespace

namespace {

// Pending requests against the overdue limit (2 days unless set), with and without reviewers.
TEST_F(TodoSources, OverdueRequestsByStageAndReviewer) {
  // Account 50 is made the reviewer of person 7 only, which leaves person 8 with nobody.
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(50,'boss','x','viewer',1);"
                      "INSERT INTO users(user_no,name) VALUES(7,'阿明'),(8,'小美');"
                      "INSERT INTO approval_overrides(user_no,account_id) VALUES(7,50)"));
  // The creation time is set relative to the present in local time, because the overdue limit is
  // measured against the real clock. The ids 1 to 4 in the expectations come from the order of the
  // calls.
  auto overtime = [&](int user_no, const std::string& age, int stage = 1) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                       "requested_by,created_at,stage) VALUES(?1,'2024-05-01','18:00','20:00','趕工',1,"
                       "datetime('now','localtime',?2),?3)",
                       user_no, age, stage));
  };
  overtime(7, "-1 days", 1);           // 1: reviewed in time, left out
  overtime(7, "-2 days", 1);           // 2: overdue
  overtime(8, "-1 minutes", 1);        // 3: nobody reviews person 8
  overtime(7, "-1 minutes", 2);        // 4: waits for the final review
  // The first-stage approval of request 4. Its time is what the row must later report as stage_at.
  ASSERT_TRUE(db.exec("INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id,at) "
                      "VALUES('overtime',4,1,'approved',50,'2024-05-01 12:00:00')"));
  auto answer = todos::TodoSourceReader(db, scope).overdue_requests();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->overdue_days, 2);
  std::vector<std::string> seen;
  for (const auto& row : answer->rows) {
    std::string approvers;
    for (const auto& a : row.approvers) approvers += "[" + a + "]";
    seen.push_back(std::to_string(row.id) + ":" + row.attention + ":" + approvers);
  }
  // A request exactly two days old already counts as overdue, while request 1 with one day is left
  // out. Requests 3 and 4 are a minute old and are listed for their other reasons.
  EXPECT_EQ(seen, (std::vector<std::string>{"2:overdue:[boss]", "3:unassigned:", "4:stage2:[boss]"}));
  const auto& stage2 = answer->rows.at(2);
  EXPECT_EQ(stage2.stage_at, "2024-05-01 12:00:00");
  EXPECT_EQ(stage2.name, "阿明");
  EXPECT_EQ(stage2.date, "2024-05-01");
}

// Without a linked person the source answers with an error and not with an empty list, so the
// caller can tell the two apart.
TEST_F(TodoSources, OwnRequestsNeedALinkedPerson) {
  auto answer = todos::TodoSourceReader(db, scope).my_requests();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "此帳號尚未綁定員工");
}

// The request sources hand over what the reviewer's queue, the person's own list and the day's
// request lists answer, field by field.
TEST_F(TodoSources, RequestRecordsCarryWhatTheirListsAnswer) {
  // Two people with one leave, one overtime request and one correction each, of which only person
  // 8's overtime is already approved. That gives five pending requests for the reviewer, three for
  // person 7, and two rows of each kind for the day. Person 8's leave starts the day before and
  // ends on the day asked for.
  ASSERT_TRUE(db.exec(
      "INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(50,'boss','x','viewer',1);"
      "INSERT INTO users(user_no,name,emp_id) VALUES(7,'阿明','E7'),(8,'小美','E8');"
      "INSERT INTO approval_overrides(user_no,account_id) VALUES(7,50),(8,50);"
      "INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
      "duration_kind,start_time,end_time) VALUES(7,'2024-05-01','2024-05-02','annual','旅行',50,'hours','09:00','12:00'),"
      "(8,'2024-04-30','2024-05-01','sick','',50,'full_day','','');"
      "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by) "
      "VALUES(7,'2024-05-01','18:00','20:30','趕工',50);"
      "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by,status) "
      "VALUES(8,'2024-05-01','19:00','21:00','',50,'approved');"
      "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
      "VALUES(7,'2024-05-01','2024-05-02','00:10','out','忘刷',50),(8,'2024-05-01','2024-05-01','08:01','in','',50)"));
  // Person 7 signed in as account 50, so one viewer has both requests of their own and a team to
  // review.
  const todos::TodoScope viewer{7, 50, false, false, true, true};
  todos::TodoSourceReader reader(db, viewer);

  auto queue = reader.team_requests(todos::SourceRequest(todos::TodoSource::team_requests, 1));
  ASSERT_TRUE(queue) << queue.error();
  // Asks for the same account and page as the reader did above, so the rows can be compared by
  // position.
  auto queue_answer =
      base::json::parse(*testing_support::answer_text(attendance::manager_review_queue(db, 50, 1, "all", "")));
  ASSERT_TRUE(queue_answer);
  EXPECT_EQ(static_cast<std::int64_t>(queue->total), queue_answer->find("total")->as_int64().value());
  EXPECT_EQ(static_cast<std::int64_t>(queue->page_size), queue_answer->find("page_size")->as_int64().value());
  const auto& queued_rows = queue_answer->find("rows")->array;
  // The fixed number keeps the loop below from passing on two empty lists.
  ASSERT_EQ(queue->rows.size(), 5u);
  ASSERT_EQ(queued_rows.size(), queue->rows.size());
  for (std::size_t i = 0; i < queued_rows.size(); ++i) {
    const auto& r = queue->rows[i];
    const auto& a = queued_rows[i];
    EXPECT_EQ(r.kind, base::json_text_member(a, "kind"));
    EXPECT_EQ(r.id, a.find("id")->as_int64().value());
    EXPECT_EQ(r.user_no, a.find("user_no")->as_int64().value());
    EXPECT_EQ(r.name, base::json_text_member(a, "name"));
    EXPECT_EQ(r.date, base::json_text_member(a, "date")) << r.kind;
    EXPECT_EQ(r.detail, base::json_text_member(a, "detail")) << r.kind;
    EXPECT_EQ(r.reason, base::json_text_member(a, "reason"));
  }

  auto mine = reader.my_requests();
  ASSERT_TRUE(mine) << mine.error();
  auto own_answer = base::json::parse(*testing_support::answer_text(attendance::self_request_list(db, 7)));
  ASSERT_TRUE(own_answer);
  const auto& pending = own_answer->find("pending")->array;
  // Person 7's leave, overtime and correction. Person 8's requests must not show up here.
  ASSERT_EQ(mine->size(), 3u);
  ASSERT_EQ(pending.size(), mine->size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto& r = (*mine)[i];
    EXPECT_EQ(r.kind, base::json_text_member(pending[i], "kind"));
    EXPECT_EQ(r.id, pending[i].find("id")->as_int64().value());
    EXPECT_EQ(r.date, base::json_text_member(pending[i], "date")) << r.kind;
    EXPECT_EQ(r.detail, base::json_text_member(pending[i], "detail")) << r.kind;
    EXPECT_EQ(r.reason, base::json_text_member(pending[i], "reason"));
    EXPECT_EQ(r.waiting, base::json_text_member(pending[i], "waiting"));
  }

  // Pairs each kind with its list answer and the names of the day and time members, which differ
  // between the lists.
  struct Kind {
    const char* kind;
    base::Outcome<std::string> answer;
    const char *day, *time;  // the members the list answers them under
  };
  const Kind kinds[] = {
      {"correction", testing_support::answer_text(attendance::list_correction_requests(db, "2024-05-01", "2024-05-01")),
       "punch_date", "time"},
      {"overtime", testing_support::answer_text(attendance::list_overtime_requests(db, "2024-05-01", "2024-05-01")),
       "work_date", "start_time"},
      {"leave", testing_support::answer_text(attendance::list_leave_requests(db, "2024-05-01", "2024-05-01")),
       "start_date", "start_time"},
  };
  for (const Kind& k : kinds) {
    // The status is not a filter here: person 8's approved overtime is part of the day's rows. The
    // day asked for can also differ from the day reported, as person 7's correction belongs to
    // 2024-05-01 but its punch, compared here, is on 2024-05-02.
    auto rows = reader.request_queue(todos::SourceRequest(todos::TodoSource::request_queue, 0, "2024-05-01", k.kind));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_TRUE(k.answer) << k.answer.error().text;
    auto answer = base::json::parse(*k.answer);
    ASSERT_TRUE(answer);
    const auto& listed = answer->find("rows")->array;
    ASSERT_EQ(rows->size(), 2u) << k.kind;
    ASSERT_EQ(listed.size(), rows->size()) << k.kind;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const auto& r = (*rows)[i];
      const auto& a = listed[i];
      EXPECT_EQ(r.id, a.find("id")->as_int64().value());
      EXPECT_EQ(r.user_no, a.find("user_no")->as_int64().value());
      EXPECT_EQ(r.status, base::json_text_member(a, "status"));
      EXPECT_EQ(r.name, base::json_text_member(a, "name"));
      EXPECT_EQ(r.day, base::json_text_member(a, k.day)) << k.kind;
      EXPECT_EQ(r.time, base::json_text_member(a, k.time)) << k.kind;
      EXPECT_EQ(r.reason, base::json_text_member(a, "reason"));
      EXPECT_EQ(r.requester, base::json_text_member(a, "requester"));
      // Two empty texts would compare equal above, so these fields must also hold something.
      EXPECT_FALSE(r.day.empty() || r.requester.empty()) << k.kind;
    }
  }
}

// A held removal queue and events that could not be saved raise their items from the collection
// status as read, or as a caller handed it over.
TEST_F(TodoSources, CollectionItemsFromTheStatusReadOrHandedOver) {
  ASSERT_TRUE(db.exec("INSERT INTO queue_holds(device,reason,held_at) VALUES('k1','head_changed','2024-05-01 08:00:00');"
                      "INSERT INTO event_collection_notices(source_device,kind,detail,last_seen,seen_count) "
                      "VALUES('k2','save_failed','disk full','2024-05-01 08:05:00',3)"));
  // Joins key and signature, so a change in either one shows up in the comparison.
  const auto collection_keys = [](const todos::TodoBuild& build) {
    std::vector<std::string> keys;
    for (const todos::Todo& t : build.items)
      if (t.kind == "queue") keys.push_back(t.key + "|" + t.signature);
    return keys;
  };
  // In subject order: the unknown machine's hold reads "卡機 · k1".
  const std::vector<std::string> expected{"event_unsaved:k2|disk full",
                                          "queue_hold:k1|head_changed;2024-05-01 08:00:00"};
  EXPECT_EQ(collection_keys(todos::build_todos(db, scope)), expected);

  // Read while the rows still exist. They are deleted next, so the items of the following build
  // can only come from the status handed over.
  auto status = event::read_collection_status(db);
  ASSERT_TRUE(status);
  ASSERT_TRUE(db.exec("DELETE FROM queue_holds; DELETE FROM event_collection_notices"));
  todos::TodoSourceReader reader(db, scope);
  reader.hand_over(*status);
  EXPECT_EQ(collection_keys(todos::build_todos(db, scope, reader)), expected);
  // The second build on the same reader goes back to the database, which is empty by now, so a
  // handed-over status cannot linger and show old items.
  EXPECT_TRUE(collection_keys(todos::build_todos(db, scope, reader)).empty()) << "handed over for one build";
}

}  // namespace
