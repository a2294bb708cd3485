// Person jobs from a list, retry, cancel and clean-up, and the console routes that reach them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "devices/device_records.h"
#include "jobs/apply_executor.h"
#include "jobs/item_fingerprint.h"
#include "jobs/jobs_fixture.h"
#include "jobs/sync_jobs.h"
#include "people/device_user_record.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;

struct SyncJobs : ::testing::Test {
  Site site;
  std::string a = site.add_device("10.0.0.1:4001", 1);
  std::string b = site.add_device("10.0.0.2:4001", 1);

  SyncJobs() {
    site.add_person(1, 1001);
    site.add_person(2, 1002);
    // No access settings: the record builder refuses this one.
    site.run("INSERT INTO users(user_no,name,card_tag,pin,employment_status) VALUES(3,'無卡',0,0,'active')");
    site.run("INSERT INTO person_identity(user_no) VALUES(3)");
  }

  std::string token(std::uint32_t user_no) {
    auto active = devices::list_active_devices(site.db);
    auto plan = people::build_device_user_record(site.db, *active, user_no);
    return plan ? plan->fingerprint : std::string();
  }
  std::int64_t jobs() { return site.count("SELECT COUNT(*) FROM apply_jobs"); }
  std::int64_t items() { return site.count("SELECT COUNT(*) FROM apply_items"); }
  base::Outcome<std::int64_t> create(std::vector<std::uint32_t> users,
                                     std::optional<jobs::PreviewTokens> tokens = std::nullopt,
                                     std::optional<jobs::PersonDevicePairs> allowed = std::nullopt) {
    return jobs::create_person_sync_job(site.db, {"標籤", 7, std::move(users), std::move(allowed), std::move(tokens)});
  }
};

TEST_F(SyncJobs, RefusalsWriteNothing) {
  const std::string t1 = token(1), t2 = token(2);
  struct Case {
    const char* what;
    std::vector<std::uint32_t> users;
    std::optional<jobs::PreviewTokens> tokens;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, std::nullopt, "沒有要套用的人員"},
      {"repeated person", {1, 2, 1}, std::nullopt, "人員清單有重複工號，未建立工作"},
      {"fewer tokens", {1, 2}, jobs::PreviewTokens{{1, t1}}, "同步預覽資料不完整，請重新預覽；未建立工作"},
      {"token of another person", {1, 2}, jobs::PreviewTokens{{1, t1}, {5, t2}},
       "同步預覽資料不完整，請重新預覽；未建立工作"},
      {"record changed since the preview", {1, 2}, jobs::PreviewTokens{{1, t1}, {2, "0123456789abcdef"}},
       "人員 #2 的設定在預覽後已變更；請重新預覽，未建立工作"},
      {"token in upper case", {1}, jobs::PreviewTokens{{1, [&] {
                                            std::string up = t1;
                                            for (char& c : up) c = static_cast<char>(std::toupper(c));
                                            return up;
                                          }()}},
       "人員 #1 的設定在預覽後已變更；請重新預覽，未建立工作"},
  };
  for (const auto& c : cases) {
    auto job = create(c.users, c.tokens);
    ASSERT_FALSE(job) << c.what;
    EXPECT_EQ(job.error().text, c.refusal) << c.what;
  }
  auto refused = create({3}, jobs::PreviewTokens{{3, "0123456789abcdef"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "人員 #3 的同步預覽已失效（" + std::string(people::kRecordNoAccessText) +
                                 "）；請重新預覽，未建立工作");
  EXPECT_EQ(jobs(), 0);
  EXPECT_EQ(items(), 0);
}

TEST_F(SyncJobs, WithoutTokensEveryTargetGetsAnItemAndRefusedPeopleAreSkipped) {
  auto job = create({2, 3, 1});
  ASSERT_TRUE(job) << job.error().text;
  auto rows = site.db.query_rows(
      "SELECT user_no,device_key,state,msg,kind,fingerprint,job_id FROM apply_items ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0][0].i, 2);
  EXPECT_EQ((*rows)[0][1].s, a);
  EXPECT_EQ((*rows)[1][1].s, b);
  EXPECT_EQ((*rows)[2][0].i, 3);
  EXPECT_EQ((*rows)[2][1].s, "");
  EXPECT_EQ((*rows)[2][2].s, "skipped");
  EXPECT_EQ((*rows)[2][3].s, people::kRecordNoAccessText);
  EXPECT_EQ((*rows)[2][5].s, "");
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ((*rows)[i][2].s, "queued");
    EXPECT_EQ((*rows)[i][4].s, "person");
    EXPECT_EQ((*rows)[i][5].s.size(), 24u);
    EXPECT_EQ((*rows)[i][6].i, *job);
  }
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", *job), "標籤");
  EXPECT_EQ(site.count("SELECT actor_id FROM apply_jobs WHERE id=?1", *job), 7);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices"), 0);
}

TEST_F(SyncJobs, PreviewedJobKeepsToItsPairsChecksOpenItemsAndGetsRunRows) {
  const jobs::PersonDevicePairs only_a = {{1, a}, {2, a}};
  auto job = create({1, 2}, jobs::PreviewTokens{{1, token(1)}, {2, token(2)}}, only_a);
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE device_key=?1", a), 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE device_key=?1", b), 0);
  EXPECT_EQ(site.text("SELECT status||'/'||pending FROM apply_run_devices WHERE job_id=?1", *job), "queued/2");

  // A review item of person 1 on that card machine stops a previewed job but not a plain one.
  site.run("UPDATE apply_items SET state='review' WHERE user_no=1");
  site.run("UPDATE apply_items SET state='verified' WHERE user_no=2");
  auto again = create({1}, jobs::PreviewTokens{{1, token(1)}}, jobs::PersonDevicePairs{{1, a}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "人員 #1 在卡機已有未完成工作；未建立重複工作");
  EXPECT_EQ(jobs(), 1);
  auto plain = create({1}, std::nullopt, jobs::PersonDevicePairs{{1, a}});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1", *plain), 1);
}

TEST_F(SyncJobs, RetryTakesOnlyFailedAndSkippedPersonItems) {
  const std::int64_t old = site.add_job();
  site.add_item(old, a, "person", 1, "failed");
  site.add_item(old, b, "person", 1, "verified");
  site.add_item(old, b, "person", 2, "skipped", "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。");
  site.add_item(old, "", "person", 3, "skipped", "old reason");
  site.add_item(old, a, "clock", 0, "failed");
  auto job = jobs::retry_apply_items(site.db, old, 9);
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=?1", *job), "重試工作 #" + std::to_string(old));
  auto rows = site.db.query_rows("SELECT user_no,device_key,state FROM apply_items WHERE job_id=?1 ORDER BY id", *job);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0][0].i, 1);
  EXPECT_EQ((*rows)[0][1].s, a);
  EXPECT_EQ((*rows)[1][0].i, 2);
  EXPECT_EQ((*rows)[1][1].s, b);
  EXPECT_EQ((*rows)[2][0].i, 3);
  EXPECT_EQ((*rows)[2][2].s, "skipped");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1", old), 5);

  // Person 3 gets a card: the retry of the new job now writes every card machine of the person.
  site.run("UPDATE users SET card_tag=1003,card_display='1003' WHERE user_no=3");
  site.run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT 3,1,0,id FROM access_groups WHERE builtin='all'");
  auto later = jobs::retry_apply_items(site.db, *job, 9);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1 AND user_no=3 AND state='queued'", *later), 2);

  const std::int64_t done = site.add_job();
  site.add_item(done, a, "person", 1, "verified");
  site.add_item(done, a, "person", 2, "cancelled");
  site.add_item(done, a, "holidays", 0, "failed");
  auto nothing = jobs::retry_apply_items(site.db, done, 9);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text, "沒有失敗或跳過的項目");
}

TEST_F(SyncJobs, CancelTouchesOnlyWhatWasNotSent) {
  const std::int64_t job = site.add_job();
  std::map<std::string, std::int64_t> ids;
  for (const char* state : {"queued", "paused", "running", "review", "failed", "offline_wait"})
    ids[state] = site.add_item(job, a, "person", static_cast<std::uint32_t>(ids.size() + 1), state);
  auto n = jobs::cancel_apply_job(site.db, job);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_TRUE(jobs::job_cancel_requested(job));
  for (const auto& [state, id] : ids) {
    const bool sent = std::string_view(state) != "queued" && std::string_view(state) != "paused";
    EXPECT_EQ(site.state_of(id), sent ? state : "cancelled") << state;
    if (!sent) {
      EXPECT_EQ(site.msg_of(id), "已取消，未傳送");
    }
  }
  auto none = jobs::cancel_apply_job(site.db, 987654);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  EXPECT_TRUE(jobs::job_cancel_requested(987654));
}

TEST_F(SyncJobs, CleanUpDeletesFinishedJobsWithTheirRunRows) {
  const std::int64_t waiting = site.add_job();
  site.add_item(waiting, a, "person", 1, "verified");
  site.add_item(waiting, a, "person", 2, "review");
  const std::int64_t finished = site.add_job();
  site.add_item(finished, a, "person", 1, "failed");
  site.add_item(finished, b, "person", 1, "verified");
  site.run("INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(?1,?2,'queued')", finished, a);
  site.run("INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(?1,?2,'queued')", waiting, a);
  const std::int64_t empty = site.add_job();
  auto n = jobs::purge_finished_jobs(site.db);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_jobs WHERE id IN (?1,?2)", finished, empty), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1", finished), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices WHERE job_id=?1", finished), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE job_id=?1", waiting), 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices WHERE job_id=?1", waiting), 1);
}

TEST_F(SyncJobs, RoutesAnswerAndRefuse) {
  testing_support::ApiCaller api(site.path);
  auto created = api.post(api::create_apply_jobs, "/api/jobs/create", "users=+1,%202,,&label=");
  EXPECT_EQ(created.body, R"({"ok":true,"id":1,"msg":"已建立套用工作 #1，由主機在背景處理"})");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=1"), "套用至卡機");
  EXPECT_EQ(site.count("SELECT actor_id FROM apply_jobs WHERE id=1"), 1);

  for (const char* body : {"label=x", "users=", "users=1,x", "users=-1"})
    EXPECT_EQ(api.post(api::create_apply_jobs, "/api/jobs/create", body).body, R"({"ok":false,"msg":"人員清單無效"})")
        << body;
  std::string many = "users=";
  for (int i = 1; i <= 5001; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(api.post(api::create_apply_jobs, "/api/jobs/create", many).body, R"({"ok":false,"msg":"人員清單無效"})");
  // 81 characters are too many; the default label takes over.
  api.post(api::create_apply_jobs, "/api/jobs/create", "users=1&label=" + std::string(81, 'x'));
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs ORDER BY id DESC LIMIT 1"), "套用至卡機");
  api.post(api::create_apply_jobs, "/api/jobs/create", "users=1&label=" + std::string(80, 'x'));
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs ORDER BY id DESC LIMIT 1"), std::string(80, 'x'));

  for (auto handler : {api::retry_apply_job, api::cancel_apply_job})
    for (const char* body : {"", "id=", "id=abc"})
      EXPECT_EQ(api.post(handler, "/api/jobs/x", body).body, R"({"ok":false,"msg":"工作編號無效"})") << body;
  EXPECT_EQ(api.post(api::retry_apply_job, "/api/jobs/retry", "id=1").body,
            R"({"ok":false,"msg":"沒有失敗或跳過的項目"})");
  site.run("UPDATE apply_items SET state='failed' WHERE job_id=1 AND user_no=1 AND device_key=?1", a);
  auto retried = api.post(api::retry_apply_job, "/api/jobs/retry", "id=1");
  const std::int64_t next = site.count("SELECT MAX(id) FROM apply_jobs");
  EXPECT_EQ(retried.body, fmt::format(R"({{"ok":true,"id":{0},"msg":"已建立重試工作 #{0}"}})", next));
  EXPECT_EQ(api.post(api::cancel_apply_job, "/api/jobs/cancel", "id=1").body,
            R"({"ok":true,"msg":"已取消 3 個尚未送出的項目"})");

  EXPECT_EQ(api.post(api::clear_finished_jobs, "/api/jobs/clear-terminal", "").body,
            R"({"ok":true,"msg":"已清除 1 筆已結束工作紀錄；未完成或待核對工作已保留。"})");
  testing_support::ApiCaller viewer(site.path);
  viewer.permissions = {"people"};
  auto refused = viewer.post(api::clear_finished_jobs, "/api/jobs/clear-terminal", "");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"需要管理者權限"})");
}

}  // namespace
