#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "api/audit_log_routes.h"
#include "router/route_table.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/in_zone.h"
#include "support/temp_dir.h"

namespace {

// The audit list as the route table hands it its naming.
api::RouteResult list_audit_log(const api::HttpRequest& req, api::RequestContext& ctx) {
  return api::list_audit_log(req, ctx, {router::operation_name, router::calls_named, router::operation_subject,
                                        router::path_operation_name, router::operation_makes_backup,
                                        router::operation_own_row});
}

using Json = nlohmann::json;

class AuditLogRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    db = schema::open_db(t.path()).value();
    ASSERT_TRUE(db.exec(
        "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(7,'mary','x','admin');"
        "INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(3,x'01','c','安裝商阿明',0);"
        "INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) VALUES"
        " (7,'person_save','12','ok','2026-03-01 08:00:00'),"
        " (-3,'device_save','a\"b\nc','ok','2026-03-01 23:59:59'),"
        " (NULL,'backup','50%','ok','2026-03-02 00:00:00'),"
        " (99,'backup','500','ok','2026-03-02 10:00:00')"));
  }
  Json get(const std::string& query) {
    const auto reply = testing_support::ApiCaller(t.path()).get(list_audit_log, "/api/auth/audit?" + query);
    EXPECT_EQ(reply.status, "200 OK") << query;
    return Json::parse(reply.body);  // throws on invalid JSON
  }
  std::vector<std::string> targets(const std::string& query) {
    std::vector<std::string> out;
    const Json answer = get(query);
    for (const auto& row : answer["rows"]) out.push_back(row["target"]);
    return out;
  }
  testing_support::TempDb t;
  db::Db db;
};

TEST_F(AuditLogRoute, RowsNameTheActorNewestFirst) {
  const Json answer = get("");
  ASSERT_EQ(answer["rows"].size(), 4u);
  EXPECT_EQ(answer["rows"][0],
            (Json{{"id", 4}, {"created_at", "2026-03-02 10:00:00"}, {"actor", "系統"}, {"action", "backup"},
                  {"target", "500"}, {"outcome", "ok"}, {"operation", ""}, {"actor_person", ""},
                  {"words", {{"operation", "系統操作"}, {"subject", "500"}, {"outcome", "成功"}}}}));
  EXPECT_EQ(answer["rows"][1]["actor"], "系統");
  EXPECT_EQ(answer["rows"][2]["actor"], "廠商遠端協助：安裝商阿明");
  EXPECT_EQ(answer["rows"][2]["target"], "a\"b\nc");
  EXPECT_EQ(answer["rows"][3]["actor"], "mary");
}

TEST_F(AuditLogRoute, FiltersAndSearchTextMatchLiterally) {
  struct Case {
    const char* query;
    std::vector<std::string> targets;
  } cases[] = {
      {"from=2026-03-01&to=2026-03-01", {"a\"b\nc", "12"}},
      {"action=backup", {"500", "50%"}},
      {"q=50%25", {"50%"}},           // "%" is no wildcard
      {"q=5_0", {}},                  // nor is "_"
      {"q=MARY", {"12"}},             // the actor's name, ASCII case ignored
      {"q=%E9%98%BF%E6%98%8E", {"a\"b\nc"}},  // the support operator's name
      {"q=device", {"a\"b\nc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(targets(c.query), c.targets) << c.query;
}

// The rows are stamped in UTC and the page shows them in local time: the days asked for are the
// local days, so a row stamped 23:59:59 UTC on the 1st is one of the 2nd in Taipei.
TEST_F(AuditLogRoute, TheDaysAskedForAreLocalDays) {
  testing_support::InZone zone("Asia/Taipei");
  struct Case {
    const char* query;
    std::vector<std::string> targets;
  } cases[] = {
      {"from=2026-03-01&to=2026-03-01", {"12"}},
      {"from=2026-03-02&to=2026-03-02", {"500", "50%", "a\"b\nc"}},
      {"from=2026-03-02", {"500", "50%", "a\"b\nc"}},
      {"to=2026-03-01", {"12"}},
      {"from=2026-03-03", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(targets(c.query), c.targets) << c.query;
}

// Longer search texts match literally: case folding of ASCII only, quotes and wildcards as text,
// the actor's name too; also after rows changed.
TEST_F(AuditLogRoute, LongerSearchTextsMatchLiterally) {
  ASSERT_TRUE(db.exec("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES"
                      " (7,'door_open','Äbc-門','ok'),(7,'note','say \"hi\" now','ok'),(7,'note','100%_x','ok')"));
  struct Case {
    const char* query;
    std::vector<std::string> targets;
  } cases[] = {
      {"q=DEVICE_S", {"a\"b\nc"}},                          // ASCII case ignored, "_" literal
      {"q=%C3%A4bc", {}},                                   // other letters keep their case
      {"q=%C3%84bc-%E9%96%80", {"Äbc-門"}},
      {"q=%22hi%22", {"say \"hi\" now"}},                   // quotes are text
      {"q=0%25_", {"100%_x"}},
      {"q=0%25x", {}},
      {"q=ary", {"100%_x", "say \"hi\" now", "Äbc-門", "12"}},  // the actor's rows are found too
      {"q=note&from=2000-01-01", {"100%_x", "say \"hi\" now"}},
      {"q=note&action=backup", {}},
  };
  const auto check = [&](const char* when) {
    for (const auto& c : cases) EXPECT_EQ(targets(c.query), c.targets) << when << " " << c.query;
  };
  check("as written");
  ASSERT_TRUE(db.exec("UPDATE auth_audit SET target='say \"ho\" now' WHERE target='say \"hi\" now';"
                      "UPDATE auth_audit SET target='say \"hi\" now' WHERE target='say \"ho\" now'"));
  check("after a change");
}

TEST_F(AuditLogRoute, LimitAndOffsetStayWithinTheirBounds) {
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
                      "INSERT INTO auth_audit(actor_id,action,target,outcome) SELECT NULL,'bulk',i,'ok' FROM n"));
  struct Case {
    const char* query;
    std::size_t rows;
  } cases[] = {{"limit=0", 1}, {"limit=1000", 500}, {"limit=abc", 100}, {"", 100}, {"limit=-1", 100},
               {"limit=500&offset=500", 104}, {"offset=99999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(get(c.query)["rows"].size(), c.rows) << c.query;
}

// The page cannot say what happened without an answer: a list that cannot be read is answered as one.
TEST_F(AuditLogRoute, AListThatCannotBeReadIsAnsweredAsAFailedRead) {
  testing_support::ApiCaller caller(t.path());
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE auth_audit")); };
  const auto reply = caller.get(list_audit_log, "/api/auth/audit");
  EXPECT_EQ(reply.status, "500 Internal Server Error");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

// The page shows a recorded call by its name from the route table, never by its path: the rows the
// router writes around the call and its refusal carry the name; what the call itself wrote does not.
TEST_F(AuditLogRoute, RecordedCallsCarryTheirOperationName) {
  ASSERT_TRUE(db.exec(
      "DELETE FROM auth_audit;"
      "INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES"
      " (7,'request','/api/legacy/backups/create','started'),"
      " (7,'backup_create','id=1','saved'),"
      " (7,'result','/api/legacy/backups/create','ok'),"
      " (7,'request','/api/user/save?x=1','started'),"
      " (7,'permission_denied','/api/payroll/approve','denied'),"
      " (7,'request','/api/params','started'),"
      " (7,'request','/api/params?device=1','started'),"
      " (7,'request','/api/no/such/route','started')"));
  const Json answer = get("");
  std::vector<std::string> names;
  for (const auto& row : answer["rows"]) names.push_back(row["operation"]);
  const std::vector<std::string> expected = {"", "", "讀取卡機參數", "核准薪資", "儲存人員", "建立備份", "", "建立備份"};
  EXPECT_EQ(names, expected);
}

// A row in words names the operation, what it touched and how it ended, and the person of the
// acting account; a search in those words finds it, whether the index or a scan answers.
TEST_F(AuditLogRoute, RowsAreShownAndFoundInTheirWords) {
  ASSERT_TRUE(db.exec(
      "DELETE FROM auth_audit;"
      "INSERT INTO users(user_no,name) VALUES(12,'王小明');"
      "INSERT INTO auth_account_people(account_id,user_no) VALUES(7,12);"
      "INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES"
      " (7,'request','/api/user/save','started'),"
      " (7,'person_save','user_no=31;name=陳美麗','saved'),"
      " (7,'result','/api/user/save','ok'),"
      " (NULL,'legacy_install_collection_pause','global','paused_before_import'),"
      " (7,'account_save','clerk;person=none;groups=人事','ok'),"
      " (7,'setup_wizard_save','step=3; completed=false','ok'),"
      " (7,'permission_denied','/api/payroll/approve','denied'),"
      " (NULL,'login','clerk','denied'),"
      " (7,'request','/api/legacy/backups/create?month=2026-03','started')"));
  const Json answer = get("");
  std::vector<std::vector<std::string>> shown;
  for (const auto& row : answer["rows"])
    shown.push_back({row["words"]["operation"], row["words"]["subject"], row["words"]["outcome"]});
  const std::vector<std::vector<std::string>> expected = {
      {"建立備份", "月份 2026-03", "已送出"},
      {"登入", "clerk", "拒絕"},
      {"權限拒絕", "核准薪資", "拒絕"},
      {"儲存設定精靈進度", "步驟 3、未完成", "成功"},
      {"帳號設定", "clerk、未連結人員、群組 人事", "成功"},
      {"舊系統匯入前暫停事件收取", "事件收取", "匯入前已暫停"},
      {"儲存人員", "", "成功"},
      {"儲存人員", "人員 #31 陳美麗", "已儲存"},
      {"儲存人員", "", "已送出"},
  };
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(answer["rows"][1]["actor_person"], "");
  EXPECT_EQ(answer["rows"][2]["actor_person"], "王小明");

  struct Case {
    const char* query;
    std::vector<std::string> targets;
  } cases[] = {
      // A call found by its name, and what it recorded by the operation's words.
      {"q=%E5%84%B2%E5%AD%98%E4%BA%BA%E5%93%A1", {"/api/user/save", "user_no=31;name=陳美麗", "/api/user/save"}},  // 儲存人員
      {"q=%E4%BA%8B%E4%BB%B6%E6%94%B6%E5%8F%96", {"global"}},  // 事件收取: a fixed subject
      {"q=%E7%99%BB%E5%85%A5", {"clerk"}},                    // 登入: two characters, scanned
      {"q=%E6%A0%B8%E5%87%86%E8%96%AA%E8%B3%87", {"/api/payroll/approve"}},  // 核准薪資: the refused call
      {"q=%E9%99%B3%E7%BE%8E%E9%BA%97", {"user_no=31;name=陳美麗"}},           // 陳美麗: a stored name
      {"q=%E5%B0%8F%E6%98%8E", {"/api/legacy/backups/create?month=2026-03", "/api/payroll/approve",
                                "step=3; completed=false", "clerk;person=none;groups=人事", "/api/user/save",
                                "user_no=31;name=陳美麗", "/api/user/save"}},  // 小明: the acting account's person
      {"q=%E5%BB%BA%E7%AB%8B%E5%82%99%E4%BB%BD&action=request",
       {"/api/legacy/backups/create?month=2026-03"}},  // 建立備份, a call with a query
      {"q=%E4%B8%8D%E5%AD%98%E5%9C%A8%E7%9A%84%E6%93%8D%E4%BD%9C", {}},  // 不存在的操作
  };
  for (const auto& c : cases) EXPECT_EQ(targets(c.query), c.targets) << c.query;
}

// A restore's line holds what it wrote into the data it put in place, from its own first row on;
// the rows older than that came with the backup. The call that made that backup, whose row before
// it is the newest of the data, is done; one that never came back is still only sent.
TEST_F(AuditLogRoute, ARestoresLineStartsAtItsOwnRowAndTheBackupItRestoredIsDone) {
  ASSERT_TRUE(db.exec(
      "DELETE FROM auth_audit;"
      "INSERT INTO auth_audit(actor_id,action,target,outcome,created_at) VALUES"
      " (7,'login','mary','ok','2026-03-01 02:00:00'),"
      " (7,'request','/api/legacy/backups/create','started','2026-03-01 02:10:40'),"
      " (7,'database_restore','手動建立的安全備份','ok','2026-03-01 02:27:37'),"
      " (7,'result','/api/legacy/backups/restore','ok','2026-03-01 02:27:37'),"
      " (7,'request','/api/legacy/backups/create','started','2026-03-01 03:00:00'),"
      " (7,'login','mary','ok','2026-03-01 03:05:00')"));
  const Json lines = get("by=line");
  EXPECT_EQ(lines["total"], 5);
  std::vector<std::vector<std::string>> shown;
  for (const auto& row : lines["rows"])
    shown.push_back({row["action"], row["created_at"], row["words"]["outcome"]});
  const std::vector<std::vector<std::string>> expected = {
      {"login", "2026-03-01 03:05:00", "成功"},
      {"request", "2026-03-01 03:00:00", "已送出"},
      {"result", "2026-03-01 02:27:37", "成功"},
      {"database_restore", "2026-03-01 02:27:37", "成功"},
      {"request", "2026-03-01 02:10:40", "成功"},
      {"login", "2026-03-01 02:00:00", "成功"},
  };
  EXPECT_EQ(shown, expected);
  // The stored outcome is as written.
  EXPECT_EQ(lines["rows"][4]["outcome"], "started");
}

// The upload of an outside backup writes its own answer, and no row after it: its line takes the
// row it wrote once the backup was kept, and says how it ended by that row. Another row of the
// account written since, and an upload refused before it kept anything, stand apart.
TEST_F(AuditLogRoute, ACallThatWritesItsOwnAnswerTakesItsOwnRow) {
  ASSERT_TRUE(db.exec(
      "DELETE FROM auth_audit;"
      "INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES"
      " (7,'request','/api/legacy/backups/import','started'),"
      " (NULL,'login','clerk','denied'),"
      " (7,'database_backup_import','backup=5','ok'),"
      " (7,'login','mary','ok'),"
      " (7,'request','/api/legacy/backups/import','started'),"
      " (7,'login','mary','ok')"));
  const Json lines = get("by=line");
  EXPECT_EQ(lines["total"], 5);
  std::vector<std::vector<std::string>> shown;
  for (const auto& row : lines["rows"])
    shown.push_back({std::to_string(row["line"].get<int>()), row["action"], row["words"]["subject"]});
  const std::vector<std::vector<std::string>> expected = {
      {"0", "login", "mary"},
      {"1", "request", "外部備份檔"},
      {"2", "login", "mary"},
      {"3", "database_backup_import", "備份 5"},
      {"3", "request", "外部備份檔"},
      {"4", "login", "clerk"},
  };
  EXPECT_EQ(shown, expected);
}

// A refusal row holds the path alone: of a path that both reads and writes, it names what they
// touch rather than the write; of a path with one operation, that operation.
TEST_F(AuditLogRoute, ARefusalNamesOnlyWhatItsPathTells) {
  ASSERT_TRUE(db.exec(
      "DELETE FROM auth_audit;"
      "INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES"
      " (7,'permission_denied','/api/self/photo','denied'),"
      " (7,'permission_denied','/api/self/punch','denied'),"
      " (7,'permission_denied','/api/params','denied')"));
  const Json lines = get("by=line");
  std::vector<std::vector<std::string>> shown;
  for (const auto& row : lines["rows"])
    shown.push_back({row["words"]["operation"], row["words"]["subject"], row["words"]["outcome"]});
  const std::vector<std::vector<std::string>> expected = {
      {"權限拒絕", "讀取卡機參數", "拒絕"},
      {"權限拒絕", "手機打卡", "拒絕"},
      {"權限拒絕", "自己的照片", "拒絕"},
  };
  EXPECT_EQ(shown, expected);
}

// Every call the router records (each POST, and a recorded read) is named in words on the audit
// page; a row that lacks its name would show as a bare "系統操作".
TEST(RecordedCallNames, EveryRecordedRouteHasANameInWords) {
  for (const router::Route& row : router::route_table()) {
    const bool recorded = row.stage == router::Stage::chain && (row.method == "POST" || row.limits.recorded_read);
    if (!recorded) continue;
    EXPECT_FALSE(row.name.empty()) << row.path << " has no name";
    int letters = 0;
    for (const char c : row.name) {
      letters = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? letters + 1 : 0;
      EXPECT_LT(letters, 3) << row.path << " is named with an English word: " << row.name;
    }
  }
}

// The page asks for lines, one per recorded call with what the call wrote between its rows: a
// page holds whole lines, and the total and the pages count lines, not rows; the export still
// reads rows.
TEST_F(AuditLogRoute, ThePagesAndTheTotalCountTheLinesShown) {
  ASSERT_TRUE(db.exec("DELETE FROM auth_audit"));
  // Five calls of three rows each and four rows of their own, interleaved as accounts work.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(db.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(7,'request','/api/user/save','started'),"
                       "(7,'person_save',?1,'saved'),(7,'result','/api/user/save','ok'),(NULL,'login','clerk','denied')",
                       "user_no=" + std::to_string(30 + i)));
  }
  const Json rows = get("limit=100");
  EXPECT_EQ(rows["total"], 20);
  EXPECT_EQ(rows["rows"].size(), 20u);
  const Json lines = get("by=line&limit=4");
  EXPECT_EQ(lines["total"], 10) << "five calls and five rows of their own";
  std::vector<std::string> first_page;
  for (const auto& row : lines["rows"]) first_page.push_back(row["action"]);
  EXPECT_EQ(first_page, (std::vector<std::string>{"login", "result", "person_save", "request", "login", "result",
                                                  "person_save", "request"}))
      << "four whole lines";
  const Json last = get("by=line&limit=4&offset=8");
  EXPECT_EQ(last["rows"].size(), 4u) << "the last two lines: a call's three rows and a row of its own";
  EXPECT_EQ(last["total"], 10);
  // A search that finds each call by its name and by what it wrote counts each call once.
  const Json found = get("by=line&q=" + std::string("%E5%84%B2%E5%AD%98%E4%BA%BA%E5%93%A1"));  // 儲存人員
  EXPECT_EQ(found["total"], 5);
  EXPECT_EQ(found["rows"].size(), 15u);
}

}  // namespace
