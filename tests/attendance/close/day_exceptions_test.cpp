// Daily exceptions: the flags a day row gives, the fingerprint of what it was judged on, and the
// records with their acknowledgements, on hand-made rows and on the engine's own rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attendance/day/day_board_fixture.h"
#include "attendance/close/day_exceptions.h"
#include "attendance/close/month_close_gate.h"
#include "db/sqlite.h"

namespace {

using attendance::ExceptionDay;
using attendance_test::text_of;
using base::json::Value;

// Joins the flags in the order given, so one comparison checks kinds, details, order and number at
// once; a day without flags gives an empty text.
std::string flags_text(const ExceptionDay& day) {
  std::string out;
  for (const auto& f : attendance::day_exception_flags(day)) out += f.kind + ":" + f.detail + ";";
  return out;
}

TEST(DayExceptionFlags, StatusWordsAndFiguresGiveTheirFlagsInOrder) {
  struct Case {
    ExceptionDay day;
    const char* flags;
  };
  // Late and early minutes share one flag, and waiting requests are added up: one correction and
  // one leave make 2. A rest day with punches is unscheduled work unless overtime was approved;
  // then the overlap decides, 30 minutes clearing the day while 0 or no figure gives "missing".
  // Fields left out keep their defaults.
  const Case cases[] = {
      {{.status = "缺上班卡", .late_minutes = 12}, "missing:缺上班卡;late_early:遲到 12 分;"},
      {{.status = "正常", .late_minutes = 5, .early_minutes = 10}, "late_early:遲到 5 分、早退 10 分;"},
      {{.status = "正常", .early_minutes = 10}, "late_early:早退 10 分;"},
      {{.status = "正常", .pending_corrections = 1, .leave_pending = 1}, "pending:2 件申請待覆核;"},
      {{.status = "班別待確認", .overtime_pending = 1}, "pending:1 件申請待覆核;pending:班別待確認，要選實際班別;"},
      {{.status = "請假"}, ""},
      {{.status = "請假", .flags = {"請假區間有打卡"}}, "unscheduled:已請整天假，卻有打卡;"},
      {{.status = "休息日", .punch_count = 0}, ""},
      {{.status = "休息日", .punch_count = 3}, "unscheduled:休息日有打卡;"},
      {{.status = "休息日", .overtime_approved = 1, .overtime_approved_observed_overlap_minutes = 0},
       "missing:休息日有核准加班，但打卡不完整或未落在加班時段;"},
      {{.status = "休息日有打卡", .overtime_approved = 1, .overtime_approved_observed_overlap_minutes = 30}, ""},
      {{.status = "休息日有打卡", .overtime_approved = 1}, "missing:休息日有核准加班，但打卡不完整或未落在加班時段;"},
      {{.status = "休息日有打卡"}, "unscheduled:休息日有打卡;"},
      {{.status = "未排班", .punch_count = 2}, "unscheduled:沒有排班，卻有打卡;"},
      {{.status = "未排班"}, ""},
      {{.status = "未打卡"}, "absent:排班日整天沒有打卡;"},
      {{.status = "部分請假"}, "absent:部分請假，其餘時段沒有打卡;"},
      {{.status = "多段打卡待覆核"}, "missing:多段班打卡筆數不符;"},
  };
  for (const Case& c : cases) EXPECT_EQ(flags_text(c.day), c.flags) << c.day.status;
}

// Text and digest are both written out because acknowledgements store the fingerprint: a change in
// either would stop the stored ones from matching.
TEST(DayExceptionFingerprint, CanonicalTextAndDigestAreFixed) {
  const ExceptionDay day{.status = "缺下班卡",
                         .leave_label = "特休",
                         .shift_name = "早班",
                         .shift_start = "08:00",
                         .shift_end = "17:00",
                         .leave_approved_units = 0.3336,
                         .late_minutes = 3,
                         .early_minutes = -1,
                         .pending_corrections = 1,
                         .overtime_approved = 60,
                         .flags = {"a", "b"},
                         .punches = {{"2024-03-01", "08:03", "in", "live"}, {"2024-03-01", "12:00", "", ""}}};
  // Leave units go in as rounded thousandths, 0.3336 giving 334, and -1 is kept as it is. The
  // second punch has two empty fields, which still leave their blanks at the end.
  EXPECT_EQ(attendance::exception_canonical_text("missing", day),
            "missing|缺下班卡|早班@08:00-17:00|特休|334|3|-1|1|0|0|60|a,b|2024-03-01 08:03 in live;2024-03-01 12:00  ");
  EXPECT_EQ(attendance::exception_fingerprint("missing", day), "fed15b42bede32a6");
  const ExceptionDay bare{.status = "未打卡"};
  EXPECT_EQ(attendance::exception_canonical_text("absent", bare), "absent|未打卡|@-||0|0|0|0|0|0|0||");
  // The kind is part of the text, so acknowledging one flag of a day does not cover another flag
  // of the same day.
  EXPECT_NE(attendance::exception_fingerprint("absent", day), attendance::exception_fingerprint("missing", day));
}

class ExceptionRecords : public attendance_test::DayBoardDb {
 protected:
  // Writes the row directly, without ack_exception, so a test can store a fingerprint that does
  // not match the day.
  void ack(std::int64_t person, const std::string& date, const std::string& kind, const std::string& fp) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) "
                       "VALUES(?1,?2,?3,?4,'已說明',?5)",
                       person, date, kind, fp, 42));
  }
  // Each record as the month view writes it (kept in `texts`), read back.
  std::vector<Value> classify(const std::vector<ExceptionDay>& days) {
    auto got = attendance::classify_month_exceptions(db, days);
    EXPECT_TRUE(got) << (got ? "" : got.error().text);
    std::vector<Value> written;
    texts.clear();
    // A failed result becomes an empty list here, so a test stops at its size check rather than
    // reading a missing value.
    for (const auto& e : got.value_or(std::vector<attendance::DayException>{})) {
      std::string text;
      base::json::Writer w(text);
      attendance::write_day_exception(w, e);
      auto read = base::json::parse(text);
      EXPECT_TRUE(read) << text;
      // An unreadable record still takes its place as an empty value, keeping the returned list
      // and texts in step.
      written.push_back(read.value_or(Value()));
      texts.push_back(std::move(text));
    }
    return written;
  }
  std::vector<std::string> texts;
};

TEST_F(ExceptionRecords, AcknowledgementIsValidOnlyForTheSameFingerprint) {
  const std::int64_t person = add_person(7, "王小明");
  // One row gives two records, since the missing card and the 4 late minutes raise separate flags.
  const ExceptionDay row{.user_no = 7, .date = "2024-03-04", .name = "王小明", .status = "缺下班卡", .late_minutes = 4};
  ack(person, "2024-03-04", "missing", attendance::exception_fingerprint("missing", row));
  ack(person, "2024-03-04", "late_early", "0000000000000000");
  const auto records = classify({row});
  ASSERT_EQ(records.size(), 2u);
  // The whole text is compared, member order included. The insert gives no time, so "at" is read
  // back from the record itself. A matching fingerprint makes the acknowledgement valid and the
  // record no longer open.
  EXPECT_EQ(texts[0],
            R"({"ack":{"at":")" + text_of(*records[0].find("ack"), "at") +
                R"(","by":"#42","reason":"已說明","valid":true},"ackable":true,"date":"2024-03-04","fingerprint":")" +
                attendance::exception_fingerprint("missing", row) +
                R"(","first":"","kind":"missing","kind_label":"缺卡","last":"","name":"王小明","open":false,)"
                R"("person_id":)" + std::to_string(person) +
                R"(,"reason":"缺下班卡","status":"缺下班卡","user_no":7})");
  EXPECT_EQ(text_of(records[1], "open"), "true");
  EXPECT_EQ(text_of(*records[1].find("ack"), "valid"), "false");
}

TEST_F(ExceptionRecords, RowsWithoutIdentityOrPositionAreHandledApart) {
  // User 99 has no identity, so the record is given but cannot be acknowledged. The second row has
  // neither user number nor identity and gives no record, though its status would raise "absent".
  // The third keeps the person_id it brings, yet its pending record is not ackable either.
  const auto records = classify({{.user_no = 99, .date = "2024-03-04", .status = "未打卡"},
                                 {.status = "未打卡"},
                                 {.user_no = 5, .person_id = 1234, .status = "正常", .leave_pending = 1}});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(text_of(records[0], "person_id"), "null");
  EXPECT_EQ(text_of(records[0], "ackable"), "false");
  EXPECT_EQ(text_of(records[0], "open"), "true");
  EXPECT_EQ(text_of(records[0], "ack"), "null");
  EXPECT_EQ(text_of(records[1], "person_id"), "1234");
  EXPECT_EQ(text_of(records[1], "kind"), "pending");
  EXPECT_EQ(text_of(records[1], "ackable"), "false");
}

TEST_F(ExceptionRecords, ANewPunchReopensAnAcknowledgedDay) {
  add_person(3, "陳大文");  // no schedule: punches are unscheduled work
  punch(3, "2024-03-11", "10:00:00");
  const auto records = classify(*attendance::load_exception_days(db, "2024-03-11", "#3"));
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(text_of(records[0], "kind"), "unscheduled");
  // ack_exception works inside a transaction that its caller opens and commits.
  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  auto acked = attendance::ack_exception(db, 3, "2024-03-11", "unscheduled", text_of(records[0], "fingerprint"),
                                         "  支援活動  ", 1);
  ASSERT_TRUE(acked) << acked.error().text;
  ASSERT_TRUE(db.exec("COMMIT"));
  // Finding the exact reason shows that the blanks round it were trimmed before storing.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_exception_acks WHERE reason='支援活動'"), 1);
  EXPECT_EQ(text_of(classify(*attendance::load_exception_days(db, "2024-03-11", "#3"))[0], "open"), "false");

  // Punches are part of the canonical text, so this one changes the fingerprint while the kind
  // stays the same. The old acknowledgement remains but is no longer valid.
  punch(3, "2024-03-11", "15:00:00");
  const auto after = classify(*attendance::load_exception_days(db, "2024-03-11", "#3"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(text_of(after[0], "kind"), "unscheduled");
  EXPECT_EQ(text_of(after[0], "open"), "true");
  EXPECT_EQ(text_of(*after[0].find("ack"), "valid"), "false");
}

TEST_F(ExceptionRecords, AnAcknowledgementNeedsTheRecordsIdentity) {
  add_person(9, "無身分");
  // The user row stays and the identity goes, so the punch still gives a record but there is no
  // person to tie an acknowledgement to.
  exec("DELETE FROM person_identity WHERE user_no=9");
  punch(9, "2024-03-07", "10:00");
  const auto records = classify(*attendance::load_exception_days(db, "2024-03-07", "#9"));
  ASSERT_EQ(records.size(), 1u);
  // The fingerprint is the record's own, so the refusal comes from the identity and not from
  // outdated data.
  auto refused = attendance::ack_exception(db, 9, "2024-03-07", "unscheduled", text_of(records[0], "fingerprint"), "支援", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "找不到這位人員的身分紀錄，無法確認");
}

}  // namespace
