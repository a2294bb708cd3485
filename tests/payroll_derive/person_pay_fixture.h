// One person's month for the pay derivation tests: pay segments made directly, a fixture close,
// the rules, recurring items and an annual leave balance in a fresh database.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "payroll/payroll_fixture.h"
#include "payroll_derive/person_pay.h"
#include "support/close_snapshot.h"

namespace payroll_derive_test {

// Builds the input of one person's pay derivation for March 2025 and runs it. A test fills a Month
// with segments, attendance days, leave and rules, stores recurring items or a leave balance
// through the fixture, and hands the Month to compute. That call turns the close into a document,
// indexes it and passes it on together with the period and the person's identity. The remaining
// helpers look up the resulting lines by key.
inline base::Date day(const std::string& text) { return *base::parse_ymd(text); }

// Only "monthly" fills the base salary; any other pay type fills the rate. The end is the last of
// March for every segment, so when a test lists two, it is the later start that marks the change.
inline payroll::PaySegment segment(const std::string& pay_type, std::int64_t amount, const std::string& from = "2025-03-01",
                                   std::int64_t pay_days = 30) {
  payroll::PaySegment s;
  s.pay_type = pay_type;
  if (pay_type == "monthly") s.base_salary = amount;
  else s.rate = amount;
  s.pay_days = pay_days;
  s.from = day(from);
  s.to = day("2025-03-31");
  return s;
}

struct Month {
  std::vector<payroll::PaySegment> segments{segment("monthly", 30000)};
  std::int64_t employed_days = 30;
  bool full_month = true;
  bool leaving = false;
  bool prepaid = false;
  std::string first = "2025-03-01", last = "2025-03-31";
  bool with_close = true;
  testing_support::CloseSnapshotFixture close;
  payroll::PayrollRules rules;

  // Built anew from the fields on each call, so a test can change a Month and compute it again.
  payroll::PayPeriod period() const {
    payroll::PayPeriod p;
    p.segments = segments;
    p.employed_days = employed_days;
    p.full_month = full_month;
    p.separation = leaving;
    p.leave_prepaid = prepaid;
    p.work_from = day(first);
    p.work_to = day(last);
    return p;
  }

  // A day of the person at position 1.
  testing_support::CloseDay& add_day(const std::string& date, const std::string& kind = "weekday") {
    testing_support::CloseDay d;
    d.user_no = 1;
    d.date = date;
    d.day_type = kind;
    close.days.push_back(d);
    // The caller fills in the day through this reference. Finish with it before adding another
    // day, since growing the list may move its elements.
    return close.days.back();
  }
  // Without a list of days the request carries just its total minutes and start date. No identity
  // is stored, so it belongs to whoever holds position 1.
  void leave(const std::string& type, std::int64_t minutes, const std::string& start = "2025-03-10",
             std::vector<testing_support::CloseLeaveDay> days = {}) {
    close.requests.push_back({1, std::nullopt, type, minutes, start, std::move(days)});
  }
};

class PersonPayTest : public payroll_test::PayrollDb {
 protected:
  static constexpr const char* kName = "王小明";

  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    // The identity is created only after the base SetUp has prepared the database, and recurring
    // items are then stored under it.
    id = person(1, kName);
  }

  void recurring(const std::string& kind, const std::string& label, std::int64_t amount, bool wage, bool prorate,
                 const std::string& from = "2025-01", const std::string& to = "") {
    ASSERT_TRUE(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,"
                       "prorate_on_partial_month,from_month,to_month,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,1)",
                       id, kind, label, amount, wage, prorate, from, to));
    // Read straight after the insert, because a later insert would replace it. Tests use it to
    // build the key "recurring:<id>".
    last_item = db.last_insert_rowid();
  }

  void balance(double entitled, double carry = 0, int year = 2025) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                       "updated_by) VALUES(1,?1,'annual',?2,?3,1)",
                       year, entitled, carry));
  }

  base::Outcome<payroll_derive::PersonPay> compute(const Month& m) {
    doc = m.close.document();
    // The index is built from the member doc, so doc is assigned first. Both remain in the fixture
    // until the next compute replaces them.
    index = payroll_derive::index_close_snapshot(doc);
    const payroll::PayPeriod period = m.period();
    return payroll_derive::compute_person_payroll(db, "2025-03", m.with_close ? &index : nullptr, 1, id, period,
                                                  kName, m.rules);
  }

  // The pointer leads into pay.lines and is valid only as long as that result lives. A null means
  // that no line has this key.
  static const base::json::Value* line(const payroll_derive::PersonPay& pay, const std::string& key) {
    for (const auto& l : pay.lines)
      if (const auto* k = l.find("key"); k && k->text == key) return &l;
    return nullptr;
  }

  // Keeps the order of the lines, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> keys(const payroll_derive::PersonPay& pay) {
    std::vector<std::string> out;
    for (const auto& l : pay.lines) out.push_back(l.find("key")->text);
    return out;
  }

  std::int64_t id = 0;
  std::int64_t last_item = 0;
  base::json::Value doc;
  payroll_derive::CloseIndex index;
};

}  // namespace payroll_derive_test
