// The job list, one job's progress and its item list, over items in every state.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "base/json.h"
#include "http/answers.h"
#include "jobs/item_states.h"
#include "jobs/job_rows.h"
#include "jobs/job_views.h"
#include "jobs/jobs_fixture.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;

// Builds a database with one card machine, person 1 and a job of twelve items in different states,
// then reads the job back through the view functions and compares their JSON with hand-counted
// numbers. The constructor writes rows straight with SQL, so no worker runs and the states stay as
// inserted. The parsed and progress helpers turn a view's answer into a JSON tree, and the tests
// add further jobs where the shared one is not enough. The last test goes through the route
// handlers on the same database file.
struct JobViews : ::testing::Test {
  Site site;
  // Declared after site because its initializer inserts the device there; members are built in
  // declaration order.
  std::string a = site.add_device("10.0.0.1:4001", 1);
  std::int64_t job = 0;
  std::map<std::string, std::int64_t> ids;

  JobViews() {
    // Only person 1 gets a row in users. Items for person 2 therefore have no name to show, as if
    // that person had been deleted.
    site.add_person(1, 1001);
    job = site.add_job();
    const std::vector<std::tuple<std::string, std::string, std::uint32_t, std::string>> items = {
        {"queued", "person", 1, ""},
        {"running", "person", 1, "寫入中"},
        {"verified", "person", 1, "已讀回相符"},
        {"unchanged", "person", 1, "寫入前讀回已相符，未寫入"},
        {"failed", "clock", 0, "讀回失敗"},
        {"review", "person", 1, "待核對"},
        {"skipped", "person", 2, "人員已刪除"},
        {"offline", "person", 1, "卡機離線，已略過（待套用）"},
        {"paused", "person", 1, "暫停"},
        {"cancelled", "person", 1, "已取消，未傳送"},
        {"resolved", "person", 1, "已處理"},
        {"offline_wait", "person", 1, ""},
    };
    for (const auto& [name, kind, user_no, msg] : items) {
      // Two of the names are not stored states. "unchanged" is stored as verified and "offline" as
      // skipped, so only the message tells such an item from a plain verified or skipped one.
      // Changing those texts changes what the views count.
      const std::string state = name == "unchanged" ? "verified" : name == "offline" ? "skipped" : name;
      ids[name] = site.add_item(job, a, kind, user_no, state, msg);
    }
    // The device row carries its own pending number, 3, which differs from the one queued item, so
    // a test can tell which of the two a view reports.
    site.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,'queued',3,'')", job, a);
  }
  // Calls a view with the site's database plus any further arguments. A failed query or unreadable
  // JSON is thrown, with the error or the text itself, so the test stops there instead of
  // comparing against an empty tree.
  template <class F, class... A>
  base::json::Value parsed(F f, const A&... args) {
    auto text = f(site.db, args...);
    if (!text) throw std::runtime_error(text.error().display());
    const std::string written = http::document_text(*text);
    auto doc = base::json::parse(written);
    if (!doc) throw std::runtime_error(written);
    return *doc;
  }
  // This view has one more layer than those parsed handles: the call can succeed and still hold no
  // document when the job does not exist. Both cases throw here, so a test that expects a missing
  // job must call the view itself.
  base::json::Value progress(std::int64_t job_id) {
    auto text = jobs::apply_job_progress_json(site.db, job_id);
    if (!text) throw std::runtime_error(text.error().display());
    if (!*text) throw std::runtime_error("no such job");
    const std::string written = http::document_text(**text);
    auto doc = base::json::parse(written);
    if (!doc) throw std::runtime_error(written);
    return *doc;
  }
};

TEST_F(JobViews, JobListCountsEveryOutcome) {
  auto doc = parsed(jobs::list_apply_jobs);
  const auto& j = doc.object.at("jobs").array.at(0).object;
  // The twelve items add up as 11 in the state counts plus one left out: verified is 2 because it
  // takes in the unchanged item, while skipped is 1 although two items are stored as skipped.
  const std::vector<std::pair<std::string, int>> want = {
      {"queued", 1},  {"running", 1},   {"verified", 2}, {"failed", 1},       {"review", 1},   {"skipped", 1},
      {"cancelled", 1}, {"total", 12}, {"paused", 1},   {"offline_wait", 1}, {"resolved", 1}};
  for (const auto& [member, n] : want) EXPECT_EQ(j.at(member).text, std::to_string(n)) << member;
}

// What a job left for a card machine that did not answer is counted apart from what the
// machines proved and from the mismatches: writes never made because the machine could not be
// read, and what waits on a machine the job could not reach at all, until a later job has written
// there everything it took.
TEST_F(JobViews, WhatWaitsForAMachineIsCountedApart) {
  const std::string b = site.add_device("10.0.0.2:4001", 1);
  const std::string c = site.add_device("10.0.0.3:4001", 1);
  const std::string d = site.add_device("10.0.0.4:4001", 1);
  const std::int64_t waiting = site.add_job();
  site.add_item(waiting, a, "person", 1, "verified", "已讀回相符");
  site.add_item(waiting, a, "person", 1, "failed", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對");
  // The text comes from the constant in the jobs code, not from a literal, so the item keeps
  // matching if the wording is changed there.
  site.add_item(waiting, a, "person", 2, "skipped", std::string(jobs::kReadFailureStopText));
  site.add_item(waiting, a, "person", 2, "failed", "讀回與寫入不符；未自動重寫");
  // Writes one machine's row for a job. Status and pending are given by hand, so they need not
  // agree with the items added to that job.
  const auto run_row = [&](std::int64_t j, const std::string& key, const char* status, int pending, std::string_view msg) {
    site.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,?4,?5)", j, key,
             status, pending, msg);
  };
  run_row(waiting, a, "queued", 2, "");
  run_row(waiting, b, "offline", 4, jobs::kZonesAndLiftWaiting);
  run_row(waiting, c, "offline", 2, "");
  run_row(waiting, d, "offline", 1, "");
  const std::int64_t later = site.add_job();
  run_row(later, c, "nothing", 0, "");  // c was reached since: nothing of it waits on the older job
  run_row(later, d, "queued", 1, "");   // d was tried since, and its write failed: it still waits
  site.add_item(later, d, "person", 1, "failed", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對");

  auto doc = parsed(jobs::list_apply_jobs);
  const auto& listed = doc.object.at("jobs").array;
  // Three jobs exist by now, the fixture's and the two made here, so the job is looked up by its
  // id rather than by its place in the list.
  const auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const auto& j) { return j.object.at("id").text == std::to_string(waiting); });
  // Must be an ASSERT: the next line dereferences the iterator, which is not allowed at the end of
  // the array.
  ASSERT_NE(found, listed.end());
  const auto& j = found->object;
  // Two items failed, but unsent_failed is 1: the failed read before writing counts, the mismatch
  // found after writing does not. The unsent items stay in the failed and skipped totals as well.
  const std::vector<std::pair<std::string, int>> want = {
      {"total", 4},         {"verified", 1},       {"failed", 2},           {"skipped", 1},
      {"unsent_failed", 1}, {"unsent_skipped", 1}, {"unreached_devices", 2}, {"unreached", 7}};
  for (const auto& [member, n] : want) EXPECT_EQ(j.at(member).text, std::to_string(n)) << member;
}

TEST_F(JobViews, OldFinishedJobsLeaveTheListButOldFailuresStay) {
  const std::int64_t finished = site.add_job();
  site.add_item(finished, a, "person", 1, "verified");
  site.add_item(finished, a, "person", 1, "cancelled");
  const std::int64_t failing = site.add_job();
  site.add_item(failing, a, "person", 1, "failed");
  const std::int64_t empty = site.add_job();
  // Twenty newer jobs without items push the four older ones out of the newest twenty.
  for (int i = 0; i < 20; ++i) site.add_job();
  auto doc = parsed(jobs::list_apply_jobs);
  std::set<std::int64_t> listed;
  for (const auto& j : doc.object.at("jobs").array) listed.insert(std::stoll(j.object.at("id").text));
  // 24 jobs exist. The twenty newest are listed, plus two older ones kept for their unfinished or
  // failed items: the fixture's job and the failing one.
  EXPECT_EQ(listed.size(), 22u);
  EXPECT_TRUE(listed.contains(job));
  EXPECT_TRUE(listed.contains(failing));
  EXPECT_FALSE(listed.contains(finished));
  // An old job with no items at all drops out just like one whose items are all verified or
  // cancelled.
  EXPECT_FALSE(listed.contains(empty));
  // The newest job comes first. The twenty last ones are empty and show 0, whereas the oldest job
  // listed would show 12.
  EXPECT_EQ(doc.object.at("jobs").array.front().object.at("total").text, "0");
}

TEST_F(JobViews, ProgressPerCardMachine) {
  auto doc = progress(job);
  EXPECT_EQ(doc.object.at("job").text, std::to_string(job));
  const auto& d = doc.object.at("devices").array.at(0).object;
  // Counts differ from the job list's: the item skipped for an offline machine has its own member
  // here, and unchanged is shown separately while still being part of verified. The pending 3 is
  // the number stored in the device row.
  const std::vector<std::pair<std::string, int>> want = {
      {"pending", 3}, {"total", 12}, {"verified", 2}, {"unchanged", 1}, {"running", 2}, {"paused", 1},
      {"review", 1},  {"failed", 1}, {"offline", 1},  {"skipped", 2},   {"resolved", 1}};
  for (const auto& [member, n] : want) EXPECT_EQ(d.at(member).text, std::to_string(n)) << member;
  // The message of the item that is in state running.
  EXPECT_EQ(d.at("now").text, "寫入中");
  EXPECT_EQ(d.at("last").text, "");  // the newest settled item has no message
  EXPECT_EQ(d.at("direction").text, "single");
  const auto& problems = d.at("problems").array;
  ASSERT_EQ(problems.size(), 4u);  // failed, review, skipped (not offline), paused
  // Problems keep the order in which the items were added. The clock item belongs to nobody, so
  // its name comes from its kind and its position is 0.
  EXPECT_EQ(problems[0].object.at("name").text, "卡機時鐘");
  EXPECT_EQ(problems[0].object.at("user_no").text, "0");
  EXPECT_EQ(problems[1].object.at("name").text, "人員1");
  EXPECT_EQ(problems[2].object.at("name").text, "");  // the person is gone

  // With the four from before this makes 29 problems, of which 20 are returned. The loop ends at i
  // = 24, so the newest message is the one for 24.
  for (int i = 0; i < 25; ++i) site.add_item(job, a, "person", 1, "failed", fmt::format("第 {} 筆", i));
  auto many = progress(job);
  EXPECT_EQ(many.object.at("devices").array.at(0).object.at("problems").array.size(), 20u);
  EXPECT_EQ(many.object.at("devices").array.at(0).object.at("last").text, "第 24 筆");

  // An unknown job is a successful call with an empty result, not an error. The route below turns
  // that into its own message.
  auto missing = jobs::apply_job_progress_json(site.db, 999);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A job that exists but has no items and no device rows still gives a document, with an empty
  // device list.
  const std::int64_t bare = site.add_job();
  auto no_rows = progress(bare);
  EXPECT_TRUE(no_rows.object.at("devices").array.empty());
}

TEST_F(JobViews, ItemListAndRoutes) {
  auto doc = parsed(jobs::list_job_items, job);
  const auto& items = doc.object.at("items").array;
  ASSERT_EQ(items.size(), 12u);
  // The clock item was inserted fifth yet comes first, and person 2's item, inserted seventh,
  // comes last: the list is ordered by position, not by insertion.
  EXPECT_EQ(items[0].object.at("user_no").text, "0");
  EXPECT_EQ(items[0].object.at("name").text, "卡機時鐘");
  EXPECT_EQ(items[0].object.at("device_name").text, "門1");
  EXPECT_EQ(items.back().object.at("user_no").text, "2");

  testing_support::ApiCaller api(site.path);
  // An unknown id gives an empty item list, while the progress route below answers that the job
  // was not found. Only an id that is not a number is refused here.
  EXPECT_EQ(api.get(api::list_job_items, "/api/jobs/items?id=777").body, R"({"ok":true,"items":[]})");
  EXPECT_EQ(api.get(api::list_job_items, "/api/jobs/items?id=x").body, R"({"ok":false,"msg":"工作編號無效"})");
  EXPECT_EQ(api.get(api::read_apply_job_progress, "/api/apply/run?job=x").body, R"({"ok":false,"msg":"套用編號無效"})");
  EXPECT_EQ(api.get(api::read_apply_job_progress, "/api/apply/run").body, R"({"ok":false,"msg":"套用編號無效"})");
  EXPECT_EQ(api.get(api::read_apply_job_progress, "/api/apply/run?job=999").body,
            R"({"ok":false,"msg":"找不到這次套用"})");
  EXPECT_EQ(api.get(api::list_apply_jobs, "/api/jobs").status, "200 OK");
  // The hook runs on the request's own database before the handler, so the handler's query hits a
  // missing table and must answer 500. It stays last because the table is gone for good
  // afterwards.
  api.before_call = [](api::RequestContext& ctx) { (void)ctx.db->exec("DROP TABLE apply_items"); };
  EXPECT_EQ(api.get(api::list_apply_jobs, "/api/jobs").status, "500 Internal Server Error");
}

}  // namespace
