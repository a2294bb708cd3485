// The sync page's reads behind the real router: the people not yet synced page by page and the
// counts per card machine, each the same as the whole overview says, after a change too, and
// only for accounts with the access permission.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "auth/sessions.h"
#include "base/json.h"
#include "devices/device_records.h"
#include "jobs/item_fingerprint.h"
#include "jobs/sync_state.h"
#include "router/router_fixture.h"
#include "schema/open.h"

namespace {

namespace json = base::json;

constexpr std::uint32_t kSynced = 20;    // positions 1 to 20 hold what they should
constexpr std::uint32_t kPeople = 230;   // 21 to 230 are still to be written
constexpr std::uint32_t kUnset = 231;    // has no card or access: cannot be built

class SyncPageRoutes : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    ASSERT_TRUE(db.run("INSERT INTO access_groups(name,builtin) SELECT '全部門','all' WHERE NOT EXISTS(SELECT 1 FROM "
                       "access_groups WHERE builtin='all')"));
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,'10.0.0.1:4001',1,'大門')",
                       key));
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(u) AS (SELECT 1 UNION ALL SELECT u+1 FROM n WHERE u<230) "
                        "INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
                        "SELECT u,'人員'||u,1000+u,1000+u,0,'active' FROM n;"
                        "INSERT INTO person_identity(user_no) SELECT user_no FROM users;"
                        "INSERT INTO user_access(user_no,mode,zone,group_id) SELECT u.user_no,1,0,g.id FROM users u,"
                        "access_groups g WHERE g.builtin='all';"
                        "INSERT INTO users(user_no,name) VALUES(231,'未設定');"));
    for (std::uint32_t u = 1; u <= kSynced; ++u) verified(u);
    start();
    admin = "Cookie: " + set_up_first_admin().cookie + "\r\n";
  }

  // A verified upload of the person's record of today.
  void verified(std::uint32_t user_no) {
    auto active = devices::list_active_devices(db);
    ASSERT_TRUE(active);
    auto plan = people::build_device_user_record(db, *active, user_no);
    ASSERT_TRUE(plan) << plan.error().text;
    ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                       "person_id,fingerprint) SELECT ?1,?2,'t',1,1,'verified',id,?3 FROM person_identity WHERE user_no=?2",
                       key, user_no, jobs::apply_item_fingerprint(*plan, plan->entries.at(0))));
  }

  json::Value read(const std::string& target) {
    const auto reply = get(target, admin);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << target << ": " << reply.body;
    auto doc = json::parse(reply.body);
    EXPECT_TRUE(doc) << reply.body;
    return doc ? *doc : json::Value{};
  }

  // The whole overview: every person's object by position, and the card machines' counts.
  struct Whole {
    std::map<std::int64_t, std::string> people;
    std::vector<std::int64_t> waiting;
    std::string devices;
  };
  Whole whole() {
    const json::Value doc = read("/api/sync");
    Whole w;
    for (const auto& p : doc.find("people")->array) {
      const std::int64_t u = p.find("user_no")->as_int64().value_or(0);
      w.people[u] = json::dump(p);
      if (p.find("state")->text != "synced") w.waiting.push_back(u);
    }
    json::Array devices;
    for (const auto& d : doc.find("devices")->array)
      devices.push_back(json::Object{{"device", *d.find("device")}, {"pending", *d.find("pending")}, {"failed", *d.find("failed")}});
    w.devices = json::dump(json::Value(std::move(devices)));
    return w;
  }

  // The pages of /api/sync/people and the tally agree with the whole overview.
  void expect_pages_match(const Whole& w) {
    std::vector<std::int64_t> listed;
    const std::size_t pages = (w.waiting.size() + 99) / 100;
    for (std::size_t page = 1; page <= pages; ++page) {
      const json::Value doc = read("/api/sync/people?page=" + std::to_string(page));
      EXPECT_EQ(doc.find("page")->as_int64(), static_cast<std::int64_t>(page));
      EXPECT_EQ(doc.find("page_size")->as_int64(), 100);
      EXPECT_EQ(doc.find("total")->as_int64(), static_cast<std::int64_t>(w.waiting.size()));
      const auto& people = doc.find("people")->array;
      EXPECT_EQ(people.size(), page < pages ? 100u : w.waiting.size() - 100 * (pages - 1));
      for (const auto& p : people) {
        const std::int64_t u = p.find("user_no")->as_int64().value_or(0);
        listed.push_back(u);
        EXPECT_EQ(json::dump(p), w.people.at(u));
      }
    }
    EXPECT_EQ(listed, w.waiting);
    const json::Value tally = read("/api/sync/tally");
    EXPECT_EQ(tally.find("waiting")->as_int64(), static_cast<std::int64_t>(w.waiting.size()));
    json::Array devices;
    for (const auto& d : tally.find("devices")->array)
      devices.push_back(json::Object{{"device", *d.find("device")}, {"pending", *d.find("pending")}, {"failed", *d.find("failed")}});
    EXPECT_EQ(json::dump(json::Value(std::move(devices))), w.devices);
  }

  db::Db db;
  std::string key = "10.0.0.1:4001@1";
  std::string admin;
};

TEST_F(SyncPageRoutes, PagesAndCountsSayWhatTheWholeOverviewSays) {
  const Whole before = whole();
  ASSERT_EQ(before.waiting.size(), kPeople - kSynced + 1);
  EXPECT_EQ(before.waiting.back(), kUnset);
  expect_pages_match(before);

  // A page past the last shows the last; none or not a number the first.
  EXPECT_EQ(read("/api/sync/people?page=99").find("page")->as_int64(), 3);
  for (const char* target : {"/api/sync/people", "/api/sync/people?page=0", "/api/sync/people?page=x"})
    EXPECT_EQ(read(target).find("people")->array.front().find("user_no")->as_int64(), kSynced + 1) << target;

  // What is kept goes with a change of the sync state: a PIN changed, a failed write, one written.
  ASSERT_TRUE(db.run("UPDATE users SET pin=4321 WHERE user_no=3"));
  ASSERT_TRUE(db.run("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,"
                     "person_id) SELECT ?1,40,'t',1,1,'failed',id FROM person_identity WHERE user_no=40",
                     key));
  verified(150);
  const Whole after = whole();
  ASSERT_EQ(after.waiting.size(), before.waiting.size());  // one more waiting, one fewer
  EXPECT_EQ(after.waiting.front(), 3);
  expect_pages_match(after);
}

TEST_F(SyncPageRoutes, OnlyAccountsWithTheAccessPermissionRead) {
  ASSERT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('hr','x','viewer')"));
  const std::int64_t id = db.last_insert_rowid();
  ASSERT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES('人事')"));
  const std::int64_t group = db.last_insert_rowid();
  ASSERT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
  ASSERT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,'people')", group));
  auto login = auth::create_local_session(db, id, "hr", "viewer");
  ASSERT_TRUE(login) << login.error().text;
  const std::string people_only = "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";
  for (const char* target : {"/api/sync/people", "/api/sync/tally"}) {
    EXPECT_EQ(get(target, people_only).status_line, "HTTP/1.1 403 Forbidden") << target;
    EXPECT_EQ(get(target).status_line, "HTTP/1.1 401 Unauthorized") << target;
  }
}

}  // namespace
