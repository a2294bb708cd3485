// The people sync overview: which upload attempt decides, the person and card-machine documents,
// and the route's answer.
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "base/json.h"
#include "devices/device_records.h"
#include "http/answers.h"
#include "jobs/item_fingerprint.h"
#include "jobs/jobs_fixture.h"
#include "jobs/sync_state.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;

// Gives each test its own Site. The helpers write attempt rows straight into the table, so the
// order of the calls in a test is the order the overview sees: a row inserted later is the newer
// attempt.
struct SyncOverview : ::testing::Test {
  Site site;

  // Uses count as a one-number query: the number is the id of the row not yet retired, since one
  // user_no can also have rows of former occupants.
  std::int64_t identity(std::uint32_t user_no) {
    return site.count("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
  }
  // Builds the record from what the tables hold at this moment, so take it before changing a PIN,
  // access or floors if it is to stand for an older upload. The person must have a buildable
  // record, as the plan is dereferenced unchecked; a key outside the plan gives "".
  std::string fingerprint_now(std::uint32_t user_no, const std::string& key) {
    auto active = devices::list_active_devices(site.db);
    auto plan = people::build_device_user_record(site.db, *active, user_no);
    for (const auto& e : plan->entries)
      if (devices::format_device_key(e.address, e.node) == key) return jobs::apply_item_fingerprint(*plan, e);
    return "";
  }
  // person_id is passed apart from user_no so that a row can carry the same number but belong to a
  // former occupant.
  void attempt(std::int64_t person_id, std::uint32_t user_no, const std::string& key, const std::string& state,
               std::optional<std::string> fingerprint) {
    site.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,person_id,"
             "fingerprint) VALUES(?1,?2,'t',1,1,?3,?4,?5)",
             key, user_no, state, person_id, fingerprint);
  }
  // Throws on a failed read, so the test ends with the error's own text instead of a puzzling
  // comparison.
  std::string overview() {
    auto text = jobs::people_sync_overview(site.db);
    if (!text) throw std::runtime_error(text.error().display());
    return http::document_text(*text);
  }
};

// With no machine to write to, 0 of 0 counts as "synced". This differs from "unset", which also
// has a total of 0 but comes with a reason.
TEST_F(SyncOverview, WithoutCardMachinesEveryoneIsSynced) {
  site.add_person(1, 1001);
  EXPECT_EQ(overview(),
            R"({"ok":true,"people":[{"user_no":1,"name":"人員1","state":"synced","employment_status":"active",)"
            R"("synced":0,"total":0,"targets":[],"open":[],"reason":""}],"devices":[]})");
}

TEST_F(SyncOverview, TheLastAttemptOfTheLiveIdentityDecides) {
  const std::string a = site.add_device("10.0.0.1:4001", 1);
  const std::string b = site.add_device("10.0.0.2:4001", 1);
  for (std::uint32_t u : {1u, 2u, 3u, 4u}) site.add_person(u, 1000 + u);
  // 1: verified with today's record on a, then failed on b after an older verified one.
  attempt(identity(1), 1, a, "verified", fingerprint_now(1, a));
  attempt(identity(1), 1, b, "verified", fingerprint_now(1, b));
  attempt(identity(1), 1, b, "failed", fingerprint_now(1, b));
  // 2: a failure of the position's former occupant is not this person's.
  site.run("INSERT INTO person_identity(user_no,retired_at) VALUES(2,'2026-01-01 00:00:00')");
  // Read at once: the attempts inserted below on this connection would replace the last row id.
  const std::int64_t former = site.db.last_insert_rowid();
  attempt(identity(2), 2, a, "verified", fingerprint_now(2, a));
  // Newer than the verified row on a. If attempts were matched by user_no alone, this one would
  // decide and person 2 would come out as failed.
  attempt(former, 2, a, "failed", std::nullopt);
  attempt(identity(2), 2, b, "verified", fingerprint_now(2, b));
  // 3: verified, but the PIN changed since.
  attempt(identity(3), 3, a, "verified", fingerprint_now(3, a));
  attempt(identity(3), 3, b, "verified", fingerprint_now(3, b));
  // Must follow the attempts. Their stored fingerprints hold the old PIN, so neither matches the
  // record of now and person 3 drops from 2 of 2 to 0 of 2.
  site.run("UPDATE users SET pin=4321 WHERE user_no=3");
  // 4: never written and may pass: pending on both. 5: cannot be built.
  site.run("INSERT INTO users(user_no,name,card_tag,pin,employment_status) VALUES(5,NULL,55,0,'inactive')");

  const std::string text = overview();
  auto doc = base::json::parse(text);
  ASSERT_TRUE(doc);
  const auto& people = doc->object.at("people").array;
  ASSERT_EQ(people.size(), 5u);
  struct Want {
    const char* state;
    long long synced, total;
    std::size_t open;
  };
  // Person 1 has a synced and b failed, hence 1 of 2 with one open machine. Persons 3 and 4 end
  // alike for different reasons: an outdated upload and none at all. Person 5 has no record, so no
  // machine counts towards the total.
  const Want want[] = {{"failed", 1, 2, 1}, {"synced", 2, 2, 0}, {"pending", 0, 2, 2}, {"pending", 0, 2, 2},
                       {"unset", 0, 0, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& p = people[i].object;
    EXPECT_EQ(p.at("user_no").text, std::to_string(i + 1));
    EXPECT_EQ(p.at("state").text, want[i].state) << i + 1;
    EXPECT_EQ(p.at("synced").text, std::to_string(want[i].synced)) << i + 1;
    EXPECT_EQ(p.at("total").text, std::to_string(want[i].total)) << i + 1;
    EXPECT_EQ(p.at("open").array.size(), want[i].open) << i + 1;
  }
  EXPECT_EQ(people[0].object.at("open").array[0].object.at("device").text, b);
  EXPECT_EQ(people[0].object.at("open").array[0].object.at("state").text, "failed");
  EXPECT_EQ(people[0].object.at("targets").array[0].object.at("allowed").boolean, true);
  EXPECT_EQ(people[4].object.at("name").text, "");
  EXPECT_EQ(people[4].object.at("employment_status").text, "inactive");
  // Only the presence of a reason is checked here, not its wording.
  EXPECT_FALSE(people[4].object.at("reason").text.empty());

  // On each machine persons 3 and 4 are pending, which makes 2, and person 1 adds the one failure
  // on b. Person 5 is counted on neither.
  EXPECT_EQ(text.substr(text.find(R"("devices":)")),
            fmt::format(R"("devices":[{{"device":"{}","pending":2,"failed":0}},{{"device":"{}","pending":2,"failed":1}}]}})", a, b));
}

// A list long enough to be read a table at a time (everybody's rows, the attempts newest first)
// gives each person the states that person's own reads give, and the tally counts those.
TEST_F(SyncOverview, ALongListReadAtOnceGivesEachPersonWhatTheirOwnReadsGive) {
  // The expected states are not written out: each person's single read serves as the reference for
  // the bulk read, and the tally is then checked against sums of those single reads.
  const std::string a = site.add_device("127.0.0.1:1", 1);
  const std::string b = site.add_device("127.0.0.1:2", 1, "H");
  const std::uint32_t people = 700;
  // One transaction spares a commit for each of the hundreds of inserts.
  ASSERT_TRUE(site.db.exec("BEGIN"));
  for (std::uint32_t u = 1; u <= people; ++u) site.add_person(u, 1000 + u);
  site.run("UPDATE user_access SET mode=0 WHERE user_no%11=0");
  // Without an access row no record can be built, so each thirteenth person takes the refusal
  // branch below.
  site.run("DELETE FROM user_access WHERE user_no%13=0");
  site.run("UPDATE users SET employment_status='inactive' WHERE user_no%17=0");
  // The H-series machine is a lift controller: its fingerprints carry the floors.
  site.run("INSERT INTO lift_cars(name,device_key) VALUES('A棟',?1)", b);
  site.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,1,'1F',1),(?1,2,'3F',3)",
           site.db.last_insert_rowid());
  // Set before any fingerprint is taken, so the floors are part of the stored ones.
  site.run("UPDATE users SET lift_floors='1F,3F' WHERE user_no%2=0");
  site.run("INSERT INTO person_identity(user_no,retired_at) VALUES(2,'2026-01-01 00:00:00')");
  const std::int64_t former = site.db.last_insert_rowid();
  ASSERT_TRUE(site.db.exec("COMMIT"));
  ASSERT_TRUE(site.db.exec("BEGIN"));
  for (std::uint32_t u = 1; u <= people; ++u) {
    // Guards fingerprint_now, which dereferences the plan; the "x" is a fingerprint that no record
    // is compared with.
    const bool built = u % 13 != 0;  // the others have no record to take a fingerprint of
    // The divisors overlap on purpose. Person 35 has a verified row on b followed by a failed one;
    // person 9 has a fingerprinted row on a followed by a verified one without a fingerprint.
    if (u % 3 == 0) attempt(identity(u), u, a, "verified", built ? fingerprint_now(u, a) : "x");
    if (u % 5 == 0) attempt(identity(u), u, b, "verified", built ? fingerprint_now(u, b) : "x");
    if (u % 7 == 0) attempt(identity(u), u, b, "failed", std::nullopt);  // newer than the verified one
    if (u % 9 == 0) attempt(identity(u), u, a, "verified", std::nullopt);
    if (u % 19 == 0) attempt(identity(u), u, "127.0.0.1:3@1", "failed", std::nullopt);  // not a live machine
  }
  attempt(former, 2, a, "failed", std::nullopt);
  site.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state) "
           "VALUES(?1,4,'t',1,1,'failed')", a);  // no identity named
  // Runs after the fingerprints were stored. Person 12, for example, was verified on a with the
  // old PIN, so that upload no longer matches.
  site.run("UPDATE users SET pin=4321 WHERE user_no%4=0");  // verified before the PIN changed
  ASSERT_TRUE(site.db.exec("COMMIT"));

  std::vector<std::uint32_t> everybody;
  for (std::uint32_t u = 1; u <= people + 1; ++u) everybody.push_back(u);  // the last one is nobody
  auto states = jobs::load_person_device_states(site.db, everybody);
  ASSERT_TRUE(states);
  // Results are matched to the request by position below, so even a number nobody holds must keep
  // its place in the list.
  ASSERT_EQ(states->size(), everybody.size());
  auto active = devices::list_active_devices(site.db);
  ASSERT_TRUE(active);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> counts;  // pending, failed
  std::int64_t open = 0;
  for (std::size_t i = 0; i < everybody.size(); ++i) {
    const std::uint32_t u = everybody[i];
    const auto& got = (*states)[i];
    EXPECT_EQ(got.user_no, u);
    auto plan = people::build_device_user_record(site.db, *active, u);
    if (!plan) {
      EXPECT_EQ(got.refusal.value_or("<none>"), plan.error().text) << u;
      continue;
    }
    // Must yield the same fingerprint as the direct function for every entry, or the bulk read
    // would judge an upload differently from the apply job.
    jobs::PlanFingerprints fingerprints(*plan);
    for (const auto& e : plan->entries)
      ASSERT_EQ(fingerprints.of(e, devices::format_device_key(e.address, e.node)), jobs::apply_item_fingerprint(*plan, e))
          << u;
    auto own = jobs::person_device_states(site.db, *plan);
    ASSERT_TRUE(own);
    ASSERT_EQ(got.devices.size(), own->size()) << u;
    bool waiting = false;
    for (std::size_t d = 0; d < own->size(); ++d) {
      EXPECT_EQ(got.devices[d].device_key, (*own)[d].device_key) << u;
      EXPECT_EQ(got.devices[d].state, (*own)[d].state) << u << " " << (*own)[d].device_key;
      EXPECT_EQ(got.devices[d].allowed, (*own)[d].allowed) << u;
      if ((*own)[d].state == jobs::SyncState::pending) ++counts[(*own)[d].device_key].first;
      if ((*own)[d].state == jobs::SyncState::failed) ++counts[(*own)[d].device_key].second;
      // Set by any machine that is not synced, so a person open on two machines adds one to open,
      // not two. People with a refusal never get here and are not in open_people.
      waiting = waiting || (*own)[d].state != jobs::SyncState::synced;
    }
    open += waiting ? 1 : 0;
  }
  auto tally = jobs::count_sync_states(site.db);
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->open_people, open);
  ASSERT_EQ(tally->devices.size(), 2u);
  for (const auto& d : tally->devices) {
    EXPECT_EQ(d.pending, counts[d.device_key].first) << d.device_key;
    EXPECT_EQ(d.failed, counts[d.device_key].second) << d.device_key;
  }
  // Without these two checks the comparisons above could pass with nothing but zeros on both
  // sides.
  EXPECT_GT(counts[a].second + counts[b].second, 0);  // the cases above are all met
  EXPECT_GT(counts[a].first, 0);
}

// The people page asks for the people it shows: each one's object is the whole document's, in the
// order asked, without the card machines' counts of everybody.
TEST_F(SyncOverview, APageOfPeopleGetsExactlyTheirStates) {
  const std::string a = site.add_device("10.0.0.1:4001", 1);
  site.add_device("10.0.0.2:4001", 1);
  for (std::uint32_t u : {1u, 2u, 3u, 4u}) site.add_person(u, 1000 + u);
  site.run("INSERT INTO users(user_no,name) VALUES(5,'未設定')");  // no card or access: a refusal
  attempt(identity(2), 2, a, "failed", fingerprint_now(2, a));
  auto whole = base::json::parse(overview());
  ASSERT_TRUE(whole);
  std::map<std::int64_t, std::string> by_person;
  // Both documents are parsed and dumped again, so the comparison is between like forms of each
  // person's object.
  for (const auto& p : whole->object.at("people").array)
    by_person[p.object.at("user_no").as_int64().value_or(0)] = base::json::dump(p);

  testing_support::ApiCaller api(site.path);
  // %20 is a space and is accepted before a number. Nobody has number 9, so it yields no object,
  // and the second 2 adds nothing: the answer is 5, 2, 4.
  auto page = api.get(api::read_people_sync_overview, "/api/sync?users=5,%202,9,2,4");
  ASSERT_EQ(page.status, "200 OK") << page.body;
  auto doc = base::json::parse(page.body);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->object.size(), 2u);  // "ok" and "people"
  std::vector<std::string> got;
  for (const auto& p : doc->object.at("people").array) got.push_back(base::json::dump(p));
  EXPECT_EQ(got, (std::vector<std::string>{by_person[5], by_person[2], by_person[4]}));

  // An empty list is refused, unlike a missing users parameter, which asks for the whole document.
  for (const char* bad : {"/api/sync?users=", "/api/sync?users=1,x", "/api/sync?users=-1"}) {
    auto refused = api.get(api::read_people_sync_overview, bad);
    EXPECT_EQ(refused.body, R"({"ok":false,"msg":"人員清單無效"})") << bad;
  }
}

// A person whose newest item on a card machine stopped says why on that machine, with the job to
// retry, and the sync page counts such items as the job rows count problems; a later item of the
// same person and machine settles it.
TEST_F(SyncOverview, AStoppedItemSaysWhyOnThePersonAndIsCountedOnce) {
  const std::string a = site.add_device("10.0.0.1:4001", 1);
  const std::string b = site.add_device("10.0.0.2:4001", 1);
  for (std::uint32_t u : {1u, 2u}) site.add_person(u, 1000 + u);
  // Later calls make newer items. Callers also pass rising job numbers, so insertion order and job
  // order agree.
  const auto item = [&](std::int64_t job, std::uint32_t u, const std::string& key, const char* state, const char* msg) {
    site.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(?1,?2,?3,'f',?4,?5)", job, u, key,
             state, msg);
  };
  const char* read_failed = "寫入前讀取卡機人員資料失敗；未寫入，工作待核對";
  item(7, 1, a, "failed", read_failed);
  item(7, 2, a, "review", "結果待確認");
  item(7, 2, b, "failed", "舊的失敗");
  item(8, 2, b, "verified", "寫入並讀回相符");  // newer: settles 2 on b
  item(9, 1, b, "cancelled", "已取消，未傳送");  // not waiting for a hand

  // Maps each open machine of one person to "job state msg", or to "" when the machine is open
  // without a stopped item. The other two members are looked up only when a job is present.
  const auto open_of = [&](std::uint32_t u) {
    auto doc = base::json::parse(overview());
    std::map<std::string, std::string> out;
    for (const auto& p : doc->object.at("people").array) {
      if (p.object.at("user_no").as_int64() != u) continue;
      for (const auto& o : p.object.at("open").array) {
        const auto* job = o.find("job");
        out[o.find("device")->text] =
            job ? fmt::format("{} {} {}", *job->as_int64(), o.find("item_state")->text, o.find("msg")->text) : "";
      }
    }
    return out;
  };
  // No upload attempt exists, so both machines are open for both people. The cancelled item on b
  // leaves person 1 there without a job to retry.
  EXPECT_EQ(open_of(1), (std::map<std::string, std::string>{{a, fmt::format("7 failed {}", read_failed)}, {b, ""}}));
  // The verified item settles the older failure on b, yet b stays open, because items alone do not
  // make a machine synced.
  EXPECT_EQ(open_of(2), (std::map<std::string, std::string>{{a, "7 review 結果待確認"}, {b, ""}}));
  // Gives -1 for a failed tally or a missing number, which no expected count equals.
  const auto problems = [&] {
    auto tally = jobs::sync_tally_json(site.db);
    return tally ? base::json::parse(http::document_text(*tally))->find("problems")->as_int64().value_or(-1) : -1;
  };
  // The two are person 1 failed on a and person 2 in review on a.
  EXPECT_EQ(problems(), 2);
  // Newer than item 7 of the same person and machine, so only person 2's review is left.
  item(10, 1, a, "verified", "寫入並讀回相符");
  EXPECT_EQ(problems(), 1);
}

TEST_F(SyncOverview, RouteAnswersTheDocumentOrAFailure) {
  site.add_device("10.0.0.1:4001", 1);
  site.add_person(1, 1001);
  testing_support::ApiCaller api(site.path);
  auto ok = api.get(api::read_people_sync_overview, "/api/sync");
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.body, overview());
  // Runs on the request's own connection just before the handler, so the read fails inside the
  // route. The table is not put back, which is why this case comes last. The answer holds a fixed
  // message, not the database's error text.
  api.before_call = [](api::RequestContext& ctx) { (void)ctx.db->exec("DROP TABLE device_upload_attempts"); };
  auto failed = api.get(api::read_people_sync_overview, "/api/sync");
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

}  // namespace
