/*
 * Runs the access log, export, explanation and preference handlers for accounts that the tests
 * describe, and compares status and body. ApiCaller gets the path of the fixture's database, so a
 * handler sees the records written by SetUp and the tests can then read its audit and preference
 * rows through db. The common thread is scope: role, permissions, denials and a linked person
 * decide between all records, a person's own and a refusal.
 */
#include "api/access_log_routes.h"

#include <gtest/gtest.h>

#include <string>

#include "access_log/log_fixture.h"
#include "support/api_call.h"
#include "base/json.h"
#include "xlsx/python_reader.h"
#include "zip/zip_reader.h"

namespace {

using access_log_test::Ev;
using testing_support::ApiCaller;
using testing_support::ApiReply;
namespace json = base::json;

// Prints the raw reply when it is not JSON and goes on with an empty value.
json::Value body(const ApiReply& r) {
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value{};
}

// Collects six bits per character and gives out a byte as soon as eight are there. For eA== the
// values 30 and 0 make 1920 in twelve bits; shifted right by the four left over, that is 120, the
// letter x. The input may hold only the alphabet and the closing padding, as line breaks are not
// skipped.
std::string decode_base64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : in) {
    if (c == '=') break;
    // Bits already given out are pushed upwards and finally off the unsigned value, which is well
    // defined; the mask below keeps them out of the next byte.
    bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  return out;
}

class AccessLogRoutes : public access_log_test::LogDb {
 protected:
  // Leaves three records: event 1 of person 5, event 2 of person 6 and one door command without a
  // person. The totals and ids in the tests rest on this number and order.
  void SetUp() override {
    LogDb::SetUp();
    add_person(5, "自己");
    add_person(6, "別人");
    add_event({.user_no = 5, .name = "自己"});
    add_event({.user_no = 6, .name = "別人"});
    add_command("2025-03-01 09:00:00", "1", "confirmed");
  }
  // Gives -1 when the total is not an integer, which no expected count equals.
  std::int64_t total(const ApiReply& r) { return body(r).find("total")->as_int64().value_or(-1); }
  // Signed in as account 1, "clerk".
  ApiCaller account(std::vector<std::string> permissions, std::vector<std::string> denied = {},
                    std::optional<std::uint32_t> user_no = {}, std::string role = "viewer") {
    ApiCaller c(t.path());
    c.account = 1;
    c.username = "clerk";
    c.role = std::move(role);
    c.permissions = std::move(permissions);
    c.denied = std::move(denied);
    c.user_no = user_no;
    return c;
  }
};

TEST_F(AccessLogRoutes, AccountScopeDecidesWhoseRecordsAreListed) {
  // The totals follow from SetUp: all records make 3, and those of person 5 make 1, because the
  // command belongs to nobody. An empty permission list lets a viewer without a linked person see
  // everything, but not an admin.
  struct Case {
    const char* what;
    ApiCaller as;
    const char* status;
    std::int64_t total;  // -1 for the refusal
  } cases[] = {
      {"permission holder sees all", account({"people"}), "200 OK", 3},
      {"plain viewer sees all", account({}), "200 OK", 3},
      {"denied log.all with a person sees only its own", account({"people"}, {"log.all"}, 5), "200 OK", 1},
      {"no permission but a person sees only its own", account({}, {}, 5), "200 OK", 1},
      {"denied log.all without a person", account({"access"}, {"log.all"}), "403 Forbidden", -1},
      {"an administrator without any permission is no plain viewer", account({}, {}, {}, "admin"), "403 Forbidden", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The own-records scope ignores the user_no key.
    auto page = c.as.get(api::read_access_log_page, "/api/access/log?user_no=6");
    EXPECT_EQ(page.status, c.status);
    auto report = c.as.get(api::read_access_report, "/api/reports/access");
    EXPECT_EQ(report.status, c.status);
    auto options = c.as.get(api::list_access_log_options, "/api/access/log/options");
    EXPECT_EQ(options.status, c.status);
    auto xlsx = c.as.get(api::export_access_log, "/api/access/log/xlsx");
    EXPECT_EQ(xlsx.status, c.status);
    // All four handlers must refuse with the same body, and the checks below need a successful
    // reply.
    if (c.total < 0) {
      for (const auto* r : {&page, &report, &options, &xlsx})
        EXPECT_EQ(r->body, R"({"ok":false,"msg":"這個帳號沒有可查看的進出紀錄"})");
      continue;
    }
    EXPECT_EQ(total(report), c.total);
    EXPECT_EQ(body(xlsx).find("count")->as_int64(), c.total);
    // A total of 1 marks the own-records scope in this table, since the full scope gives 3.
    const bool own = c.total == 1;
    // user_no=6 is honoured only in the all-records scope.
    auto rows = body(page).find("rows")->array;
    // Both scopes return one row here, so the user_no of that row shows whether the filter was
    // honoured or ignored.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].find("user_no")->as_int64(), own ? 5 : 6);
    EXPECT_EQ(body(options).find("people")->array.size(), own ? 1u : 2u);
  }
}

TEST_F(AccessLogRoutes, PageParameterFallsBackToOneAndAFailedReadIs500) {
  const auto admin = account({"access"});
  auto page = [&](const ApiCaller& as, const std::string& query) {
    return as.get(api::read_access_log_page, "/api/access/log?" + query);
  };
  struct Case {
    const char* query;
    std::int64_t page;
  } cases[] = {{"page=0", 1}, {"page=-1", 1}, {"page=abc", 1}, {"page=99", 1}, {"", 1}};
  // The three records fit on one page, so page 99 is brought back to 1 just like zero, negative
  // and unreadable numbers.
  for (const auto& c : cases) EXPECT_EQ(body(page(admin, c.query)).find("page")->as_int64(), c.page);
  ApiCaller unreadable = admin;
  // Drops the table just before the handler runs. The loss is permanent in this test's database,
  // so this step has to come last.
  unreadable.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE access_events")); };
  auto broken = page(unreadable, "");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

TEST_F(AccessLogRoutes, ExportAnswersTheWorkbookNamedByItsDatesAndAuditsTheDescription) {
  // Longer than the 500 characters that are kept, so that the cut can be seen in both the caption
  // and the audit row.
  const std::string desc(600, 'x');
  const auto clerk = account({"access"});
  auto r = clerk.get(api::export_access_log,
                     "/api/access/log/xlsx?from=2025-03-01&to=2025-03-01&cols=seq,name&desc=" + desc);
  ASSERT_EQ(r.status, "200 OK");
  auto v = body(r);
  EXPECT_TRUE(v.find("ok")->boolean);
  // Equal from and to dates give a single date in the name; the second export below, with
  // different dates, gets both joined by a hyphen.
  EXPECT_EQ(v.find("name")->text, "進出紀錄_20250301.xlsx");
  EXPECT_EQ(v.find("mime")->text, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(v.find("count")->as_int64(), 3);
  std::vector<std::string> members;
  for (const auto& [k, _] : v.object) members.push_back(k);
  // Fixes the full set of members, so an addition to the answer fails here.
  EXPECT_EQ(members, (std::vector<std::string>{"b64", "count", "mime", "name", "ok"}));
  const std::string book = decode_base64(v.find("b64")->text);
  const std::string sheet = zip_test::entry_data(zip_test::read_archive(book), "xl/worksheets/sheet1.xml");
  // The two searches together prove the cut: a run of 500 is there between the caption's fixed
  // words, and a run of 501 is nowhere in the sheet.
  EXPECT_NE(sheet.find("進出紀錄　查詢條件：" + std::string(500, 'x') + "　匯出："), std::string::npos);
  EXPECT_EQ(sheet.find(std::string(501, 'x')), std::string::npos);
  EXPECT_NE(sheet.find(" clerk</t>"), std::string::npos);
  auto audit = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit");
  // One export must leave exactly one audit row, with the shortened description as its target and
  // the number of records as its outcome.
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0][0].i, 1);
  EXPECT_EQ((*audit)[0][1].s, "access_log_export");
  EXPECT_EQ((*audit)[0][2].s, std::string(500, 'x'));
  EXPECT_EQ((*audit)[0][3].s, "3 筆");

  // Without a description the caption says everything and the audit target stays empty.
  r = clerk.get(api::export_access_log, "/api/access/log/xlsx?from=2025-03-01&to=2025-03-31");
  EXPECT_EQ(body(r).find("name")->text, "進出紀錄_20250301-20250331.xlsx");
  EXPECT_NE(zip_test::entry_data(zip_test::read_archive(decode_base64(body(r).find("b64")->text)), "xl/worksheets/sheet1.xml")
                .find("查詢條件：全部　匯出："),
            std::string::npos);
  // The first export left a row too, so the newest one is picked by id.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit ORDER BY id DESC LIMIT 1"), "");

  // The remaining checks need Python and use the first workbook; a skip ends the test here with
  // the others already done.
  if (!xlsx_test::python_available()) GTEST_SKIP() << "python3 is not installed";
  auto read = xlsx_test::read_with_python(book);
  ASSERT_TRUE(read) << "Python could not read the exported workbook";
  EXPECT_EQ(read->find("pane")->find("topLeftCell")->text, "A3");
  // With the columns seq and name, B holds the name, and row 3 is the first below the caption and
  // headers.
  EXPECT_EQ(read->find("cells")->find("B3")->find("text")->text, "自己");
}

TEST_F(AccessLogRoutes, ATooLargeExportIsRefusedWithoutAuditRow) {
  // Adds 100000 events to the three of SetUp, hence 100003 in the message. The ports start at 101,
  // clear of the low numbers that the fixture hands out.
  ASSERT_TRUE(db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
      "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,source_device,port) "
      "SELECT '2025-03-02 08:00:00','2025-03-02 08:00:00',1,11,'允許｜刷卡',1,'A@1',100+i FROM n"));
  auto r = account({"access"}).get(api::export_access_log, "/api/access/log/xlsx");
  // Going over the limit is answered with status 200 and ok false, unlike the 403 of a missing
  // scope or the 500 of a failed read.
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"符合條件的紀錄有 100003 筆，超過單次匯出上限 100000 筆，請縮小日期範圍或加上篩選。"})");
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM auth_audit"), 0);
}

TEST_F(AccessLogRoutes, WhyExplainsOnlyRecordsTheCallerMaySee) {
  const std::int64_t others = 2;  // the second event, of position 6
  auto why = [](const ApiCaller& as, const std::string& query) {
    return as.get(api::explain_access_refusal, "/api/access/why" + (query.empty() ? "" : "?" + query));
  };
  // The events of SetUp are allowed swipes, so this looks for the presence of a case and not for a
  // particular one.
  auto mine = why(account({"access"}, {"log.all"}, 5), "id=1");
  EXPECT_NE(body(mine).find("case"), nullptr) << mine.body;
  auto hidden = why(account({"access"}, {"log.all"}, 5), "id=" + std::to_string(others));
  // A record outside the caller's scope gets the same message as the id 999 that does not exist,
  // so the reply does not reveal which it is.
  EXPECT_EQ(hidden.body, R"({"ok":false,"msg":"找不到這筆通行紀錄"})");
  auto seen = why(account({"access"}), "id=" + std::to_string(others));
  EXPECT_NE(body(seen).find("case"), nullptr) << seen.body;
  EXPECT_EQ(why(account({"access"}), "id=x").body, R"({"ok":false,"msg":"紀錄編號無效"})");
  EXPECT_EQ(why(account({"access"}), "").body, R"({"ok":false,"msg":"紀錄編號無效"})");
  EXPECT_EQ(why(account({"access"}), "id=999").body, R"({"ok":false,"msg":"找不到這筆通行紀錄"})");
  // Without a linked person there is no scope left, so the answer is 403 even though record 1
  // exists.
  EXPECT_EQ(why(account({"access"}, {"log.all"}), "id=1").status, "403 Forbidden");
}

TEST_F(AccessLogRoutes, PreferencesAreKeptPerAccountAndSupportSessionsApart) {
  // Gives the account number used by account() a row of its own, under the same id and name.
  ASSERT_TRUE(db.run("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(1,'clerk','x','viewer')"));
  auto me = account({"access"});
  auto read = [](const ApiCaller& as, const std::string& query) {
    return as.get(api::read_view_pref, "/api/prefs" + (query.empty() ? "" : "?" + query));
  };
  auto save = [](const ApiCaller& as, const std::string& body) {
    return as.post(api::save_view_pref, "/api/prefs/save", body);
  };
  // A known key that was never saved is a success with an empty value, whereas a missing or
  // unknown key is an error.
  EXPECT_EQ(read(me, "key=people_columns").body, R"({"key":"people_columns","ok":true,"value":""})");
  EXPECT_EQ(read(me, "").body, R"({"ok":false,"msg":"不認得的偏好設定"})");
  // The value is too long as well, so the reply shows that the key is judged before the length.
  EXPECT_EQ(save(me, "key=bogus&value=" + std::string(3000, 'x')).body,
            R"({"ok":false,"msg":"不認得的偏好設定"})");
  EXPECT_EQ(save(me, "key=access_log_columns&value=" + std::string(2001, 'x')).body,
            R"({"ok":false,"msg":"偏好設定太長"})");
  // A length of exactly 2000 is accepted, and 2001 was refused above.
  EXPECT_EQ(save(me, "key=access_log_columns&value=" + std::string(2000, 'x')).body,
            R"({"ok":true,"msg":"已儲存"})");
  // Replaces the long value just saved; the encoded comma must come back decoded.
  EXPECT_EQ(save(me, "key=access_log_columns&value=seq%2Cname").body, R"({"ok":true,"msg":"已儲存"})");
  EXPECT_EQ(read(me, "key=access_log_columns").body,
            R"({"key":"access_log_columns","ok":true,"value":"seq,name"})");

  auto support = me;
  // Account -1 stands for a support session: it does not see what account 1 saved, and its own
  // value goes to auth_support_prefs.
  support.account = -1;
  EXPECT_EQ(body(read(support, "key=access_log_columns")).find("value")->text, "");
  EXPECT_TRUE(body(save(support, "key=access_log_columns&value=seq")).find("ok")->boolean);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM auth_support_prefs WHERE account_id=-1"), 1);
  // The save made by the support session has to leave the value of account 1 as it was.
  EXPECT_EQ(*db.query_text("SELECT value FROM auth_account_prefs WHERE account_id=1"), "seq,name");

  // Saving without a value deletes the stored row instead of keeping an empty one. The count
  // reaches 0 because the support value lives in the other table.
  EXPECT_TRUE(body(save(me, "key=access_log_columns")).find("ok")->boolean);
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM auth_account_prefs"), 0);
}

}  // namespace
