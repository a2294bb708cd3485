// Recurring items, minimum wages, the origin of undecided items and the industry templates,
// through the real router.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;
namespace json = base::json;

// Keeps ASCII letters, digits, '-' and '_', and escapes the other bytes, so a space becomes %20
// and 津 becomes %E6%B4%A5. Tests that want a form-style space write a raw '+' in the body instead.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}
// Each character takes three bytes in UTF-8, so 40 of them are 120 bytes; a limit that counted
// bytes would refuse a label that is allowed. Zero gives an empty string.
std::string chinese(int characters) {
  std::string s;
  for (int i = 0; i < characters; ++i) s += "津";
  return s;
}

// ---- recurring items ---------------------------------------------------------------------------

class RecurringRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  // The identity id is kept because items are stored under person_id, not under the position
  // number 5.
  void SetUp() override {
    PayrollRoutes::SetUp();
    identity = person(5, "王小明");
  }
  // The parameter extra is appended as it stands, so it has to start with '&' and be encoded
  // already. The default empty to still sends to_month, which makes an open-ended item.
  testing_support::HttpReply add(const std::string& extra, const std::string& from = "2024-01",
                                 const std::string& to = "") {
    return post_payroll("/api/payroll/recurring/save",
                        "user_no=5&kind=allowance&label=" + encoded("交通津貼") + "&amount=1500&from_month=" + from +
                            "&to_month=" + to + extra);
  }
  // Takes the highest id as the latest addition, so read it right after add and before the next
  // one.
  std::int64_t last_item() { return db.query_int("SELECT MAX(id) FROM payroll_recurring_items")->value_or(0); }
  std::int64_t items() { return count("SELECT COUNT(*) FROM payroll_recurring_items"); }
  // Unlike last_item this has no fallback: the row must exist, so pass only ids that were just
  // stored.
  std::string to_month(std::int64_t id) {
    return *db.query_text("SELECT to_month FROM payroll_recurring_items WHERE id=?1", id).value();
  }
  // Uses the same route as add. A valid id in the body turns the request into ending that item,
  // and only the new last month is sent.
  testing_support::HttpReply end(std::int64_t id, const std::string& to) {
    return post_payroll("/api/payroll/recurring/save", "id=" + std::to_string(id) + "&to_month=" + to);
  }
  std::int64_t identity = 0;
};

TEST_F(RecurringRoutes, AnAdditionIsRefusedAtItsFirstFault) {
  // The two labels sit on either side of the limit of 40 characters, at 120 and 123 bytes.
  const std::string l40 = encoded(chinese(40)), l41 = encoded(chinese(41));
  // Each body is sound up to the fault it is named for. Position 7 is a valid number without a
  // person, "Meal" shows that kinds are case-sensitive, and "+++" is three spaces that trim to
  // nothing. The last body has an unusable id and is still judged as an addition, since it is
  // refused for its amount.
  struct Case {
    std::string body;
    const char* refusal;
  } cases[] = {
      {"user_no=abc&kind=meal&label=x&amount=1&from_month=2024-01", "人員編號無效"},
      {"user_no=-5&kind=meal&label=x&amount=1&from_month=2024-01", "人員編號無效"},
      {"user_no=7&kind=meal&label=x&amount=1&from_month=2024-01", "此位置目前沒有在職人員"},
      {"user_no=5&kind=bonus&label=x&amount=1&from_month=2024-01", "請選擇津貼類型"},
      {"user_no=5&kind=Meal&label=x&amount=1&from_month=2024-01", "請選擇津貼類型"},
      {"user_no=5&kind=meal&label=" + l41 + "&amount=1&from_month=2024-01", "請輸入 1 至 40 字的項目名稱"},
      {"user_no=5&kind=meal&label=+++&amount=1&from_month=2024-01", "請輸入 1 至 40 字的項目名稱"},
      {"user_no=5&kind=meal&amount=1&from_month=2024-01", "請輸入 1 至 40 字的項目名稱"},
      {"user_no=5&kind=meal&label=x&amount=0&from_month=2024-01", "金額必須是 1 至 10,000,000 的整數"},
      {"user_no=5&kind=meal&label=x&amount=10000001&from_month=2024-01", "金額必須是 1 至 10,000,000 的整數"},
      {"user_no=5&kind=meal&label=x&amount=1.5&from_month=2024-01", "金額必須是 1 至 10,000,000 的整數"},
      {"user_no=5&kind=meal&label=x&amount=1&from_month=2024-13", "月份格式必須為 YYYY-MM"},
      {"user_no=5&kind=meal&label=x&amount=1&from_month=2024%2F01", "月份格式必須為 YYYY-MM"},
      {"user_no=5&kind=meal&label=x&amount=1&from_month=2024-02&to_month=2024-1", "月份格式必須為 YYYY-MM"},
      {"user_no=5&kind=meal&label=x&amount=1&from_month=2024-02&to_month=2024-01", "結束月份不可早於開始月份"},
      {"id=x&user_no=5&kind=meal&label=x&amount=0&from_month=2024-01", "金額必須是 1 至 10,000,000 的整數"},
  };
  for (const auto& c : cases) {
    auto r = post_payroll("/api/payroll/recurring/save", c.body);
    EXPECT_EQ(status(r), "400 Bad Request") << c.body;
    EXPECT_EQ(msg(r), c.refusal) << c.body;
  }
  // None of the refusals may leave an item or an audit row behind.
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(audits("payroll_recurring_save"), 0);

  // The upper limits are inclusive: 40 characters and 10,000,000 pass together, and an item may
  // begin and end in the same month.
  auto r = post_payroll("/api/payroll/recurring/save",
                        "user_no=5&kind=meal&label=" + l40 + "&amount=10000000&from_month=2024-01&to_month=2024-01");
  EXPECT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "固定津貼已新增；之後每月試算自動帶入");
}

TEST_F(RecurringRoutes, AnAdditionStoresItsFlagsAndItsAuditRow) {
  // A deduction is never wage nor part of the employer's premium base, whatever the form says.
  auto r = post_payroll("/api/payroll/recurring/save", "user_no=+5+&kind=deduction&label=+" + encoded("福利金") +
                                                           "+&amount=200&from_month=2024-03&counts_as_wage=1"
                                                           "&prorate_on_partial_month=0&note=" + encoded("每月"));
  ASSERT_EQ(status(r), "200 OK") << r.body;
  const std::int64_t id = last_item();
  // The indexes into v below follow the order of this column list, so a column added in the middle
  // shifts every check after it.
  auto row = db.query_rows("SELECT person_id,kind,label,amount,counts_as_wage,prorate_on_partial_month,"
                           "withholding_method,nhi_company_salary,from_month,to_month,note,created_by "
                           "FROM payroll_recurring_items WHERE id=?1",
                           id);
  ASSERT_EQ(row->size(), 1u);
  const auto& v = row->at(0);
  EXPECT_EQ(v[0].i, identity);
  EXPECT_EQ(v[1].s, "deduction");
  EXPECT_EQ(v[2].s, "福利金");
  EXPECT_EQ(v[3].i, 200);
  // The form sent counts_as_wage=1; the deduction kind overrides it. The proration flag on the
  // next line is taken from the form as sent.
  EXPECT_EQ(v[4].i, 0);
  EXPECT_EQ(v[5].i, 0);
  EXPECT_EQ(v[6].s, "none");
  EXPECT_EQ(v[7].i, 0);
  EXPECT_EQ(v[8].s, "2024-03");
  EXPECT_EQ(v[9].s, "");
  EXPECT_EQ(v[10].s, "每月");
  EXPECT_EQ(v[11].i, manager.account);
  // An open-ended item leaves "to=" empty at the end of the target.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_recurring_save' AND outcome='saved'"),
            "user_no=5;person_id=" + std::to_string(identity) + ";kind=deduction;label=福利金;amount=200;from=2024-03;to=");

  // An allowance counts as wage unless the form says exactly 0; a missing flag means yes.
  ASSERT_EQ(status(add("&counts_as_wage=0")), "200 OK");
  // The two flags are packed into one number: 0*10 + 1 = 1 means not wage, but still part of the
  // employer's premium base.
  EXPECT_EQ(count("SELECT counts_as_wage*10+nhi_company_salary FROM payroll_recurring_items WHERE id=(SELECT MAX(id) "
                  "FROM payroll_recurring_items)"),
            1);
  ASSERT_EQ(status(add("")), "200 OK");
  // With no flags sent, all three columns are on: 100 + 10 + 1 = 111.
  EXPECT_EQ(count("SELECT counts_as_wage*100+prorate_on_partial_month*10+nhi_company_salary FROM payroll_recurring_items "
                  "WHERE id=(SELECT MAX(id) FROM payroll_recurring_items)"),
            111);
  // An allowance gets this withholding method, where the deduction above got "none".
  EXPECT_EQ(*db.query_text("SELECT withholding_method FROM payroll_recurring_items WHERE id=?1", last_item()),
            "monthly_table");
}

TEST_F(RecurringRoutes, AnAdditionMayNotTouchAnApprovedMonth) {
  // May is approved before March on purpose: the refusal has to name the earliest covered month,
  // not the one inserted first.
  approved_run("2024-05");
  approved_run("2024-03");
  // Open-ended from January, the item would cover both approved months.
  auto open = add("", "2024-01");
  EXPECT_EQ(status(open), "400 Bad Request");
  EXPECT_EQ(msg(open), "2024-03 薪資已定稿，不能更動涵蓋該月的固定津貼；請改從下個月生效");
  // Starting in April leaves March out, so May is now the month that blocks it.
  auto later = add("", "2024-04");
  EXPECT_EQ(msg(later), "2024-05 薪資已定稿，不能更動涵蓋該月的固定津貼；請改從下個月生效");
  // A preview or reopened run does not lock its month.
  ASSERT_TRUE(db.exec("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                      "VALUES('2024-07',1,'reopened','{}','',1),('2024-08',1,'preview','{}','',1)"));
  EXPECT_EQ(status(add("", "2024-06")), "200 OK");
  // A closed item that ends in February passes, because March, the first approved month, lies
  // after it.
  EXPECT_EQ(status(add("", "2024-01", "2024-02")), "200 OK");
  EXPECT_EQ(items(), 2);
}

TEST_F(RecurringRoutes, AnItemCanOnlyBeEndedEarlierAndNotBeforeAnApprovedMonth) {
  ASSERT_EQ(status(add("", "2024-01")), "200 OK");
  const auto open = last_item();
  // Approved after the item was added, so the item already belongs to August when the test tries
  // to end it.
  approved_run("2024-08");
  // Ending in June would take the item out of July onward, and with it out of the approved August.
  auto early = end(open, "2024-06");
  EXPECT_EQ(status(early), "400 Bad Request");
  EXPECT_EQ(msg(early), "2024-08 薪資已定稿，不能更動涵蓋該月的固定津貼；請改從下個月生效");
  EXPECT_EQ(to_month(open), "");
  // Ending in August itself keeps that month covered; only the months after the new end would lose
  // the item.
  auto at_approved = end(open, "2024-08");
  EXPECT_EQ(status(at_approved), "200 OK");
  EXPECT_EQ(msg(at_approved), "固定津貼已設定到 2024-08 結束；之前月份的試算不變");
  EXPECT_EQ(to_month(open), "2024-08");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_recurring_end'"),
            "id=" + std::to_string(open) + ";to_month=2024-08");

  // This item ends before the approved August, so adding it is allowed.
  ASSERT_EQ(status(add("", "2024-01", "2024-06")), "200 OK");
  const auto closed = last_item();
  auto longer = end(closed, "2024-09");
  EXPECT_EQ(msg(longer), "只能提前結束；要延長請新增一筆");
  // Repeating the present end is accepted, since it does not extend the item.
  EXPECT_EQ(status(end(closed, "2024-06")), "200 OK");
  // The item starts in 2024-01, so an end in 2023-12 falls before its first month.
  EXPECT_EQ(msg(end(closed, "2023-12")), "結束月份不可早於開始月份");
  EXPECT_EQ(msg(end(closed, "")), "月份格式必須為 YYYY-MM");
  EXPECT_EQ(msg(end(closed + 100, "2024-05")), "找不到此固定津貼");

  // The months after the new end are checked: ending at 2024-12 looks from 2025-01 on.
  ASSERT_EQ(status(add("", "2024-09")), "200 OK");
  // The id is kept so that the call below ends this item; December is approved only after the item
  // exists.
  const auto december = last_item();
  approved_run("2024-12");
  EXPECT_EQ(status(end(december, "2024-12")), "200 OK");
  ASSERT_EQ(status(add("", "2025-02")), "200 OK");
  // January lies before this item's first month. Ending it at 2025-02 looks from 2025-03 on, so
  // the approved January does not block it.
  approved_run("2025-01");
  const auto past_year = last_item();
  EXPECT_EQ(status(end(past_year, "2025-02")), "200 OK");
  // An end at the last month of the open range leaves no month to check.
  ASSERT_EQ(status(add("", "2025-03")), "200 OK");
  EXPECT_EQ(status(end(last_item(), "9999-12")), "200 OK");
  EXPECT_EQ(to_month(last_item()), "9999-12");
}

TEST_F(RecurringRoutes, AnItemUsedByAnApprovedMonthCannotBeDeleted) {
  ASSERT_EQ(status(add("", "2024-01", "2024-06")), "200 OK");
  // This item runs from January to June and so covers both months approved below; the other one
  // starts in July and covers neither.
  const auto used = last_item();
  ASSERT_EQ(status(add("", "2024-07")), "200 OK");
  const auto unused = last_item();
  approved_run("2024-06");
  // February is approved after June, yet the refusal names February, the earliest month that used
  // the item.
  approved_run("2024-02");
  auto refused = post_payroll("/api/payroll/recurring/delete", "id=" + std::to_string(used));
  EXPECT_EQ(status(refused), "400 Bad Request");
  EXPECT_EQ(msg(refused), "2024-02 已有定稿薪資用到這筆，不能刪除；請改用「結束」");
  // A missing id and an unreadable one get the same answer.
  EXPECT_EQ(msg(post_payroll("/api/payroll/recurring/delete", "")), "找不到此固定津貼");
  EXPECT_EQ(msg(post_payroll("/api/payroll/recurring/delete", "id=abc")), "找不到此固定津貼");
  auto deleted = post_payroll("/api/payroll/recurring/delete", "id=" + std::to_string(unused));
  EXPECT_EQ(status(deleted), "200 OK");
  EXPECT_EQ(msg(deleted), "固定津貼已刪除");
  EXPECT_EQ(items(), 1);
  // The label goes into the target because the item's row is gone once the deletion succeeds.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_recurring_delete' AND outcome='deleted'"),
            "id=" + std::to_string(unused) + ";label=交通津貼");
  // An open item is used by every approved month from its first on.
  ASSERT_EQ(status(add("", "2025-01")), "200 OK");
  // Approved five years after the item's first month, and still enough to block the deletion.
  approved_run("2030-01");
  EXPECT_EQ(msg(post_payroll("/api/payroll/recurring/delete", "id=" + std::to_string(last_item()))),
            "2030-01 已有定稿薪資用到這筆，不能刪除；請改用「結束」");
}

TEST_F(RecurringRoutes, TheListHoldsCurrentIdentitiesInPositionOrder) {
  person(2, "李");
  const auto former = person(9, "前任");
  // The March item is added before the January one, and position 5 before position 2, so a list in
  // insertion order would fail the checks below.
  ASSERT_EQ(status(add("", "2024-03")), "200 OK");
  ASSERT_EQ(status(add("", "2024-01")), "200 OK");
  ASSERT_EQ(status(post_payroll("/api/payroll/recurring/save",
                                "user_no=2&kind=meal&label=a&amount=2400&from_month=2024-05")),
            "200 OK");
  ASSERT_EQ(status(post_payroll("/api/payroll/recurring/save",
                                "user_no=9&kind=meal&label=old&amount=1&from_month=2024-05")),
            "200 OK");
  // The identity is retired only after its item was saved, because an addition needs a current
  // holder. Four items are stored, and the list shows three.
  ASSERT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-06-01 00:00:00' WHERE id=?1", former));
  auto r = get_payroll("/api/payroll/recurring");
  ASSERT_EQ(status(r), "200 OK");
  auto v = json::parse(r.body);
  ASSERT_TRUE(v) << r.body;
  // Compact, every object's members in byte order.
  EXPECT_EQ(json::dump(*v), r.body);
  // A reference into the parsed tree, so v has to stay alive while list is used.
  const auto& list = v->find("items")->array;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("user_no")->as_int64(), 2);
  EXPECT_EQ(list[1].find("from_month")->text, "2024-01");
  EXPECT_EQ(list[2].find("from_month")->text, "2024-03");
  // Works on a copy so that the id and creation time, which differ between runs, can be removed
  // before the rest is compared as text.
  json::Value first = list[1];
  first.object.erase("id");
  first.object.erase("created_at");
  // The flags are integers in the table but appear here as true and false.
  EXPECT_EQ(json::dump(first), R"({"amount":1500,"counts_as_wage":true,"from_month":"2024-01","kind":"allowance",)"
                               R"("label":"交通津貼","name":"王小明","nhi_company_salary":true,"note":"",)"
                               R"("person_id":)" + std::to_string(identity) +
                                   R"(,"prorate_on_partial_month":true,"to_month":"","user_no":5})");
  // The suggestions are compared in order; the deduction is the one entry that does not count as
  // wage.
  EXPECT_EQ(json::dump(*v->find("suggestions")),
            R"([{"counts_as_wage":true,"kind":"meal","label":"伙食津貼"},)"
            R"({"counts_as_wage":true,"kind":"allowance","label":"職務加給"},)"
            R"({"counts_as_wage":true,"kind":"allowance","label":"交通津貼"},)"
            R"({"counts_as_wage":true,"kind":"allowance","label":"主管加給"},)"
            R"({"counts_as_wage":false,"kind":"deduction","label":"福利金"}])");
  EXPECT_TRUE(v->find("ok")->boolean);

  // A row of another storage class fails the whole list with the database layer's text.
  ASSERT_TRUE(db.exec("UPDATE payroll_recurring_items SET note=X'00'"));
  auto broken = get_payroll("/api/payroll/recurring");
  EXPECT_EQ(status(broken), "400 Bad Request");
  // Only a fragment is compared, so the database layer's wording around it may change.
  EXPECT_NE(msg(broken).find("Invalid column type"), std::string::npos) << broken.body;
}

// ---- minimum wages and item origin ---------------------------------------------------------------

class MinimumWageRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  // Only the note is encoded; the date and amounts go into the body as given. The default note is
  // longer than the five-character minimum, so it never causes a refusal.
  testing_support::HttpReply save(const std::string& effective, const std::string& monthly, const std::string& hourly,
                                  const std::string& note = "勞動部公告文號") {
    return post_payroll("/api/payroll/minimum-wage/save", "effective_from=" + effective + "&monthly=" + monthly +
                                                             "&hourly=" + hourly + "&source_note=" + encoded(note));
  }
};

TEST_F(MinimumWageRoutes, AnAnnouncementIsTheFirstOfAMonthWithTwoPositiveAmountsAndItsSource) {
  // The amounts have upper limits as well: 1000001 and 10001 are refused with the same text as
  // zero, letters or nothing. "勞動部公" has four characters in twelve bytes, and "  abcd  " has four
  // once trimmed, so the source is measured in characters after trimming.
  struct Case {
    std::string effective, monthly, hourly, note;
    const char* refusal;
  } cases[] = {
      {"2024-01-15", "27470", "183", "勞動部公告", "生效日請填每月 1 日（YYYY-MM-01）"},
      {"2024-13-01", "27470", "183", "勞動部公告", "生效日請填每月 1 日（YYYY-MM-01）"},
      {"2024-1-01", "27470", "183", "勞動部公告", "生效日請填每月 1 日（YYYY-MM-01）"},
      {"", "27470", "183", "勞動部公告", "生效日請填每月 1 日（YYYY-MM-01）"},
      {"2024-01-01", "0", "183", "勞動部公告", "月基本工資與基本時薪都要填正整數"},
      {"2024-01-01", "1000001", "183", "勞動部公告", "月基本工資與基本時薪都要填正整數"},
      {"2024-01-01", "abc", "183", "勞動部公告", "月基本工資與基本時薪都要填正整數"},
      {"2024-01-01", "27470", "10001", "勞動部公告", "月基本工資與基本時薪都要填正整數"},
      {"2024-01-01", "27470", "", "勞動部公告", "月基本工資與基本時薪都要填正整數"},
      {"2024-01-01", "27470", "183", "勞動部公", "請註明公告來源（至少 5 個字，例如公告文號或網址）"},
      {"2024-01-01", "27470", "183", "  abcd  ", "請註明公告來源（至少 5 個字，例如公告文號或網址）"},
  };
  for (const auto& c : cases) {
    auto r = save(c.effective, c.monthly, c.hourly, c.note);
    EXPECT_EQ(status(r), "400 Bad Request") << c.effective << " " << c.monthly << " " << c.hourly << " " << c.note;
    EXPECT_EQ(msg(r), c.refusal) << c.effective << " " << c.monthly << " " << c.hourly << " " << c.note;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_minimum_wages"), 0);
  EXPECT_EQ(audits("payroll_minimum_wage_save"), 0);

  // Both upper limits and a source of exactly five characters are accepted together.
  auto r = save("2024-02-01", "1000000", "10000", "勞動部公告");
  EXPECT_EQ(status(r), "200 OK");
  EXPECT_EQ(msg(r), "基本工資參數已儲存");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_minimum_wage_save' AND outcome='saved'"),
            "effective=2024-02-01;monthly=1000000;hourly=10000");
}

TEST_F(MinimumWageRoutes, SavingADateAgainKeepsOneRowWithTheLaterValues) {
  ASSERT_EQ(status(save("2025-01-01", "28590", "190", "第一次公告")), "200 OK");
  // A second account makes it visible that created_by follows the later save as well.
  const auto other = sign_in("pay2", {"payroll"});
  ASSERT_EQ(status(post_as(other, "/api/payroll/minimum-wage/save",
                           "effective_from=2025-01-01&monthly=28600&hourly=191&source_note=" + encoded(" 更正後的公告 "))),
            "200 OK");
  // No WHERE is needed: the second save must have replaced the first row, leaving one in the
  // table.
  auto rows = db.query_rows("SELECT monthly,hourly,source_note,created_by FROM payroll_minimum_wages");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0)[0].i, 28600);
  EXPECT_EQ(rows->at(0)[1].i, 191);
  EXPECT_EQ(rows->at(0)[2].s, "更正後的公告");
  EXPECT_EQ(rows->at(0)[3].i, other.account);
}

TEST_F(MinimumWageRoutes, AnUndecidedItemIsDecidedOnceWhileItsMonthIsOpen) {
  person(5, "甲");
  // Rows 1 and 2 are undecided in different months, so approving April later locks only row 2. Row
  // 3 has already been decided.
  ASSERT_TRUE(db.exec("INSERT INTO payroll_items(id,month,user_no,kind,label,amount,origin,created_by) VALUES"
                      "(1,'2024-03',5,'earning','加班費（考勤試算）',100,'unknown',1),"
                      "(2,'2024-04',5,'earning','x',100,'unknown',1),"
                      "(3,'2024-03',5,'earning','y',100,'manual',1)"));
  // The origin is matched exactly: "+manual" arrives with a leading space and is refused, because
  // this field is not trimmed as labels are. "unknown" is a stored state, not a decision.
  for (const char* origin : {"unknown", "Manual", "+manual", "", "manual+"}) {
    auto r = post_payroll("/api/payroll/item/origin", std::string("id=1&origin=") + origin);
    EXPECT_EQ(status(r), "400 Bad Request") << origin;
    EXPECT_EQ(msg(r), "請選擇「是考勤帶入」或「是人工項目」") << origin;
  }
  // An item that is already decided and a request without an id get the same answer.
  EXPECT_EQ(msg(post_payroll("/api/payroll/item/origin", "id=3&origin=manual")), "找不到待判斷的薪資項目");
  EXPECT_EQ(msg(post_payroll("/api/payroll/item/origin", "origin=manual")), "找不到待判斷的薪資項目");

  auto manual = post_payroll("/api/payroll/item/origin", "id=1&origin=manual");
  EXPECT_EQ(status(manual), "200 OK");
  EXPECT_EQ(msg(manual), "已標記為人工項目，試算照常計入");
  EXPECT_EQ(*db.query_text("SELECT origin FROM payroll_items WHERE id=1"), "manual");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_item_origin' AND outcome='saved'"),
            "month=2024-03;id=1;origin=manual");
  // The first decision is final: row 1 is no longer undecided, so even a different valid origin is
  // refused.
  EXPECT_EQ(msg(post_payroll("/api/payroll/item/origin", "id=1&origin=legacy_import")), "找不到待判斷的薪資項目");

  // Locks the month of row 2, which is still undecided, so the refusal below comes from the month
  // and not from the item.
  approved_run("2024-04");
  auto locked = post_payroll("/api/payroll/item/origin", "id=2&origin=legacy_import");
  EXPECT_EQ(status(locked), "400 Bad Request");
  EXPECT_EQ(msg(locked), "此月份已正式定稿；請先由系統管理者重開");
  // Reopening the run unlocks the month, and the same request is then accepted.
  ASSERT_TRUE(db.exec("UPDATE payroll_runs SET status='reopened' WHERE month='2024-04'"));
  auto legacy = post_payroll("/api/payroll/item/origin", "id=2&origin=legacy_import");
  EXPECT_EQ(msg(legacy), "已標記為考勤帶入；新規則月份改由系統推導，這筆只保留查閱");
  EXPECT_EQ(*db.query_text("SELECT origin FROM payroll_items WHERE id=2"), "legacy_import");
  // Two decisions succeeded, one for row 1 and one for row 2; the refusals added no audit row.
  EXPECT_EQ(audits("payroll_item_origin"), 2);
}

// ---- industry templates ----------------------------------------------------------------------------

class TemplateRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  // The JSON is encoded because its quotes, braces and UTF-8 text have to survive the form body;
  // the code is sent as it stands.
  testing_support::HttpReply parameters(const std::string& code, const std::string& json_text) {
    return post_payroll("/api/payroll/templates/parameters", "template_id=" + code + "&parameters=" + encoded(json_text));
  }
};

TEST_F(TemplateRoutes, TheSelectionIsShownAndChangedByExactCode) {
  auto fresh = get_payroll("/api/payroll/templates");
  ASSERT_EQ(status(fresh), "200 OK");
  // With nothing stored yet, the page reports "none" as the selection.
  EXPECT_EQ(json::parse(fresh.body)->find("selected")->text, "none");
  // A code must match in letter case and without surrounding spaces, which the plus signs stand
  // for; it is not trimmed.
  for (const char* code : {"", "RETAIL_HOURLY", "+retail_hourly", "retail_hourly+"}) {
    auto r = post_payroll("/api/payroll/templates/select", std::string("template_id=") + code);
    EXPECT_EQ(status(r), "400 Bad Request") << code;
    EXPECT_EQ(msg(r), "行業範本代碼無效") << code;
  }
  EXPECT_EQ(msg(post_payroll("/api/payroll/templates/select", "")), "行業範本代碼無效");
  EXPECT_EQ(audits("payroll_template_select"), 0);
  auto r = post_payroll("/api/payroll/templates/select", "template_id=retail_hourly");
  EXPECT_EQ(status(r), "200 OK");
  EXPECT_EQ(msg(r), "行業範本選擇已保存；未套用薪資數值或公式");
  // Read back through the page, so this checks the stored choice as well as the reply to the save.
  EXPECT_EQ(json::parse(get_payroll("/api/payroll/templates").body)->find("selected")->text, "retail_hourly");
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_template_select' AND outcome='saved'"),
            "retail_hourly");
}

TEST_F(TemplateRoutes, ParametersAreSavedOnlyWhenTheyFitTheTemplate) {
  // A missing field, broken JSON and valid JSON of the wrong type are three separate refusals.
  EXPECT_EQ(msg(post_payroll("/api/payroll/templates/parameters", "template_id=retail_hourly")), "缺少範本參數");
  EXPECT_EQ(msg(parameters("retail_hourly", "{\"hourly_rates\":")), "範本參數 JSON 格式錯誤");
  EXPECT_EQ(msg(parameters("retail_hourly", "[]")), "範本參數必須是 JSON 物件");
  // "none" is what the page shows when nothing is selected, but it cannot be given parameters.
  EXPECT_EQ(msg(parameters("none", "{}")), "行業範本代碼無效");
  // The refused word is a key inside hourly_rates, so nested names are examined too, not just the
  // top level.
  EXPECT_EQ(msg(parameters("retail_hourly", R"({"hourly_rates":{"SCRIPT":1},"salary_rates":{},"official_rate_tables":{}})")),
            "行業範本不支援客戶自訂公式或程式");
  EXPECT_EQ(status(parameters("retail_hourly", "[]")), "400 Bad Request");
  EXPECT_EQ(audits("payroll_template_parameters_save"), 0);
  EXPECT_EQ(setting("industry_template_parameters_v1_retail_hourly"), "<none>");

  // A template that is not selected may be given values; the selection stays.
  auto r = parameters("retail_hourly", R"({"salary_rates":{},"official_rate_tables":{},"hourly_rates":{"店員":190}})");
  EXPECT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "範本參數已保存；尚未套用薪資公式");
  // The members were sent as salary, official, hourly and are stored in byte order, so the text
  // does not depend on how the client ordered them.
  EXPECT_EQ(setting("industry_template_parameters_v1_retail_hourly"),
            R"({"hourly_rates":{"店員":190},"official_rate_tables":{},"salary_rates":{}})");
  EXPECT_EQ(setting("industry_template_selection_v1"), "<none>");
  auto shown = json::parse(get_payroll("/api/payroll/templates").body);
  // Index 2 is the place of retail_hourly in the template list; a template inserted before it
  // would move it.
  EXPECT_EQ(json::dump(*shown->find("templates")->array[2].find("parameters")),
            R"({"hourly_rates":{"店員":190},"official_rate_tables":{},"salary_rates":{}})");
  EXPECT_EQ(shown->find("selected")->text, "none");
}

TEST_F(TemplateRoutes, StoredParametersThatAreNotJsonFailThePageWith500) {
  // Written straight to the table, because the parameters route refuses malformed JSON and could
  // not store this value.
  ASSERT_TRUE(db.exec("INSERT INTO app_settings(key,value) VALUES('industry_template_parameters_v1_retail_hourly','{x')"));
  auto r = get_payroll("/api/payroll/templates");
  // The status is 500 and not 400, as the stored value is unreadable and not the request. No
  // template is selected here, so stored parameters are read whatever the selection is.
  EXPECT_EQ(status(r), "500 Internal Server Error");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"範本 retail_hourly 已保存的參數格式無效"})");
}

}  // namespace
