#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "router/route_table.h"
#include "router/trail_routes.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/in_zone.h"
#include "support/temp_dir.h"

namespace {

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
    const auto reply = testing_support::ApiCaller(t.path()).get(router::list_audit_log, "/api/auth/audit?" + query);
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
  EXPECT_EQ(answer["rows"][0], (Json{{"id", 4}, {"created_at", "2026-03-02 10:00:00"}, {"actor", "系統"}, {"action", "backup"},
                                     {"target", "500"}, {"outcome", "ok"}, {"operation", ""}}));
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

}  // namespace
