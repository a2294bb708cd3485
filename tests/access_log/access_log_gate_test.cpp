// The access-log routes behind the real router: the permission gate and the account scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/sessions.h"
#include "schema/open.h"
#include "router/router_fixture.h"
#include "base/json.h"

namespace {

// A seeded database with the router started after it, and a way to sign accounts in. Tests go on
// changing rows through db between requests, so the answers have to follow the tables as they are.
class AccessLogGate : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // Positions 5 to 8, one admission each.
    ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(5,'五'),(6,'六'),(7,'七'),(8,'八');"
                        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,source_device,port) "
                        "SELECT '2025-03-01 08:00:00','2025-03-01 08:00:00',1,11,'允許｜刷卡',user_no,'A@1',user_no FROM users;"));
    // The four events share one day, 2025-03-01, and name one person each: the totals of 4 for
    // everybody, 1 for a single person and 0 from the next day on come from this.
    start();
  }

  // A signed-in account with one group holding `permissions` and `denied`; its session cookie.
  std::string account(const std::string& name, const std::string& role, std::vector<std::string> permissions,
                      std::vector<std::string> denied = {}, std::optional<int> user_no = {}) {
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES(?1,'x',?2)", name, role));
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
    const std::int64_t group = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
    for (const auto& p : permissions)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
    for (const auto& d : denied)
      EXPECT_TRUE(db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group, d));
    // Without this link an account limited to its own records has none to show and is refused.
    if (user_no) {
      EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, *user_no));
    }
    // The session is made directly, without a login by password, so the stored hash plays no part.
    auto login = auth::create_local_session(db, id, name, role);
    EXPECT_TRUE(login) << login.error().text;
    // Only the name=value up to the first ';' goes back to the server, not the attributes after
    // it. The closing line break lets callers append further headers to the string.
    return "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";
  }

  db::Db db;
};

TEST_F(AccessLogGate, EachAccountSeesWhatItsScopeAllows) {
  // log_status is expected of the log, its options and its xlsx alike; report_status belongs to
  // the report route, which is stricter: a viewer without access reads the log but not the report.
  // The accounts are created while the array is filled, before the first request.
  struct Case {
    const char* what;
    std::string cookie;
    const char* log_status;
    std::int64_t row_user;  // the one record listed for user_no=6; 0 when refused
    const char* report_status;
  } cases[] = {
      {"access holder", account("door", "viewer", {"access"}), "200 OK", 6, "200 OK"},
      {"plain viewer", account("look", "viewer", {}), "200 OK", 6, "403 Forbidden"},
      {"denied log.all, linked", account("own", "viewer", {"access"}, {"log.all"}, 5), "200 OK", 5, "200 OK"},
      {"employee without permissions", account("emp", "viewer", {}, {}, 7), "200 OK", 7, "403 Forbidden"},
      {"denied log.all, no person", account("none", "viewer", {"access"}, {"log.all"}), "403 Forbidden", 0,
       "403 Forbidden"},
      {"administrator role without any permission", account("bare", "admin", {}), "403 Forbidden", 0,
       "403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // user_no=6 narrows only the accounts that see everything.
    const auto log = get("/api/access/log?user_no=6&from=2025-03-01&to=2025-03-01", c.cookie);
    EXPECT_EQ(log.status_line, std::string("HTTP/1.1 ") + c.log_status) << log.body;
    if (c.row_user) {
      auto v = base::json::parse(log.body);
      ASSERT_TRUE(v) << log.body;
      EXPECT_EQ(v->find("total")->as_int64(), 1);
      // The account linked to person 5 asks for user_no=6 and still gets 5: the scope replaces the
      // filter instead of being combined with it, which would give no rows.
      EXPECT_EQ(v->find("rows")->array.at(0).find("user_no")->as_int64(), c.row_user);
    }
    EXPECT_EQ(get("/api/access/log/options", c.cookie).status_line, std::string("HTTP/1.1 ") + c.log_status);
    EXPECT_EQ(get("/api/access/log/xlsx", c.cookie).status_line, std::string("HTTP/1.1 ") + c.log_status);
    EXPECT_EQ(get("/api/reports/access", c.cookie).status_line, std::string("HTTP/1.1 ") + c.report_status);
  }
  // The report of an access holder whose denied items hold log.all lists only its own records too.
  auto report = base::json::parse(get("/api/reports/access", account("own3", "viewer", {"access"}, {"log.all"}, 6)).body);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("total")->as_int64(), 1);
  EXPECT_EQ(report->find("rows")->array.at(0).find("user_no")->as_int64(), 6);
}

// The browser keeps the options it has: an answer carries its tag, and the same tag sent back is
// answered 304 without a body until something the options list changes; the tag is the
// account's scope's and the form's own.
TEST_F(AccessLogGate, UnchangedOptionsAreAnsweredNotModified) {
  // Named for its reach, not its role: a viewer with access and nothing denied, who sees
  // everybody.
  const std::string admin = account("door", "viewer", {"access"});
  const std::string own = account("own", "viewer", {"access"}, {"log.all"}, 5);
  const auto first = get("/api/access/log/options", admin);
  ASSERT_EQ(first.status_line, "HTTP/1.1 200 OK");
  const std::string tag = first.headers.at("etag");
  // The quotes are part of the tag, which leaves 32 characters between them and lets it go into
  // If-None-Match as it is.
  ASSERT_EQ(tag.size(), 34u) << tag;
  const auto again = get("/api/access/log/options", admin + "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(again.status_line, "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(again.body, "");
  // In a 304 a length would describe the answer the browser already holds, so none is sent, not
  // even 0.
  EXPECT_EQ(again.headers.count("content-length"), 0u);
  EXPECT_EQ(again.headers.at("etag"), tag);
  // The header may list several tags, and W/ is ignored in the comparison, so the second entry
  // matches.
  EXPECT_EQ(get("/api/access/log/options", admin + "If-None-Match: \"x\", W/" + tag + "\r\n").status_line,
            "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(get("/api/access/log/options", admin + "If-None-Match: \"other\"\r\n").body, first.body);
  // Another scope or form never takes the tag for its own.
  const auto limited = get("/api/access/log/options", own + "If-None-Match: " + tag + "\r\n");
  // Given a 304, the limited account would go on showing a list made for everybody.
  EXPECT_EQ(limited.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(limited.headers.at("etag"), tag);
  EXPECT_NE(get("/api/access/log/options?people=count", admin).headers.at("etag"), tag);

  // The steps build on each other, so their order matters: the department must exist before person
  // 6 is put in it and before it is renamed.
  const std::vector<std::pair<const char*, const char*>> changes = {
      {"a person renamed", "UPDATE users SET name='伍' WHERE user_no=5"},
      {"a department", "INSERT INTO hr_departments(id,name) VALUES(1,'總務')"},
      {"a person given it",
       "INSERT OR IGNORE INTO person_identity(user_no) VALUES(6);"
       "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
       "SELECT id,1,'2025-01-01' FROM person_identity WHERE user_no=6"},
      {"the department renamed", "UPDATE hr_departments SET name='人資' WHERE id=1"},
      {"a card machine", "INSERT INTO configured_devices(device_key,address,node,name) VALUES('B@1','10.0.0.2:1621',1,'後門')"},
      {"a person removed", "DELETE FROM users WHERE user_no=8"},
  };
  // The tag and body move on with every step, so each change is compared with the state just
  // before it, not with the first answer.
  std::string held = tag, held_body = first.body;
  for (const auto& [what, sql] : changes) {
    SCOPED_TRACE(what);
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << done.error().display();
    const auto changed = get("/api/access/log/options", admin + "If-None-Match: " + held + "\r\n");
    ASSERT_EQ(changed.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(changed.body, held_body);
    EXPECT_NE(changed.headers.at("etag"), held);
    held = changed.headers.at("etag");
    held_body = changed.body;
    EXPECT_EQ(get("/api/access/log/options", admin + "If-None-Match: " + held + "\r\n").status_line,
              "HTTP/1.1 304 Not Modified");
  }
  // Events coming in leave the options as they were.
  ASSERT_TRUE(db.exec("INSERT INTO access_events(event_time,node,func_code,event_name,user_no,port) "
                      "VALUES('2025-03-02 08:00:00',1,11,'允許｜刷卡',5,99)"));
  // The new event is by person 5, who is in the list, and still the tag from the last change
  // holds.
  EXPECT_EQ(get("/api/access/log/options", admin + "If-None-Match: " + held + "\r\n").status_line,
            "HTTP/1.1 304 Not Modified");
}

// A picker that searches people on the server asks for the options without them: the same
// departments and card machines, how many people there are and whether any has no department.
TEST_F(AccessLogGate, OptionsWithCountedPeopleListNoneOfThem) {
  ASSERT_TRUE(db.exec("INSERT INTO hr_departments(id,name) VALUES(1,'總務');"
                      "INSERT INTO configured_devices(device_key,address,node,name,door_name) "
                      "VALUES('A@1','10.0.0.1:1621',1,'前門卡機','前門')"));
  const std::string admin = account("door", "viewer", {"access"});
  auto listed = base::json::parse(get("/api/access/log/options", admin).body);
  auto counted = base::json::parse(get("/api/access/log/options?people=count", admin).body);
  ASSERT_TRUE(listed && counted);
  // The key is left out altogether, not sent as an empty array.
  EXPECT_EQ(counted->find("people"), nullptr);
  EXPECT_EQ(counted->find("people_count")->as_int64(), 4);
  EXPECT_TRUE(counted->find("people_without_department")->boolean);
  EXPECT_EQ(base::json::dump(*counted->find("departments")), base::json::dump(*listed->find("departments")));
  EXPECT_EQ(base::json::dump(*counted->find("devices")), base::json::dump(*listed->find("devices")));
  EXPECT_EQ(listed->find("people")->array.size(), 4u);

  const auto own = base::json::parse(
      get("/api/access/log/options?people=count", account("own", "viewer", {"access"}, {"log.all"}, 5)).body);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->find("people_count")->as_int64(), 1);
  // Department 1 exists but person 5 is not in it, and the limited account is not shown it.
  EXPECT_EQ(own->find("departments")->array.size(), 0u);
}

// The people picker's search on the server: what the picker matched in the browser, a few at a
// time with the count of all, and for a limited account only its own person.
TEST_F(AccessLogGate, ThePeoplePickerSearchesOnTheServer) {
  // Each row serves a case below: 15 and 150 share their first digits, Anna Ärger has a letter
  // outside ASCII, 7 is in Sales and 8 is inactive.
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(15,'Anna Ärger'),(150,'十五');"
                      "INSERT INTO hr_departments(id,name) VALUES(1,'Sales');"
                      "INSERT OR IGNORE INTO person_identity(user_no) VALUES(7);"
                      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                      "SELECT id,1,'2025-01-01' FROM person_identity WHERE user_no=7;"
                      "UPDATE users SET employment_status='inactive' WHERE user_no=8"));
  const std::string admin = account("door", "viewer", {"access"});
  // Folds an answer into one string, such as "5 6 of 6": the people on this page, then the count
  // of all matches. An answer that is not JSON gives an empty string, which fails the comparison
  // instead of crashing.
  const auto found = [&](const std::string& query, const std::string& cookie) {
    const auto reply = get("/api/access/log/people?" + query, cookie);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    auto v = base::json::parse(reply.body);
    std::string out;
    if (!v) return out;
    for (const auto& p : v->find("people")->array) out += std::to_string(*p.find("user_no")->as_int64()) + " ";
    return out + "of " + std::to_string(*v->find("total")->as_int64());
  };
  // A number matches from its start, with or without #: 15 finds 15 and 150, while #5 finds 5 but
  // not 15. The wide space U+3000 is trimmed like a plain one. SQLite's own NOCASE folds ASCII
  // letters only, so ärger finding Ärger needs more than that. limit cuts the people but not the
  // total, and a limit that is no number is passed over.
  struct Case {
    const char* query;
    const char* people;
  } cases[] = {
      {"q=", "5 6 7 8 15 150 of 6"},
      {"q=15", "15 150 of 2"},
      {"q=%2315", "15 150 of 2"},
      {"q=%235", "5 of 1"},
      {"q=%20%E4%B8%83%E3%80%80", "7 of 1"},  // 七 between spaces
      {"q=%C3%A4rger", "15 of 1"},            // ärger finds Ärger
      {"q=sales", "7 of 1"},                  // the department
      {"q=zz", "of 0"},
      {"q=&limit=2", "5 6 of 6"},
      {"limit=x", "5 6 7 8 15 150 of 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query, admin), c.people) << c.query;
  // The search goes by the people as they are now.
  ASSERT_TRUE(db.exec("UPDATE users SET name='Zed' WHERE user_no=6; DELETE FROM users WHERE user_no=150"));
  EXPECT_EQ(found("q=zed", admin), "6 of 1");
  EXPECT_EQ(found("q=15", admin), "15 of 1");
  const auto one = base::json::parse(get("/api/access/log/people?q=8", admin).body);
  ASSERT_TRUE(one);
  // An inactive person is still found and only marked so, and no department is an empty string,
  // not a missing key. The text compared has its keys in alphabetical order.
  EXPECT_EQ(base::json::dump(one->find("people")->array.at(0)), R"({"dept":"","inactive":true,"name":"八","user_no":8})");

  const std::string own = account("own", "viewer", {"access"}, {"log.all"}, 5);
  EXPECT_EQ(found("q=", own), "5 of 1");
  // Person 6 exists but lies outside the scope: the result is empty and the total does not count
  // the person either.
  EXPECT_EQ(found("q=6", own), "of 0");
  EXPECT_EQ(get("/api/access/log/people?q=5", account("none", "viewer", {"access"}, {"log.all"})).status_line,
            "HTTP/1.1 403 Forbidden");
}

TEST_F(AccessLogGate, ADateBoundThatIsNoDateIsRefusedOnEveryListByDate) {
  const std::string cookie = account("sys", "viewer", {"access", "system"});
  const char* routes[] = {"/api/access/log", "/api/access/log/xlsx", "/api/reports/access", "/api/auth/audit"};
  // Each kind of bad bound has its case: a broken escape, a decoded %, missing zeros, a day that
  // February lacks, a time after the date, and a bad to beside a good from, where the message
  // names the bound at fault. Spaces around a date are trimmed, and a blank bound counts as none.
  struct Case {
    const char* query;
    const char* refusal;  // none: answered
  } cases[] = {
      {"from=%", "開始日期要是 YYYY-MM-DD"},
      {"from=%25", "開始日期要是 YYYY-MM-DD"},
      {"to=2025-3-1", "結束日期要是 YYYY-MM-DD"},
      {"from=2025-02-30", "開始日期要是 YYYY-MM-DD"},
      {"from=2025-03-01%2008:00", "開始日期要是 YYYY-MM-DD"},
      {"from=2025-03-01&to=yesterday", "結束日期要是 YYYY-MM-DD"},
      {"from=2025-03-01&to=2025-03-01", nullptr},
      {"from=%202025-03-01%20&to=", nullptr},
      {"from=", nullptr},
  };
  for (const char* route : routes) {
    for (const auto& c : cases) {
      const std::string target = std::string(route) + "?" + c.query;
      const auto answer = get(target, cookie);
      if (c.refusal) {
        EXPECT_EQ(answer.status_line, "HTTP/1.1 400 Bad Request") << target;
        EXPECT_EQ(answer.body, std::string(R"({"ok":false,"msg":")") + c.refusal + "\"}") << target;
      } else {
        EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << target << " " << answer.body;
      }
    }
  }
  // A bound that is a date still narrows the list: the one day holds the four records.
  auto day = base::json::parse(get("/api/access/log?from=%202025-03-01%20&to=2025-03-01", cookie).body);
  ASSERT_TRUE(day);
  // The to bound takes in its whole day: with both bounds on 2025-03-01 the records of 08:00
  // count.
  EXPECT_EQ(day->find("total")->as_int64(), 4);
  auto later = base::json::parse(get("/api/reports/access?from=2025-03-02", cookie).body);
  ASSERT_TRUE(later);
  // A bound dropped without notice would give 4 here.
  EXPECT_EQ(later->find("total")->as_int64(), 0);
}

TEST_F(AccessLogGate, PreferencesRoundTripThroughTheRouter) {
  const std::string cookie = account("door", "viewer", {"access"});
  auto me = base::json::parse(get("/api/auth/me", cookie).body);
  ASSERT_TRUE(me);
  const std::string csrf = me->find("csrf")->text;
  const auto saved = post("/api/prefs/save", "key=access_log_columns&value=seq%2Cname", cookie + "X-CSRF-Token: " + csrf + "\r\n");
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"已儲存"})");
  // The %2C was decoded on the way in, so the value comes back with a plain comma.
  EXPECT_EQ(get("/api/prefs?key=access_log_columns", cookie).body,
            R"({"key":"access_log_columns","ok":true,"value":"seq,name"})");
}

}  // namespace
