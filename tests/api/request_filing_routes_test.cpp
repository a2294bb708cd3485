// Filing requests through their routes: the own-person limit, the overtime length and cap
// answer, the punch-time fit of corrections, the duplicate guards and closed months, each
// refusal leaving nothing stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/request_routes.h"
#include "api/session_requester.h"
#include "attendance/leave/leave_guards.h"
#include "timezones/dates.h"
#include "attendance/requests/leave_requests.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/requests/request_filing.h"
#include "request_routes_fixture.h"

namespace {

using namespace request_test;
using attendance_test::text_of;

// The helpers' defaults describe a request for person 12 on Monday 2024-03-18, so a case spells
// out just the values it is about. The answer is checked through msg(), the stored rows through
// the database.
class RequestFiling : public RequestRoutesDb {
 protected:
  // Takes the caller as a parameter so that the same request can come from an employee, a staff
  // account or one without a link.
  ApiReply overtime_as(const ApiCaller& c, std::uint32_t user_no, const std::string& date, const std::string& start,
                       const std::string& end, const std::string& reason = "趕工出貨") {
    return c.post(api::file_overtime_request, "/api/attendance/overtime/create",
                  body({{"user_no", std::to_string(user_no)},
                        {"work_date", date},
                        {"start_time", start},
                        {"end_time", end},
                        {"reason", reason}}));
  }
  ApiReply file_overtime(const std::string& start, const std::string& end, const std::string& date = kMonday) {
    return overtime_as(staff(), 12, date, start, end);
  }
  // The work date and the punch date are separate, because a punch after midnight can still belong
  // to the day before.
  ApiReply file_correction(const std::string& punch_date, const std::string& time, const std::string& kind = "in",
                           std::uint32_t user_no = 12, const std::string& work_date = kMonday) {
    return staff().post(api::file_correction_request, "/api/attendance/correction/create",
                        body({{"user_no", std::to_string(user_no)},
                              {"work_date", work_date},
                              {"punch_date", punch_date},
                              {"punch_time", time},
                              {"kind", kind},
                              {"reason", "忘記打卡"}}));
  }
  // Files and takes the request back out of the way, so that the next case starts clean.
  std::string correction_outcome(const std::string& punch_date, const std::string& time, const std::string& kind,
                                 std::uint32_t user_no = 12, const std::string& work_date = kMonday) {
    // The answer is kept before the whole corrections table is emptied. Rows from earlier steps go
    // as well, so use file_correction where a request has to stay.
    const std::string m = msg(file_correction(punch_date, time, kind, user_no, work_date));
    exec("DELETE FROM attendance_corrections");
    return m;
  }
};

TEST_F(RequestFiling, TheOwnPersonLimitHasThreeOutcomes) {
  using Kind = api::RequesterLimit::Kind;
  // One session is changed step by step: linked only, linked with "attendance", "attendance"
  // without a link, and finally neither. "attendance" outweighs the link, and "people" gives no
  // right to file.
  auth::AccountSession s;
  s.user_no = 12;
  EXPECT_EQ(api::session_requester(s).kind, Kind::own_person);
  EXPECT_EQ(api::session_requester(s).user_no, 12u);
  s.permissions = {"attendance"};
  EXPECT_EQ(api::session_requester(s).kind, Kind::anyone);
  s.user_no.reset();
  EXPECT_EQ(api::session_requester(s).kind, Kind::anyone);
  s.permissions = {"people"};
  EXPECT_EQ(api::session_requester(s).kind, Kind::nobody);

  // Position 12 files for 13; an account with neither link nor permission files for nobody.
  EXPECT_EQ(msg(overtime_as(employee(), 13, kMonday, "18:00", "20:00")), "只能為本人提交加班申請");
  ApiCaller unlinked = employee();
  unlinked.user_no.reset();
  unlinked.permissions = {"people"};
  EXPECT_EQ(msg(overtime_as(unlinked, 12, kMonday, "18:00", "20:00")), "只能為本人提交加班申請");
  EXPECT_EQ(msg(unlinked.post(api::file_leave_request, "/api/attendance/leave/create",
                              body({{"user_no", "12"}, {"leave_type", "personal"}, {"start_date", kMonday},
                                    {"end_date", kMonday}, {"reason", "家裡有事"}}))),
            "只能為本人提交請假申請");
  // The body has no date, time or kind, yet the refusal is about the person: the limit is checked
  // before the other fields.
  EXPECT_EQ(msg(unlinked.post(api::file_correction_request, "/api/attendance/correction/create",
                              body({{"user_no", "12"}}))),
            "只能為本人提交補登申請");
  EXPECT_EQ(count("attendance_overtime_requests"), 0);

  const ApiReply own = overtime_as(employee(), 12, kMonday, "18:00", "20:00");
  EXPECT_EQ(text_of(json(own), "ok"), "true") << own.body;
  // The requester is stored apart from the person: requested_by is 70 although the request is for
  // person 12.
  EXPECT_EQ(num("SELECT requested_by FROM attendance_overtime_requests"), 70);
  EXPECT_EQ(msg(overtime_as(staff(), 13, kMonday, "18:00", "20:00")), "加班申請已送出，等待管理者覆核");
  // 4294967296 is one more than 32 unsigned bits hold and would wrap to 0 if it were cut down.
  // "12a" must not be read as 12. No times are sent, so the number is judged before them.
  for (const char* bad : {"4294967296", "-1", "", "12a"})
    EXPECT_EQ(msg(staff().post(api::file_overtime_request, "/api/attendance/overtime/create",
                               body({{"user_no", bad}, {"work_date", kMonday}}))),
              "人員編號無效")
        << bad;
}

// An end before the start means the next day. Each case gives the answer and the row it leaves,
// with an empty string for no row.
TEST_F(RequestFiling, OvertimeTimesAndLength) {
  struct Case {
    const char* start;
    const char* end;
    std::string_view msg;
    const char* stored;  // start–end as stored, when filed
  };
  // The limit is 720 minutes, inclusive: 18:00 to 06:00 is exactly 720, and 17:59 makes it 721.
  // Equal times are refused instead of being taken as 24 hours, and "9:5" is stored padded as
  // 09:05.
  const std::vector<Case> cases = {
      {"22:00", "06:00", "加班申請已送出，等待管理者覆核", "22:00-06:00"},  // 480 minutes past midnight
      {"18:00", "06:00", "加班申請已送出，等待管理者覆核", "18:00-06:00"},  // exactly 720
      {"17:59", "06:00", attendance::kOvertimeTooLongText, ""},
      {"9:5", "18:30", "加班申請已送出，等待管理者覆核", "09:05-18:30"},
      {"18:00", "18:00", attendance::kOvertimeSameTimesText, ""},
      {"24:00", "18:00", attendance::kOvertimeStartText, ""},
      {"18:00", "", attendance::kOvertimeEndText, ""},
  };
  for (const Case& c : cases) {
    // A person can have one open overtime per day, so a row left by the previous case would hide
    // the answer of the next one.
    exec("DELETE FROM attendance_overtime_requests");
    const ApiReply r = file_overtime(c.start, c.end);
    // Refusals also come with 200 OK on this route, so the message is what tells them apart.
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(msg(r), c.msg) << c.start << "–" << c.end;
    auto stored = db.query_text("SELECT start_time||'-'||end_time FROM attendance_overtime_requests");
    EXPECT_EQ(stored->value_or(""), c.stored) << c.start << "–" << c.end;
  }
  // The audit row and the answer's id name the stored request.
  const auto answer = json(file_overtime("19:00", "21:00", "2024-03-19"));
  // A missing id becomes -1 and then fails the audit comparison below.
  const std::int64_t id = answer.find("id")->as_int64().value_or(-1);
  EXPECT_EQ(*db.query_text("SELECT action||' '||target||' '||outcome FROM auth_audit ORDER BY id DESC LIMIT 1"),
            fmt::format("attendance_overtime_create id={};user=12;date=2024-03-19 pending", id));
}

TEST_F(RequestFiling, OneOvertimePerDayAndItsOtherRefusals) {
  EXPECT_EQ(msg(file_overtime("18:00", "20:00")), "加班申請已送出，等待管理者覆核");
  // 20:00 to 21:00 does not overlap the first request, so the refusal is about the day and not
  // about the hours.
  EXPECT_EQ(msg(file_overtime("20:00", "21:00")), attendance::kOvertimeDayTakenText);
  // A rejected request no longer holds the day, and the same overtime then goes through.
  exec("UPDATE attendance_overtime_requests SET status='rejected'");
  EXPECT_EQ(msg(file_overtime("20:00", "21:00")), "加班申請已送出，等待管理者覆核");

  // Trimming leaves two characters, which is too short a reason; blanks do not count towards its
  // length.
  EXPECT_EQ(msg(overtime_as(staff(), 12, "2024-03-20", "18:00", "20:00", "  趕工 ")), attendance::kOvertimeReasonText);
  EXPECT_EQ(msg(overtime_as(staff(), 99, "2024-03-20", "18:00", "20:00")), attendance::kNoActiveStaffText);
  // Dates need their leading zeros, unlike the time "9:5" accepted above.
  EXPECT_EQ(msg(overtime_as(staff(), 12, "2024-3-20", "18:00", "20:00")), timezones::kBadDateText);
  // The two rows are the rejected request and the one that replaced it. The refusals added neither
  // a row nor an audit entry.
  EXPECT_EQ(count("attendance_overtime_requests"), 2);
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit"), 2);
}

TEST_F(RequestFiling, TheOvertimeAnswerCarriesTheCapFigures) {
  // 40 hours earlier in March; the new 10 hours bring the month to 50.
  for (int day = 1; day <= 5; ++day) overtime(12, fmt::format("2024-03-0{}", day), "10:00", "18:00", "approved");
  // Five approved days of 8 hours make 40, and 08:00 to 18:00 adds 10. Passing the guide figure
  // warns but does not refuse.
  const ApiReply r = overtime_as(staff(), 12, "2024-03-20", "08:00", "18:00", "盤點加班");
  const std::string warning(attendance::kMonthGuideWarningText);
  // The month and the three months both show 50 because nothing was worked in the earlier months.
  // The members carry two decimals, the message text one.
  EXPECT_NE(r.body.find(R"("month_hours":50.00,"three_month_hours":50.00,"cap_warning":")" + warning + "\""),
            std::string::npos)
      << r.body;
  EXPECT_EQ(msg(r), "加班申請已送出，等待管理者覆核（注意：" + warning + "，當月累計 50.0 小時／近 3 月 50.0 小時）");
  // The member order is the answer's own, not sorted.
  EXPECT_TRUE(r.body.starts_with(R"({"ok":true,"id":)")) << r.body;
  // Without any warning the figures are still there.
  const ApiReply quiet = overtime_as(staff(), 13, "2024-03-20", "18:00", "19:30");
  // 90 minutes give 1.50 hours. Person 12's 50 hours do not show up here, so the figures belong to
  // the person filed for.
  EXPECT_NE(quiet.body.find(R"("month_hours":1.50,"three_month_hours":1.50,"cap_warning":"","msg":"加班申請已送出，等待管理者覆核"})"),
            std::string::npos)
      << quiet.body;
}

TEST_F(RequestFiling, ACorrectionMustFitThePlannedShiftOrOvertime) {
  // Monday's shift 09:00–18:00 with the default window of 120 minutes and no flexible arrival.
  struct Case {
    const char* punch_date;
    const char* time;
    const char* kind;
    std::string_view msg;
  };
  const std::string_view sent = "補登申請已送出，等待管理者覆核";
  // The window is inclusive on both sides: 09:00 less 120 minutes is 07:00, and 18:00 plus 120 is
  // 20:00, so 06:59 and 20:01 fall just outside. A punch on the day before the work date, or two
  // days after it, is refused for its date already.
  for (const Case& c : std::vector<Case>{{kMonday, "07:00", "in", sent},
                                         {kMonday, "06:59", "in", attendance::kOutsideShiftText},
                                         {kMonday, "20:00", "out", sent},
                                         {kMonday, "20:01", "out", attendance::kOutsideShiftText},
                                         {kMonday, "23:00", "out", attendance::kOutsideShiftText},
                                         {"2024-03-20", "08:00", "in", attendance::kPunchDateText},
                                         {"2024-03-17", "08:00", "in", attendance::kPunchDateText},
                                         {kMonday, "8:61", "in", attendance::kPunchTimeText},
                                         {kMonday, "08:00", "break", attendance::kPunchKindText}})
    EXPECT_EQ(correction_outcome(c.punch_date, c.time, c.kind), c.msg) << c.punch_date << " " << c.time;
  // An overtime of 18:00–22:00 admits the clock-out at 23:00 (an hour after it).
  overtime(12, kMonday, "18:00", "22:00", "approved");
  // The same punch was refused in the table above; the approved overtime is what admits it. 23:01
  // is one minute too far.
  EXPECT_EQ(correction_outcome(kMonday, "23:00", "out"), sent);
  EXPECT_EQ(correction_outcome(kMonday, "23:01", "out"), attendance::kOutsideShiftText);
}

TEST_F(RequestFiling, ARestDayAndADayWithoutAPlan) {
  // An empty list of shifts plans a rest day, which is not the same as having no plan at all.
  plan_day(person12, "2024-03-19", {});
  // On a rest day the calendar date decides: 03:00 on the day itself fits, while 01:00 on the next
  // date does not.
  EXPECT_EQ(correction_outcome("2024-03-19", "03:00", "in", 12, "2024-03-19"), "補登申請已送出，等待管理者覆核");
  EXPECT_EQ(correction_outcome("2024-03-20", "01:00", "out", 12, "2024-03-19"), attendance::kOutsideDayText);

  // Person 13 has no arrangement: the day changes after 03:59.
  const std::string other_day = "打卡時間不屬於出勤日 2024-03-18；換日規則為 03:59（含）以前歸前一日";
  // For Monday the accepted span runs from 04:00 on Monday to 03:59 on Tuesday. The four checks
  // stand on either side of both ends.
  EXPECT_EQ(correction_outcome(kMonday, "03:59", "in", 13), other_day);
  EXPECT_EQ(correction_outcome(kMonday, "04:00", "in", 13), "補登申請已送出，等待管理者覆核");
  EXPECT_EQ(correction_outcome("2024-03-19", "03:59", "out", 13), "補登申請已送出，等待管理者覆核");
  EXPECT_EQ(correction_outcome("2024-03-19", "04:00", "out", 13), other_day);
}

TEST_F(RequestFiling, CorrectionsNeverDuplicate) {
  // A real punch at the same minute leaves nothing to correct, and its answer differs from the one
  // for an approved correction.
  punch(12, kMonday, "08:30");
  EXPECT_EQ(msg(file_correction(kMonday, "08:30")), attendance::kRawPunchThereText);
  correction(12, kMonday, kMonday, "08:40", "in", "approved");
  EXPECT_EQ(msg(file_correction(kMonday, "08:40")), attendance::kCorrectionApprovedText);
  // Empties the table so that the approved row does not count against the filings that follow.
  exec("DELETE FROM attendance_corrections");

  // One in punch on a one-segment day.
  EXPECT_EQ(msg(file_correction(kMonday, "08:50")), "補登申請已送出，等待管理者覆核");
  // On a day with one segment the count answers first, even for the very same minute. The answer
  // for an identical pending request shows up further down, where two punches of a kind are
  // allowed.
  EXPECT_EQ(msg(file_correction(kMonday, "08:50")), attendance::kInCorrectionTakenText);
  // Clock-ins and clock-outs are counted separately, so the pending clock-in does not stand in the
  // way.
  EXPECT_EQ(msg(file_correction(kMonday, "18:10", "out")), "補登申請已送出，等待管理者覆核");
  EXPECT_EQ(msg(file_correction(kMonday, "18:20", "out")), attendance::kOutCorrectionTakenText);

  // Two segments: the same correction twice meets the unique index, a third one the count.
  plan_day(person12, "2024-03-19", {attendance::Shift{"兩段", {{480, 720}, {780, 1020}}, {}}});
  EXPECT_EQ(correction_outcome("2024-03-19", "08:00", "in", 12, "2024-03-19"), "補登申請已送出，等待管理者覆核");
  // Filed again because correction_outcome removed the first one; this row has to stay for the
  // duplicate to meet.
  file_correction("2024-03-19", "08:00", "in", 12, "2024-03-19");
  EXPECT_EQ(msg(file_correction("2024-03-19", "08:00", "in", 12, "2024-03-19")),
            attendance::kSameCorrectionPendingText);
  EXPECT_EQ(msg(file_correction("2024-03-19", "13:00", "in", 12, "2024-03-19")), "補登申請已送出，等待管理者覆核");
  // 08:00 and 13:00 already fill both places, so a third clock-in is refused whatever its time.
  EXPECT_EQ(msg(file_correction("2024-03-19", "13:10", "in", 12, "2024-03-19")), attendance::kInCorrectionTakenText);
}

// The requests are valid apart from the month, so the closing is what stops them.
TEST_F(RequestFiling, AClosedMonthStoresNothing) {
  close_month("2024-03");
  const std::string closed = std::string("2024-03") + std::string(attendance::kMonthClosedSuffix);
  EXPECT_EQ(msg(file_overtime("18:00", "20:00")), closed);
  EXPECT_EQ(msg(file_correction(kMonday, "08:00")), closed);
  EXPECT_EQ(msg(staff().post(api::file_leave_request, "/api/attendance/leave/create",
                             body({{"user_no", "12"}, {"leave_type", "personal"}, {"start_date", kMonday},
                                   {"end_date", kMonday}, {"reason", "家裡有事"}}))),
            closed);
  // Leave days and audit rows are counted too, since a filing writes to more than its own table.
  EXPECT_EQ(count("attendance_overtime_requests") + count("attendance_corrections") +
                count("attendance_leave_requests") + count("attendance_leave_days") + count("auth_audit"),
            0);
}

TEST_F(RequestFiling, LeaveIsFiledWithItsDaysAndAuditRow) {
  // Without `duration_kind` a whole day is asked for.
  const ApiReply r = employee().post(api::file_leave_request, "/api/attendance/leave/create",
                                     body({{"user_no", "12"}, {"leave_type", "personal"}, {"start_date", kMonday},
                                           {"end_date", kMonday}, {"reason", "家裡有事"}}));
  const std::int64_t id = json(r).find("id")->as_int64().value_or(-1);
  // The doubled braces are fmt's escapes for single ones. The comparison fixes the member order as
  // well as the text.
  EXPECT_EQ(r.body, fmt::format(R"({{"ok":true,"id":{},"msg":"請假申請已送出，等待管理者覆核"}})", id));
  EXPECT_EQ(count("attendance_leave_days"), 1);
  // A whole day leaves the part empty and shows the time as a dash.
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='attendance_leave_create'"),
            fmt::format("id={};user=12;range=2024-03-18..2024-03-18;duration=full_day;part=;time=-", id));
  // The leave operation's own refusal comes through.
  EXPECT_EQ(msg(staff().post(api::file_leave_request, "/api/attendance/leave/create",
                             body({{"user_no", "12"}, {"leave_type", "personal"}, {"start_date", kMonday},
                                   {"end_date", kMonday}, {"reason", "事"}}))),
            attendance::kLeaveReasonText);
}

TEST_F(RequestFiling, TwoIdenticalCorrectionsAtOnceStoreOne) {
  // Two segments are needed here: with one, the loser could be turned away by the count instead of
  // as an identical request.
  plan_day(person12, "2024-03-19", {attendance::Shift{"兩段", {{480, 720}, {780, 1020}}, {}}});
  // The latch holds both threads until the second arrives, so that the two filings overlap as far
  // as possible.
  std::latch start(2);
  std::vector<std::string> answers(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes its own element and the vector is read after the joins, so no lock is
      // needed.
      answers[i] = msg(file_correction("2024-03-19", "08:00", "in", 12, "2024-03-19"));
    });
  for (auto& t : threads) t.join();
  // Either thread may win, so both lists are sorted before they are compared.
  std::sort(answers.begin(), answers.end());
  std::vector<std::string> expected = {std::string(attendance::kSameCorrectionPendingText), "補登申請已送出，等待管理者覆核"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(count("attendance_corrections"), 1);
  // The losing request leaves no audit row either.
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit"), 1);
}

}  // namespace
