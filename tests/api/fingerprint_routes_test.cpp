// The fingerprint page's routes: lists, job creation with its audit row, cancel, reconcile, the
// vault delete and the direct copy.
#include "api/fingerprint_routes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fingerprints/fp_fixture.h"
#include "support/api_call.h"

namespace {

using fp_test::FpSite;
using testing_support::ApiCaller;
using testing_support::form_encode;

struct Routes : FpSite {
  ApiCaller api{path};
  std::string post(api::Handler h, const std::string& body) { return api.post(h, "/", body).body; }
  std::string create(const std::string& users, const std::string& targets) {
    return post(api::create_fingerprint_batch, "users=" + users + "&targets=" + form_encode(targets));
  }
};

TEST(FingerprintRoutes, CaptureThenDispatchThroughTheRoutes) {
  Routes r;
  EXPECT_EQ(r.post(api::capture_fingerprints, "source=" + form_encode(r.source) + "&users=1,2,3"),
            R"({"ok":true,"id":1,"msg":"已建立來源讀取與保存工作：3 位人員"})");
  EXPECT_EQ(r.text("SELECT action||' '||target||' '||outcome FROM auth_audit"),
            "fingerprint_capture " + r.source + " job=1;people=3");
  // A person with an unfinished item cannot be captured again, nor dispatched while capturing.
  EXPECT_EQ(r.post(api::capture_fingerprints, "source=" + form_encode(r.source) + "&users=3"),
            R"({"ok":false,"msg":"位置 #3 有尚未完成的指紋批次；請先處理既有工作"})");
  EXPECT_EQ(r.create("3", r.target), R"({"ok":false,"msg":"位置 #3 的來源範本仍在讀取；請等讀取保存完成後再派送"})");
  r.work(r.ep);

  r.run("UPDATE users SET card_tag=7777 WHERE user_no=3");
  const std::string created = r.create("1,2,3", r.target);
  EXPECT_EQ(created,
            R"({"ok":true,"id":2,"msg":"批次已建立並開始","preflight":{"ok":true,"people":3,"targets":1,"operations":3,)"
            R"("ready":2,"skipped":1,"issues":["位置 #3：卡號已變更，請重新讀取來源範本"]}})");
  EXPECT_EQ(r.state(2, 3, r.target), "skipped 卡號已變更，請重新讀取來源範本");
  EXPECT_EQ(r.count("SELECT count(*) FROM auth_audit WHERE action='fingerprint_batch_create' AND target='vault' AND "
                    "outcome='job=2;people=3;targets=1'"),
            1);
  // Cancel counts only what was not sent yet.
  r.run("UPDATE fingerprint_job_items SET state='running' WHERE job_id=2 AND user_no=1");
  EXPECT_EQ(r.post(api::cancel_fingerprint_batch, "id=2"), R"({"ok":true,"msg":"已取消 1 筆尚未送出的項目"})");
  EXPECT_EQ(r.post(api::cancel_fingerprint_batch, "id=2"), R"({"ok":true,"msg":"已取消 0 筆尚未送出的項目"})");
  EXPECT_EQ(r.post(api::cancel_fingerprint_batch, "id=x"), R"({"ok":false,"msg":"批次編號無效"})");

  const auto items = r.api.get(api::list_fingerprint_job_items, "/api/fingerprint/batch/items?id=2&limit=1000");
  EXPECT_EQ(items.status, "200 OK");
  EXPECT_TRUE(items.body.starts_with(R"({"ok":true,"total":3,"items":[{"id":4,"user_no":1,"name":"人員1","target":")"))
      << items.body;
  // A job that does not exist answers as a failed read; an id that no job can have says so.
  struct Case {
    const char* query;
    const char* status;
    const char* body;
  };
  const Case cases[] = {
      {"?id=99", "500 Internal Server Error", R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})"},
      {"?id=x", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
      {"?id=-1", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
      {"?id=0", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
      {"?id=", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
      {"", "400 Bad Request", R"({"ok":false,"msg":"批次編號無效"})"},
  };
  for (const Case& c : cases) {
    const auto answer = r.api.get(api::list_fingerprint_job_items, std::string("/api/fingerprint/batch/items") + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
}

TEST(FingerprintRoutes, RefusalsLeaveNoJobBehind) {
  Routes r;
  EXPECT_EQ(r.post(api::create_fingerprint_batch, "targets=" + form_encode(r.target)), R"({"ok":false,"msg":"請選擇人員"})");
  EXPECT_EQ(r.post(api::create_fingerprint_batch, "users=1"), R"({"ok":false,"msg":"請選擇目標卡機"})");
  EXPECT_EQ(r.create("1,a", r.target), R"({"ok":false,"msg":"人員清單格式無效"})");
  EXPECT_EQ(r.create("1", r.target), R"({"ok":false,"msg":"沒有可派送項目；請先保存範本並確認人員卡號"})");
  EXPECT_EQ(r.post(api::reconcile_fingerprint_batch, "id=1"), R"({"ok":false,"msg":"沒有需要重新讀回的項目"})");
  EXPECT_EQ(r.count("SELECT count(*) FROM fingerprint_jobs"), 0);
  EXPECT_EQ(r.count("SELECT count(*) FROM auth_audit"), 0);
}

TEST(FingerprintRoutes, JobListShowsTheNewestAndTheUnfinished) {
  Routes r;
  for (int i = 1; i <= 53; ++i) {
    r.run("INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','本機保存範本','j')");
    r.run("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(?1,1,'COM1@1',?2)", i,
          i == 2 ? "review" : (i == 3 ? "failed" : "verified"));
  }
  const auto list = r.api.get(api::list_fingerprint_jobs, "/api/fingerprint/batch/jobs").body;
  EXPECT_NE(list.find(R"({"id":53,"mode":"copy","source":"本機保存範本","label":"j","created_at":")"), std::string::npos);
  EXPECT_NE(list.find(R"(","total":1,"success":0,"skipped":0,"failed":0,"review":1,"paused":0,"active":0})"), std::string::npos);
  std::vector<std::int64_t> ids;
  for (std::size_t at = 0; (at = list.find(R"({"id":)", at)) != std::string::npos; ++at) ids.push_back(std::stoll(list.substr(at + 6)));
  ASSERT_EQ(ids.size(), 52u);  // 53 down to 4, then the review and the failed job
  EXPECT_EQ(ids.front(), 53);
  EXPECT_EQ(ids[49], 4);
  EXPECT_EQ(ids[50], 3);
  EXPECT_EQ(ids[51], 2);

  // The item list: at most 500 at a time, at least one, never before the first; total counts all.
  r.run("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i<600) "
        "INSERT INTO fingerprint_job_items(job_id,user_no,target_device) SELECT 1,i,'COM1@1' FROM n");
  auto items = [&](const std::string& q) {
    const auto body = r.api.get(api::list_fingerprint_job_items, "/api/fingerprint/batch/items?id=1" + q).body;
    std::size_t n = 0;
    for (std::size_t at = 0; (at = body.find(R"({"id":)", at)) != std::string::npos; ++at) ++n;
    EXPECT_TRUE(body.starts_with(R"({"ok":true,"total":600,)")) << body.substr(0, 40);
    return n;
  };
  EXPECT_EQ(items("&limit=1000"), 500u);
  EXPECT_EQ(items(""), 200u);
  EXPECT_EQ(items("&limit=0"), 1u);
  EXPECT_EQ(items("&offset=-5&limit=-1"), 1u);
  EXPECT_EQ(items("&offset=590"), 10u);
}

TEST(FingerprintRoutes, VaultListAndDelete) {
  Routes r;
  r.capture_all();
  r.run("UPDATE users SET card_tag=9 WHERE user_no=2");
  const auto vault = r.api.get(api::list_fingerprint_vault, "/api/fingerprint/vault").body;
  EXPECT_NE(vault.find(R"({"user_no":2,"name":"人員2","card_tag_matches":false,"source":")" + r.source +
                       R"(","record_lengths":"296,310","updated_at":")"),
            std::string::npos)
      << vault;
  EXPECT_EQ(r.post(api::delete_vault_template, "user_no=2"), R"({"ok":true,"msg":"已刪除位置 #2 的保存範本"})");
  EXPECT_EQ(r.post(api::delete_vault_template, "user_no=2"), R"({"ok":false,"msg":"找不到保存的範本"})");
  EXPECT_EQ(r.post(api::delete_vault_template, "user_no=-1"), R"({"ok":false,"msg":"用戶位置無效"})");
  r.create("1", r.target);
  EXPECT_EQ(r.post(api::delete_vault_template, "user_no=1"),
            R"({"ok":false,"msg":"此人員有未完成批次，完成或取消後才能刪除保存範本"})");
}

TEST(FingerprintRoutes, DirectCopyChecksBeforeContact) {
  Routes r;
  auto copy = [&](const std::string& src, const std::string& dst, const std::string& su, const std::string& tu) {
    return r.post(api::copy_fingerprints, "source_device=" + form_encode(src) + "&target_device=" + form_encode(dst) +
                                              "&source_user=" + su + "&target_user=" + tu);
  };
  EXPECT_EQ(copy(r.source, r.target, "x", "1"), R"({"ok":false,"msg":"來源位置無效"})");
  EXPECT_EQ(copy(r.source, "COM9@1", "1", "1"), R"({"ok":false,"msg":"目標卡機不在使用中設備清單"})");
  EXPECT_EQ(copy(r.source, r.target, "5", "6"), R"({"ok":false,"msg":"來源與目標必須是同一用戶位置；請先同步人員資料"})");
  EXPECT_EQ(copy(r.source, r.source, "1", "1"), R"({"ok":false,"msg":"來源與目標卡機相同；請選另一台相容指紋機"})");
  EXPECT_EQ(copy(r.source, r.target, "70000", "70000"), R"({"ok":false,"msg":"用戶位置超出範圍"})");
  EXPECT_TRUE(r.s.ledger().empty() || sim::requests_of(r.s.ledger(), 0x87).empty());
  EXPECT_EQ(copy(r.source, r.target, "1", "1"),
            R"({"ok":true,"msg":"已複製並逐位元組讀回核對相符","templates":2,"record_lengths":[296,310]})");
  EXPECT_EQ(r.stored(2, 1), fp_test::templates_of(1));
  r.s.with_node(3, [](sim::NodeState& st) { st.persons_e[2] = jobs_test::e_record(4444); });
  EXPECT_EQ(copy(r.source, r.target2, "2", "2"),
            R"({"ok":false,"msg":"目標位置的人員資料尚未同步或卡號不符；先同步同一人員資料"})");
  EXPECT_EQ(r.count("SELECT count(*) FROM fingerprint_jobs"), 0);
}

}  // namespace
