// Apply jobs from a console selection or a person list on the apply-target card machines, and the
// routes that start them and choose the targets.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/apply_routes.h"
#include "jobs/jobs_fixture.h"
#include "jobs/selection_jobs.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;

struct SelectionJobs : ::testing::Test {
  Site site;
  std::string a = site.add_device("10.0.0.1:4001", 1);
  std::string b = site.add_device("10.0.0.2:4001", 1);

  SelectionJobs() {
    site.add_person(1, 1001);
    site.add_person(2, 1002);
    site.add_person(4, 1004);
    // No access settings: the record builder refuses this one.
    site.run("INSERT INTO users(user_no,name,card_tag,pin,employment_status) VALUES(3,'無權限',1003,0,'active')");
    site.run("INSERT INTO person_identity(user_no) VALUES(3)");
    site.run("UPDATE configured_devices SET apply_target=1");
  }
  void offline(const std::string& key) {
    site.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error')", key);
  }
  jobs::ApplyJobSummary start(jobs::SelectionJobRequest r) {
    auto job = jobs::start_target_apply_job(site.db, r);
    if (!job) throw std::runtime_error(job.error().text);
    return *job;
  }
  std::string kinds(std::int64_t job, const std::string& key) {
    return site.text("SELECT group_concat(kind||':'||user_no,',') FROM (SELECT kind,user_no FROM apply_items "
                     "WHERE job_id=?1 AND device_key=?2 ORDER BY id)",
                     job, key);
  }
  std::string run_row(std::int64_t job, const std::string& key) {
    return site.text("SELECT status||'|'||pending||'|'||msg FROM apply_run_devices WHERE job_id=?1 AND device_key=?2",
                     job, key);
  }
};

TEST_F(SelectionJobs, EverythingOnAReachableMachineAndWhatWaitsOnAnOfflineOne) {
  offline(b);
  const auto job = start({std::nullopt, jobs::ApplySelection::all(), {}, std::nullopt});
  EXPECT_EQ(job.queued, 1);
  EXPECT_EQ(job.offline, 1);
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", job.id), "同步卡機：全部");
  EXPECT_EQ(kinds(job.id, a), "clock:0,timezones:0,holidays:0,person:1,person:2,person:4");
  EXPECT_EQ(run_row(job.id, a), "queued|3|");
  EXPECT_EQ(kinds(job.id, b), "<null>");
  EXPECT_EQ(run_row(job.id, b), "offline|3|時段／假日待套用");

  // The same time zones verified there: the holidays alone still wait.
  auto fp = jobs::config_fingerprint(site.db, "timezones");
  ASSERT_TRUE(fp);
  ASSERT_TRUE(jobs::record_config_applied(site.db, b, "timezones", *fp));
  const auto zones = start({std::nullopt, {.timezones = true}, {}, std::nullopt});
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", zones.id), "同步卡機：時段");
  EXPECT_EQ(run_row(zones.id, b), "offline|0|");
  const auto both = start({std::nullopt, {.timezones = true, .holidays = true}, {}, std::nullopt});
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", both.id), "同步卡機：選取項目");
  EXPECT_EQ(run_row(both.id, b), "offline|0|時段／假日待套用");
}

TEST_F(SelectionJobs, OpenItemsAreNotQueuedTwice) {
  const auto first = start({std::nullopt, {.clock = true}, {}, std::nullopt});
  EXPECT_EQ(first.queued, 2);
  const auto second = start({std::nullopt, {.clock = true}, {}, std::nullopt});
  EXPECT_EQ(second.nothing, 2);
  EXPECT_EQ(run_row(second.id, a), "nothing|0|1 筆已有進行中或需處理的項目，未重複排入");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", second.id), "同步卡機：時鐘");
}

TEST_F(SelectionJobs, PeopleWithinTheRangeClearsAndPurge) {
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(90,9,?1,'pending')", a);
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(80,8,?1,'verified')", a);
  const auto job = start({std::nullopt, {.people = true}, {2, 9, true}, std::nullopt});
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", job.id), "同步卡機：人員卡片");
  EXPECT_EQ(kinds(job.id, a), "clear:9,purge:2,person:2,person:4");
  EXPECT_EQ(site.count("SELECT lift_to FROM apply_items WHERE job_id=?1 AND kind='purge' AND device_key=?2", job.id, a),
            9);
  EXPECT_EQ(kinds(job.id, b), "purge:2,person:2,person:4");
}

TEST_F(SelectionJobs, PersonListLabelsAndRefusals) {
  struct Case {
    std::vector<std::uint32_t> people;
    std::string label_or_refusal;
  };
  const std::vector<Case> cases = {
      {{1}, "同步卡機：#1 人員1"},
      {{1, 2, 3, 4}, "同步卡機：3 位人員"},
      {{3}, "#3：請先編輯並儲存通行狀態、門組與時段；既有人員不會自動套上新權限"},
      {{77}, "#77：找不到使用者"},
      {{}, "沒有要套用的人員"},
  };
  for (const auto& c : cases) {
    auto job = jobs::start_target_apply_job(site.db, {std::nullopt, {}, {}, c.people});
    const std::string got = job ? site.text("SELECT label FROM apply_jobs WHERE id=?1", job->id) : job.error().text;
    EXPECT_EQ(got, c.label_or_refusal);
  }
  const std::int64_t last = site.count("SELECT MAX(id) FROM apply_jobs");
  // Person 1's item of the first job is still queued, so it is not queued again.
  EXPECT_EQ(kinds(last, a), "person:2,person:4");
}

TEST_F(SelectionJobs, NoTargetsRefusesAndAnEmptyTargetListStillMakesAJob) {
  site.run("UPDATE configured_devices SET apply_target=0");
  auto refused = jobs::start_target_apply_job(site.db, {std::nullopt, jobs::ApplySelection::all(), {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_jobs"), 0);
  auto empty = jobs::create_apply_job_from_selection(site.db, {std::nullopt, {.clock = true}, {}, std::nullopt}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->queued + empty->offline + empty->nothing, 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices"), 0);
}

TEST_F(SelectionJobs, RoutesCheckTheirFieldsAndAnswer) {
  testing_support::ApiCaller api(site.path);
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"", "套用項目無效"},
      {"item=ALL", "套用項目無效"},
      {"item=all&pos_from=x", "用戶範圍請填數字"},
      {"item=all&pos_from=10&pos_to=5", "用戶範圍「從」不能大於「到」"},
      {"item=people&pos_from=1&purge=1", "要刪除軟體沒有的用戶，用戶範圍「從」和「到」都要填"},
  };
  for (const auto& [body, text] : refusals)
    EXPECT_EQ(api.post(api::apply_run_api, "/api/apply/run", body).body, fmt::format(R"({{"ok":false,"msg":"{}"}})", text))
        << body;
  EXPECT_EQ(api.post(api::apply_run_api, "/api/apply/run", "item=clock&pos_from=%201%20").body,
            R"({"ok":true,"job":1,"msg":"已排入 2 台"})");

  EXPECT_EQ(api.post(api::apply_person_access, "/api/apply/person", "users=1,x").body,
            R"({"ok":false,"msg":"人員編號無效"})");
  EXPECT_EQ(api.post(api::apply_person_access, "/api/apply/person", "user_no=2").body,
            R"({"ok":true,"job":2,"queued":2,"offline":0,"unchanged":0,"msg":"已排入 2 台"})");

  EXPECT_EQ(api.post(api::handle_apply_targets_save, "/api/apply/targets", "keys=" + a + ",nowhere").body,
            R"({"ok":false,"msg":"找不到卡機 nowhere"})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM configured_devices WHERE apply_target=1"), 2);
  EXPECT_EQ(api.post(api::handle_apply_targets_save, "/api/apply/targets", "keys=%20" + a + "%20,," + a).body,
            R"({"ok":true,"targets":1,"msg":"已儲存套用目標：1 台"})");
  EXPECT_EQ(site.text("SELECT group_concat(device_key) FROM configured_devices WHERE apply_target=1"), a);
  EXPECT_EQ(api.post(api::handle_apply_targets_save, "/api/apply/targets", "").body,
            R"({"ok":true,"targets":0,"msg":"已儲存套用目標：0 台"})");
  EXPECT_EQ(api.post(api::apply_run_api, "/api/apply/run", "item=all").body,
            R"({"ok":false,"msg":"尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機"})");

  EXPECT_EQ(api.post(api::apply_device_access, "/api/apply/device", "device=&users=1").body,
            R"({"ok":false,"msg":"卡機或人員無效"})");
  auto one = api.post(api::apply_device_access, "/api/apply/device", "device=" + b + "&users=x,1");
  EXPECT_EQ(one.body, R"({"ok":true,"job":3,"queued":1,"offline":0,"unchanged":0,"msg":"正在套用到這台卡機。"})");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=3"), "套用到一台卡機：#1");
}

TEST(SelectionJobsOnTheLine, ASyncRunOfEverythingDrainsToVerified) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}, {2, sim::Series::H}})};
  const std::string endpoint = line.tcp_endpoint();
  Site site;
  const std::string e_key = site.add_device(endpoint, 1, "E");
  const std::string h_key = site.add_device(endpoint, 2, "H");
  site.add_person(1, 1001, "Ming");
  site.add_person(2, 1002);
  testing_support::ApiCaller api(site.path);
  ASSERT_EQ(api.post(api::handle_apply_targets_save, "/api/apply/targets", "keys=" + e_key + "," + h_key).body,
            R"({"ok":true,"targets":2,"msg":"已儲存套用目標：2 台"})");
  ASSERT_TRUE(api.post(api::apply_run_api, "/api/apply/run", "item=all").body.starts_with(R"({"ok":true,"job":1,)"));
  site.drain(endpoint);
  for (const std::string& key : {e_key, h_key}) {
    EXPECT_EQ(site.text("SELECT group_concat(kind||':'||user_no||':'||state,',') FROM (SELECT kind,user_no,state FROM "
                        "apply_items WHERE job_id=1 AND device_key=?1 ORDER BY id)",
                        key),
              "clock:0:verified,timezones:0:verified,holidays:0:verified,person:1:verified,person:2:verified")
        << key;
  }
}

}  // namespace
