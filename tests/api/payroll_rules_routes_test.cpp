// The payroll rules, the permissions and the module switch of the payroll settings routes, and
// the transaction every change runs in.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/payroll_routes.h"
#include "api/payroll_route_fixture.h"
#include "support/api_call.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;

// Checks which rules forms are accepted, what text a save stores, and who may reach the payroll
// settings routes. Tests build a form with rules_form, post it through the fixture and compare the
// reply, the `payroll_rules_v1` setting and the audit rows. A save counts as done only when the
// setting and its audit row agree, and a refusal must leave neither. Most requests pass the real
// router; the audit failure test calls the handlers through ApiCaller instead, because it has to
// prepare the connection they use.
constexpr const char* kDefaultRules =
    R"({"absent_bonus_method":"prorate","absent_deduct":false,"affects":{"annual":false,"menstrual":false,)"
    R"("official":false,"other":false,"personal":true,"sick":true},"attendance_bonus_amount":0,)"
    R"("bonus_partial_month":"prorate","bonus_pay_types":"monthly_only","late_bonus_method":"none",)"
    R"("late_early_deduct":false,"overtime_basis":"approved","personal_method":"prorate","sick_protected_days":10})";
constexpr const char* kSavedText = "薪資規則已儲存；已定稿月份不變，待覆核的試算請重新試算";
// One text covers every bad amount: missing, empty, negative, too large or not written as a whole
// number.
constexpr const char* kAmountText = "全勤金額必須是 0 至 1,000,000 的整數（0＝不發全勤）";
// Both bounds are inclusive: 10 and 366 are stored, 9 and 367 are refused.
constexpr const char* kSickText = "病假年度保障天數最少 10 日（法規下限），最多 366 日";
// Shared by the three leave types that the view reports as locked.
constexpr const char* kLockedText = "生理假、特休、公假依法不得影響全勤獎金";

// A complete valid form with one parameter replaced (or dropped, for a value of nullptr).
std::string rules_form(const std::string& name = {}, const char* value = "") {
  // Several values differ from the defaults, such as 3000 against 0 and 30 against 10, so a save
  // that fell back to the defaults would show.
  const std::pair<std::string, std::string> base[] = {
      {"attendance_bonus_amount", "3000"}, {"sick_protected_days", "30"}, {"personal_method", "prorate"},
      {"overtime_basis", "approved"},      {"bonus_pay_types", "all"},     {"bonus_partial_month", "none"},
      {"late_bonus_method", "full"},       {"absent_bonus_method", "none"}, {"affects_sick", "1"},
      {"affects_personal", "0"},           {"affects_other", "1"},         {"affects_annual", "0"},
      {"affects_official", "0"},           {"affects_menstrual", "0"},     {"late_early_deduct", "0"},
      {"absent_deduct", "1"},
  };
  std::string out;
  bool replaced = false;
  for (const auto& [k, v] : base) {
    if (k == name) {
      replaced = true;
      // Leaving the loop pass here drops the parameter altogether, which is a different case from
      // sending it empty.
      if (!value) continue;
      // The value is appended as given, so callers pass text that is already form-encoded, such as
      // "%2B5". The separator depends on `out` being empty, so dropping the first parameter leaves
      // no leading '&'.
      out += (out.empty() ? "" : "&") + k + "=" + value;
    } else {
      out += (out.empty() ? "" : "&") + k + "=" + v;
    }
  }
  // A name that is not in the base form is added at the end. With the default empty name nothing
  // matches and nothing is added, which gives the base form unchanged.
  if (!replaced && !name.empty() && value) out += "&" + name + "=" + value;
  return out;
}

class RulesRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  std::string stored() { return setting("payroll_rules_v1"); }
  // The loaded member after a successful save of the form.
  std::string saved_member(const std::string& form, const std::string& name, const std::string& inner = {}) {
    auto r = post_payroll("/api/payroll/rules/save", form);
    EXPECT_EQ(status(r), "200 OK") << form << " " << r.body;
    auto v = base::json::parse(stored());
    // The member is read from the database and not from the reply, so the check covers what was
    // really stored.
    const base::json::Value* m = v ? v->find(name) : nullptr;
    // `inner` reaches one level down, as with `affects` and then `sick`.
    if (m && !inner.empty()) m = m->find(inner);
    // The result is JSON text: a string member keeps its quotes, as in "\"full\"", while numbers
    // and booleans are bare.
    return m ? base::json::dump(*m) : "<missing>";
  }
};

// Covers the view before any save and then over a stored document with bad members.
TEST_F(RulesRoutes, AFreshFileShowsTheDefaultsAndTheLeaveTypes) {
  auto r = get_payroll("/api/payroll/rules");
  EXPECT_EQ(status(r), "200 OK");
  EXPECT_EQ(r.headers["content-type"], "application/json");
  // The whole body is compared, so member order, spacing and the order of the leave types are
  // fixed as well as the values.
  EXPECT_EQ(r.body,
            std::string(R"({"leave_types":[{"default":true,"key":"sick","label":"病假","locked":false},)"
                        R"({"default":true,"key":"personal","label":"事假","locked":false},)"
                        R"({"default":false,"key":"other","label":"其他假","locked":false},)"
                        R"({"default":false,"key":"annual","label":"特休（依法不影響全勤）","locked":true},)"
                        R"({"default":false,"key":"official","label":"公假（依法不影響全勤）","locked":true},)"
                        R"({"default":false,"key":"menstrual","label":"生理假（依法不影響全勤）","locked":true}],)"
                        R"("ok":true,"rules":)") +
                kDefaultRules + "}");
  // A stored document is shown normalised.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('payroll_rules_v1',?1)",
                     R"({"sick_protected_days":5,"overtime_basis":"x","attendance_bonus_amount":800})"));
  // Each member is repaired on its own: 5 days rises to the minimum of 10, the unknown basis "x"
  // becomes "approved", and the valid 800 is kept.
  auto shown = base::json::parse(get_payroll("/api/payroll/rules").body);
  const auto* rules = shown->find("rules");
  EXPECT_EQ(rules->find("sick_protected_days")->as_int64(), 10);
  EXPECT_EQ(rules->find("overtime_basis")->text, "approved");
  EXPECT_EQ(rules->find("attendance_bonus_amount")->as_int64(), 800);
}

// The base form is valid and each case changes one field, so the refusal can only come from that
// field.
TEST_F(RulesRoutes, ARefusedSaveStoresNothingAndNamesTheFirstFault) {
  // A null `value` drops the parameter and "" sends it empty; the amount gets the same refusal for
  // both. In a form '+' stands for a space, so "+1+" arrives as " 1 " and is still refused as a
  // locked type switched on.
  struct Case {
    const char* name;
    const char* value;
    const char* refusal;
  } cases[] = {
      {"attendance_bonus_amount", "", kAmountText},
      {"attendance_bonus_amount", nullptr, kAmountText},
      {"attendance_bonus_amount", "-1", kAmountText},
      {"attendance_bonus_amount", "1000001", kAmountText},
      {"attendance_bonus_amount", "3000.0", kAmountText},
      {"attendance_bonus_amount", "%EF%BC%95", kAmountText},  // a full-width digit
      {"sick_protected_days", "9", kSickText},
      {"sick_protected_days", "367", kSickText},
      {"personal_method", "", "請選擇事假的全勤扣法"},
      {"personal_method", "Full", "請選擇事假的全勤扣法"},
      {"overtime_basis", "", "請選擇加班時數的採計方式"},
      {"overtime_basis", "approved_with_punches", "請選擇加班時數的採計方式"},
      {"bonus_pay_types", "monthly", "請選擇全勤獎金適用的計薪對象"},
      {"bonus_partial_month", "half", "請選擇破月到離職的全勤發放方式"},
      {"late_bonus_method", "None", "請選擇遲到早退對全勤的影響"},
      {"absent_bonus_method", "x", "請選擇曠職對全勤的扣法"},
      {"affects_annual", "1", kLockedText},
      {"affects_official", "1", kLockedText},
      {"affects_menstrual", "+1+", kLockedText},
  };
  for (const auto& c : cases) {
    // The null check is needed because appending a null pointer to a std::string is undefined.
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "<missing>"));
    auto r = post_payroll("/api/payroll/rules/save", rules_form(c.name, c.value));
    EXPECT_EQ(status(r), "400 Bad Request");
    EXPECT_EQ(msg(r), c.refusal);
    // Position 1 is directly after the opening brace, so `ok` must be the first member of the
    // reply.
    EXPECT_EQ(r.body.find("\"ok\":false"), 1u) << r.body;
  }
  // Checked once after the loop: a single stored document from any of the cases would show here.
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(audits("payroll_rules_save"), 0);
  // The router's own rows of every POST are written all the same.
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND target='/api/payroll/rules/save' "
                  "AND outcome='not_completed'"),
            static_cast<std::int64_t>(std::size(cases)));
}

// Each case is a form that must be saved, paired with the JSON text its member must then have.
TEST_F(RulesRoutes, AcceptedValuesAtTheirEdges) {
  // "%2B5" arrives as "+5" and is stored as 5, and "+7+" arrives as " 7 " and is stored as 7. The
  // four bonus choices fall back to a default when sent empty, unlike `personal_method` and
  // `overtime_basis`, which are refused. A flag is set by "1"; "true" and "on" are accepted but
  // store false.
  struct Case {
    const char* name;
    const char* value;
    const char* member;
    const char* inner;
    const char* stored;
  } cases[] = {
      {"attendance_bonus_amount", "0", "attendance_bonus_amount", "", "0"},
      {"attendance_bonus_amount", "1000000", "attendance_bonus_amount", "", "1000000"},
      {"attendance_bonus_amount", "%2B5", "attendance_bonus_amount", "", "5"},
      {"attendance_bonus_amount", "+7+", "attendance_bonus_amount", "", "7"},
      {"sick_protected_days", "10", "sick_protected_days", "", "10"},
      {"sick_protected_days", "366", "sick_protected_days", "", "366"},
      {"personal_method", "full", "personal_method", "", "\"full\""},
      {"overtime_basis", "approved_with_punch", "overtime_basis", "", "\"approved_with_punch\""},
      {"bonus_pay_types", "", "bonus_pay_types", "", "\"monthly_only\""},
      {"bonus_partial_month", "", "bonus_partial_month", "", "\"prorate\""},
      {"late_bonus_method", "", "late_bonus_method", "", "\"none\""},
      {"absent_bonus_method", "", "absent_bonus_method", "", "\"prorate\""},
      {"bonus_partial_month", nullptr, "bonus_partial_month", "", "\"prorate\""},
      {"affects_annual", nullptr, "affects", "annual", "false"},
      {"affects_other", "1", "affects", "other", "true"},
      {"affects_sick", "true", "affects", "sick", "false"},
      {"late_early_deduct", "on", "late_early_deduct", "", "false"},
      {"late_early_deduct", "true", "late_early_deduct", "", "false"},
      {"late_early_deduct", "1", "late_early_deduct", "", "true"},
  };
  // Every save replaces the same setting, so each case reads back the document it has just posted.
  for (const auto& c : cases)
    EXPECT_EQ(saved_member(rules_form(c.name, c.value), c.member, c.inner), c.stored) << c.name << "=" << c.value;
}

// The setting, the audit target and the view must all carry the same text.
TEST_F(RulesRoutes, ASaveStoresTheExactCompactTextAlsoAsItsAuditTarget) {
  auto r = post_payroll("/api/payroll/rules/save", rules_form());
  EXPECT_EQ(status(r), "200 OK");
  EXPECT_EQ(r.body, std::string(R"({"ok":true,"msg":")") + kSavedText + "\"}");
  // The members are in alphabetical order, not in form order, and the flat `affects_*` parameters
  // are gathered into one nested object. A change in spacing or order would fail the comparison.
  const std::string expected =
      R"({"absent_bonus_method":"none","absent_deduct":true,"affects":{"annual":false,"menstrual":false,)"
      R"("official":false,"other":true,"personal":false,"sick":true},"attendance_bonus_amount":3000,)"
      R"("bonus_partial_month":"none","bonus_pay_types":"all","late_bonus_method":"full",)"
      R"("late_early_deduct":false,"overtime_basis":"approved","personal_method":"prorate","sick_protected_days":30})";
  EXPECT_EQ(stored(), expected);
  // Filtering by outcome and actor also proves that the row is marked as saved and belongs to the
  // account that posted.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_rules_save' AND outcome='saved' "
                           "AND actor_id=?1",
                           manager.account),
            expected);
  // The view shows what was stored.
  auto shown = base::json::parse(get_payroll("/api/payroll/rules").body);
  // The view normalises what it reads, so equal text shows that normalising leaves an accepted
  // document as it is.
  EXPECT_EQ(base::json::dump(*shown->find("rules")), expected);
}

// Neither save may fail because the other holds the database, and the stored document must match
// the last audit row.
TEST_F(RulesRoutes, TwoSavesAtOnceBothCommitAndTheLaterWins) {
  std::string bodies[2] = {rules_form("attendance_bonus_amount", "1111"), rules_form("attendance_bonus_amount", "2222")};
  // Each thread writes only its own slot and the slots are read after the joins, so they need no
  // lock.
  std::string statuses[2];
  std::thread savers[2];
  // A starting gate: each thread counts itself in and waits for the other, so that the two posts
  // go out close together.
  std::atomic<int> ready{0};
  for (int i = 0; i < 2; ++i)
    savers[i] = std::thread([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      statuses[i] = status(post_payroll("/api/payroll/rules/save", bodies[i]));
    });
  // Joining must come before the checks, which read what the threads wrote.
  for (auto& t : savers) t.join();
  EXPECT_EQ(statuses[0], "200 OK");
  EXPECT_EQ(statuses[1], "200 OK");
  EXPECT_EQ(audits("payroll_rules_save"), 2);
  // The save that took the write lock second wrote the later audit row, and its document stays.
  EXPECT_EQ(stored(), *db.query_text("SELECT target FROM auth_audit WHERE action='payroll_rules_save' ORDER BY id DESC LIMIT 1"));
}

// Makes the audit insert fail inside each handler and expects the change made in the same
// transaction to be undone.
TEST_F(RulesRoutes, AFailedAuditRowTakesTheChangeWithIt) {
  // The identity must exist first, because the recurring item below looks up its id by user
  // number.
  person(5, "甲");
  ASSERT_TRUE(db.run("INSERT INTO payroll_recurring_items(id,person_id,kind,label,amount,from_month,created_by) "
                     "VALUES(1,(SELECT id FROM person_identity WHERE user_no=5),'meal','伙食',2400,'2024-01',1)"));
  // The origin starts as 'unknown', so the case that sets 'manual' has something to change.
  ASSERT_TRUE(db.exec("INSERT INTO payroll_items(id,month,user_no,kind,label,amount,origin,created_by) "
                      "VALUES(1,'2024-03',5,'earning','x',100,'unknown',1)"));
  // Every handler audit row of payroll fails; the router's own rows do not.
  testing_support::ApiCaller caller(temp.path());
  // A TEMP trigger exists only on the connection that creates it, so it is made through ctx.db,
  // the connection in the handler's own context. RAISE(ABORT) fails the insert with the given
  // text, which comes back as the reply's `msg`.
  caller.before_call = [](api::RequestContext& ctx) {
    ASSERT_TRUE(ctx.db->exec("CREATE TEMP TRIGGER no_payroll_audit BEFORE INSERT ON auth_audit "
                             "WHEN NEW.action LIKE 'payroll%' BEGIN SELECT RAISE(ABORT,'audit refused'); END"));
  };
  // One string that moves if any case leaves a trace: the number of payroll and industry settings,
  // the recurring items with their end months, the number of minimum wages and the item's origin.
  // Ending item 1 in 2024-05, for example, would make its part "12024-05".
  const std::string state =
      "SELECT (SELECT COUNT(*) FROM app_settings WHERE key LIKE 'payroll%' OR key LIKE 'industry%')||'/'||"
      "(SELECT group_concat(id||to_month,',') FROM payroll_recurring_items)||'/'||"
      "(SELECT COUNT(*) FROM payroll_minimum_wages)||'/'||(SELECT origin FROM payroll_items WHERE id=1)";
  // Taken after the rows above are in place, so it already includes them.
  const std::string before = *db.query_text(state).value();
  // The recurring handler appears twice because it has two paths: without an id it adds an item,
  // and with an id and `to_month` it ends one.
  struct Case {
    api::Handler handler;
    const char* path;
    std::string body;
  } cases[] = {
      {api::save_payroll_rules, "/api/payroll/rules/save", rules_form()},
      {api::save_recurring_payroll_item, "/api/payroll/recurring/save",
       "user_no=5&kind=meal&label=a&amount=1&from_month=2024-02"},
      {api::save_recurring_payroll_item, "/api/payroll/recurring/save", "id=1&to_month=2024-05"},
      {api::delete_recurring_payroll_item, "/api/payroll/recurring/delete", "id=1"},
      {api::save_minimum_wage, "/api/payroll/minimum-wage/save",
       "effective_from=2026-01-01&monthly=29500&hourly=196&source_note=abcdef"},
      {api::set_payroll_item_origin, "/api/payroll/item/origin", "id=1&origin=manual"},
      {api::select_industry_template, "/api/payroll/templates/select", "template_id=retail_hourly"},
      {api::save_template_parameters, "/api/payroll/templates/parameters",
       "template_id=retail_hourly&parameters=%7B%22hourly_rates%22%3A%7B%7D%2C%22salary_rates%22%3A%7B%7D%2C"
       "%22official_rate_tables%22%3A%7B%7D%7D"},
  };
  for (const auto& c : cases) {
    auto r = caller.post(c.handler, c.path, c.body);
    EXPECT_EQ(r.status, "400 Bad Request") << c.path << " " << c.body;
    // This exact text proves that the handler accepted the form and got as far as the audit
    // insert; a form refused earlier would carry another message.
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"audit refused"})") << c.path << " " << c.body;
    // Comparing after every case also keeps the cases independent: the delete of item 1 relies on
    // the earlier cases having been undone.
    EXPECT_EQ(*db.query_text(state).value(), before) << c.path << " " << c.body;
  }
}

// Pairs each kind of account with routes it may and may not use, to show that denying one item
// closes its routes and leaves the rest of `payroll` open.
TEST_F(RulesRoutes, WhoMaySeeAndChangeThePayrollSettings) {
  // This account holds permissions, but not `payroll`, so its refusals are not those of an account
  // without any rights.
  const auto other = sign_in("people-only", {"people", "attendance"});
  const auto no_settings = sign_in("profiles-only", {"payroll"}, {"payroll.settings"});
  const auto no_profiles = sign_in("settings-only", {"payroll"}, {"payroll.profiles"});
  const auto system_only = sign_in("system-only", {"system"});
  // The recurring save names user 5, so the person must exist for the allowed account to get 200.
  person(5, "甲");
  const std::string recurring = "user_no=5&kind=meal&label=%E4%BC%99%E9%A3%9F&amount=2400&from_month=2026-01";
  const std::string parameters =
      "template_id=retail_hourly&parameters=%7B%22hourly_rates%22%3A%7B%7D%2C%22salary_rates%22%3A%7B%7D%2C"
      "%22official_rate_tables%22%3A%7B%7D%7D";
  // `get` selects the method; the body is used for POSTs only.
  struct Case {
    const char* what;
    payroll_routes_test::Signed who;
    bool get;
    std::string path;
    std::string body;
    const char* status;
  } cases[] = {
      {"no payroll, rules", other, true, "/api/payroll/rules", "", "403 Forbidden"},
      {"no payroll, recurring", other, true, "/api/payroll/recurring", "", "403 Forbidden"},
      {"no payroll, templates", other, true, "/api/payroll/templates", "", "403 Forbidden"},
      {"no payroll, rules save", other, false, "/api/payroll/rules/save", rules_form(), "403 Forbidden"},
      {"denied settings, rules", no_settings, true, "/api/payroll/rules", "", "200 OK"},
      {"denied settings, rules save", no_settings, false, "/api/payroll/rules/save", rules_form(), "403 Forbidden"},
      {"denied settings, template select", no_settings, false, "/api/payroll/templates/select",
       "template_id=retail_hourly", "403 Forbidden"},
      {"denied settings, parameters", no_settings, false, "/api/payroll/templates/parameters", parameters,
       "403 Forbidden"},
      {"denied settings, minimum wage", no_settings, false, "/api/payroll/minimum-wage/save",
       "effective_from=2026-01-01&monthly=29500&hourly=196&source_note=%E5%8B%9E%E5%8B%95%E9%83%A8%E5%85%AC%E5%91%8A",
       "403 Forbidden"},
      {"denied settings, recurring save", no_settings, false, "/api/payroll/recurring/save", recurring, "200 OK"},
      {"denied profiles, recurring save", no_profiles, false, "/api/payroll/recurring/save", recurring, "403 Forbidden"},
      {"denied profiles, rules save", no_profiles, false, "/api/payroll/rules/save", rules_form(), "200 OK"},
      {"system, template select", system_only, false, "/api/payroll/templates/select", "template_id=none", "200 OK"},
      {"system, rules save", system_only, false, "/api/payroll/rules/save", rules_form(), "403 Forbidden"},
  };
  for (const auto& c : cases) {
    auto r = c.get ? get_as(c.who, c.path) : post_as(c.who, c.path, c.body);
    EXPECT_EQ(status(r), c.status) << c.what << ": " << r.body;
    // The message is the same whichever permission is missing or item is denied.
    if (std::string(c.status) == "403 Forbidden") {
      EXPECT_EQ(msg(r), "需要管理者權限") << c.what;
    }
  }
  // Of the four rules saves above only that of the account denied profiles goes through, and of
  // the two recurring saves only that of the account denied settings. Counts of 1 show that the
  // refused ones left no handler audit row.
  EXPECT_EQ(audits("payroll_rules_save"), 1);
  EXPECT_EQ(audits("payroll_recurring_save"), 1);
}

// Tells the two refusals apart: losing the `payroll` permission, and reaching a route whose module
// is off.
TEST_F(RulesRoutes, TheModuleSwitchClosesEveryPayrollRoute) {
  const auto system_only = sign_in("system-only", {"system"});
  // Written after the accounts signed in, so the switch has to take effect on sessions that
  // already exist.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('module_payroll','off')"));
  // The switch takes `payroll` from every account; a route that `system` opens meets the switch.
  for (const char* target : {"/api/payroll/rules", "/api/payroll/recurring", "/api/payroll/templates"})
    EXPECT_EQ(status(get_payroll(target)), "403 Forbidden") << target;
  EXPECT_EQ(status(post_payroll("/api/payroll/rules/save", rules_form())), "403 Forbidden");
  // `system` alone opens this route, as the permissions test shows with 200, so the refusal here
  // comes from the switch, and the message says so.
  auto select = post_as(system_only, "/api/payroll/templates/select", "template_id=retail_hourly");
  EXPECT_EQ(status(select), "403 Forbidden");
  EXPECT_EQ(msg(select), "薪資功能未啟用；請到「設定 → 使用情境與功能」開啟");
  // The refused posts must not have stored anything either.
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(setting("industry_template_selection_v1"), "<none>");
}

}  // namespace
