// The month check over its routes: the month's and the own exception views, acknowledging one
// exception, the close with its gate, the close history, the checked snapshot and the reopen.
// The clock stands at 2024-03-15 10:00; February 2024 is the month being checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/month_close_routes.h"
#include "attendance/close/exception_views.h"
#include "attendance/close/month_close.h"
#include "attendance/day/day_board_fixture.h"
#include "support/api_call.h"

namespace {

using attendance_test::Leave;
using attendance_test::text_of;
using base::json::Value;
using testing_support::ApiCaller;
using testing_support::ApiReply;
using testing_support::form_encode;

// Puts one person, number 1, on a daily 09:00 to 18:00 shift and wraps the routes in helpers. Most
// of the posting helpers return status and body as one string, so a single comparison covers both.
// linked affects only get, and permissions only post.
class MonthCheck : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    person = add_person(1, "林一");
    // Shift times are minutes after midnight: 9 * 60 = 540 is 09:00 and 18 * 60 = 1080 is 18:00.
    assign(person, daily_roster("日班", shift("日班", 9 * 60, 18 * 60)), "2024-01-01");
  }
  // Every day of February worked in full, except the days given.
  void worked_february(std::initializer_list<int> except = {}) {
    // One transaction covers up to 58 punches, two for each of 29 days, instead of a commit for
    // each insert.
    ASSERT_TRUE(db.exec("BEGIN"));
    for (int d = 1; d <= 29; ++d) {
      // A skipped day has no punches at all, so it counts as absent until the test adds its own.
      if (std::find(except.begin(), except.end(), d) != except.end()) continue;
      // 08:58 and 18:02 lie two minutes outside the shift on either side, so a worked day raises
      // no exception.
      punch(1, fmt::format("2024-02-{:02}", d), "08:58");
      punch(1, fmt::format("2024-02-{:02}", d), "18:02");
    }
    ASSERT_TRUE(db.exec("COMMIT"));
  }
  // An empty linked means the caller has no user number, which the own view answers with 403.
  ApiReply get(api::Handler h, const std::string& target) const {
    ApiCaller caller(temp.path());
    caller.user_no = linked;
    return caller.get(h, target);
  }
  ApiReply post(api::Handler h, const std::string& target, const std::string& body) const {
    ApiCaller caller(temp.path());
    caller.permissions = permissions;
    return caller.post(h, target, body);
  }
  // A body that does not parse is recorded as a failure and replaced by a default Value, so the
  // test goes on from there.
  Value json(const ApiReply& r) {
    auto v = base::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : Value{};
  }
  Value view(const std::string& month = "2024-02") {
    const ApiReply r = get(api::list_month_exceptions, "/api/attendance/month-exceptions?month=" + month);
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json(r);
  }
  // Keeps the order of the reply, so comparing the text also checks how the items are sorted.
  static std::string brief(const Value& items) {
    std::string out;
    for (const Value& i : items.array)
      out += text_of(i, "date") + " " + text_of(i, "kind") + " " + text_of(i, "reason") + " " + text_of(i, "open") + "\n";
    return out;
  }
  // Only the reason is encoded; the other fields go into the form as given and must not contain
  // separators.
  std::string ack(const std::string& date, const std::string& kind, const std::string& fingerprint,
                  const std::string& reason, std::uint32_t user_no = 1) {
    const ApiReply r = post(api::acknowledge_exception, "/api/attendance/exception/ack",
                            fmt::format("user_no={}&date={}&kind={}&fingerprint={}&reason={}", user_no, date, kind,
                                        fingerprint, form_encode(reason)));
    return r.status + " " + r.body;
  }
  std::string close(const std::string& month, const std::string& acknowledged = "") {
    const ApiReply r =
        post(api::close_attendance_period, "/api/attendance/period-close", "month=" + month + "&acknowledged=" + acknowledged);
    return r.status + " " + r.body;
  }
  std::string reopen(const std::string& id, const std::string& reason) {
    const ApiReply r = post(api::reopen_attendance_period, "/api/attendance/period-close/reopen",
                            "id=" + id + "&reason=" + form_encode(reason));
    return r.status + " " + r.body;
  }
  // Reads the view again on each call, so the fingerprint reflects the punches and requests stored
  // at that moment. Returns the first item of the kind in view order, or an empty string if there
  // is none.
  std::string first_fingerprint(const std::string& kind) {
    const Value v = view();
    for (const Value& i : v.find("items")->array)
      if (text_of(i, "kind") == kind) return text_of(i, "fingerprint");
    return {};
  }
  // The subquery sorts by id first, so the text reads oldest entry first. group_concat over an
  // empty table gives NULL, which becomes "" and lets a test show that nothing was audited.
  std::string audit() {
    auto t = db.query_text("SELECT group_concat(action||'|'||target||'|'||outcome,'\n') FROM (SELECT * FROM auth_audit "
                           "ORDER BY id)");
    return t && *t ? **t : std::string();
  }

  // The identity row's id, which is separate from the user number 1 used in the requests.
  std::int64_t person = 0;
  std::optional<std::uint32_t> linked;
  std::vector<std::string> permissions = {"attendance", "system"};
};

TEST_F(MonthCheck, MalformedMonthsAreRefusedByBothViews) {
  // With a linked user set, the own view cannot refuse for lack of one, so the 400 comes from the
  // month.
  linked = 1;
  // No month at all, a one-digit month, a month out of range and a wrong separator.
  for (const char* q : {"", "?month=2024-1", "?month=2024-13", "?month=2024/05"})
    for (auto h : {api::list_month_exceptions, api::list_own_exceptions}) {
      const ApiReply r = get(h, std::string("/api/x") + q);
      EXPECT_EQ(r.status + " " + r.body, R"(400 Bad Request {"ok":false,"msg":"月份格式無效，請使用 YYYY-MM"})") << q;
    }
  linked.reset();
  EXPECT_EQ(get(api::list_own_exceptions, "/api/x?month=2024-02").status, "403 Forbidden");
}

TEST_F(MonthCheck, TheMonthViewListsDaysRequestsAndLatePunches) {
  worked_february({5, 6});
  // 09:20 against a 09:00 start gives the 20 minutes in the expected text; 18:00 is exactly the
  // end, so nothing is added for leaving early.
  punch(1, "2024-02-06", "09:20");
  punch(1, "2024-02-06", "18:00");
  correction(1, "2024-02-20", "2024-02-20", "18:00", "out", "pending");
  overtime(1, "2024-02-21", "18:00", "20:00", "pending");
  // This leave starts in January, so the view lists it under 2024-02-01, the first day inside the
  // month, while its text keeps the full range.
  leave(1, "2024-01-28", "2024-02-02", Leave{.type = "other", .status = "pending"});
  add_person(2, "離職者");
  // The number 2 passes to someone else, and the request below is tied to the lowest identity id
  // for it. It must not appear in the list, so pending stays at 3 and not 4.
  reuse_position(2);
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,person_id,start_date,end_date,leave_type,reason,"
                     "status,requested_by,duration_kind) VALUES(2,(SELECT MIN(id) FROM person_identity WHERE user_no=2),"
                     "'2024-02-07','2024-02-07','annual','事由','pending',1,'full_day')"));
  // The three punches on the 9th merge into one late_punch item, so the count is 1 although the
  // text says 3.
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('2024-02',1,'2024-02-09',"
       "'08:00'),('2024-02',1,'2024-02-09','12:00'),('2024-02',1,'2024-02-09','18:00'),('2024-02',1,'2024-02-10','09:00')");
  // A punch already taken into a close is no longer listed, so the 10th is missing from the
  // expected items.
  exec("UPDATE attendance_period_changes SET incorporated_close_id=5 WHERE punch_date='2024-02-10'");

  const Value v = view();
  // Items are grouped by source and not sorted by date overall: evaluated days first, then
  // corrections, overtime and leave, then late punches. That is why 2024-02-01 follows 2024-02-21.
  EXPECT_EQ(brief(*v.find("items")),
            "2024-02-05 absent 排班日整天沒有打卡 true\n"
            "2024-02-06 late_early 遲到 20 分 true\n"
            "2024-02-20 pending 補登申請待覆核（18:00 下班卡） true\n"
            "2024-02-21 pending 加班申請待覆核（18:00–20:00） true\n"
            "2024-02-01 pending 請假申請待覆核（其他 2024-01-28–2024-02-02） true\n"
            "2024-02-09 late_punch 月結後收到 3 筆打卡（08:00、12:00、18:00），重新月結時併入 true\n");
  const auto& items = v.find("items")->array;
  // A waiting request is identified by its type and row id, unlike the 16-character fingerprint of
  // an evaluated day.
  EXPECT_EQ(text_of(items[2], "fingerprint"), "pending:correction:1");
  EXPECT_EQ(text_of(items[2], "person_id"), std::to_string(person));
  EXPECT_EQ(text_of(items[5], "person_id"), "null");
  EXPECT_EQ(text_of(v, "counts"), R"({"absent":1,"late_early":1,"late_punch":1,"missing":0,"pending":3,"unscheduled":0})");
  EXPECT_EQ(text_of(v, "kinds"),
            R"([{"kind":"missing","label":"缺卡"},{"kind":"absent","label":"曠職"},{"kind":"late_early","label":"遲到早退"},)"
            R"({"kind":"unscheduled","label":"有打卡無排班"},{"kind":"pending","label":"待覆核"},)"
            R"({"kind":"late_punch","label":"月結後新打卡"}])");
  EXPECT_EQ(text_of(v, "through") + " " + text_of(v, "closed") + " " + text_of(v, "acked"), "2024-02-29 false 0");

  // The end of the checked range is capped at today. April has not begun at 2024-03-15, so through
  // falls before the month and the list is empty.
  const Value future = view("2024-04");
  EXPECT_EQ(text_of(future, "through"), "2024-03-15");
  EXPECT_EQ(text_of(future, "items"), "[]");
  EXPECT_EQ(text_of(view("2024-03"), "through"), "2024-03-15");
}

TEST_F(MonthCheck, AcknowledgingChecksItsFieldsAndTheCurrentFingerprint) {
  worked_february({5});
  const std::string fp = first_fingerprint("absent");
  ASSERT_EQ(fp.size(), 16u);
  const std::string reason_error = R"(400 Bad Request {"ok":false,"msg":"確認免處理的原因要填 2 至 300 個字"})";
  // One character is below the minimum of 2 even though it takes three bytes in UTF-8, so the
  // limit counts characters.
  EXPECT_EQ(ack("2024-02-05", "absent", fp, "好"), reason_error);
  // Spaces and tabs around the reason are trimmed before counting, which leaves one character
  // again.
  EXPECT_EQ(ack("2024-02-05", "absent", fp, "  好 \t"), reason_error);
  EXPECT_EQ(ack("2024-02-05", "overtime", fp, "請假"), R"(400 Bad Request {"ok":false,"msg":"異常種類無效"})");
  EXPECT_EQ(ack("2024-02-05", "pending", fp, "請假"),
            R"(400 Bad Request {"ok":false,"msg":"待覆核的申請要先核准或退回，不能確認免處理"})");
  EXPECT_EQ(ack("2024-02-05", "late_punch", fp, "請假"),
            R"(400 Bad Request {"ok":false,"msg":"月結後新打卡會在重新月結時併入，不需要確認"})");
  // Changing the last character keeps the fingerprint well formed, so the refusal has to come from
  // comparing it with the current one.
  std::string off = fp;
  off[15] = off[15] == '0' ? '1' : '0';
  EXPECT_EQ(ack("2024-02-05", "absent", off, "請假"),
            R"(400 Bad Request {"ok":false,"msg":"這天的打卡或申請已有變動，請重新整理後再確認"})");
  // The 6th was worked in full and has no exception, which gives a different message from an
  // outdated fingerprint.
  EXPECT_EQ(ack("2024-02-06", "absent", fp, "請假"), R"(400 Bad Request {"ok":false,"msg":"這筆異常已經不存在，請重新整理"})");
  // None of the refusals above may leave an audit entry.
  EXPECT_EQ(audit(), "");

  const std::string ok = R"(200 OK {"ok":true,"msg":"已確認免處理；之後這天打卡或申請有變動，會重新列為待處理。"})";
  EXPECT_EQ(ack("2024-02-05", "absent", fp, " 臨時請假 "), ok);
  std::string long_reason;
  // 300 characters, 900 bytes in UTF-8, is the longest reason accepted.
  for (int i = 0; i < 300; ++i) long_reason += "假";
  EXPECT_EQ(ack("2024-02-05", "absent", fp, long_reason), ok);
  // The second acknowledgement replaces the first one's row instead of adding another, so there is
  // one row and it holds the 300-character reason.
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_exception_acks"), 1);
  EXPECT_EQ(num("SELECT length(reason) FROM attendance_exception_acks"), 300);
  // Position 0 means the first acknowledgement is the oldest audit entry, and its reason is
  // written without the surrounding spaces.
  EXPECT_EQ(audit().find("attendance_exception_ack|user_no=1;date=2024-02-05;kind=absent;reason=臨時請假|acked"),
            0u);
  const Value v = view();
  EXPECT_EQ(text_of(v, "acked"), "1");
  EXPECT_EQ(text_of(*v.find("counts"), "absent"), "0");
}

// The close's gate counts without building the view's records: its counts must stay the view's
// through acknowledgements that match, lapse or never match, waiting requests, a shift still to
// confirm and punches after a close, from rows it is given or evaluates itself.
TEST_F(MonthCheck, TheClosesCountsAreTheMonthViewsCounts) {
  // The 5th and 8th stay without punches and count as absent, the 6th gets a late arrival, and the
  // 7th gets a single punch and is missing its clock-out.
  worked_february({5, 6, 7, 8});
  punch(1, "2024-02-06", "09:20");
  punch(1, "2024-02-06", "18:00");
  punch(1, "2024-02-07", "08:55");
  correction(1, "2024-02-20", "2024-02-20", "18:00", "out", "pending");
  overtime(1, "2024-02-21", "18:00", "20:00", "pending");
  leave(1, "2024-01-28", "2024-02-02", Leave{.type = "other", .status = "pending"});
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('2024-02',1,'2024-02-09',"
       "'08:00'),('2024-02',1,'2024-02-10','09:00')");
  // Compares the view's counts with the gate's twice, once with the gate evaluating the days
  // itself and once with rows handed to it. On an error it returns the step and the error text,
  // which then shows up in the caller's failed comparison.
  const auto same = [&](const std::string& step) {
    const std::string shown = text_of(view(), "counts");
    auto counted = attendance::month_exception_counts(db, "2024-02");
    auto days = attendance::evaluate_month_days(db, "2024-02");
    if (!counted || !days) return step + ": " + (counted ? days.error().text : counted.error().text);
    auto given = attendance::month_exception_counts(db, "2024-02", &*days);
    if (!given) return step + ": " + given.error().text;
    EXPECT_EQ(base::json::dump(*counted), shown) << step;
    EXPECT_EQ(base::json::dump(*given), shown) << step;
    return shown;
  };
  EXPECT_EQ(same("open"), R"({"absent":2,"late_early":1,"late_punch":2,"missing":1,"pending":3,"unscheduled":0})");
  const std::string ok = R"(200 OK {"ok":true,"msg":"已確認免處理；之後這天打卡或申請有變動，會重新列為待處理。"})";
  // The first absent item is the 5th, so acknowledging it leaves the 8th and the count goes from 2
  // to 1.
  ASSERT_EQ(ack("2024-02-05", "absent", first_fingerprint("absent"), "臨時請假"), ok);
  ASSERT_EQ(ack("2024-02-06", "late_early", first_fingerprint("late_early"), "塞車"), ok);
  // An acknowledgement whose fingerprint is not the day's current one has no effect: missing stays
  // at 1 in the next step.
  exec("INSERT INTO attendance_exception_acks(person_id,work_date,kind,fingerprint,reason,acked_by) VALUES"
       "((SELECT MIN(id) FROM person_identity WHERE user_no=1),'2024-02-07','missing','0000000000000000','舊的',1)");
  EXPECT_EQ(same("acknowledged"), R"({"absent":1,"late_early":0,"late_punch":2,"missing":1,"pending":3,"unscheduled":0})");
  // One more punch changes the fingerprint of the 6th, so its acknowledgement lapses and
  // late_early returns from 0 to 1.
  punch(1, "2024-02-06", "12:00");
  EXPECT_EQ(same("lapsed"), R"({"absent":1,"late_early":1,"late_punch":2,"missing":1,"pending":3,"unscheduled":0})");
  exec("UPDATE attendance_corrections SET status='rejected'");
  exec("UPDATE attendance_period_changes SET incorporated_close_id=5 WHERE punch_date='2024-02-10'");
  // The rejected correction takes pending from 3 to 2, and the incorporated punch takes late_punch
  // from 2 to 1.
  EXPECT_EQ(same("decided"), R"({"absent":1,"late_early":1,"late_punch":1,"missing":1,"pending":2,"unscheduled":0})");
}

TEST_F(MonthCheck, AcknowledgingNeedsAnOpenMonth) {
  worked_february({7});
  // The fingerprint is read while the month is open and stays correct, so the refusal below can
  // only come from the closed month.
  const std::string fp = first_fingerprint("absent");
  // The closed row is inserted directly, which avoids the gate that would stop a close with an
  // open absence.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) VALUES"
       "('2024-02',1,'closed','{}','x',1)");
  EXPECT_EQ(ack("2024-02-07", "absent", fp, "補休"),
            R"(400 Bad Request {"ok":false,"msg":"2024-02 已完成月結並鎖定；請由系統管理者重開後再更正資料"})");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_exception_acks"), 0);
}

TEST_F(MonthCheck, TheCloseGateRefusesPendingAndUnconfirmedOpenExceptions) {
  worked_february({3, 4, 5, 6});
  // The 3rd to 5th have an arrival and no departure, giving 3 missing; the 6th arrives at 09:07
  // and gives 1 late_early. Together these are the 4 open exceptions in the message below.
  for (int d : {3, 4, 5}) punch(1, fmt::format("2024-02-{:02}", d), "08:59");
  punch(1, "2024-02-06", "09:07");
  punch(1, "2024-02-06", "18:01");
  const std::int64_t c = correction(1, "2024-02-12", "2024-02-12", "18:00", "out", "pending");
  overtime(1, "2024-02-13", "18:00", "19:00", "pending");
  // Confirming with "1" does not get past waiting requests: the correction and the overtime make
  // the 2 in the message, and they are checked before the open exceptions.
  EXPECT_EQ(close("2024-02", "1"),
            R"(400 Bad Request {"ok":false,"msg":"本月還有 2 筆待覆核申請或待確認班別；請先處理再月結"})");
  exec("UPDATE attendance_corrections SET status='rejected'");
  exec("UPDATE attendance_overtime_requests SET status='rejected'");
  (void)c;
  const std::string open_error =
      R"(400 Bad Request {"ok":false,"msg":"本月還有 4 筆未處理異常（缺卡 3、遲到早退 1）；請處理、確認免處理，或勾選「我已知悉」後再月結"})";
  EXPECT_EQ(close("2024-02"), open_error);
  // The confirmation counts only as exactly "1"; "true" is treated like an empty value.
  EXPECT_EQ(close("2024-02", "true"), open_error);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_period_closes"), 0);
  EXPECT_EQ(close("2024-02", "1"), R"(200 OK {"ok":true,"id":1,"msg":"2024-02 月結完成；快照已鎖定並保存規則與出勤明細。"})");
  // A close that went through on confirmation stores how many exceptions were open and their
  // counts by kind, here 4 in one row.
  auto rows = db.query_rows("SELECT close_id,open_count,counts_json,acknowledged_by FROM attendance_close_exceptions");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::to_string((*rows)[0][1].i) + " " + (*rows)[0][2].s,
            R"(4 {"absent":0,"late_early":1,"late_punch":0,"missing":3,"pending":0,"unscheduled":0})");
  EXPECT_NE(audit().find("attendance_period_close|month=2024-02;close_id=1|closed"), std::string::npos);
  EXPECT_EQ(close("2024-02", "1"), R"(400 Bad Request {"ok":false,"msg":"此月份已有有效月結；如需調整請先重開並填寫原因"})");
  // The clock is at 2024-03-15, so March is still running and cannot be closed even with the
  // confirmation.
  EXPECT_EQ(close("2024-03", "1"), R"(400 Bad Request {"ok":false,"msg":"只能結算已結束的月份；當月資料仍會持續變動"})");
}

// Late punches do not count as open exceptions: the close needs no confirmation and writes no
// attendance_close_exceptions row.
TEST_F(MonthCheck, OnlyLatePunchesCloseWithoutConfirmation) {
  worked_february();
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('2024-02',1,'2024-02-09','08:00')");
  EXPECT_EQ(text_of(*view().find("counts"), "late_punch"), "1");
  EXPECT_EQ(close("2024-02").substr(0, 6), "200 OK");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_close_exceptions"), 0);
  // The close takes the punch in, so it is no longer listed as late.
  EXPECT_EQ(text_of(*view().find("counts"), "late_punch"), "0");
}

TEST_F(MonthCheck, HistorySnapshotAndReopen) {
  worked_february();
  const ApiReply never = get(api::read_period_close_status, "/api/x?month=2024-02");
  EXPECT_EQ(never.body, R"({"ok":true,"month":"2024-02","closed":false,"late_punches":0,"history":[]})");
  ASSERT_EQ(close("2024-02").substr(0, 6), "200 OK");
  // The stored text is kept to check that the download returns it unchanged.
  const std::string stored = db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE id=1")->value_or("");
  const ApiReply snapshot = get(api::download_close_snapshot, "/api/x?id=1");
  EXPECT_EQ(snapshot.status, "200 OK");
  EXPECT_EQ(snapshot.body, stored);
  EXPECT_EQ(get(api::download_close_snapshot, "/api/x").body, R"({"ok":false,"msg":"找不到月結快照"})");

  // "attendance" alone is not enough to reopen a month; "system" is needed as well.
  permissions = {"attendance"};
  EXPECT_EQ(reopen("1", "更正打卡"), R"(403 Forbidden {"ok":false,"msg":"只有系統管理者可以重開已結算月份"})");
  permissions = {"attendance", "system"};
  // Trimming leaves two characters, one short of the minimum of 3.
  EXPECT_EQ(reopen("1", "  ab  "), R"(400 Bad Request {"ok":false,"msg":"重開原因需填 3 至 300 個字"})");
  // An approved payroll for the month blocks the reopen until that payroll is itself reopened, as
  // the update below does.
  exec("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) VALUES('2024-02',1,'approved','{}','x',1)");
  EXPECT_EQ(reopen("1", "更正打卡"),
            R"(400 Bad Request {"ok":false,"msg":"2024-02 薪資已定稿鎖定；請先重開該月薪資再重開考勤月結"})");
  exec("UPDATE payroll_runs SET status='reopened'");
  // Quotes, a backslash, a newline and outer spaces check both trimming and JSON escaping of the
  // reason.
  const std::string reason = " 補登\"遺漏\"\\打卡\n ";
  EXPECT_EQ(reopen("1", reason),
            R"(200 OK {"ok":true,"msg":"月份已重開；所有變更仍會留在既有申請與操作稽核中。重新結算會建立新版本並保留舊快照。"})");
  EXPECT_EQ(reopen("1", "再一次"), R"(400 Bad Request {"ok":false,"msg":"找不到有效月結，或此版本已重開"})");
  // The audit entry keeps the reason as it was posted, with its spaces and newline, while the
  // history further down shows it trimmed.
  EXPECT_NE(audit().find("attendance_period_reopen|close_id=1;reason=" + reason + "|reopened"), std::string::npos);

  // After the reopen a late punch is counted although the month is not closed; the next close
  // brings the number back to 0.
  exec("INSERT INTO attendance_period_changes(month,user_no,punch_date,punch_time) VALUES('2024-02',1,'2024-02-09','08:00')");
  EXPECT_NE(get(api::read_period_close_status, "/api/x?month=2024-02").body.find(R"("closed":false,"late_punches":1,)"),
            std::string::npos);
  // Closing and reading the status have to work in a database that has no payroll table.
  exec("DROP TABLE payroll_runs");
  ASSERT_EQ(close("2024-02").substr(0, 6), "200 OK");
  const Value status = json(get(api::read_period_close_status, "/api/x?month=2024-02"));
  EXPECT_EQ(text_of(status, "closed") + " " + text_of(status, "late_punches"), "true 0");
  const auto& history = status.find("history")->array;
  ASSERT_EQ(history.size(), 2u);
  // History is newest first: version 2 is the active close, and reopened_by is 0 because it has
  // not been reopened.
  EXPECT_EQ(text_of(history[0], "version") + text_of(history[0], "status") + text_of(history[0], "reopened_by"),
            "2closed0");
  EXPECT_EQ(text_of(history[1], "version") + text_of(history[1], "status") + text_of(history[1], "reopened_by") + "|" +
                text_of(history[1], "reopen_reason"),
            "1reopened1|補登\"遺漏\"\\打卡");
  EXPECT_NE(get(api::read_period_close_status, "/api/x?month=2024-02").body.find(R"(\"遺漏\"\\)"), std::string::npos);
  // Version 1 still reports its own stored hash after being reopened and followed by version 2.
  EXPECT_EQ(text_of(history[1], "sha256"),
            db.query_text("SELECT snapshot_sha256 FROM attendance_period_closes WHERE version=1")->value_or(""));

  // The snapshot text is changed while its stored hash is left alone, so the download finds the
  // mismatch and returns an error instead of the snapshot.
  exec("UPDATE attendance_period_closes SET snapshot_json=replace(snapshot_json,'林一','林二') WHERE version=2");
  EXPECT_EQ(get(api::download_close_snapshot, "/api/x?id=2").body,
            R"({"ok":false,"msg":"月結快照完整性驗證失敗，請保留資料並聯絡管理者"})");
  EXPECT_EQ(get(api::read_period_close_status, "/api/x?month=2024-1").body,
            R"({"ok":false,"msg":"月份格式無效，請使用 YYYY-MM"})");
}

TEST_F(MonthCheck, TheOwnViewShowsOpenDaysWithTheRequestToFile) {
  linked = 1;
  worked_february({5, 6, 7, 8, 9});
  punch(1, "2024-02-06", "08:58");                                  // clock-out missing
  punch(1, "2024-02-07", "09:30"), punch(1, "2024-02-07", "18:00");  // late only
  punch(1, "2024-02-08", "08:58");
  correction(1, "2024-02-08", "2024-02-08", "18:00", "out", "pending");  // missing, but a correction is waiting
  correction(1, "2024-02-09", "2024-02-09", "09:00", "in", "pending");   // only the correction: no row... unless absent
  const Value v = json(get(api::list_own_exceptions, "/api/x?month=2024-02"));
  std::string out;
  for (const Value& d : v.find("days")->array)
    out += text_of(d, "date") + " " + text_of(d, "correction_kind") + " " + text_of(d, "kinds") + " leave=" +
           text_of(d, "leave") + " review=" + text_of(d, "in_review") + "\n";
  EXPECT_EQ(out,
            "2024-02-05 in [\"absent\"] leave=true review=false\n"
            "2024-02-06 out [\"missing\"] leave=true review=false\n"
            "2024-02-07  [\"late_early\"] leave=true review=false\n"
            "2024-02-08 out [\"missing\"] leave=true review=true\n"
            "2024-02-09 in [\"absent\"] leave=true review=true\n");
  // Days with a waiting request are counted apart: the 5th, 6th and 7th make need 3, and the 8th
  // and 9th make in_review 2.
  EXPECT_EQ(text_of(v, "need") + " " + text_of(v, "in_review"), "3 2");
  const Value future = json(get(api::list_own_exceptions, "/api/x?month=2024-04"));
  EXPECT_EQ(text_of(future, "days") + text_of(future, "need") + text_of(future, "in_review"), "[]00");
}

}  // namespace
