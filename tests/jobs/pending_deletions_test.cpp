/*
 * Drives batch deletion of people from the request to the final removal. A request stores rows
 * with a token and a due time, an undo removes the rows of its token, and the due pass deletes the
 * people whose time has come, writes the audit row and queues the clearing of card machines. Most
 * tests call that pass directly with due times of 0 or far in the future, so they need not wait;
 * only the last one starts the background worker. Requests and checks meet in the same database
 * file.
 */
#include "jobs/pending_deletions.h"

#include <gtest/gtest.h>

#include <string>

#include "api/person_device_routes.h"
#include "auth/accounts.h"
#include "db/settings.h"
#include "jobs/jobs_fixture.h"
#include "people/form_helpers.h"
#include "schema/open.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;
using people_test::form;
using people_test::parsed;
using people_test::said;
using namespace std::chrono_literals;

// The shared ending of the payroll refusal. The tests put the position in front of it, as in "#7",
// because the answer names the person who blocks the request.
constexpr std::string_view kPayrollTail = "，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）";

// Each test starts with one configured machine and people at positions 3, 5 and 7, whose cards are
// 103, 105 and 107.
class PendingDeletions : public ::testing::Test {
 protected:
  void SetUp() override {
    key = site.add_device("10.0.0.9:1621", 1);
    for (std::uint32_t p : {3u, 5u, 7u}) site.add_person(p, 100 + p);
  }
  // Hands the body straight to the given handler, so the path plays no part in choosing it. The
  // caller opens the site's file by path, and what the handler stores is then visible through
  // site.
  testing_support::ApiReply post(api::Handler h, const std::string& body) {
    testing_support::ApiCaller caller(site.path);
    return caller.post(h, "/api", body);
  }
  void make_due() { site.run("UPDATE pending_user_deletes SET due_at=?1", static_cast<std::int64_t>(db::unix_now()) - 1); }
  void give_payroll_profile(std::uint32_t p) {
    site.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
             "created_by) VALUES(?1,'2024-01-01',30000,30000,30000,30000,1)",
             p);
  }
  std::int64_t people() { return site.count("SELECT COUNT(*) FROM users"); }

  Site site;
  std::string key;
};

TEST_F(PendingDeletions, SchedulesOnlyKnownPositionsNotYetPending) {
  // Position 5 is already waiting under another token, which the new request must not take over.
  site.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(5,'earlier',9999999999)");
  // Of "3,,5,40" only 3 is scheduled: the empty entry is ignored, 5 is already pending and 40 has
  // no person. None of these makes the request fail.
  auto v = parsed(post(api::request_batch_delete, form({{"user_nos", "3,,5,40"}})));
  EXPECT_EQ(base::json::dump(*v.find("user_nos")), "[3]");
  EXPECT_EQ(v.find("count")->text, "1");
  EXPECT_EQ(v.find("msg")->text, "已刪除 1 位");
  EXPECT_EQ(v.find("seconds")->text, "10");
  // The older token still owns position 5, so the earlier request can still be undone with it.
  EXPECT_EQ(site.text("SELECT token FROM pending_user_deletes WHERE user_no=5"), "earlier");
  EXPECT_EQ(site.text("SELECT token FROM pending_user_deletes WHERE user_no=3"), v.find("token")->text);
  EXPECT_EQ(site.text("SELECT outcome||' '||target FROM auth_audit WHERE action='user_delete_batch_request'"),
            "pending 1 位");
  // The answer's members come in this fixed order.
  const std::string body = post(api::request_batch_delete, form({{"user_nos", "7"}})).body;
  EXPECT_LT(body.find("\"count\""), body.find("\"msg\""));
  EXPECT_LT(body.find("\"seconds\""), body.find("\"token\""));
  EXPECT_LT(body.find("\"token\""), body.find("\"user_nos\""));
}

TEST_F(PendingDeletions, BadListsAndPayrollRefuseTheWholeRequest) {
  // A space after the comma or a word makes the whole list invalid, even though "3, 5" names
  // people who exist. A lone comma names nobody and gets the same answer.
  for (const char* list : {"", "3, 5", "x", ","})
    EXPECT_EQ(said(post(api::request_batch_delete, form({{"user_nos", list}}))), "沒有選取人員") << list;
  EXPECT_EQ(said(post(api::request_batch_delete, "")), "沒有選取人員");
  // The list has 65536 entries and includes 3, 5 and 7, yet it is refused as a whole rather than
  // cut down to the known positions.
  std::string many;
  for (int i = 1; i <= 65536; ++i) many += std::to_string(i) + ",";
  EXPECT_EQ(said(post(api::request_batch_delete, form({{"user_nos", many}}))), "沒有選取人員");

  give_payroll_profile(7);
  // Person 7 now has both a profile and a payroll entry, and the refusal names only the profile.
  site.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2024-01',7,'bonus','b',1,1)");
  EXPECT_EQ(said(post(api::request_batch_delete, form({{"user_nos", "3,5,7"}}))), "#7 有薪資設定" + std::string(kPayrollTail));
  // One blocked person stops the others too: 3 and 5 have no payroll data but are not scheduled
  // either.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_user_deletes"), 0);
}

TEST_F(PendingDeletions, UndoRestoresOnceAndTheListsShowThePeopleAgain) {
  auto v = parsed(post(api::request_batch_delete, form({{"user_nos", "3,5"}})));
  const std::string token = v.find("token")->text;
  // Pending people keep their row in users and are hidden by this condition. Of three people two
  // are pending, so one remains visible, and an undo only has to remove the pending rows.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users u WHERE NOT EXISTS(SELECT 1 FROM pending_user_deletes d "
                       "WHERE d.user_no=u.user_no)"),
            1);
  EXPECT_EQ(said(post(api::undo_batch_delete, form({{"token", token}}))), "ok:已復原 2 位");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_user_deletes"), 0);
  // A used token and a missing one get the same answer as a deletion already carried out, and
  // neither adds an audit row.
  EXPECT_EQ(said(post(api::undo_batch_delete, form({{"token", token}}))), "已經刪除，無法復原");
  EXPECT_EQ(said(post(api::undo_batch_delete, "")), "已經刪除，無法復原");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='user_delete_batch_undo'"), 1);
  // Nothing is pending any more, so the pass must leave all three people in place.
  jobs::run_due_deletions(site.db);
  EXPECT_EQ(people(), 3);
}

TEST_F(PendingDeletions, TheDuePassDeletesAuditsAndQueuesTheClear) {
  // Both rows share the token and differ only in due time, so the pass has to judge each row by
  // itself and not the whole batch.
  site.run("INSERT INTO pending_user_deletes(user_no,token,due_at,actor_id) VALUES(3,'t',0,1),(5,'t',9999999999,1)");
  // The event comes from a machine that is not configured. It is the only trace that COM7@2 may
  // still hold person 3.
  site.run("INSERT INTO access_events(user_no,source_device,event_time) VALUES(3,'COM7@2','2024-01-01 08:00:00')");
  jobs::run_due_deletions(site.db);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=3"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=5"), 1) << "not due yet";
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(user_no) FROM pending_user_deletes"), "5");
  // The actor is taken from the pending row, so the audit names who asked for the deletion
  // although the pass carries it out later.
  EXPECT_EQ(site.text("SELECT actor_id||' '||target||' '||outcome FROM auth_audit WHERE action='user_delete_batch'"),
            "1 #3 人員3");
  // The position waits for both card machines that may hold it; the live one gets a clear item.
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(device_key||':'||state) FROM (SELECT * FROM pending_clear WHERE user_no=3 "
                      "ORDER BY device_key)"),
            "10.0.0.9:1621@1:pending,COM7@2:pending");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs"), "從卡機移除：#3 人員3");
  // Only the configured machine gets an item; COM7@2 stays in pending_clear with nothing queued
  // for it.
  EXPECT_EQ(site.text("SELECT kind||' '||device_key FROM apply_items"), "clear 10.0.0.9:1621@1");
  // The identity row is kept and marked as retired, not deleted with the person.
  EXPECT_NE(site.text("SELECT retired_at FROM person_identity WHERE user_no=3"), "<null>");

  // The same position cannot be given to a new person until every clear is verified.
  auto refused = auth::ensure_person_identity(site.db, 3);
  ASSERT_FALSE(refused);
  // Marks the clears of both machines at once, including the one that had no item.
  site.run("UPDATE pending_clear SET state='verified' WHERE user_no=3");
  EXPECT_TRUE(auth::ensure_person_identity(site.db, 3));
}

TEST_F(PendingDeletions, TheDuePassRefusesPayrollWaitsForTransfersAndDropsTheVanished) {
  // Three outcomes in one pass: 3 will be refused for payroll, 5 has to wait for a transfer, and 9
  // has no person at all.
  site.run("INSERT INTO pending_user_deletes(user_no,token,due_at,actor_id) VALUES(3,'t',0,4),(5,'t',0,4),(9,'t',0,4)");
  give_payroll_profile(3);
  site.run("INSERT INTO fingerprint_jobs(mode,source_device,label) VALUES('copy','k','f')");
  // Only the transfer in reconcile_queued holds the deletion back. The queued one does not, as the
  // second pass shows. Job 1 is the row just inserted into the empty table.
  site.run("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,5,'a','reconcile_queued'),"
           "(1,5,'b','queued')");
  jobs::run_due_deletions(site.db);
  EXPECT_EQ(people(), 3);
  // The refused 3 and the vanished 9 leave the pending list, so they are not tried again; 5 stays
  // for a later pass.
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(user_no) FROM pending_user_deletes"), "5");
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='user_delete_batch'"),
            "refused: #3 有薪資設定" + std::string(kPayrollTail));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit"), 1) << "the vanished position leaves no audit row";
  // While the person waits, the other transfer must stay untouched, because cancelling belongs to
  // the deletion itself.
  EXPECT_EQ(site.text("SELECT state FROM fingerprint_job_items WHERE target_device='b'"), "queued");

  // With this transfer settled nothing blocks position 5. The next pass deletes the person and
  // cancels the transfer that was still queued.
  site.run("UPDATE fingerprint_job_items SET state='verified' WHERE target_device='a'");
  jobs::run_due_deletions(site.db);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=5"), 0);
  EXPECT_EQ(site.text("SELECT state||' '||msg FROM fingerprint_job_items WHERE target_device='b'"),
            "cancelled 人員已刪除，未傳送");
}

TEST_F(PendingDeletions, AnUndoDuringThePassKeepsThePerson) {
  // Separate tokens, so that undoing "t" affects only position 3.
  site.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(3,'t',0),(5,'u',0)");
  // A second connection plays the undo request that arrives while the pass is working on its own
  // connection.
  auto other = schema::open_db(site.path);
  ASSERT_TRUE(other);
  // The callback gets the position before its deletion takes effect. The undo must find exactly
  // one row, and a failed call would show as -1. The pass must therefore check that the row is
  // still pending after the callback, not rely on the list it read earlier.
  jobs::run_due_deletions(site.db, [&](std::uint32_t user_no) {
    if (user_no == 3) EXPECT_EQ(jobs::cancel_pending_user_delete(*other, "t").value_or(-1), 1);
  });
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=3"), 1);
  // No clear may be left behind, or the machines would lose a person who stays.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear WHERE user_no=3"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=5"), 0);
}

TEST_F(PendingDeletions, DeletionUnbindsAccountsButKeepsTheLastAdministrator) {
  site.run("INSERT INTO auth_groups(id,name) VALUES(901,'測試管理'),(902,'測試一般')");
  // boss has the admin role and sits in the group with the system permission; clerk has neither.
  // That difference decides which account survives the loss of its person.
  site.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(901,'system'),(902,'people')");
  site.run("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'boss','x','admin'),"
           "(2,'clerk','x','viewer')");
  site.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(1,901),(2,902)");
  site.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(1,3),(2,5)");
  // This session belongs to clerk, so it must vanish when that account is disabled.
  site.run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(x'01',2,'c',9999999999)");
  site.run("INSERT INTO attendance_leave_requests(user_no,leave_type,start_date,end_date,reason,requested_by) "
           "VALUES(5,'annual','2024-01-02','2024-01-02','r',2)");
  for (std::uint32_t p : {3u, 5u})
    EXPECT_EQ(jobs::delete_person_now(site.db, p, {}).value(), jobs::DeleteOutcome::Deleted);
  // Joins name, enabled flag and reason: "boss=1" is still enabled without a reason,
  // "clerk=0deleted_person" is disabled because the person was deleted.
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(username||'='||enabled||COALESCE(disabled_reason,''),' ') FROM "
                      "(SELECT * FROM auth_accounts ORDER BY id)"),
            "boss=1 clerk=0deleted_person");
  EXPECT_EQ(site.text("SELECT GROUP_CONCAT(action||' '||target,'|') FROM (SELECT * FROM auth_audit ORDER BY id)"),
            "person_delete_unbind_keep_admin user_no=3;login=boss|person_delete_disable_account user_no=5;login=clerk");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_sessions"), 0);
  // Both links are gone, also that of boss, whose account stays usable without a person.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_account_people"), 0);
  EXPECT_EQ(site.text("SELECT status||' '||review_note FROM attendance_leave_requests"), "rejected 人員已刪除，系統自動退回");
  // Deleting the same position again is an ordinary outcome, not an error.
  EXPECT_EQ(jobs::delete_person_now(site.db, 3, {}).value(), jobs::DeleteOutcome::NotFound);
}

TEST_F(PendingDeletions, TheWorkerCarriesOutADueDeletionByItself) {
  // Due at the current second, so the worker can take it on its first look.
  site.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(7,'t',?1)",
           static_cast<std::int64_t>(db::unix_now()));
  // The worker gets a connector rather than this test's connection, so it opens its own on the
  // same file.
  jobs::start_pending_deletion_worker(schema::connector(site.path));
  EXPECT_TRUE(jobs_test::eventually([&] { return site.count("SELECT COUNT(*) FROM users WHERE user_no=7") == 0; }, 20s));
  // Waited for separately instead of being expected as soon as the person is gone.
  EXPECT_TRUE(jobs_test::eventually(
      [&] { return site.count("SELECT COUNT(*) FROM auth_audit WHERE action='user_delete_batch'") == 1; }, 20s));
}

}  // namespace
