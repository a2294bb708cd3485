// The housekeeping loop with fakes of the cloud calls: its pauses and remote-access threads, the
// heartbeat and cloud backup timing read from the cloud state, the notification pass, and the
// member steps on a real database: daily anonymising and the revocation that reaches the card
// machines.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "housekeeping/housekeeping.h"
#include "jobs/jobs_fixture.h"
#include "members/member_settings.h"
#include "platform/clock.h"
#include "protocol/persons.h"

namespace {

using namespace std::chrono_literals;

// Fixture that runs housekeeping passes against a real database while the cloud calls and threads
// are fakes that write to one call list. Time is the now_at field, so a test moves the clock by
// assigning to it, and state carries over from one pass to the next within a test.
class Housekeeping : public ::testing::Test {
 public:
  jobs_test::Site site;
  // Opens a new connection to the site's file on each call, so what a pass writes must be
  // committed before the site's own queries can see it.
  db::Connect connect = [this] { return schema::open_db(site.path); };
  // What the load step returns; an empty optional stands for a site without cloud state.
  std::optional<cloud::State> cloud_state = cloud::State{};
  std::vector<std::string> calls;
  housekeeping::HousekeepingSteps steps;
  housekeeping::HousekeepingState state;
  // Minute 1 is not divisible by five, so a pass at the default time does not reach the step that
  // queues revoked members again.
  platform::WallTime now_at = platform::from_local({2026, 12, 27, 10, 1, 0});
  bool purge_fails = false;

  void SetUp() override {
    // The lambda reads now_at at each call, so later changes take effect without setting the clock
    // again.
    platform::set_wall_clock_for_tests([this] { return now_at; });
    steps.remote_url_service = [this](const std::string&) { calls.push_back("remote"); };
    steps.branch_host_supervisor = [this](const std::string&) { calls.push_back("branch"); };
    // Runs the body at once on the calling thread, which fixes where the remote and branch calls
    // fall in the list.
    steps.start_thread = [](std::function<void()> body) { body(); };
    steps.load_cloud_state = [this](const std::string&) { return cloud_state; };
    steps.save_cloud_state = [this](const std::string&, const cloud::State& s) -> std::expected<void, std::string> {
      calls.push_back(fmt::format("save try_at={}", s.backup_try_at));
      // Stored back so that the next pass loads what this one saved, such as the time of a failed
      // try.
      cloud_state = s;
      return {};
    };
    steps.send_heartbeat = [this](const std::string&, const db::Connect&) { calls.push_back("heartbeat"); };
    steps.cloud_base_url = [] { return std::string("http://cloud.test"); };
    steps.cloud_backup_purge = [this](const std::string&, const std::string&) -> std::expected<void, std::string> {
      calls.push_back("purge");
      if (purge_fails) return std::unexpected(std::string("down"));
      return {};
    };
    steps.cloud_backup_upload = [this](const std::string&, const std::string&, const std::string& day,
                                       const std::string& file) -> std::expected<void, std::string> {
      calls.push_back("upload " + day + " " + file);
      return {};
    };
    steps.notify_worker_round = [this](const std::string&, const db::Connect&, const std::string& url,
                                       std::uint64_t now) {
      // Logs whether the time handed over equals the fixture's clock, so a test can match fixed
      // text instead of a number.
      calls.push_back(fmt::format("notify {} {}", url, now == unix_now() ? "now" : "other"));
    };
  }
  // The clock lambda points into this fixture and has to be removed before the fixture goes away.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  std::uint64_t unix_now() const {
    return static_cast<std::uint64_t>(std::chrono::system_clock::to_time_t(now_at));
  }
  std::vector<std::string> pass() {
    // Cleared first, so the result holds the calls of this pass alone and can be compared as a
    // whole.
    calls.clear();
    housekeeping::housekeeping_pass(site.path, connect, state, steps);
    return calls;
  }
  bool has(const std::vector<std::string>& got, const std::string& call) {
    return std::ranges::find(got, call) != got.end();
  }
  void add_backup_run(const std::string& day, const std::string& status) {
    // The backup row goes in first because the run row refers to it by the row id of that last
    // insert.
    site.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes) VALUES('daily','import_before',?1,'x',1)",
             "/b/" + day + ".sqlite");
    site.run("INSERT INTO scheduled_backup_runs(run_date,status,backup_id) VALUES(?1,?2,?3)", day, status,
             site.db.last_insert_rowid());
  }
};

using Calls = std::vector<std::string>;

TEST_F(Housekeeping, StartsTheRemoteThreadsWaitsThirtySecondsThenPassesEverySixty) {
  std::vector<std::chrono::seconds> pauses;
  steps.pause = [&](std::chrono::seconds d) {
    pauses.push_back(d);
    calls.push_back("pause");
    // The third pause returns false and ends the loop, so passes run after the first and second
    // pause: two in all.
    return pauses.size() < 3;
  };
  // A heartbeat on the first pass only: the state says the last one was just now.
  cloud_state->last_try = unix_now();
  housekeeping::run_housekeeping(site.path, connect, steps);
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{30s, 60s, 60s}));
  // The remote threads start before the first pause, so they do not wait out the thirty seconds.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (Calls{"remote", "branch", "pause", "heartbeat"}));
  EXPECT_EQ(std::ranges::count(calls, "heartbeat"), 1);
  EXPECT_EQ(std::ranges::count(calls, "notify http://cloud.test now"), 2);
}

TEST_F(Housekeeping, HeartbeatIntervals) {
  struct Case {
    std::uint64_t hours, since;
    std::string error;
    bool due;
  };
  // Each limit is tested one second short and exactly on it. Zero hours falls back to 21600 s,
  // which is six hours; 2 hours gives 7200 s; after an error the wait is 900 s whatever the hours
  // say.
  const Case cases[] = {
      {0, 21599, "", false}, {0, 21600, "", true},   {2, 7199, "", false},   {2, 7200, "", true},
      {2, 899, "x", false},  {2, 900, "x", true},    {0, 900, "x", true},
  };
  // The first pass sends a heartbeat regardless of the interval, which would hide the limits
  // tested here.
  state.first_pass = false;
  for (const Case& c : cases) {
    cloud_state->heartbeat_hours = c.hours;
    cloud_state->last_try = unix_now() - c.since;
    cloud_state->last_error = c.error;
    EXPECT_EQ(has(pass(), "heartbeat"), c.due) << c.hours << " " << c.since << " " << c.error;
  }
  // The times are unsigned, so a plain subtraction of a later last try would wrap round to a huge
  // number and look long overdue.
  cloud_state->last_try = unix_now() + 1000;  // a clock set back counts as no time passed
  cloud_state->last_error = "";
  EXPECT_FALSE(has(pass(), "heartbeat"));
}

TEST_F(Housekeeping, CloudBackupPurgeAndUploadTiming) {
  state.first_pass = false;
  cloud_state->last_try = unix_now();
  // The newest good run is that of the 26th; the failed one of the 27th must not be picked
  // although it is later.
  add_backup_run("2026-12-25", "ok");
  add_backup_run("2026-12-26", "ok");
  add_backup_run("2026-12-27", "failed");
  const std::string upload_26 = "upload 2026-12-26 /b/2026-12-26.sqlite";

  cloud_state->backup_enabled = true;
  cloud_state->backup_day = "2026-12-26";
  EXPECT_FALSE(has(pass(), upload_26));  // already uploaded
  // The fake upload leaves backup_day as it is, so the 26th stays due in the passes below until a
  // retry wait or a deletion holds it back.
  cloud_state->backup_day = "2026-12-25";
  EXPECT_TRUE(has(pass(), upload_26));
  cloud_state->backup_error = "failed";
  // After a failed try the wait is an hour: at 3599 s nothing is sent, at 3600 s the upload runs.
  cloud_state->backup_try_at = unix_now() - 3599;
  EXPECT_FALSE(has(pass(), upload_26));
  cloud_state->backup_try_at = unix_now() - 3600;
  EXPECT_TRUE(has(pass(), upload_26));

  // A deletion not yet due leaves the upload check to run; a due one replaces it.
  cloud_state->backup_error = "";
  cloud_state->backup_purge = true;
  // The deletion was tried 600 s ago and must wait for the hour. The same try time does not hold
  // back the upload, since the error is empty.
  cloud_state->backup_try_at = unix_now() - 600;
  EXPECT_EQ(pass(), (Calls{upload_26, "notify http://cloud.test now"}));
  cloud_state->backup_try_at = unix_now() - 3600;
  EXPECT_EQ(pass(), (Calls{"purge", "notify http://cloud.test now"}));
  // The successful purge above left the state unchanged, so the deletion is still due here. The
  // failure is what saves the try time, and that moves the next try an hour on.
  purge_fails = true;
  EXPECT_EQ(pass(), (Calls{"purge", fmt::format("save try_at={}", unix_now()), "notify http://cloud.test now"}));
  EXPECT_FALSE(has(pass(), "purge"));  // retried an hour later
}

TEST_F(Housekeeping, WithoutCloudStateOnlyTheMemberStepsRun) {
  // Without cloud state even the first pass sends no heartbeat and no notification, yet the member
  // steps still close their day.
  cloud_state.reset();
  EXPECT_EQ(pass(), Calls{});
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='member_anonymize_last'"), "2026-12-27");
}

// Switches the cloud side off so that a pass does nothing but the member steps, the ones that work
// on the real database.
class MemberSteps : public Housekeeping {
 public:
  void SetUp() override {
    Housekeeping::SetUp();
    cloud_state.reset();
    state.first_pass = false;
  }
  // Builds a member with personal data in each table that anonymising has to clean. The expiry is
  // given as YYYY-MM-DD and stored in three columns with the year counted from 2000, so 2025-01-01
  // becomes 25, 1 and 1.
  void add_member(std::uint32_t user_no, const std::string& name, std::optional<std::string> expiry = std::nullopt) {
    site.add_person(user_no, 5000 + user_no);
    site.run("UPDATE users SET person_kind='member',name=?1,alias='別名' WHERE user_no=?2", name, user_no);
    site.run("INSERT INTO member_profiles(user_no,plan_name) VALUES(?1,'月會員')", user_no);
    site.run("INSERT INTO legacy_user_profiles(user_no,phone,email,gender) VALUES(?1,'0912','a@b.c',1)", user_no);
    if (expiry) {
      site.run("UPDATE user_access SET expire_enable=1,expire_y=?1,expire_m=?2,expire_d=?3 WHERE user_no=?4",
               std::stoi(expiry->substr(0, 4)) - 2000, std::stoi(expiry->substr(5, 2)), std::stoi(expiry->substr(8, 2)),
               user_no);
    }
  }
  // Stores the complete default settings with one value replaced, so the other settings keep their
  // defaults.
  void anonymize_after(int days) {
    base::json::Value settings = members::default_member_settings();
    settings.object["anonymize_days"] = days;
    site.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('member_settings_v1',?1)",
             base::json::dump(settings));
  }
  void at(int y, int m, int d, int h = 10, int mi = 1, int s = 0) { now_at = platform::from_local({y, m, d, h, mi, s}); }
  std::string name_of(std::uint32_t u) { return site.text("SELECT name FROM users WHERE user_no=?1", u); }
};

TEST_F(MemberSteps, AnonymisesOnceADayWhenExpiryPlusTheDaysHasCome) {
  anonymize_after(30);
  add_member(1, "王小明", "2025-01-01");
  add_member(2, "", "2025-01-01");
  add_member(3, "李四");  // no expiry date: never
  // Three snapshots for the clean-up: one equal to the member's name, one with another name and
  // one empty. Only the first may change, as the joined text further down shows.
  site.run("INSERT INTO access_events(node,event_time,user_no,name_snapshot,func_code) "
           "VALUES(1,'2025-01-01 08:00:00',1,'王小明',11),(1,'2025-01-01 08:00:01',1,'別人',11),"
           "(1,'2025-01-01 08:00:02',2,'',11)");

  // Expiry on 1 January plus 30 days falls on 31 January, so the 30th is one day short. The day is
  // still marked as done, although nobody was due.
  at(2025, 1, 30);
  pass();
  EXPECT_EQ(name_of(1), "王小明");
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='member_anonymize_last'"), "2025-01-30");

  at(2025, 1, 31);
  pass();
  EXPECT_EQ(name_of(1), "會員 #1");
  EXPECT_EQ(name_of(2), "會員 #2");
  EXPECT_EQ(name_of(3), "李四");
  EXPECT_EQ(site.text("SELECT alias FROM users WHERE user_no=1"), "");
  EXPECT_EQ(site.text("SELECT group_concat(name_snapshot,'|') FROM (SELECT name_snapshot FROM access_events "
                      "ORDER BY event_time)"),
            "會員 #1|別人|");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM legacy_user_profiles WHERE user_no IN (1,2) AND phone IS NULL AND "
                       "email IS NULL AND gender IS NULL"),
            2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_profiles WHERE anonymized_at IS NOT NULL"), 2);
  // The audit row keeps the expiry date that caused the change, and the empty actor marks it as
  // done by the program and not by a user.
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='member_anonymize' AND target='user_no=1'"),
            "expired 2025-01-01");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='member_anonymize' AND actor_id IS NULL"), 2);

  // The day is done: a member due later today waits for tomorrow, and no one is done twice.
  add_member(4, "陳五", "2024-12-01");
  at(2025, 1, 31, 18);
  pass();
  EXPECT_EQ(name_of(4), "陳五");
  at(2025, 2, 1);
  // A name given after the anonymising must survive: the member is still past its date, but has
  // already been handled. The final count of 3 is members 1, 2 and 4 once each.
  site.run("UPDATE users SET name='改過' WHERE user_no=1");
  pass();
  EXPECT_EQ(name_of(4), "會員 #4");
  EXPECT_EQ(name_of(1), "改過");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='member_anonymize'"), 3);
}

TEST_F(MemberSteps, ZeroDaysAnonymisesNobodyButClosesTheDay) {
  anonymize_after(0);
  // Expired years ago, so any positive setting of the usual size would make this member due; zero
  // switches the step off.
  add_member(1, "王小明", "2020-01-01");
  pass();
  EXPECT_EQ(name_of(1), "王小明");
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='member_anonymize_last'"), "2026-12-27");
}

TEST_F(MemberSteps, AFailedStepLeavesTheDayOpen) {
  anonymize_after(30);
  add_member(1, "王小明", "2025-01-01");
  // Makes a later statement of the member's change fail, so the test can see whether the earlier
  // ones are undone with it.
  site.run("CREATE TRIGGER refuse BEFORE UPDATE ON legacy_user_profiles BEGIN SELECT RAISE(ABORT,'no'); END");
  at(2025, 3, 1);
  pass();
  EXPECT_EQ(name_of(1), "王小明");  // rolled back with the rest of the member's changes
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='member_anonymize_last'"), "<null>");
  site.run("DROP TRIGGER refuse");
  // Same day, same clock: the member is picked up now because the failed pass did not write the
  // day's mark.
  pass();
  EXPECT_EQ(name_of(1), "會員 #1");
}

TEST_F(MemberSteps, AnEndedMemberIsRevokedAndItsCardEndsWithAccessModeZero) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = line.tcp_endpoint();
  const std::string key = site.add_device(endpoint, 1);
  // Marks the machine as a target for changes, which the revocation needs in order to queue work
  // for it.
  site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key);
  add_member(1, "王小明");
  add_member(2, "李四");
  // Both members are put on the simulated machine first, so the later read shows a change from a
  // known state.
  site.queue_people(key, {1, 2});
  site.drain(endpoint);
  site.run("INSERT INTO member_share_links(token_hash,user_no) VALUES('h1',1)");
  // The end time is inclusive: a member valid until 10:01:00 is ended at 10:01:00, while one valid
  // until a second later keeps access.
  site.run("UPDATE member_profiles SET valid_until='2026-12-27 10:01:00' WHERE user_no=1");  // this very second
  site.run("UPDATE member_profiles SET valid_until='2026-12-27 10:01:01' WHERE user_no=2");

  at(2026, 12, 27, 10, 1, 0);
  pass();
  EXPECT_EQ(site.count("SELECT mode FROM user_access WHERE user_no=1"), 0);
  EXPECT_EQ(site.count("SELECT mode FROM user_access WHERE user_no=2"), 1);
  EXPECT_EQ(site.text("SELECT revoked_at FROM member_share_links WHERE token_hash='h1'"), "2026-12-27 10:01:00");
  EXPECT_EQ(site.text("SELECT auto_revoked_at FROM member_profiles WHERE user_no=1"), "2026-12-27 10:01:00");
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='member_hourly_revoke' AND target='user_no=1'"),
            "時間到自動撤銷");
  // The pass itself only queues the change; the machine learns of it when the queue is drained on
  // the next line.
  ASSERT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE user_no=1 AND state='queued'"), 1);
  site.drain(endpoint);
  auto after = protocol::read_person_records(endpoint, 1, 1, 2);
  ASSERT_TRUE(after && after->size() == 2);
  // Shifting out the low six bits leaves the access mode, which is 0 for the ended member and
  // still set for the other.
  EXPECT_EQ((*after)[0].flags >> 6, 0);
  EXPECT_NE((*after)[1].flags >> 6, 0);
}

// Re-queued on minutes divisible by five, on the day of the revocation, only while a card machine
// still holds the member's access.
TEST_F(MemberSteps, RevokedMembersAreQueuedAgainOnlyWhileOutOfStep) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = line.tcp_endpoint();
  const std::string key = site.add_device(endpoint, 1);
  site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key);
  add_member(1, "王小明");
  site.queue_people(key, {1});
  site.drain(endpoint);
  site.run("UPDATE member_profiles SET valid_until='2026-12-27 09:00:00' WHERE user_no=1");
  const auto jobs = [&] { return site.count("SELECT COUNT(*) FROM apply_jobs"); };
  // Baseline after the member was first put on the machine, so the numbers below count jobs made
  // by the passes.
  const std::int64_t before = jobs();
  at(2026, 12, 27, 10, 1, 0);
  pass();
  // This job comes from the revocation itself, which does not wait for a minute divisible by five.
  EXPECT_EQ(jobs(), before + 1);
  at(2026, 12, 27, 10, 2, 0);
  pass();
  EXPECT_EQ(jobs(), before + 1);
  at(2026, 12, 27, 10, 5, 0);  // the revocation has not reached the card machine yet
  pass();
  EXPECT_EQ(jobs(), before + 2);
  site.drain(endpoint);
  // Minute ten is divisible by five again, but the drain has brought the machine in step, so
  // nothing is added.
  at(2026, 12, 27, 10, 10, 0);
  pass();
  EXPECT_EQ(jobs(), before + 2);
  site.run("UPDATE users SET name='王大明' WHERE user_no=1");  // out of step again, but revoked yesterday
  // Minute five would qualify and the new name differs from the machine's, so the change of day is
  // what keeps the count still.
  at(2026, 12, 28, 0, 5, 0);
  pass();
  EXPECT_EQ(jobs(), before + 2);
}

// A statement that fails for one member ends the pass's revocations; those revoked before it
// still reach the card machines in this pass, even when that is the last pass of their day.
TEST_F(MemberSteps, MembersRevokedBeforeAFailureAreStillQueued) {
  // No simulator answers at this address, because the test looks at the queue and never drains it.
  const std::string key = site.add_device("10.0.0.1:4001", 1);
  site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key);
  add_member(1, "王小明");
  add_member(2, "李四");
  site.run("UPDATE member_profiles SET valid_until='2026-12-27 23:58:00'");
  // Refuses the change for member 2 alone, so the pass fails after member 1 has been revoked.
  site.run("CREATE TRIGGER refuse BEFORE UPDATE OF mode ON user_access WHEN old.user_no=2 BEGIN "
           "SELECT RAISE(ABORT,'no'); END");
  // The last minute of the day: a later pass would find member 1 revoked yesterday and not queue
  // it again, so the job has to be made in this very pass.
  at(2026, 12, 27, 23, 59, 0);
  pass();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE user_no=1 AND state='queued'"), 1);
  // One profile without a revocation time is left, that of member 2, whose change failed.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_profiles WHERE auto_revoked_at IS NULL"), 1);
  site.run("DROP TRIGGER refuse");
  // A revocation that has not happened yet is not bound to its day, so member 2 is taken up after
  // midnight.
  at(2026, 12, 28, 0, 1, 0);
  pass();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE user_no=2 AND state='queued'"), 1);
}

}  // namespace
