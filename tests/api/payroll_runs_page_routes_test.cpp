// The payroll review page's own reads through the real router: the versions with their totals,
// one version's people table and one person's whole entry, each what the whole runs view says;
// their refusals, and only payroll accounts with the payroll module on may read them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "payroll_runs/runs_view.h"
#include "support/answer_text.h"
#include "support/gunzip.h"
#include "support/payroll_month.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;
namespace json = base::json;

// The members of a person entry that the people table carries.
constexpr const char* kRowMembers[] = {"employer_cost", "excluded", "gross", "manual_deduction", "name", "net",
                                       "person_id", "reason", "user_no"};
// The part of a person's `insurance` that the table keeps; other members, such as `other` in the
// hand-stored version, are left out.
constexpr const char* kInsuranceMembers[] = {"health_employee", "health_supplementary_employee", "labor_employee",
                                             "pension_voluntary", "withholding"};

// Gives each test the month 2026-05 with two versions: one calculated through the route and a
// hand-stored version 0 whose entries lack many members.
class RunsPageRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    // Must come first, because it opens the database that PayrollMonth is given.
    PayrollRoutes::SetUp();
    month = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    month->activate_tables();
    // User 3 alone gets the date 2026-05-20, so the three entries are not all alike.
    for (std::uint32_t u = 1; u <= 3; ++u) {
      month->staff(u, fmt::format("員工{}", u), "2020-01-01", u == 3 ? "2026-05-20" : "");
      month->profile({.user_no = u, .effective_from = "2020-01-01"});
    }
    month->item({.user_no = 2, .label = "獎勵", .amount = 1500});
    month->close({});
    // Calculating through the route makes the first snapshot one that the program wrote itself.
    // The ASSERT stops the setup here if that fails, as the tests count on both versions.
    ASSERT_EQ(status(post_payroll("/api/payroll/calculate", "month=2026-05")), "200 OK");
    // An older version stored by hand, with an excluded person and a separation.
    month->run("2026-05", "reopened",
               R"({"attendance_rules":"legacy_manual","people":[{"excluded":true,"name":"甲","reason":"留職停薪",)"
               R"("user_no":9},{"gross":100,"insurance":{"labor_employee":5,"other":1},"name":"乙","net":95,)"
               R"("period":{"segments":[],"separation":true},"person_id":7,"user_no":8}],"totals":{"gross":100},)"
               R"("warnings":["舊版"]})",
               0);
  }

  // For requests that must succeed. The document is returned by value, so a pointer from find()
  // into it is valid only while that value lives: keep the result in a variable or use it within
  // one expression.
  json::Value read(const std::string& target) {
    const auto reply = get_payroll(target);
    EXPECT_EQ(status(reply), "200 OK") << target << ": " << reply.body;
    auto doc = json::parse(reply.body);
    EXPECT_TRUE(doc) << reply.body;
    return doc ? *doc : json::Value{};
  }

  // A pointer because it can be built only once SetUp has opened the database. As a member of the
  // derived class it is destroyed before `db`.
  std::unique_ptr<testing_support::PayrollMonth> month;
};

// Derives the expected table row from a person's entry in the whole view. A member the entry lacks
// stays out of the row and does not become null.
json::Value table_row(const json::Value& person) {
  json::Object row;
  for (const char* name : kRowMembers)
    if (const json::Value* v = person.find(name)) row[name] = *v;
  // The object is kept even if none of its members are: {"labor_employee":5,"other":1} becomes
  // {"labor_employee":5}, and {"other":1} alone would become {}.
  if (const json::Value* ins = person.find("insurance"); ins && ins->is_object()) {
    json::Object kept;
    for (const char* name : kInsuranceMembers)
      if (const json::Value* v = ins->find(name)) kept[name] = *v;
    row["insurance"] = std::move(kept);
  }
  // Only `separation` survives from `period`; a period without it adds nothing to the row.
  if (const json::Value* period = person.find("period"))
    if (const json::Value* sep = period->find("separation")) row["period"] = json::Object{{"separation", *sep}};
  return row;
}

// Uses the whole view as the reference and builds from it the exact bytes that each smaller route
// must answer.
TEST_F(RunsPageRoutes, EachFormSaysWhatTheWholeViewSays) {
  const json::Value whole = read("/api/payroll/runs?month=2026-05");
  const json::Array& runs = whole.find("runs")->array;
  // The calculated version and the hand-stored one. The check must be fatal, because runs[1] is
  // read further down.
  ASSERT_EQ(runs.size(), 2u);

  // The review form: the whole view with each version's totals in place of its snapshot.
  json::Value expected = whole;
  for (json::Value& run : expected.object.at("runs").array) {
    // `totals` points into the snapshot, so it has to be copied before the snapshot is erased.
    const json::Value* totals = run.find("snapshot")->find("totals");
    run.object["totals"] = totals ? *totals : json::Value();
    run.object.erase("snapshot");
  }
  EXPECT_EQ(get_payroll("/api/payroll/runs/review?month=2026-05").body, json::dump(expected));

  for (const json::Value& run : runs) {
    const std::string id = run.find("id")->text;
    const json::Value& snapshot = *run.find("snapshot");
    const json::Array& people = snapshot.find("people")->array;
    json::Array rows;
    for (const json::Value& p : people) rows.push_back(table_row(p));
    // At the top level of the table a missing member is written as null, unlike in the rows, where
    // it is left out.
    const auto member_or_null = [&](const char* name) {
      const json::Value* v = snapshot.find(name);
      return v ? *v : json::Value();
    };
    const json::Value table = json::Object{{"attendance_rules", member_or_null("attendance_rules")},
                                           {"id", *run.find("id")},
                                           {"ok", true},
                                           {"people", std::move(rows)},
                                           {"version", *run.find("version")},
                                           {"warnings", member_or_null("warnings")}};
    EXPECT_EQ(get_payroll("/api/payroll/runs/people?id=" + id).body, json::dump(table));
    // `index` is the zero-based place in the snapshot's `people`, and excluded people count too.
    for (std::size_t i = 0; i < people.size(); ++i)
      EXPECT_EQ(get_payroll(fmt::format("/api/payroll/runs/person?id={}&index={}", id, i)).body,
                json::dump(json::Value(json::Object{{"ok", true}, {"person", people[i]}})));
  }
  // The hand-stored version keeps what the table shows and drops the rest.
  EXPECT_EQ(json::dump(*read("/api/payroll/runs/people?id=" + runs[1].find("id")->text).find("people")),
            R"([{"excluded":true,"name":"甲","reason":"留職停薪","user_no":9},{"gross":100,)"
            R"("insurance":{"labor_employee":5},"name":"乙","net":95,"period":{"separation":true},"person_id":7,"user_no":8}])");
}

// The whole view goes out as the view writes it, read from scratch or kept, to a client that
// takes gzip as one member that unpacks to the same bytes; an answer of a few bytes is not packed.
TEST_F(RunsPageRoutes, TheWholeViewGoesOutAsWrittenPlainOrGzipped) {
  // The signed-in headers end in CRLF, so another header line can simply be appended.
  const std::string gzip = manager.headers + "Accept-Encoding: gzip\r\n";
  // May has stored versions and gives a long answer; January has none and gives a short one, so
  // both sides of the 4096-byte limit are covered.
  for (const std::string month : {"2026-05", "2026-01"}) {
    const std::string target = "/api/payroll/runs?month=" + month;
    payroll_runs::forget_kept_runs_views_for_tests();
    auto expected = testing_support::answer_text(payroll_runs::payroll_runs_view(db, month));
    ASSERT_TRUE(expected) << expected.error().text;
    // Guards the premise of the test: if May's answer shrank below 4096 bytes, the gzip branch
    // would silently go untested.
    ASSERT_EQ(expected->size() >= 4096, month == "2026-05") << *expected;
    // Round 0 clears the kept views before each request, so both answers are built from the
    // database. Round 1 clears nothing and may be served from what round 0 left.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(month + (round ? " kept" : " read"));
      if (round == 0) payroll_runs::forget_kept_runs_views_for_tests();
      const auto plain = get_payroll(target);
      EXPECT_EQ(plain.body, *expected);
      EXPECT_EQ(plain.headers.at("content-length"), std::to_string(expected->size()));
      EXPECT_FALSE(plain.headers.contains("content-encoding"));
      // Cleared again because the plain request may have kept the view, and the gzip request of
      // this round must start without it.
      if (round == 0) payroll_runs::forget_kept_runs_views_for_tests();
      const auto packed = get(target, gzip);
      EXPECT_EQ(status(packed), "200 OK");
      if (expected->size() >= 4096) {
        EXPECT_EQ(packed.headers.at("content-encoding"), "gzip");
        // Unpacked before comparing, so the test depends on the content and not on how the
        // compressor packed it.
        EXPECT_EQ(testing_support::gunzip(packed.body), *expected);
      } else {
        EXPECT_FALSE(packed.headers.contains("content-encoding"));
        EXPECT_EQ(packed.body, *expected);
      }
    }
  }
}

// A missing parameter must be refused like a bad one: no month like "2026-5", no id like an
// unknown id, no index like one out of range.
TEST_F(RunsPageRoutes, RefusalsSayWhatIsMissingOrAltered) {
  // The hand-stored version holds two people, at indexes 0 and 1, so index 2 is the first past the
  // end.
  const std::string id = std::to_string(db.query_int("SELECT id FROM payroll_runs WHERE version=0")->value_or(0));
  const struct {
    std::string target;
    const char* refusal;
  } cases[] = {
      {"/api/payroll/runs/review", "月份格式必須為 YYYY-MM"},
      {"/api/payroll/runs/review?month=2026-5", "月份格式必須為 YYYY-MM"},
      {"/api/payroll/runs/people", "找不到薪資試算"},
      {"/api/payroll/runs/people?id=999", "找不到薪資試算"},
      {"/api/payroll/runs/person?id=999&index=0", "找不到薪資試算"},
      {"/api/payroll/runs/person?id=" + id + "&index=2", "這個薪資版本沒有這位人員"},
      {"/api/payroll/runs/person?id=" + id + "&index=-1", "這個薪資版本沒有這位人員"},
      {"/api/payroll/runs/person?id=" + id, "這個薪資版本沒有這位人員"},
  };
  for (const auto& c : cases) {
    auto r = get_payroll(c.target);
    EXPECT_EQ(status(r), "400 Bad Request") << c.target;
    EXPECT_EQ(msg(r), c.refusal) << c.target;
  }

  // An altered version stops every form that reads it, as it stops the whole view.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'95','96') WHERE version=0"));
  // The edit turns a net of 95 into 96 and leaves valid JSON, so only the integrity check can
  // notice it. The person route asks for index 0 although the changed entry is at index 1: the
  // check covers the whole snapshot, not just the entry shown. The list needs std::string elements
  // of one type, hence the explicit conversions.
  for (const std::string target : {std::string("/api/payroll/runs?month=2026-05"), std::string("/api/payroll/runs/review?month=2026-05"),
                                   "/api/payroll/runs/people?id=" + id, "/api/payroll/runs/person?id=" + id + "&index=0"}) {
    auto r = get_payroll(target);
    EXPECT_EQ(status(r), "400 Bad Request") << target;
    EXPECT_EQ(msg(r), "薪資版本 v0 快照完整性驗證失敗；已停止顯示") << target;
  }
}

// Tries the same targets with no session, with a session lacking `payroll`, with a payroll
// account, and then with the module off.
TEST_F(RunsPageRoutes, OnlyPayrollAccountsReadWhileTheModuleIsOn) {
  const auto people_only = sign_in("hr", {"people"});
  // Picks a version that exists, so a refusal cannot be due to a missing run.
  const std::string id = std::to_string(db.query_int("SELECT MAX(id) FROM payroll_runs")->value_or(0));
  const std::string targets[] = {"/api/payroll/runs/review?month=2026-05", "/api/payroll/runs/people?id=" + id,
                                 "/api/payroll/runs/person?id=" + id + "&index=0"};
  for (const std::string& target : targets) {
    // No headers are sent, so there is no session and the answer is 401; a valid session without
    // the permission gets 403.
    EXPECT_EQ(status(get(target)), "401 Unauthorized") << target;
    EXPECT_EQ(status(get_as(people_only, target)), "403 Forbidden") << target;
    EXPECT_EQ(status(get_payroll(target)), "200 OK") << target;
  }
  // The module switch closes them as it closes the whole view.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('module_payroll','off')"));
  // The whole view's refusal serves as the reference, so the loop checks for an identical body
  // without spelling out the text.
  const auto closed = get_payroll("/api/payroll/runs?month=2026-05");
  EXPECT_EQ(status(closed), "403 Forbidden");
  for (const std::string& target : targets) {
    auto r = get_payroll(target);
    EXPECT_EQ(status(r), "403 Forbidden") << target;
    EXPECT_EQ(r.body, closed.body) << target;
  }
}

}  // namespace
