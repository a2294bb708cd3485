// The to-do routes: snooze, unsnooze and dismiss, with what the home page then shows.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/home_routes.h"
#include "api/todo_routes.h"
#include "base/json.h"
#include "platform/clock.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"
#include "todos/todo_actions.h"

namespace {

using testing_support::ApiReply;
using testing_support::form_encode;
using namespace std::chrono_literals;

// All expected times are counted from this moment, 2024-05-01 08:00 UTC; a snooze of 7 days ends
// at 2024-05-08T08:00:00Z.
const platform::WallTime kNow = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 8h;

// A site with one snoozable item ("switch_pending", signature the number of machines waiting)
// and one that is not ("people_cleanup:pin_missing").
class TodoRoutes : public ::testing::Test {
 protected:
  // The clock is pinned before anything else, so the stored times can be compared exactly.
  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return kNow; });
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('switchover_done_at','2024-04-01 00:00:00')"));
    // One waiting machine gives switch_pending the signature "1". Tests add a second row to change
    // the item or delete this one to make it vanish.
    ASSERT_TRUE(db.run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(0,1,'a')"));
    // A user with access and no PIN gives the pin_missing item. Setting the PIN ends it, and
    // another such user changes it.
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(10,'缺密碼')"));
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(10,3,0,1)"));
  }
  // Resets the clock override, which would otherwise still apply to tests that run later in the
  // same process.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The fields are form-encoded because keys contain a colon and reasons contain Chinese text and
  // spaces.
  ApiReply snooze(const std::string& key, const std::string& days, const std::string& reason = "") {
    return caller.post(api::snooze_todo_item, "/api/todos/snooze",
                       "key=" + form_encode(key) + "&days=" + form_encode(days) + "&reason=" + form_encode(reason));
  }
  ApiReply dismiss(const std::string& key) {
    return caller.post(api::dismiss_todo_item, "/api/todos/dismiss", "key=" + form_encode(key));
  }
  ApiReply unsnooze(const std::string& key) {
    return caller.post(api::unsnooze_todo_item, "/api/todos/unsnooze", "key=" + form_encode(key));
  }
  base::json::Value overview() {
    auto v = base::json::parse(caller.get(api::read_home_overview, "/api/overview").body);
    EXPECT_TRUE(v);
    return v ? *v : base::json::Value();
  }
  static std::vector<std::string> keys(const base::json::Value& overview, const char* member, bool nested = false) {
    std::vector<std::string> out;
    for (const auto& t : overview.find(member)->array) out.push_back((nested ? *t.find("todo") : t).find("key")->text);
    return out;
  }
  // The outer result says whether the query ran, the inner one whether it gave a value. Either
  // failure becomes -1, which cannot be mistaken for an empty table.
  std::int64_t count(const std::string& sql) {
    auto n = db.query_int(sql);
    return n && *n ? **n : -1;
  }
  // Builds the exact reply text. The message is inserted without escaping, which is enough as long
  // as it contains no quotes or backslashes.
  std::string body(bool ok, const std::string& msg) {
    return std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"msg":")" + msg + "\"}";
  }

  testing_support::TempDb temp;
  db::Db db;
  testing_support::ApiCaller caller{temp.path()};
};

TEST_F(TodoRoutes, SnoozeRefusesWhatItCannotKeep) {
  struct Case {
    const char* key;
    const char* days;
    const char* msg;
  };
  // Days that are empty or not a number get a different message from a number that is not on
  // offer, such as 2 or -7. The last two cases have valid days, so it is the item that refuses
  // them.
  const Case cases[] = {
      {"switch_pending", "", "請選擇暫緩天數"},
      {"switch_pending", "seven", "請選擇暫緩天數"},
      {"switch_pending", "2", "暫緩天數只能選 1、7 或 30 天"},
      {"switch_pending", "-7", "暫緩天數只能選 1、7 或 30 天"},
      {"people_cleanup:pin_missing", "7", "此項目與安全相關，不能暫緩，請直接處理"},
      {"device_offline:nowhere", "7", "找不到這個待辦，可能已經處理完成，或此帳號沒有這個領域的權限"},
  };
  for (const Case& c : cases) {
    const ApiReply r = snooze(c.key, c.days);
    EXPECT_EQ(r.status, "400 Bad Request") << c.key << " " << c.days;
    EXPECT_EQ(r.body, body(false, c.msg)) << c.key << " " << c.days;
  }
  // Refusals leave neither a snooze nor an audit row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='todo_snooze'"), 0);

  // Spaces around the number are accepted.
  const ApiReply ok = snooze("switch_pending", " 30 ");
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.body, body(true, "已暫緩 30 天；狀況改變或解決後會自動恢復提醒"));
}

TEST_F(TodoRoutes, ASnoozeStoresItsEndAndAShortenedReasonWithItsAuditRow) {
  std::string long_reason;
  // Each character takes three bytes in UTF-8. The limit is 200 characters, so 600 of the 750
  // bytes are kept and no character is cut in half. The outer spaces are removed before counting;
  // otherwise the two leading ones would use up part of the limit.
  for (int i = 0; i < 250; ++i) long_reason += "等";
  ASSERT_EQ(snooze("switch_pending", "7", "  " + long_reason + " ").status, "200 OK");
  const std::string kept = long_reason.substr(0, 200 * 3);
  auto rows = db.query_rows("SELECT domain,signature,until,reason,account_id,created_at FROM todo_snoozes");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const db::Row& r = rows->front();
  EXPECT_EQ(r[0].s, "access");
  // The signature is the state at the time of the snooze, here one waiting machine. The snooze
  // holds only while the item still has this signature.
  EXPECT_EQ(r[1].s, "1");
  EXPECT_EQ(r[2].s, "2024-05-08T08:00:00Z");
  EXPECT_EQ(r[3].s, kept);
  EXPECT_EQ(r[4].i, 1);
  EXPECT_EQ(r[5].s, "2024-05-01T08:00:00Z");
  auto audit = db.query_rows("SELECT actor_id,target,outcome FROM auth_audit WHERE action='todo_snooze'");
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0][0].i, 1);
  EXPECT_EQ((*audit)[0][1].s, "switch_pending");
  // The audit row carries the shortened reason, not the text that was sent.
  EXPECT_EQ((*audit)[0][2].s, "days=7;reason=" + kept);

  // A second snooze replaces the first.
  ASSERT_EQ(snooze("switch_pending", "1", "明天再看").status, "200 OK");
  // The end is counted from the second request, one day after now, and not added to the first
  // snooze.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes WHERE until='2024-05-02T08:00:00Z' AND reason='明天再看'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 1);
}

TEST_F(TodoRoutes, TheHomePageShowsASnoozeUntilTheSituationChanges) {
  auto before = overview();
  EXPECT_TRUE(before.find("todo_failures")->array.empty()) << base::json::dump(before);
  // A fresh site has no second backup location: that waiting item sorts last.
  EXPECT_EQ(keys(before, "todos"),
            (std::vector<std::string>{"switch_pending", "people_cleanup:pin_missing", "backup_no_secondary"}));

  ASSERT_EQ(snooze("switch_pending", "7", "等廠商").status, "200 OK");
  auto snoozed = overview();
  EXPECT_EQ(keys(snoozed, "todos"), (std::vector<std::string>{"people_cleanup:pin_missing", "backup_no_secondary"}));
  EXPECT_EQ(keys(snoozed, "snoozed", true), std::vector<std::string>{"switch_pending"});
  EXPECT_EQ(snoozed.find("snoozed")->array[0].find("until")->text, "2024-05-08T08:00:00Z");

  // A second waiting machine changes the signature from 1 to 2. The item is due again although its
  // seven days are not over.
  ASSERT_TRUE(db.run("INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(0,2,'b')"));
  auto changed = overview();
  EXPECT_EQ(keys(changed, "todos"),
            (std::vector<std::string>{"switch_pending", "people_cleanup:pin_missing", "backup_no_secondary"}));
  EXPECT_TRUE(changed.find("snoozed")->array.empty());
  // Reading the home page is what removes the outdated row; no other route is called in between.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 0);
}

TEST_F(TodoRoutes, DecisionsOfAVanishedItemStayWhileASourceFails) {
  ASSERT_EQ(snooze("switch_pending", "30").status, "200 OK");
  ASSERT_EQ(dismiss("people_cleanup:pin_missing").status, "200 OK");
  // Both items are now solved, so a complete listing would delete the snooze and the dismissal.
  ASSERT_TRUE(db.run("DELETE FROM legacy_unbound_controllers"));
  ASSERT_TRUE(db.run("UPDATE users SET pin=1234 WHERE user_no=10"));

  // Dropping a table on the request's own connection makes one source of to-do items fail. The
  // listing is then incomplete, and an item missing from it may be solved or merely unread.
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE pending_clear")); };
  auto failed = overview();
  ASSERT_EQ(failed.find("todo_failures")->array.size(), 1u);
  EXPECT_TRUE(failed.find("todo_failures")->array[0].text.starts_with("待移除人員：")) << base::json::dump(failed);
  // While a source fails, both rows are kept, so a temporary error does not throw away what the
  // user decided.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_dismissals"), 1);

  // Without the hook all sources can be read again. Now the absence of the items counts, and the
  // same call removes both rows.
  caller.before_call = {};
  EXPECT_TRUE(overview().find("todo_failures")->array.empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_dismissals"), 0);
}

TEST_F(TodoRoutes, ADismissalHoldsTheWholeItemAndEndsWithAnyChange) {
  // A warning that is not currently listed cannot be dismissed.
  EXPECT_EQ(dismiss("people:77").body, body(false, "找不到這個警告，可能已解除或沒有權限"));
  // This item refuses to be snoozed but can be dismissed.
  const ApiReply r = dismiss("people_cleanup:pin_missing");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, body(true, "已刪除警告；工作紀錄保留，狀況改變時會重新提醒"));
  // A dismissal stores the item itself as JSON. A snooze of switch_pending keeps only a count,
  // whereas here a change to anything in the stored text ends the dismissal.
  auto stored = db.query_text("SELECT signature FROM todo_dismissals WHERE todo_key='people_cleanup:pin_missing'");
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE((*stored)->starts_with(R"({"key":"people_cleanup:pin_missing","kind":"people","domain":"access",)"))
      << **stored;
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='todo_dismiss' AND outcome='warning_only' "
                  "AND target='people_cleanup:pin_missing' AND actor_id=1"),
            1);
  EXPECT_EQ(keys(overview(), "todos"), (std::vector<std::string>{"switch_pending", "backup_no_secondary"}));

  // A second user without a PIN changes the item, so it is listed again and the outdated dismissal
  // is deleted by that read.
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(11,'也缺密碼')"));
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(11,3,0,1)"));
  EXPECT_EQ(keys(overview(), "todos"),
            (std::vector<std::string>{"switch_pending", "people_cleanup:pin_missing", "backup_no_secondary"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_dismissals"), 0);
}

TEST_F(TodoRoutes, UnsnoozeNeedsARowOfTheViewersDomains) {
  EXPECT_EQ(unsnooze("switch_pending").body, body(false, "這個項目目前沒有暫緩"));
  // The row is inserted directly, since this site has no failed backup that could be snoozed
  // through the route.
  ASSERT_TRUE(db.run("INSERT INTO todo_snoozes(todo_key,domain,signature,until,account_id,created_at) "
                     "VALUES('backup_failed','system','x','2024-06-01T00:00:00Z',1,'2024-05-01T00:00:00Z')"));
  // The row exists, so the refusal comes from its domain: the viewer has access but not system.
  caller.permissions = {"access"};
  const ApiReply denied = unsnooze("backup_failed");
  EXPECT_EQ(denied.status, "400 Bad Request");
  EXPECT_EQ(denied.body, body(false, "此帳號沒有這個領域的權限"));
  // Listing for a viewer without system leaves the system row alone.
  overview();
  // This viewer's listing does not cover system items, so it must not take the missing item for a
  // solved one and delete another domain's snooze.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes WHERE domain='system'"), 1);

  // The same request succeeds once the viewer also holds the row's domain, and it leaves an audit
  // row.
  caller.permissions = {"access", "system"};
  EXPECT_EQ(unsnooze("backup_failed").body, body(true, "已恢復提醒"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='todo_unsnooze' AND outcome='ok' "
                  "AND target='backup_failed'"),
            1);
}

// The route answers every refusal 400; the decisions tell callers what kind each is.
TEST_F(TodoRoutes, EachRefusedDecisionSaysWhatKindItIs) {
  // A snooze outside the scope below, needed for the forbidden case. Without the row the answer
  // would be not_found.
  ASSERT_TRUE(db.run("INSERT INTO todo_snoozes(todo_key,domain,signature,until,account_id,created_at) "
                     "VALUES('backup_failed','system','x','2024-06-01T00:00:00Z',1,'2024-05-01T00:00:00Z')"));
  // Only one domain is switched on. It covers switch_pending but not the system row.
  const todos::TodoScope scope{std::nullopt, 1, true, false, false, false};
  using base::RefusalKind;
  struct Case {
    const char* what;
    base::Outcome<std::string> done;
    RefusalKind kind;
  };
  // The decisions run while this array is being filled, one after another on the same database.
  // Each is refused, so none changes the state that the next one sees.
  const Case cases[] = {
      {"no days", todos::snooze_todo(db, scope, "switch_pending", "", ""), RefusalKind::invalid_input},
      {"days not offered", todos::snooze_todo(db, scope, "switch_pending", "2", ""), RefusalKind::invalid_input},
      {"not snoozable", todos::snooze_todo(db, scope, "people_cleanup:pin_missing", "7", ""),
       RefusalKind::invalid_input},
      {"no such item", todos::snooze_todo(db, scope, "device_offline:nowhere", "7", ""), RefusalKind::not_found},
      {"no such warning", todos::dismiss_todo(db, scope, "device_offline:nowhere"), RefusalKind::not_found},
      {"not snoozed", todos::unsnooze_todo(db, scope, "switch_pending"), RefusalKind::not_found},
      {"another domain", todos::unsnooze_todo(db, scope, "backup_failed"), RefusalKind::forbidden},
  };
  for (const Case& c : cases) {
    // ASSERT is needed here because error() may only be read when the decision was refused.
    ASSERT_FALSE(c.done) << c.what;
    EXPECT_EQ(c.done.error().kind, c.kind) << c.what << ": " << c.done.error().text;
  }
}

TEST_F(TodoRoutes, TwoSnoozesAtOnceLeaveOneRowAndBothAuditRows) {
  const todos::TodoScope scope{std::nullopt, 1, true, false, false, false};
  std::string answers[2];
  std::thread threads[2];
  // Each thread opens its own connection, as two separate requests would, and writes only its own
  // slot of answers. The slots are read after both joins, so no lock is needed.
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      auto own = schema::open_db(temp.path());
      ASSERT_TRUE(own);
      auto done = todos::snooze_todo(*own, scope, "switch_pending", i == 0 ? "1" : "7", "");
      answers[i] = done ? *done : done.error().text;
    });
  for (auto& t : threads) t.join();
  // Both calls must report success; neither may fail because the other is using the database.
  EXPECT_EQ(answers[0], "已暫緩 1 天；狀況改變或解決後會自動恢復提醒");
  EXPECT_EQ(answers[1], "已暫緩 7 天；狀況改變或解決後會自動恢復提醒");
  // Either thread may write last, so the test does not say which end time remains. One row is left
  // in any order, while the audit keeps both decisions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='todo_snooze'"), 2);
}

// The other tests call the handlers directly. This one sends real requests, which is the only way
// to cover how a path with a query part is matched.
class TodoThroughRouter : public router_test::RouterServer {};

TEST_F(TodoThroughRouter, DismissWithAQueryPartStillDismisses) {
  start();
  const Session admin = set_up_first_admin();
  ASSERT_FALSE(admin.csrf.empty());
  {
    // The connection is limited to this block, so it is gone before the first request is sent.
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->run("INSERT INTO users(user_no,name) VALUES(10,'缺密碼')"));
    ASSERT_TRUE(db->run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(10,3,0,1)"));
  }
  const std::string headers = "Cookie: " + admin.cookie + "\r\nX-CSRF-Token: " + admin.csrf + "\r\n";
  // Two things are wrong: 2 days is not on offer and the item cannot be snoozed. The reply names
  // the item, so that check comes before the one on the number of days.
  const auto refused = post("/api/todos/snooze", "key=people_cleanup%3Apin_missing&days=2", headers);
  EXPECT_EQ(refused.status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"此項目與安全相關，不能暫緩，請直接處理"})");
  // The part after "?" must not keep the path from matching its route; the row counted below shows
  // that the handler really ran.
  const auto done = post("/api/todos/dismiss?from=home", "key=people_cleanup%3Apin_missing", headers);
  EXPECT_EQ(done.body, R"({"ok":true,"msg":"已刪除警告；工作紀錄保留，狀況改變時會重新提醒"})");
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  auto n = db->query_int("SELECT COUNT(*) FROM todo_dismissals");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 1);
}

}  // namespace

namespace {

TEST_F(TodoRoutes, SystemItemsSnoozeOneDayExceptTheSecondBackupLocation) {
  // A failed run is what makes the backup_failed item appear; without it the snooze would be
  // refused as not found.
  ASSERT_TRUE(db.exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES('2024-04-30','failed','磁碟已滿')"));
  // Seven days is a valid choice in general, but this item has a limit of its own and gets its own
  // message.
  EXPECT_EQ(snooze("backup_failed", "7").body, body(false, "此項目最多只能暫緩 1 天"));
  EXPECT_EQ(snooze("backup_failed", "1").status, "200 OK");
  // Belongs to the system domain as well, yet accepts the seven days that backup_failed refuses.
  EXPECT_EQ(snooze("backup_no_secondary", "7").status, "200 OK");
  EXPECT_EQ(count("SELECT COUNT(*) FROM todo_snoozes WHERE domain='system'"), 2);
}

}  // namespace
