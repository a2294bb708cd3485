// Publishing a month's payroll and the employees' own payslips, through the real router: the
// sign-off and its refusals, publication of approved versions only and only once (also when two
// requests race), and the payslips an employee lists and opens, cut from real trial-run
// snapshots without the employer's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "api/payslip_routes.h"
#include "platform/clock.h"
#include "support/api_call.h"
#include "support/close_snapshot.h"
#include "support/payroll_month.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::Signed;
using payroll_routes_test::status;
namespace json = base::json;

constexpr const char* kSignoff = "/api/payroll/publish-signoff";
constexpr const char* kPublish = "/api/payroll/publish";
constexpr const char* kList = "/api/self/payslips";
constexpr const char* kOpen = "/api/self/payslip";
// The month SetUp closes and calculate() works on. Runs stored directly by the tests lie in
// earlier months, so in the payslip list, newest month first, they come after this one.
constexpr const char* kMonth = "2026-05";
// A month whose close is large takes its time on a loaded machine.
constexpr std::chrono::seconds kSlow{120};

// Escapes each byte, even plain letters, so blanks, `&`, `=` and UTF-8 text pass through a form
// body unchanged: "王" is the bytes E7 8E 8B and becomes %E7%8E%8B. The loop variable must be
// unsigned, or bytes above 7F could turn negative and be formatted with a minus sign.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("%{:02X}", c);
  return out;
}

// The note is wrapped in blanks on purpose: the stored record is later expected to hold it
// trimmed. Date and confirm go in unescaped, so callers must pass text that has no meaning of its
// own in a form.
std::string signoff_form(const std::string& signer, const std::string& date, const std::string& confirm) {
  return fmt::format("signer={}&date={}&note={}&confirm={}", encoded(signer), date, encoded(" 2026-04 對帳 "), confirm);
}

// Every member name anywhere in the value, with its path.
void member_names(const json::Value& v, const std::string& path, std::vector<std::string>& out) {
  // An array adds no name itself, only an index to the path of what lies inside it. With path
  // "person", {"items":[{"label":1}]} gives person.items and then person.items[0].label.
  if (v.kind == json::Value::Kind::Array)
    for (std::size_t i = 0; i < v.array.size(); ++i) member_names(v.array[i], fmt::format("{}[{}]", path, i), out);
  if (v.kind != json::Value::Kind::Object) return;
  auto visit = [&](const std::string& name, const json::Value& child) {
    out.push_back(path + "." + name);
    member_names(child, path + "." + name, out);
  };
  // An object keeps its members in one of two containers, depending on in_order. Reading just one
  // of them would make some objects look empty, and a check that a name is absent would then pass
  // without having looked.
  if (v.in_order)
    for (const auto& [name, child] : v.members) visit(name, child);
  else
    for (const auto& [name, child] : v.object) visit(name, child);
}

// Fixture with one closed month, two people on staff and four signed-in accounts. The helpers
// drive the real routes for calculating, approving, signing off, publishing and reopening;
// published_run() instead writes a run straight to the database, for snapshots a test wants to
// shape itself.
class PayrollPublish : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    // The clock starts at the host's time and moves only when a test moves it.
    const auto start = std::chrono::system_clock::now();
    // Installed before the base SetUp, so whatever reads the wall clock there already gets this
    // one. The function reads shift_hours through `this`, so it must be taken out again before the
    // fixture is destroyed.
    platform::set_wall_clock_for_tests([this, start] { return start + std::chrono::hours(shift_hours.load()); });
    PayrollRoutes::SetUp();
    a = manager;
    b = sign_in("pay-b", {"payroll"});
    admin = sign_in("boss", {"payroll", "system"});
    // The role is written to the account row directly, once sign_in has created the account.
    // reopen() posts as this account.
    ASSERT_TRUE(db.run("UPDATE auth_accounts SET role='admin' WHERE id=?1", admin.account));
    month = std::make_unique<testing_support::PayrollMonth>(db, kMonth);
    month->activate_tables();
    c_person = month->staff(1, "王小明", "2020-01-01");
    other_person = month->staff(2, "李大同", "2020-01-01");
    month->profile({.user_no = 1, .effective_from = "2020-01-01", .voluntary_pension_rate = 6});
    month->profile({.user_no = 2, .effective_from = "2020-01-01"});
    // This bonus gives the payslip an item line to show. It also sets nhi_company_salary, one of
    // the names the employee's view is later checked not to contain.
    month->item({.user_no = 1, .kind = "bonus", .label = "績效獎金", .amount = 5000,
                 .withholding_method = "nonmonthly_5", .nhi_company_salary = true, .nhi_employee_bonus = true});
    month->close({});
    // Signed in without a permission: what opens the payslip pages to this account is the link row
    // below, which ties it to person 1. The manager has no such link and is refused there.
    c = sign_in("c", {});
    ASSERT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no,person_id) VALUES(?1,1,?2)", c.account,
                       c_person));
  }
  // The base is torn down first, while the test clock still works. The reset then drops the
  // function that points into this fixture.
  void TearDown() override {
    PayrollRoutes::TearDown();
    platform::set_wall_clock_for_tests({});
  }

  // Returns the id of the new run, or 0 when the reply is no JSON or its id is no integer. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::int64_t calculate() {
    auto r = post_as(a, "/api/payroll/calculate", fmt::format("month={}", kMonth), kSlow);
    EXPECT_EQ(status(r), "200 OK") << r.body;
    auto v = json::parse(r.body);
    return v ? v->find("id")->as_int64().value_or(0) : 0;
  }
  void approve(std::int64_t id) {
    auto r = post_as(b, "/api/payroll/approve", fmt::format("id={}", id), kSlow);
    EXPECT_EQ(status(r), "200 OK") << r.body;
  }
  // Must come before a publish that is meant to succeed. A failed ASSERT leaves just this helper;
  // the calling test carries on with its next statement.
  void sign_off() {
    auto r = post_as(b, kSignoff, signoff_form("陳會計", "2026-06-01", "1"), kSlow);
    ASSERT_EQ(status(r), "200 OK") << r.body;
  }
  // Hands back the reply without checking it, since many callers are after the refusal text.
  testing_support::HttpReply publish(const Signed& who, std::int64_t id) {
    return post_as(who, kPublish, fmt::format("id={}", id), kSlow);
  }
  // An approved version of the month, published.
  std::int64_t published_version() {
    // The sign-off must already be recorded, or the publish at the end is refused. Called again
    // after reopen(), this produces the month's next version.
    const std::int64_t id = calculate();
    approve(id);
    EXPECT_EQ(status(publish(b, id)), "200 OK");
    return id;
  }
  void reopen(std::int64_t id) {
    auto r = post_as(admin, "/api/payroll/reopen", fmt::format("id={}&reason={}", id, encoded("獎金金額要更正")), kSlow);
    ASSERT_EQ(status(r), "200 OK") << r.body;
  }
  // A run of another month stored with its digest and published.
  std::int64_t published_run(const std::string& run_month, const json::Value& snapshot, std::int64_t version = 1) {
    month->run(run_month, "approved", json::dump(snapshot), version);
    // Read straight after the insert: another insert on this connection would replace the value.
    const std::int64_t id = db.last_insert_rowid();
    EXPECT_TRUE(db.run("UPDATE payroll_runs SET published_at='2026-01-05 10:00:00',published_by=1 WHERE id=?1", id));
    return id;
  }
  // Takes the net from the stored snapshot with SQL, so the routes' figures are compared with a
  // separate reading. json_each turns the people array into one row per person, and the person_id
  // test picks out person 1; without a match the result is -1.
  std::int64_t snapshot_net(std::int64_t run_id) {
    return db.query_int("SELECT json_extract(p.value,'$.net') FROM payroll_runs r, json_each(r.snapshot_json,'$.people') p "
                        "WHERE r.id=?1 AND json_extract(p.value,'$.person_id')=?2",
                        run_id, c_person)
        ->value_or(-1);
  }
  // Text that is no JSON is recorded as a failure and becomes an empty value, so the lookups that
  // follow fail as ordinary expectations.
  static json::Value body(const testing_support::HttpReply& r) {
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value();
  }
  // Gives a reference into v, or to one shared empty value when the member is missing, so lookups
  // can be nested without a null check at each level. The reference lasts no longer than v: a
  // result taken from a temporary body() has to be copied if it is used after that statement.
  static const json::Value& at(const json::Value& v, std::string_view name) {
    static const json::Value none;
    const json::Value* m = v.find(name);
    return m ? *m : none;
  }

  // Atomic because the clock function may run on a thread other than the test's own, while a test
  // changes the shift.
  std::atomic<int> shift_hours{0};
  Signed a, b, admin, c;
  std::int64_t c_person = 0, other_person = 0;
  std::unique_ptr<testing_support::PayrollMonth> month;
};

// A large staff's close is more than the reader builds as one tree. Every page and step of the
// month reads it, or the versions made from it, as the small month's are read; and a stored
// document that the reader cannot build is never answered as the sender's fault.
// Its own suite: its month takes long enough to want a process of its own beside the others.
class PayrollLargeClose : public PayrollPublish {};

TEST_F(PayrollLargeClose, AMonthWhoseCloseIsTooLargeForOneTreeGoesThroughEveryStep) {
  // No month is named in the query because SetUp closes a single month. The enlarged text has to
  // be in place before calculate(), which works from the close.
  const std::string close = db.query_text("SELECT snapshot_json FROM attendance_period_closes")->value_or("");
  const std::string large = testing_support::too_large_for_one_tree(close);
  testing_support::replace_close_text(db, kMonth, large);
  const std::int64_t id = calculate();
  ASSERT_NE(id, 0);
  // From here on this string hides the fixture's member of the same name.
  const std::string month = fmt::format("month={}", kMonth);
  for (const std::string& target :
       {"/api/payroll/health?" + month, "/api/payroll/runs/review?" + month, "/api/payroll/runs?" + month,
        fmt::format("/api/payroll/runs/people?id={}", id), "/api/payroll/setup?" + month}) {
    auto r = get_as(a, target, kSlow);
    // The body is cut to 300 bytes, since a reply about a month this large could flood the failure
    // output.
    EXPECT_EQ(status(r), "200 OK") << target << ": " << r.body.substr(0, 300);
  }
  approve(id);
  sign_off();
  ASSERT_EQ(status(publish(b, id)), "200 OK");
  auto slip = get_as(c, fmt::format("{}?run_id={}", kOpen, id), kSlow);
  EXPECT_EQ(status(slip), "200 OK") << slip.body.substr(0, 300);
  EXPECT_EQ(at(body(get_as(c, kList, kSlow)), "payslips").array.size(), 1u);
  reopen(id);
  EXPECT_NE(calculate(), 0);

  // The same close in another layout is read whole, which the reader refuses: the server's own.
  testing_support::replace_close_text(db, kMonth, "{ " + large.substr(1));
  // Just the start of the text differs: `{` became `{` and a blank, which means the same as JSON
  // but is laid out differently. `month` is the local query string, used here as the form.
  auto refused = post_as(a, "/api/payroll/calculate", month, kSlow);
  EXPECT_EQ(status(refused), "500 Internal Server Error") << refused.body.substr(0, 300);
  EXPECT_EQ(msg(refused), json::kStoredTooLargeText);
}

TEST_F(PayrollPublish, TheSignOffIsRefusedUntilComplete) {
  struct Case {
    std::string signer, date, confirm, text;
  };
  // Each row spoils one field and leaves the others valid, so the message shows which check
  // refused it. "王" is one character although it takes three bytes, 2026-02-30 has the right shape
  // but is no real day, and "on" or "true" do not count as the confirmation "1".
  const Case cases[] = {
      {"王", "2026-06-01", "1", "請填簽認人姓名"},
      {"   ", "2026-06-01", "1", "請填簽認人姓名"},
      {"陳會計", "2026-02-30", "1", "簽認日期格式錯誤"},
      {"陳會計", "2026/06/01", "1", "簽認日期格式錯誤"},
      {"陳會計", "2026-06-01", "on", "請勾選「已完成核定與真實月份逐人對帳」"},
      {"陳會計", "2026-06-01", "true", "請勾選「已完成核定與真實月份逐人對帳」"},
  };
  for (const Case& k : cases) {
    auto r = post_as(b, kSignoff, signoff_form(k.signer, k.date, k.confirm));
    EXPECT_EQ(status(r), "400 Bad Request") << k.signer << k.date << k.confirm;
    EXPECT_EQ(msg(r), k.text) << k.signer << k.date << k.confirm;
  }
  // None of the refused forms may leave a trace, neither the setting nor an audit entry.
  EXPECT_EQ(setting("payroll_publish_signoff_v1"), "<none>");
  EXPECT_EQ(audits("payroll_publish_signoff"), 0);

  // Two characters are enough for a name, and the blanks around them are dropped before it is
  // stored, as the record and the audit text below show.
  auto ok = post_as(b, kSignoff, signoff_form(" 陳會 ", "2026-06-01", "1"));
  ASSERT_EQ(status(ok), "200 OK") << ok.body;
  EXPECT_EQ(msg(ok), "已記錄簽認；定稿版本現在可以發布給員工");
  const json::Value record = *json::parse(setting("payroll_publish_signoff_v1"));
  EXPECT_EQ(json::dump(record), setting("payroll_publish_signoff_v1"));  // compact, members in byte order
  EXPECT_EQ(at(record, "signer").text, "陳會");
  EXPECT_EQ(at(record, "note").text, "2026-04 對帳");
  EXPECT_EQ(at(record, "recorded_by").as_int64(), b.account);
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='payroll_publish_signoff'")->value_or(""),
            "signer=陳會;date=2026-06-01");

  // A group that closes the payroll settings may not record it.
  Signed closed = sign_in("pay-closed", {"payroll"}, {"payroll.settings"});
  // The form is the valid one that b could send, so the 403 comes from the account and not from
  // the fields.
  EXPECT_EQ(status(post_as(closed, kSignoff, signoff_form("陳會計", "2026-06-01", "1"))), "403 Forbidden");
}

TEST_F(PayrollPublish, OnlyAnApprovedVersionIsPublishedAndOnlyOnce) {
  const std::int64_t id = calculate();
  // This run lacks both the sign-off and the approval. The answer names the sign-off, so that
  // check comes first.
  auto unsigned_publish = publish(b, id);
  EXPECT_EQ(status(unsigned_publish), "400 Bad Request");
  EXPECT_EQ(msg(unsigned_publish), "尚未簽認「核定與真實月份逐人對帳已完成」，不能發布");
  // A stored row is not enough by itself: with an empty signer it counts as no sign-off. The row
  // is deleted afterwards so that sign_off() starts from none.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('payroll_publish_signoff_v1','{\"signer\":\"\"}')"));
  EXPECT_EQ(msg(publish(b, id)), "尚未簽認「核定與真實月份逐人對帳已完成」，不能發布");
  ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key='payroll_publish_signoff_v1'"));
  sign_off();

  // With the sign-off recorded, the next obstacle appears: the run is calculated but not approved.
  // A missing id and one that is no number both answer as a version that was not found.
  EXPECT_EQ(msg(publish(b, id)), "只有已定稿的版本可以發布");
  EXPECT_EQ(msg(post_as(b, kPublish, "")), "找不到薪資版本");
  EXPECT_EQ(msg(post_as(b, kPublish, "id=abc")), "找不到薪資版本");
  approve(id);
  // Published by a, after b's attempts were refused, so published_by below must show who succeeded
  // and not who tried first.
  auto published = publish(a, id);
  ASSERT_EQ(status(published), "200 OK") << published.body;
  EXPECT_EQ(msg(published), "已發布；員工可在「我的薪資單」查看");
  EXPECT_EQ(count(fmt::format("SELECT published_by FROM payroll_runs WHERE id={} AND published_at IS NOT NULL", id)),
            a.account);
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='payroll_publish'")->value_or(""),
            fmt::format("month={};run={}", kMonth, id));
  EXPECT_EQ(msg(publish(b, id)), "這個版本已經發布過");

  reopen(id);
  // A reopened version is refused as already published, not as unapproved, so its earlier
  // publication decides the answer.
  auto after_reopen = publish(b, id);
  EXPECT_EQ(status(after_reopen), "400 Bad Request");
  EXPECT_EQ(msg(after_reopen), "這個版本已經發布過");
  const std::int64_t v2 = calculate();
  EXPECT_EQ(msg(publish(b, v2)), "只有已定稿的版本可以發布");
  // Just the one success is audited; the refusals before and after it add nothing.
  EXPECT_EQ(audits("payroll_publish"), 1);
  // The reopened version of an earlier month does not need its own sign-off to be renewed.
  approve(v2);
  EXPECT_EQ(status(publish(b, v2)), "200 OK");
}

TEST_F(PayrollPublish, TwoPublishesAtOnceGiveOneSuccess) {
  const std::int64_t id = calculate();
  approve(id);
  sign_off();
  // Holds both threads until the second has arrived, so that neither request is finished before
  // the other thread has even started.
  std::latch start(2);
  testing_support::HttpReply replies[2];
  std::thread racers[2];
  for (int i = 0; i < 2; ++i)
    racers[i] = std::thread([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own slot, and the slots are read after the joins, so the replies
      // need no lock. The index is captured by value because the loop variable changes and then
      // goes out of scope.
      replies[i] = publish(i == 0 ? a : b, id);
    });
  for (auto& t : racers) t.join();
  std::vector<std::string> outcomes{msg(replies[0]), msg(replies[1])};
  // Either account may win, so the texts are sorted before comparing. By bytes the success text
  // comes first: 已 starts with E5 and 這 with E9.
  std::ranges::sort(outcomes);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"已發布；員工可在「我的薪資單」查看", "這個版本已經發布過"}));
  EXPECT_EQ(audits("payroll_publish"), 1);
}

TEST_F(PayrollPublish, AnEmployeeReadsOwnPayslipsWithoutTheEmployersFigures) {
  // Before a publication the lists are present but empty, and the request succeeds: having no
  // payslip yet is not an error.
  EXPECT_EQ(get_as(c, kList).body, R"({"notice":"","ok":true,"payslips":[],"unavailable":[]})");
  sign_off();
  const std::int64_t id = published_version();

  auto list = get_as(c, kList);
  ASSERT_EQ(status(list), "200 OK") << list.body;
  // Copied, not bound by reference, because the parsed body is a temporary that ends with this
  // statement.
  const json::Value slips = at(body(list), "payslips");
  ASSERT_EQ(slips.array.size(), 1u) << list.body;
  const json::Value& slip = slips.array[0];
  EXPECT_EQ(at(slip, "run_id").as_int64(), id);
  EXPECT_EQ(at(slip, "net").as_int64(), snapshot_net(id));
  EXPECT_FALSE(at(slip, "correction").boolean);
  EXPECT_FALSE(at(slip, "recalculating").boolean);
  EXPECT_TRUE(at(slip, "read_at").is_null());
  EXPECT_TRUE(at(slip, "previous_version").is_null());
  EXPECT_EQ(at(slip, "sha256").text,
            db.query_text("SELECT snapshot_sha256 FROM payroll_runs WHERE id=?1", id)->value_or(""));
  // Again, from where the first listing found the entry, read without the rest of the text.
  EXPECT_EQ(get_as(c, kList).body, list.body);

  auto opened = get_as(c, fmt::format("{}?run_id={}", kOpen, id));
  ASSERT_EQ(status(opened), "200 OK") << opened.body;
  const json::Value detail = body(opened);
  const json::Value& person = at(detail, "person");
  EXPECT_EQ(at(person, "person_id").as_int64(), c_person);
  // Makes sure there are item lines to search; with an empty list the name checks below would
  // prove little.
  EXPECT_FALSE(at(person, "items").array.empty()) << "the bonus line should reach the employee";
  std::vector<std::string> names;
  member_names(person, "person", names);
  for (const std::string& name : names) {
    // Just the last part of the path is tested, while the whole path is printed on failure:
    // person.items[0].label is checked as "label". Searching for "employer" does not catch names
    // with "employee", which may be shown.
    const std::string last = name.substr(name.rfind('.') + 1);
    EXPECT_EQ(last.find("employer"), std::string::npos) << name;
    EXPECT_FALSE(last.starts_with("health_supplementary_company")) << name;
    EXPECT_NE(last, "legacy_items") << name;
    EXPECT_NE(last, "profile_id") << name;
    EXPECT_NE(last, "profile_ids") << name;
    EXPECT_NE(last, "grade_profile_id") << name;
    EXPECT_NE(last, "overrides") << name;
    EXPECT_NE(last, "nhi_company_salary") << name;
    EXPECT_NE(last, "disaster_rate_basis_points") << name;
    EXPECT_NE(last, "disaster_insured_wage") << name;
  }
  const std::string read_at = at(at(detail, "payslip"), "read_at").text;
  EXPECT_FALSE(read_at.empty()) << opened.body;

  // Moves the clock so that a second opening which stored its own time would show a different
  // read_at. The first reading must stand, in the detail and in the list, with a single row kept.
  shift_hours = 5;
  auto again = get_as(c, fmt::format("{}?run_id={}", kOpen, id));
  EXPECT_EQ(at(at(body(again), "payslip"), "read_at").text, read_at);
  EXPECT_EQ(at(at(body(get_as(c, kList)), "payslips").array[0], "read_at").text, read_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_payslip_reads"), 1);
}

TEST_F(PayrollPublish, PayslipsAreFoundOnlyForTheLinkedPersonsPublishedRuns) {
  sign_off();
  const std::int64_t own = published_version();
  // Holds just the second person, so the linked employee must not find it although it is
  // published.
  const std::int64_t others = published_run("2026-03", json::Object{{"people", json::Array{json::Object{
                                                                                {"person_id", other_person}, {"net", 100}}}}});
  const std::int64_t excluded = published_run(
      "2026-02", json::Object{{"people", json::Array{json::Object{{"person_id", c_person}, {"excluded", true}}}}});
  month->run("2026-01", "approved",
             json::dump(json::Object{{"people", json::Array{json::Object{{"person_id", c_person}, {"net", 1}}}}}));
  // Approved like the others but without published_at, so publication is the one thing this run
  // lacks.
  const std::int64_t unpublished = db.last_insert_rowid();

  // Someone else's run, an excluded person, an unpublished run and a malformed or missing id all
  // get the same answer, so the reply does not reveal which of them it was.
  for (const std::string& query : {fmt::format("run_id={}", others), fmt::format("run_id={}", excluded),
                                  fmt::format("run_id={}", unpublished), std::string("run_id=0"),
                                  std::string("run_id=abc"), std::string()}) {
    auto r = get_as(c, fmt::format("{}?{}", kOpen, query));
    EXPECT_EQ(status(r), "400 Bad Request") << query;
    EXPECT_EQ(msg(r), "找不到這份薪資單") << query;
  }
  // The person is the session's, whatever the query names.
  EXPECT_EQ(status(get_as(c, fmt::format("{}?run_id={}&person_id={}", kOpen, own, other_person))), "200 OK");
  EXPECT_EQ(at(body(get_as(c, kList)), "payslips").array.size(), 1u);

  // A principal without a linked person identity, and an account without any link.
  testing_support::ApiCaller caller(temp.path());
  // Calls the handlers directly with a user number but no person identity set, to reach the
  // refusal inside the handlers themselves.
  caller.user_no = 2;
  for (auto [handler, target] : {std::pair{&api::list_own_payslips, std::string(kList)},
                                 std::pair{&api::open_own_payslip, fmt::format("{}?run_id={}", kOpen, own)}}) {
    const auto r = caller.get(handler, target);
    EXPECT_EQ(r.status, "403 Forbidden") << target;
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"此帳號尚未綁定員工"})") << target;
  }
  EXPECT_EQ(status(get_as(a, kList)), "403 Forbidden");
  // The one row comes from the successful opening of the own payslip; the refused attempts
  // recorded no reading.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_payslip_reads"), 1);
}

TEST_F(PayrollPublish, AnAlteredSnapshotHidesItsMonthAndOthersStayVisible) {
  sign_off();
  const std::int64_t may = published_version();
  // The net is text where a number belongs. The digest matches, so the month stays listed: net
  // reads as 0 while gross keeps its 10.
  const std::int64_t april = published_run(
      "2026-04", json::Object{{"people", json::Array{json::Object{{"person_id", c_person}, {"net", "abc"}, {"gross", 10}}}}});

  auto list = body(get_as(c, kList));
  ASSERT_EQ(at(list, "payslips").array.size(), 2u);
  const json::Value& text_net = at(list, "payslips").array[1];
  EXPECT_EQ(at(text_net, "month").text, "2026-04");
  EXPECT_EQ(at(text_net, "net").as_int64(), 0);
  EXPECT_EQ(at(text_net, "gross").as_int64(), 10);

  // The added blank leaves the JSON valid but changes the bytes, so the stored digest no longer
  // matches. This shows that the text itself is checked, not just whether it parses.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=snapshot_json||' ' WHERE id=?1", may));
  // A text whose digest matches but that is no JSON is as unusable.
  month->run("2026-03", "approved", R"({"people":[{"person_id":)", 1);
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET published_at='2026-01-05 10:00:00' WHERE id=?1", db.last_insert_rowid()));
  list = body(get_as(c, kList));
  ASSERT_EQ(at(list, "payslips").array.size(), 1u);
  EXPECT_EQ(at(at(list, "payslips").array[0], "run_id").as_int64(), april);
  // Both kinds of damage give the same notice, newest month first, and April stays readable
  // between them.
  ASSERT_EQ(at(list, "unavailable").array.size(), 2u);
  EXPECT_EQ(at(list, "unavailable").array[0].text, "2026-05 薪資快照完整性驗證失敗，暫停顯示；請洽薪資承辦");
  EXPECT_EQ(at(list, "unavailable").array[1].text, "2026-03 薪資快照完整性驗證失敗，暫停顯示；請洽薪資承辦");

  auto detail = get_as(c, fmt::format("{}?run_id={}", kOpen, may));
  EXPECT_EQ(status(detail), "400 Bad Request");
  EXPECT_EQ(msg(detail), "2026-05 v1 薪資快照完整性驗證失敗；已停止顯示");
}

TEST_F(PayrollPublish, ACorrectedMonthNamesThePreviousVersionAndTheChange) {
  sign_off();
  const std::int64_t v1 = published_version();
  reopen(v1);
  // Reopened but not yet replaced, the first version is still listed and marked as being
  // recalculated. at(0) throws on an empty list, and auto makes a copy that outlives the temporary
  // body.
  auto recalculating = at(body(get_as(c, kList)), "payslips").array.at(0);
  EXPECT_TRUE(at(recalculating, "recalculating").boolean);
  EXPECT_FALSE(at(recalculating, "correction").boolean);

  month->item({.user_no = 1, .label = "補發交通費", .amount = 1200});
  // The recorded sign-off still holds, so the second version is published without another one.
  const std::int64_t v2 = published_version();
  // The two nets must differ, or a net_change of zero below would pass without showing anything.
  ASSERT_NE(snapshot_net(v2), snapshot_net(v1));

  const json::Value slips = at(body(get_as(c, kList)), "payslips");
  // One entry for the month: the newer published version takes the place of the first and refers
  // back to it by number.
  ASSERT_EQ(slips.array.size(), 1u);
  const json::Value& slip = slips.array[0];
  EXPECT_EQ(at(slip, "run_id").as_int64(), v2);
  EXPECT_TRUE(at(slip, "correction").boolean);
  EXPECT_FALSE(at(slip, "recalculating").boolean);
  EXPECT_EQ(at(slip, "previous_version").as_int64(), 1);
  // New minus old, so the added allowance has to show with the sign the employee would expect.
  EXPECT_EQ(at(slip, "net_change").as_int64(), snapshot_net(v2) - snapshot_net(v1));

  // The first version can still be opened by its id after being replaced. It keeps its own marks:
  // recalculated, but not itself a correction.
  const json::Value first = at(body(get_as(c, fmt::format("{}?run_id={}", kOpen, v1))), "payslip");
  EXPECT_TRUE(at(first, "recalculating").boolean);
  EXPECT_FALSE(at(first, "correction").boolean);
  EXPECT_EQ(at(first, "version").as_int64(), 1);
}

}  // namespace
