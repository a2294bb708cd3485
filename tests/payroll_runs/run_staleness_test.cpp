// Whether a stored payroll version may be approved: the cheap refusals, the stored blockers, and
// the change texts that a fresh computation of the month gives.
#include "payroll_runs/run_staleness.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "crypto/sha256.h"
#include "db/settings.h"
#include "payroll/payroll_fixture.h"
#include "payroll/payroll_rules.h"
#include "payroll_runs/payroll_runs.h"
#include "platform/clock.h"
#include "support/payroll_month.h"

namespace {

namespace json = base::json;
using testing_support::CloseDay;

// Each test starts on 1 June 2026 at 9:00 with one employee and no run. The tests call close()
// before calculate(), because without a closed month the payroll can't be computed.
class RunStaleness : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    at(9);
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
    m->staff(1, "王小明", "2020-01-01");
    m->profile({.user_no = 1, .effective_from = "2020-01-01"});
  }
  // The clock override reaches beyond this fixture, so it is cleared here; otherwise the fixed
  // time would carry over into later tests.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  static void at(int hour) {
    platform::set_wall_clock_for_tests([=] { return platform::from_local({2026, 6, 1, hour, 0, 0}); });
  }

  // The single day has 480 scheduled, worked and observed, so overtime is the only amount a test
  // varies. A higher version closes the month again with the same kind of day.
  void close(std::int64_t version = 1, std::int64_t overtime = 0) {
    testing_support::CloseSnapshotFixture c;
    CloseDay d;
    d.user_no = 1;
    d.person_id = 1;
    d.date = "2026-05-04";
    d.scheduled = d.worked = d.observed = 480;
    d.overtime = overtime;
    d.overlap = 0;
    c.days.push_back(d);
    m->close(c, version);
  }

  // EXPECT is used because ASSERT can't be used in a function that returns a value. A failed
  // calculation is recorded and gives id 0.
  std::int64_t calculate() {
    auto r = payroll_runs::calculate_payroll_run(db, "2026-05", 7);
    EXPECT_TRUE(r) << r.error().text;
    return r ? r->id : 0;
  }

  // An error is folded into a one-element list with a "failure: " prefix, so one comparison can
  // tell an error from an ordinary reason.
  std::vector<std::string> reasons(std::int64_t id) {
    auto r = payroll_runs::payroll_run_staleness(db, id);
    if (!r) return {"failure: " + r.error().text};
    return *r;
  }

  // Rewrites the stored document and its digest, as if it had been computed so.
  void rewrite(std::int64_t id, const std::function<void(json::Value&)>& change) {
    auto text = db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", id);
    auto doc = json::parse(**text);
    ASSERT_TRUE(doc);
    change(*doc);
    store_text(id, json::dump(*doc));
  }
  // The digest is taken over exactly the text stored, so the digest check passes and a test
  // reaches what comes after it. The text need not be JSON.
  void store_text(std::int64_t id, const std::string& text) {
    ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=?2,snapshot_sha256=?3 WHERE id=?1", id, text,
                       crypto::sha256_hex(text)));
  }

  std::unique_ptr<testing_support::PayrollMonth> m;
};

using Reasons = std::vector<std::string>;

// Every expected list holds exactly one reason, so a refusal that let further checks add their
// texts would fail here.
TEST_F(RunStaleness, CheapRefusalsComeAloneAndNeedNoComputation) {
  close();
  const std::int64_t id = calculate();
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET status='approved' WHERE id=?1", id));
  EXPECT_EQ(reasons(id), Reasons{"v1 不是待覆核的試算"});
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET status='reopened' WHERE id=?1", id));
  EXPECT_EQ(reasons(id), Reasons{"v1 不是待覆核的試算"});

  const std::int64_t v2 = calculate();
  // The newest run is decided by version whatever its status: v3 is reopened, yet it still bars
  // v2. It is deleted below so that v2 is the newest again for the digest checks.
  m->run("2026-05", "reopened", "{}", 3);
  EXPECT_EQ(reasons(v2), Reasons{"v2 不是本月最新的試算，只能定稿最新一筆（v3）"});
  ASSERT_TRUE(db.run("DELETE FROM payroll_runs WHERE version=3"));

  // Even with the month no longer computable, an altered text is answered before any recomputation.
  ASSERT_TRUE(db.run("DELETE FROM attendance_period_closes"));
  const std::string digest = db.query_text("SELECT snapshot_sha256 FROM payroll_runs WHERE id=?1", v2)->value();
  // The upper-case digest is the same number in hex, yet it is refused: the comparison is by exact
  // text.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_sha256=upper(snapshot_sha256) WHERE id=?1", v2));
  EXPECT_EQ(reasons(v2), Reasons{"試算快照完整性驗證失敗"});
  // The original digest goes back and one character of the name changes, so this time the text is
  // what fails to match.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_sha256=?2,snapshot_json=replace(snapshot_json,'王小明','王小名') "
                     "WHERE id=?1",
                     v2, digest));
  EXPECT_EQ(reasons(v2), Reasons{"試算快照完整性驗證失敗"});

  EXPECT_EQ(reasons(999), Reasons{"failure: 找不到薪資試算"});
}

TEST_F(RunStaleness, UnchangedDataGivesOnlyTheStoredBlockers) {
  close();
  const std::int64_t clean = calculate();
  at(17);  // a later computation is no change
  EXPECT_EQ(reasons(clean), Reasons{});

  m->item({.user_no = 1, .label = "舊獎勵", .amount = 700, .origin = "unknown"});
  const std::int64_t blocked = calculate();
  // Calculating again while the run still awaits review reuses its row, so the id stays. The new
  // item is then part of the stored computation and gives a blocker, not a change.
  EXPECT_EQ(blocked, clean);
  EXPECT_EQ(reasons(blocked), Reasons{"王小明「舊獎勵」無法判斷是舊考勤帶入還是人工項目；請在健檢區標記後重新試算"});
}

TEST_F(RunStaleness, OlderStoredRulesTakeTheDefaultsOfTheMembersTheyLack) {
  close();
  const std::int64_t id = calculate();
  rewrite(id, [](json::Value& doc) {
    for (const char* name : {"late_bonus_method", "absent_bonus_method", "late_early_deduct", "absent_deduct",
                             "bonus_pay_types", "bonus_partial_month"})
      doc.object["pay_rules"].object.erase(name);
  });
  EXPECT_EQ(reasons(id), Reasons{});
  // A member that is present keeps its value, even a different one.
  rewrite(id, [](json::Value& doc) { doc.object["pay_rules"].object["late_bonus_method"] = "full"; });
  // The other five members are still missing, so this text comes from late_bonus_method alone.
  EXPECT_EQ(reasons(id), Reasons{"資料已變更：薪資規則設定（全勤、遲到曠職或加班時數採計）已變更"});
}

TEST_F(RunStaleness, ARulesSaveNamesTheRulesFirstThenThePeopleItChanged) {
  // The 120 of overtime gives the changed overtime basis something to act on; the last reason must
  // be a change in this person's net pay.
  close(1, 120);
  const std::int64_t id = calculate();
  ASSERT_TRUE(db::upsert_app_setting(db, payroll::kPayrollRulesKey, R"({"overtime_basis":"approved_with_punch"})"));
  const Reasons r = reasons(id);
  ASSERT_GE(r.size(), 2u) << testing::PrintToString(r);
  EXPECT_EQ(r[0], "資料已變更：薪資規則設定（全勤、遲到曠職或加班時數採計）已變更");
  EXPECT_EQ(r.back().rfind("資料已變更：王小明 實發 ", 0), 0u) << r.back();
}

// The steps build on each other against one stored run that is never recalculated, so has() looks
// for one text among several instead of comparing the whole list.
TEST_F(RunStaleness, EachKindOfChangeHasItsText) {
  close();
  m->item({.user_no = 1, .label = "獎勵", .amount = 1500});
  const std::int64_t id = calculate();
  auto has = [&](const std::string& text) {
    const Reasons r = reasons(id);
    return std::find(r.begin(), r.end(), text) != r.end() ? ::testing::AssertionSuccess()
                                                          : ::testing::AssertionFailure() << testing::PrintToString(r);
  };
  ASSERT_TRUE(db.run("UPDATE payroll_items SET amount=12500"));
  EXPECT_TRUE(has("資料已變更：王小明「獎勵」1,500 → 12,500"));
  // The item rises by 12,500 - 1,500 = 11,000, and net pay by the same: 30,272 + 11,000 = 41,272.
  EXPECT_TRUE(has("資料已變更：王小明 實發 30,272 → 41,272"));
  ASSERT_TRUE(db.run("DELETE FROM payroll_items"));
  // The removed amount is the 1,500 in the stored run, not the 12,500 the row held just before it
  // was deleted.
  EXPECT_TRUE(has("資料已變更：王小明 移除「獎勵」1,500 元"));

  m->staff(2, "李小華", "2020-01-01");
  m->profile({.user_no = 2, .effective_from = "2020-01-01"});
  EXPECT_TRUE(has("資料已變更：李小華 新列入本月薪資"));

  close(2);
  EXPECT_TRUE(has("資料已變更：考勤月結 v1 → v2"));

  ASSERT_TRUE(db.run("DELETE FROM attendance_period_closes"));
  // Without a close there is nothing to compare with, so the differences found above disappear and
  // the one reason says why recomputing fails.
  EXPECT_EQ(reasons(id), Reasons{"目前無法重算：請先完成並鎖定同月份考勤月結，再進行薪資試算"});
}

TEST_F(RunStaleness, ADifferenceOutsideTheNamedMembersIsGivenByItsPath) {
  close();
  const std::int64_t id = calculate();
  // The added entry makes the stored list longer than the fresh one, so the path stops at the list
  // and carries no index.
  rewrite(id, [](json::Value& doc) { doc.object["warnings"].array.push_back("舊提醒"); });
  EXPECT_EQ(reasons(id), Reasons{"資料已變更：試算內容不同（/warnings）"});
  // Lists of the same length: the index of the first member that differs.
  json::Value fresh(json::Array{"甲", "丙"}), stored(json::Array{"甲", "乙"});
  EXPECT_EQ(payroll_runs::first_difference_path(json::Value(json::Object{{"warnings", stored}}),
                                           json::Value(json::Object{{"warnings", fresh}})),
            "/warnings/1");
}

// Both texts carry a matching digest, so it is their form that is refused: valid JSON that is no
// object gives a reason, while unparsable text gives an error.
TEST_F(RunStaleness, AStoredTextThatIsNoObjectIsNeverApproved) {
  close();
  const std::int64_t id = calculate();
  store_text(id, "[]");
  EXPECT_EQ(reasons(id), Reasons{"試算快照完整性驗證失敗"});
  store_text(id, "{not json");
  EXPECT_EQ(reasons(id).front().rfind("failure: ", 0), 0u);
}

TEST(StalenessValues, ComparisonAndShownValues) {
  auto parsed = [](const char* text) { return *json::parse(text); };
  // An integer and a decimal differ even at equal value, while 1.50 and 1.5 are the same decimal.
  // Member order doesn't count.
  EXPECT_FALSE(payroll_runs::json_equal(parsed("1"), parsed("1.0")));
  EXPECT_TRUE(payroll_runs::json_equal(parsed("1.50"), parsed("1.5")));
  EXPECT_TRUE(payroll_runs::json_equal(parsed(R"({"a":1,"b":[true,null]})"),
                                  json::ordered({{"b", json::Array{true, nullptr}}, {"a", 1}})));
  // Here null and missing are different, unlike in first_difference_path below, which doesn't name
  // such a member.
  EXPECT_FALSE(payroll_runs::json_equal(parsed(R"({"a":null})"), parsed("{}")));

  // Integers get thousands separators, but 18446744073709551615, which is beyond the signed 64-bit
  // range, is shown plain. A decimal keeps its ".0", and object members come out sorted by name.
  const struct {
    const char* json;
    const char* shown;
  } cases[] = {
      {"null", "（無）"},       {R"("月薪")", "月薪"},       {"-1234567", "-1,234,567"},
      {"18446744073709551615", "18446744073709551615"},   {"6.0", "6.0"},
      {"true", "true"},         {R"({"b":1,"a":"x"})", R"({"a":"x","b":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(payroll_runs::value_text(parsed(c.json)), c.shown) << c.json;

  // A member null on one side and missing on the other is no difference; the enclosing path is.
  EXPECT_EQ(payroll_runs::first_difference_path(parsed(R"({"t":{"a":null,"g":1}})"), parsed(R"({"t":{"g":2}})")), "/t/g");
  // The objects under t are unequal, but the only cause is null against missing, so the answer is
  // /t and not /t/a.
  EXPECT_EQ(payroll_runs::first_difference_path(parsed(R"({"t":{"a":null},"u":[1]})"), parsed(R"({"t":{},"u":[1]})")), "/t");
  // Lengths 1 and 2 differ, so the list itself is named, not /u/1.
  EXPECT_EQ(payroll_runs::first_difference_path(parsed(R"({"u":[1]})"), parsed(R"({"u":[1,2]})")), "/u");
}

}  // namespace
