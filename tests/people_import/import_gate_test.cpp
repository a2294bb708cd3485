// Who may preview and apply a people table, behind the real router: `people` for every table, and `access`
// too for a table whose parsed header sets access; the older client's file needs `people`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/sessions.h"
#include "people_format/format.h"
#include "base/json.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "xlsx/base64.h"

namespace {

// Sends real requests through the router with signed-in sessions, so that the permission check and
// the handler are tested together. The db member is the test's own connection to the server's
// database file.
class ImportGate : public router_test::RouterServer {
 protected:
  void SetUp() override {
    // The order counts: the base class sets up first, then the database is opened so that its
    // tables exist, and only then does the server start.
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    start();
  }

  // Cookie and CSRF lines of a signed-in account whose one group holds `permissions`.
  std::string sign_in(const std::string& name, const std::vector<std::string>& permissions) {
    // The password hash is a dummy, since the session is created directly and no login takes
    // place. The role stays viewer, so what sets the accounts apart is the group's permissions.
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x','viewer')", name));
    // Read at once, because the next insert on this connection replaces the last row id.
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
    const std::int64_t group = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
    for (const auto& p : permissions)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
    auto login = auth::create_local_session(db, id, name, "viewer");
    EXPECT_TRUE(login) << login.error().text;
    // Keeps the name=value part of the cookie and drops the attributes after the first semicolon.
    // The text goes into the request as raw header lines, so each line ends with CRLF.
    return "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\nX-CSRF-Token: " + login->principal.csrf +
           "\r\n";
  }

  db::Db db;
};

TEST_F(ImportGate, ATableThatSetsAccessNeedsTheAccessPermission) {
  const std::string people_only = sign_in("hr", {"people"});
  const std::string with_access = sign_in("admin", {"people", "access"});
  const std::string without_people = sign_in("doors", {"access", "attendance"});
  // The header must be parsed as CSV to get these right. In the second case it goes on after a
  // line break inside quotes, so a look at the first text line would miss policy_mode. The fourth
  // hides the name behind a byte order mark, a blank and capitals. The fifth has a policy name as
  // data, which must not count.
  struct Case {
    const char* what;
    std::string table;
    bool sets_access;
  } cases[] = {
      {"an upper-case policy column", "name,POLICY_MODE,policy_zone,policy_group\nA,1,0,1\n", true},
      {"a policy column after a quoted line break", "\"name\n\",policy_mode\nA,1\n", true},
      {"the older client's door group", "name,door_group\nA,3\n", true},
      {"the older client's time zone", "姓名,\xEF\xBB\xBF Time_Zone\nA,3\n", true},
      {"policy_ in a later row only", "name,備註\nA,policy_mode\n", false},
      {"a plain table", "name,emp_id\nA,E1\n", false},
  };
  // The same refusal whether people or access is what the account lacks.
  const std::string refused = R"({"ok":false,"msg":"需要管理者權限"})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = post("/api/people/import/preview?mode=update", c.table, people_only);
    if (c.sets_access) {
      EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
      EXPECT_EQ(reply.body, refused);
    } else {
      EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
      // rfind with start 0 can match only at the beginning, so this tests for a prefix.
      EXPECT_EQ(reply.body.rfind(R"({"ok":true,)", 0), 0u) << reply.body;
    }
    reply = post("/api/people/import/preview?mode=update", c.table, with_access);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    EXPECT_NE(reply.body, refused);
    // Having access does not stand in for people: this account is refused for every case, the
    // plain table included.
    reply = post("/api/people/import/preview?mode=update", c.table, without_people);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(reply.body, refused);
  }
  // Nothing of the refused tables was looked at, let alone stored.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM users")->value_or(-1), 0);
}

TEST_F(ImportGate, ATableAboveAMegabyteIsGatedAndPreviewedWhole) {
  // The router keeps such a body in a temporary file; the preview must still see all of it.
  std::string rows;
  // A row is 54 bytes of name, 1 to 5 digits and 7 more bytes, so 20000 rows come to about 1.3
  // million bytes, above the 1048576 asserted below.
  for (int i = 0; i < 20000; ++i) rows += "王大明王大明王大明王大明王大明王大明" + std::to_string(i) + ",0,0,1\n";
  const std::string plain = "name,a,b,c\n" + rows;
  // Both tables have the same rows and differ in their header line alone, so the two answers can
  // differ only because of the column names.
  const std::string sets_access = "name,policy_mode,policy_zone,policy_group\n" + rows;
  ASSERT_GT(plain.size(), 1048576u);
  const std::string people_only = sign_in("hr", {"people"});

  auto reply = post("/api/people/import/preview", plain, people_only);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  auto doc = base::json::parse(reply.body);
  ASSERT_TRUE(doc) << reply.body.substr(0, 200);
  ASSERT_TRUE(doc->find("total")) << reply.body.substr(0, 200);
  // The full count shows that the rows at the far end of the body were read too, not just the part
  // the header check needs.
  EXPECT_EQ(doc->find("total")->as_int64(), 20000);

  reply = post("/api/people/import/preview", sets_access, people_only);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"需要管理者權限"})");
}

TEST_F(ImportGate, APeopleOnlyAccountImportsAConvertedFileWithoutItsAccessColumns) {
  people_format::Format format = people_format::default_people_format();
  // The order has 18 entries, of which the first five match the five tab-separated columns of the
  // file sent below; the other thirteen stay empty.
  format.order.assign(18, "");
  format.order[0] = "A", format.order[1] = "C", format.order[2] = "W", format.order[3] = "F", format.order[4] = "G";
  ASSERT_TRUE(people_format::save_people_format(db, format));
  const std::string people_only = sign_in("hr", {"people"});

  // The file travels as base64 text in the body and its name in the query.
  auto reply = post("/api/people/import/convert?name=USERS.TXT", xlsx::base64_encode("1\t王小明\t1\t5\t3\n"), people_only);
  ASSERT_EQ(reply.status_line, "HTTP/1.1 200 OK");
  const auto converted = base::json::parse(reply.body);
  ASSERT_TRUE(converted && converted->find("csv")) << reply.body;
  ASSERT_FALSE(converted->find("notes")->array.empty()) << reply.body;
  EXPECT_EQ(converted->find("notes")->array.front().text, "你的帳號沒有門禁權限，檔案中的管制模式、門組與時段不匯入。");
  const std::string csv = converted->find("csv")->text;

  // The same account is refused for a table that does set access. That the converted csv then
  // passes shows that its access columns are really gone and not just mentioned in the note.
  reply = post("/api/people/import/apply?mode=update&fill=keep", "name,policy_mode\nA,1\n", people_only);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
  reply = post("/api/people/import/apply?mode=update&fill=keep", csv, people_only);
  EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
  EXPECT_EQ(reply.body.rfind(R"({"ok":true,"msg":"已匯入 1 位)", 0), 0u) << reply.body;
  const auto access = db.query_rows("SELECT u.name,a.mode,g.builtin FROM users u JOIN user_access a ON a.user_no=u.user_no "
                                    "JOIN access_groups g ON g.id=a.group_id");
  ASSERT_TRUE(access && access->size() == 1u);
  // The person still gets an access row, with mode 1 and the built-in group, although the file's
  // own access values were left out.
  EXPECT_EQ(access->front()[0].s + " " + std::to_string(access->front()[1].i) + " " + access->front()[2].s, "王小明 1 all");
  // Only the apply that ran made backups.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM migration_backups")->value_or(-1), 2);
}

TEST_F(ImportGate, TheOlderClientsFileNeedsThePeoplePermission) {
  unsetenv("ORVI_ACCESS_LEGACY_CLIENT_DIR");
  auto reply = get("/api/people/import/default-usr", sign_in("doors", {"access"}));
  EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"需要管理者權限"})");
  // A 400 instead of a 403 shows that this account got past the permission check and was answered
  // by the handler, which has no client folder set here.
  reply = get("/api/people/import/default-usr", sign_in("hr", {"people"}));
  EXPECT_EQ(reply.status_line, "HTTP/1.1 400 Bad Request");
}

}  // namespace
