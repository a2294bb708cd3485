/*
 * Checks the account list that administrators see and the batch changes they make from it. The
 * list tests fill the tables directly, have the list built as a JSON document, and look up single
 * accounts in it by login name. The batch tests act as the administrator set up by the fixture and
 * then read memberships, sessions and audit rows back from the database. Running through them is
 * one rule: a batch takes effect as a whole or not at all, and it may not leave the system without
 * an enabled administrator.
 */
#include "auth/account_list.h"

#include <thread>

#include "fixture.h"
#include "base/json.h"
#include "http/answers.h"

namespace {

namespace json = base::json;

constexpr const char* kGuard = "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存";

class AccountList : public auth_test::AuthDb {
 protected:
  // Root must be in the built-in system group before a test starts, since the guard counts on such
  // an account. The session carries its permissions in memory, so it keeps them even after a test
  // changes root's row.
  void SetUp() override {
    AuthDb::SetUp();
    root_ = add_account("root");
    ASSERT_TRUE(auth::ensure_super_admin_membership(db_, root_));
    super_ = count("SELECT id FROM auth_groups WHERE builtin='system'");
    admin_.id = root_;
    admin_.permissions = {"system"};
  }
  // A failure is reported here with its error text, and a null value is handed back when the text
  // does not parse.
  json::Value list(const auth::ApproverMap& approvers = {}) {
    auto text = auth::list_auth_accounts(db_, approvers);
    EXPECT_TRUE(text) << text.error().display();
    auto parsed = json::parse(text ? http::document_text(*text) : "{}");
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : json::Value();
  }
  // The reference points into doc, so doc must outlive it; a temporary from list() lasts just to
  // the end of the expression that calls this.
  const json::Value& account(const json::Value& doc, const std::string& name) {
    for (const auto& a : doc.find("accounts")->array)
      if (a.find("username")->text == name) return a;
    static json::Value none;
    ADD_FAILURE() << "no account " << name;
    return none;
  }
  static std::string flags(const json::Value& a) {
    std::string out;
    for (const auto& f : a.find("flags")->array) out += f.text + " ";
    return out;
  }
  base::Outcome<std::string> batch(std::string_view action, std::vector<std::int64_t> ids,
                                   std::optional<std::int64_t> group = std::nullopt) {
    return auth::batch_update_accounts(db_, admin_, action, ids, group);
  }

  std::int64_t root_ = 0, super_ = 0;
  auth::AccountSession admin_;
};

TEST_F(AccountList, ShowsEffectiveTypeScopeApproversAndFlags) {
  add_person(5);
  add_person(6, "inactive");
  add_person(7);
  const auto emp = add_account("emp");
  const auto gone = add_account("gone");
  const auto lead = add_account("lead");
  join(emp, add_group("People", {"people"}));
  run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,5,1),(?2,6,2),(?3,7,3)", emp, gone,
      lead);
  run("UPDATE users SET name='Amy' WHERE user_no=5");
  run("UPDATE auth_accounts SET email='EMP@example.com' WHERE id=?1", emp);
  run("INSERT INTO approval_people(account_id,user_no,mode) VALUES(?1,5,'include'),(?1,6,'exclude')", lead);
  run("INSERT INTO approval_overrides(user_no,account_id) VALUES(5,?1)", lead);
  // The ids follow the order of insertion, so alpha is 2. Its head is user 7, linked to lead, and
  // the next statement makes user 5, linked to emp, a co-approver; both count as managers through
  // it.
  run("INSERT INTO hr_departments(name,manager_user_no,active) VALUES('Zeta',NULL,1),('alpha',7,1),('Old',NULL,0)");
  run("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(2,5),(2,9)");
  // Stale: never logged in and created 31 days ago; 29 days is not stale.
  run("UPDATE auth_accounts SET created_at=datetime(?1,'unixepoch','-31 days') WHERE id=?2", now(), gone);
  run("UPDATE auth_accounts SET created_at=datetime(?1,'unixepoch','-29 days') WHERE id=?2", now(), lead);

  // 999 has no account: the list still shows it, with an empty name, instead of dropping it.
  const auth::ApproverMap approvers = {{5, {lead, 999}}, {7, {root_}}};
  const auto doc = list(approvers);
  const auto& e = account(doc, "emp");
  EXPECT_EQ(e.find("role")->text, "manager") << "a co-approver of a department reviews";
  EXPECT_EQ(json::dump(*e.find("scope_departments")), "[2]");
  EXPECT_EQ(e.find("person_name")->text, "Amy");
  EXPECT_EQ(e.find("email_effective")->text, "emp@example.com");
  EXPECT_EQ(json::dump(*e.find("approvers")), "[{\"id\":" + std::to_string(lead) +
                                                  ",\"username\":\"lead\"},"
                                                  "{\"id\":999,\"username\":\"\"}]");
  EXPECT_EQ(json::dump(*e.find("approver_override")), std::to_string(lead));
  EXPECT_EQ(json::dump(*e.find("permissions")), "[\"people\"]");
  EXPECT_EQ(flags(e), "");

  const auto& g = account(doc, "gone");
  EXPECT_EQ(g.find("role")->text, "employee");
  // Nobody reviews user 6 either, but no_approver is absent because the person is inactive.
  EXPECT_EQ(flags(g), "person_inactive never_logged_in ");

  const auto& l = account(doc, "lead");
  EXPECT_EQ(l.find("role")->text, "manager") << "department head";
  EXPECT_EQ(json::dump(*l.find("scope_include")), "[5]");
  EXPECT_EQ(json::dump(*l.find("scope_exclude")), "[6]");
  EXPECT_EQ(json::dump(*l.find("manager_user_nos")), "[5]");
  EXPECT_EQ(flags(l), "");

  const auto& r = account(doc, "root");
  EXPECT_EQ(r.find("role")->text, "admin");
  EXPECT_TRUE(r.find("person_user_no")->is_null());
  EXPECT_TRUE(r.find("approver_override")->is_null());
  EXPECT_EQ(json::dump(*r.find("approvers")), "[]");
  EXPECT_EQ(json::dump(*r.find("groups")), "[" + std::to_string(super_) + "]");
  EXPECT_EQ(flags(r), "system email_missing ");
  // Root has no scope rows, so this 7 can come just from the approver map passed in.
  EXPECT_EQ(json::dump(*r.find("manager_user_nos")), "[7]");

  // The department list: active ones first, then by name without regard to case.
  std::string names;
  for (const auto& d : doc.find("departments")->array) names += d.find("name")->text + ",";
  // Plain byte order would put Zeta before alpha, and Old ahead of both if active did not come
  // first.
  EXPECT_EQ(names, "alpha,Zeta,Old,");
  EXPECT_EQ(
      json::dump(doc.find("departments")->array[0]),
      "{\"active\":true,\"approvers\":[5,9],\"id\":2,\"manager_user_no\":7,\"name\":\"alpha\",\"parent_id\":null}");
  EXPECT_EQ(static_cast<std::int64_t>(doc.find("groups")->array.size()), count("SELECT COUNT(*) FROM auth_groups"));
}

TEST_F(AccountList, ActiveEmployeeWithoutReviewerIsFlagged) {
  add_person(5);
  const auto emp = add_account("emp");
  run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,5,1)", emp);
  EXPECT_EQ(flags(account(list(), "emp")), "no_approver ");
  EXPECT_EQ(flags(account(list({{5, {root_}}}), "emp")), "");
}

TEST_F(AccountList, BatchMovesAllOrNothing) {
  const auto a = add_account("a");
  const auto b = add_account("b");
  const auto clerks = add_group("Clerks", {"attendance"});
  const auto other = add_group("Other", {});
  join(a, other);
  // Ids are counted as sent: b appears twice, so the message says 3 and the audit row lists it
  // twice, while the membership is still one.
  EXPECT_EQ(batch("add_group", {a, b, b}, clerks).value(), "已將 3 個帳號移到「Clerks」");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=?1", a), 1) << "moved out of Other";
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='account_batch'"),
            "action=add_group;group=Clerks;accounts=a,b,b");
  // The count is again of the ids sent, not of rows removed: a has already been moved out of Other
  // and b was never in it.
  EXPECT_EQ(batch("remove_group", {a, b}, other).value(), "已將 2 個帳號移出「Other」");

  const auto doors = add_group("Doors", {"access"});
  // The login name is an address, so c meets the group's need and is not among the names in the
  // refusal.
  const auto c = add_account("c@example.com");
  EXPECT_EQ(batch("add_group", {a, c, b}, doors).error().text,
            "「Doors」需要 Email，這些帳號還沒有 Email，先補上再移：a、b");
  // c exists and comes first, so its move must be undone when 4242 turns out to be missing.
  EXPECT_EQ(batch("add_group", {c, 4242}, clerks).error().text, "選取的帳號已不存在，請重新整理");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=?1", c), 0) << "nothing of it stays";

  // The limit applies to the ids sent, so 501 copies of one id are too many. An unknown action is
  // reported as such with or without a group.
  struct Case {
    std::string action;
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> group;
    std::string message;
  } refusals[] = {
      {"add_group", {}, clerks, "請選擇 1～500 個帳號"},
      {"add_group", std::vector<std::int64_t>(501, a), clerks, "請選擇 1～500 個帳號"},
      {"add_group", {a}, std::nullopt, "請選擇群組"},
      {"add_group", {a}, 4242, "群組已不存在，請重新整理"},
      {"rename", {a}, std::nullopt, "未知的批次操作"},
      {"rename", {a}, clerks, "未知的批次操作"},
  };
  for (const auto& r : refusals) EXPECT_EQ(batch(r.action, r.ids, r.group).error().text, r.message) << r.action;
  EXPECT_TRUE(batch("enable", std::vector<std::int64_t>(500, a))) << "500 ids are accepted";
  EXPECT_EQ(auth::batch_update_accounts(db_, {}, "enable", {a}, std::nullopt).error().text, "需要管理者權限");
}

TEST_F(AccountList, DisablingSignsOutAndKeepsTheLastAdministrator) {
  const auto a = add_account("a");
  run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(randomblob(32),?1,'c',?2)", a,
      now() + 100);
  run("UPDATE auth_accounts SET disabled_reason='offboarding' WHERE id=?1", a);
  // Disabling ignores the group: the missing 4242 raises no error and the audit row leaves the
  // group blank.
  EXPECT_EQ(batch("disable", {a}, 4242).value(), "已停用 1 個帳號，其登入已撤銷");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_sessions WHERE account_id=?1", a), 0);
  EXPECT_EQ(text("SELECT COALESCE(disabled_reason,'null') FROM auth_accounts WHERE id=?1", a), "null");
  EXPECT_EQ(text("SELECT target FROM auth_audit WHERE action='account_batch'"), "action=disable;group=;accounts=a");
  EXPECT_EQ(batch("enable", {a}).value(), "已啟用 1 個帳號");

  // a could be disabled on its own, but root in the same batch refuses both; the count of 2
  // enabled accounts below proves it. Moving root to another group is refused as well, because a
  // move takes it out of the system group.
  EXPECT_EQ(batch("disable", {a, root_}).error().text, kGuard);
  EXPECT_EQ(batch("remove_group", {root_}, super_).error().text, kGuard);
  EXPECT_EQ(batch("add_group", {root_}, add_group("Plain", {})).error().text, kGuard);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts WHERE enabled=1"), 2);
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=?1", root_), "admin");
}

TEST_F(AccountList, TwoConcurrentBatchesCannotTogetherDisableBothAdministrators) {
  const auto second = add_account("second");
  join(second, super_);
  std::string results[2];
  std::thread threads[2];
  const std::int64_t targets[2] = {root_, second};
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      // Each thread needs its own connection to the same database file for the two batches to
      // compete. Should opening fail, its result stays empty and the check for "ok" fails.
      auto conn = schema::open_db(tmp_.path());
      if (!conn) return;
      auto r = auth::batch_update_accounts(*conn, admin_, "disable", {targets[i]}, std::nullopt);
      results[i] = r ? "ok" : r.error().text;
    });
  for (auto& t : threads) t.join();
  // Either thread may win, so the results are sorted; "ok" comes before the guard's text because
  // its bytes are lower.
  std::sort(std::begin(results), std::end(results));
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], kGuard);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_accounts WHERE enabled=1 AND role='admin'"), 1);
}

}  // namespace
