// Every row of the route table, through the real server: each route behind the gate carries a
// rule; a principal that holds exactly what the rule names reaches the handler, and one that
// holds none of it meets the gate's refusal.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "auth/groups.h"
#include "auth/sessions.h"
#include "base/json.h"
#include "router/route_table.h"
#include "router_fixture.h"

namespace {

using router::Route;
using router::Stage;

constexpr const char* kPermissionNames[] = {"system",  "people",  "attendance", "access",
                                            "payroll", "devices", "remote",     "members"};

std::vector<std::string> names_of(auth::PermissionSet set) {
  std::vector<std::string> out;
  for (int i = 0; i < 8; ++i)
    if (set & (1u << i)) out.emplace_back(kPermissionNames[i]);
  return out;
}

std::string describe(auth::PermissionSet set) {
  std::string out;
  for (const auto& n : names_of(set)) out += (out.empty() ? "" : "+") + n;
  return out.empty() ? "no permission" : out;
}

bool has_rule(const auth::RouteRule& r) {
  return r.any || r.all || r.self_service || r.opening != auth::Opening::by_rule || r.viewer;
}

struct Principal {
  std::string what;
  std::int64_t account = 0;
  std::string username;
};

class RouteRows : public router_test::RouterServer {
 protected:
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    // Every module on, so that no switch takes a permission away from the accounts made here.
    ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('module_members','on')"));
    start();
  }

  // An account holding exactly `permissions`, linked to a person or marked as manager on request.
  Principal account(auth::PermissionSet permissions, bool employee = false, bool manager = false) {
    const std::string name = "p" + std::to_string(++accounts);
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,'x','viewer',?2)", name,
                       name + "@example.com"));
    const std::int64_t id = db.last_insert_rowid();
    auto group = auth::create_auth_group(db, "g" + name, "", "", names_of(permissions));
    EXPECT_TRUE(group);
    EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group));
    EXPECT_TRUE(auth::sync_account_roles(db));
    if (employee) {
      const int user_no = 100 + accounts;
      EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,'staff')", user_no));
      EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, user_no));
    }
    if (manager) {
      EXPECT_TRUE(db.run("INSERT INTO approval_overrides(user_no,account_id) VALUES(?1,?2)", 900 + accounts, id));
    }
    return Principal{describe(permissions) + (employee ? " employee" : "") + (manager ? " manager" : ""), id, name};
  }

  // One request as the principal, on a session of its own (a logout ends only that one).
  testing_support::HttpReply request(const Principal& p, const Route& row) {
    auto login = auth::create_local_session(db, p.account, p.username, "viewer");
    EXPECT_TRUE(login);
    const std::string cookie = "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";
    if (row.method == "POST") return post(std::string(row.path), "", cookie + "X-CSRF-Token: " + login->principal.csrf + "\r\n");
    return get(std::string(row.path), cookie);
  }

  std::int64_t denials() {
    return db.query_int("SELECT COUNT(*) FROM auth_audit WHERE action='permission_denied'")->value_or(-1);
  }

  // The principals a rule opens the route to.
  std::vector<Principal> openers(const auth::RouteRule& r) {
    std::vector<Principal> out;
    for (auth::PermissionSet bit = 1; bit && bit <= auth::kMembers; bit <<= 1)
      if (r.any & bit) out.push_back(account(bit));
    if (r.all) out.push_back(account(r.all));
    if (r.self_service & auth::kEmployee) out.push_back(account(0, true));
    if (r.self_service & auth::kManager) out.push_back(account(0, false, true));
    // Any permission the module switches leave in place.
    if (r.opening != auth::Opening::by_rule) out.push_back(account(auth::kDevices));
    return out;
  }

  db::Db db;
  int accounts = 0;
};

TEST_F(RouteRows, EveryRouteBehindTheGateOpensToItsRuleAndToNobodyElse) {
  int checked = 0;
  for (const Route& row : router::route_table()) {
    if (row.stage != Stage::account && row.stage != Stage::chain) continue;
    const std::string name = std::string(row.method) + " " + std::string(row.path);
    ASSERT_TRUE(has_rule(row.rule)) << name << " has no permission rule";

    for (const Principal& p : openers(row.rule)) {
      const auto before = denials();
      const auto reply = request(p, row);
      EXPECT_EQ(denials(), before) << name << " refused " << p.what << ": " << reply.body;
      EXPECT_NE(reply.status_line, "HTTP/1.1 401 Unauthorized") << name << " " << p.what;
      ++checked;
    }

    if (row.rule.opening != auth::Opening::by_rule || row.rule.self_service) continue;
    // Every other permission, short of completing a pair that opens the route.
    auth::PermissionSet others = static_cast<auth::PermissionSet>(0xFF & ~row.rule.any);
    if (row.rule.all && (others & row.rule.all) == row.rule.all)
      others = static_cast<auth::PermissionSet>(others & ~(row.rule.all & -row.rule.all));
    const Principal lacking = account(others);
    const auto before = denials();
    const auto reply = request(lacking, row);
    EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden") << name << " for " << lacking.what;
    EXPECT_EQ(reply.body, R"({"ok":false,"msg":"需要管理者權限"})") << name << " for " << lacking.what;
    EXPECT_EQ(denials(), before + 1) << name;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(RouteRows, APlainViewerReadsOnlyWhatItsRowsOpenToViewers) {
  // A viewer: role viewer, no permission, no person, no manager mark.
  EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role) VALUES('v','x','viewer')"));
  const Principal viewer{"viewer", db.last_insert_rowid(), "v"};
  for (const Route& row : router::route_table()) {
    if (row.stage != Stage::chain || row.method != "GET" || row.rule.opening != auth::Opening::by_rule) continue;
    const auto before = denials();
    const auto reply = request(viewer, row);
    const std::string name(row.path);
    if (row.rule.viewer) {
      EXPECT_EQ(denials(), before) << name << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.status_line, "HTTP/1.1 403 Forbidden") << name;
      EXPECT_EQ(denials(), before + 1) << name;
    }
  }
}

}  // namespace
