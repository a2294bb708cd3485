// Reviewing requests through their routes: who may decide, the two approval stages with their
// journal, audit rows and notices, self-approval by a system administrator, the punch date of
// an approved correction, and the all-or-nothing transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/own_request.h"
#include "api/request_routes.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/requests/request_review.h"
#include "punches/changed_dates.h"
#include "request_routes_fixture.h"
#include "schema/open.h"

namespace {

using namespace request_test;

// Requests are decided through the approver route or a staff route, and the helpers then read back
// what a decision leaves behind: the request's status and stage, the journal, the latest audit row
// and the queued punch dates. Tests compare these as short strings, so a refusal shows as an
// unchanged state and an empty journal.
class RequestReview : public RequestRoutesDb {
 protected:
  // One route serves all kinds of request, so the kind travels in the body. The caller is the
  // fixture's approver unless `as` names another.
  ApiReply manager_review(const std::string& kind, std::int64_t id, const std::string& decision,
                          const std::string& note = "", const ApiCaller* as = nullptr) {
    const ApiCaller c = as ? *as : approver();
    return c.post(api::review_request_as_approver, "/api/attendance/manager/review",
                  body({{"id", std::to_string(id)}, {"kind", kind}, {"decision", decision}, {"note", note}}));
  }
  // The handler itself stands for the kind of request, so the body carries none. `as` replaces the
  // default staff caller.
  ApiReply staff_review(api::Handler h, std::int64_t id, const std::string& decision, const std::string& note = "",
                        const ApiCaller* as = nullptr) {
    const ApiCaller c = as ? *as : staff();
    return c.post(h, "/api/attendance/x/review",
                  body({{"id", std::to_string(id)}, {"decision", decision}, {"note", note}}));
  }
  std::int64_t pending_leave(std::uint32_t user_no = 12, const std::string& from = kMonday,
                             const std::string& to = kMonday) {
    attendance_test::Leave l;
    l.status = "pending";
    return leave(user_no, from, to, l);
  }
  std::string state(const std::string& table, std::int64_t id) {
    auto s = db.query_text(fmt::format("SELECT status||'/'||stage FROM {} WHERE id=?1", table), id);
    return s && *s ? **s : "<none>";
  }
  // "kind:id:stage:decision:actor:by_staff:note" of every journal row.
  std::string journal() {
    // Ordering by id lists the decisions in the order they were written, which the two-stage tests
    // rely on.
    auto rows = db.query_rows("SELECT kind,request_id,stage,decision,actor_id,by_staff,note FROM "
                              "attendance_request_approvals ORDER BY id");
    std::string out;
    for (const auto& r : *rows)
      out += fmt::format("{}{}:{}:{}:{}:{}:{}:{}", out.empty() ? "" : ";", r[0].s, r[1].i, r[2].i, r[3].s, r[4].i,
                         r[5].i, r[6].s);
    return out;
  }
  std::string last_audit() {
    auto s = db.query_text("SELECT action||' '||target||' '||outcome FROM auth_audit ORDER BY id DESC LIMIT 1");
    return s && *s ? **s : "<none>";
  }
  // The dates sit in an object shared beyond this fixture, so its mutex is held while looking. The
  // date given must be a valid ISO date, because the parsed value is used at once.
  static bool export_queued(const std::string& date) {
    auto& c = punches::changed_punch_dates();
    std::lock_guard lock(c.mu);
    return c.dates.contains(*base::parse_iso_date(date));
  }
};

TEST_F(RequestReview, TheApproverRouteRefusesInItsOrder) {
  const auto leave_id = pending_leave();
  const auto ot = overtime(12, kMonday, "18:00", "20:00", "pending");
  const auto own = overtime(20, kMonday, "18:00", "20:00", "pending");
  ApiCaller admin = staff();  // every permission, and approves nobody
  // The id is text so that values which are no number can be sent as well.
  struct Case {
    const char* what;
    std::string kind;
    std::string id;
    std::string decision;
    std::string note;
    const ApiCaller* as;
    std::string expected;
  };
  // Notes are trimmed and counted in characters, not bytes. "  否  " counts as one, and 不准 as two
  // although it takes six bytes in UTF-8. Two would satisfy the minimum for leave but not the
  // three that overtime needs.
  const std::vector<Case> cases = {
      {"id 0", "leave", "0", "approved", "", nullptr, "申請編號無效"},
      {"id not a number", "leave", "1x", "approved", "", nullptr, "申請編號無效"},
      {"leave rejected with one character", "leave", std::to_string(leave_id), "rejected", "  否  ", nullptr,
       "退回原因至少 2 個字"},
      {"overtime rejected with two", "overtime", std::to_string(ot), "rejected", "不准", nullptr, "退回原因至少 3 個字"},
      {"another kind", "holiday", std::to_string(ot), "approved", "", nullptr, "申請類型無效"},
      {"a request not there", "overtime", "999", "approved", "", nullptr, "申請已處理或不存在，請重新整理"},
      {"outside the team, even with system", "overtime", std::to_string(ot), "approved", "", &admin,
       "這筆申請不在你的負責人員範圍內"},
      // Nobody is the approver of the own person, so the own request never gets past the team check.
      {"the approver's own person", "overtime", std::to_string(own), "approved", "", nullptr,
       "這筆申請不在你的負責人員範圍內"},
  };
  for (const Case& c : cases) {
    const ApiCaller as = c.as ? *c.as : approver();
    const ApiReply r = as.post(api::review_request_as_approver, "/api/attendance/manager/review",
                               body({{"id", c.id}, {"kind", c.kind}, {"decision", c.decision}, {"note", c.note}}));
    // Refusals by this route are answered with status 200, so only the message tells them apart
    // from success.
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(msg(r), c.expected) << c.what;
  }
  // None of the refused attempts may leave a journal or an audit row.
  EXPECT_EQ(journal(), "");
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit"), 0);
  // The same notes pass an approval, which with one level is final.
  EXPECT_EQ(msg(manager_review("overtime", ot, "approved", "不准")), "已核准");
  // With one level the request is closed where it stands, so the stage remains 1.
  EXPECT_EQ(state("attendance_overtime_requests", ot), "approved/1");
}

TEST_F(RequestReview, TwoLevelsPassTheApprovalOnToTheStaff) {
  setting("approval_levels", "2");
  const auto id = pending_leave();
  EXPECT_EQ(manager_review("leave", id, "approved", " 同意 ").body, R"({"ok":true,"msg":"已核准，送交考勤人員最後審核"})");
  // A forwarded request is still pending and only its stage moves on. That keeps it open for the
  // staff.
  EXPECT_EQ(state("attendance_leave_requests", id), "pending/2");
  // The note is stored without the spaces sent around it, and the 0 marks a decision not made by
  // staff.
  EXPECT_EQ(journal(), fmt::format("leave:{}:1:approved:50:0:同意", id));
  EXPECT_EQ(last_audit(), fmt::format("attendance_manager_review kind=leave;id={};reviewer=主管;stage=1→2 approved", id));
  // Once forwarded, the request is out of the approver's hands, for a rejection as well as for a
  // second approval.
  EXPECT_EQ(msg(manager_review("leave", id, "approved")), attendance::kAwaitingStaffText);
  EXPECT_EQ(msg(manager_review("leave", id, "rejected", "不准假")), attendance::kAwaitingStaffText);

  // The staff decide at stage 2; the stage stays.
  EXPECT_EQ(msg(staff_review(api::review_leave_request, id, "approved")), "請假已核准；請假額度與薪資尚未計算");
  EXPECT_EQ(state("attendance_leave_requests", id), "approved/2");
  // The staff decision is added as a second row and the approver's row stays. It carries stage 2,
  // account 1, the staff mark and an empty note.
  EXPECT_EQ(journal(), fmt::format("leave:{0}:1:approved:50:0:同意;leave:{0}:2:approved:1:1:", id));
  EXPECT_EQ(last_audit(), fmt::format("attendance_leave_review id={};reviewer=admin approved", id));

  // A rejection by the approver is final even with two levels.
  const auto ot = overtime(12, kMonday, "18:00", "20:00", "pending");
  EXPECT_EQ(msg(manager_review("overtime", ot, "rejected", "不需要")), "已退回");
  EXPECT_EQ(state("attendance_overtime_requests", ot), "rejected/1");
  // The audit row says "stage=final" for a decision that closes the request, against "stage=1→2"
  // for one that passes it on.
  EXPECT_EQ(last_audit(), fmt::format("attendance_manager_review kind=overtime;id={};reviewer=主管;stage=final rejected", ot));
  // The staff may decide at stage 1 too.
  const auto ot2 = overtime(12, "2024-03-19", "18:00", "20:00", "pending");
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, ot2, "rejected", "不需要")), "加班申請已退回");
  EXPECT_EQ(state("attendance_overtime_requests", ot2), "rejected/1");
}

TEST_F(RequestReview, OnlyExactlyTwoMeansTwoLevels) {
  // The value is compared as it is stored: "2 " with its trailing space already counts as one
  // level, so an approval by the approver is final.
  for (const char* levels : {"1", "2 ", "two"}) {
    setting("approval_levels", levels);
    const auto id = overtime(12, kMonday, "18:00", "20:00", "pending");
    EXPECT_EQ(msg(manager_review("overtime", id, "approved")), "已核准") << levels;
    EXPECT_EQ(state("attendance_overtime_requests", id), "approved/1") << levels;
    // Each round files the same person, day and hours again, so the decided request is removed
    // first.
    exec("DELETE FROM attendance_overtime_requests");
  }
}

TEST_F(RequestReview, TheNoticesOfEachDecision) {
  setting("approval_levels", "2");
  const auto id = pending_leave();
  const attendance::Reviewer manager{50, "主管"};
  // The review function is called without the route because its result holds the notice, which the
  // tests read member by member.
  auto first = attendance::review_as_approver(db, {id, "leave", "approved", ""}, manager);
  ASSERT_TRUE(first) << first.error().text;
  // An intermediate approval has an event name of its own, so it can be told from the final
  // result, which is "leave_review" below.
  EXPECT_EQ(first->notice.event, "leave_manager_review");
  EXPECT_EQ(first->notice.title, "請假申請主管覆核完成");
  EXPECT_EQ(first->notice.text, fmt::format("請假申請 #{} 已由主管 主管 核准並送交考勤人員最後審核", id));
  auto last = attendance::review_as_staff(db, {id, "leave", "rejected", "額度不足"}, {1, "admin"}, false);
  ASSERT_TRUE(last) << last.error().text;
  EXPECT_EQ(last->notice.event, "leave_review");
  EXPECT_EQ(last->notice.title, "請假申請審核結果");
  EXPECT_EQ(last->notice.text, fmt::format("請假申請 #{} 已由 admin 退回", id));
  // Back at one level, the approver's approval is final. Its event and title are those of a final
  // result, while the text still names the manager.
  setting("approval_levels", "1");
  const auto fix = correction(12, kMonday, kMonday, "08:00", "in", "pending");
  auto decided = attendance::review_as_approver(db, {fix, "correction", "approved", ""}, manager);
  ASSERT_TRUE(decided) << decided.error().text;
  EXPECT_EQ(decided->notice.event, "correction_review");
  EXPECT_EQ(decided->notice.title, "補登申請審核結果");
  EXPECT_EQ(decided->notice.text, fmt::format("補登申請 #{} 已由主管 主管 核准", fix));
}

TEST_F(RequestReview, AFirstStageApprovalGuardsClosedMonths) {
  setting("approval_levels", "2");
  close_month("2024-03");
  // The leave starts in open February and ends in closed March. A check of the first day alone
  // would let it through.
  const auto id = pending_leave(12, "2024-02-28", "2024-03-02");
  // The message names the closed month, not the month in which the leave starts.
  EXPECT_EQ(msg(manager_review("leave", id, "approved")), "2024-03" + std::string(attendance::kMonthClosedSuffix));
  EXPECT_EQ(state("attendance_leave_requests", id), "pending/1");
  EXPECT_EQ(journal(), "");
}

TEST_F(RequestReview, StaffMayNotDecideTheirOwnRequestsUnlessSystem) {
  // Account 60 is attendance staff linked to person 13.
  ApiCaller own = staff();
  own.account = 60;
  own.username = "考勤";
  own.user_no = 13;
  own.permissions = {"attendance"};
  const auto id = overtime(13, kMonday, "18:00", "20:00", "pending");
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, id, "approved", "", &own)), attendance::kOwnRequestAsStaffText);
  EXPECT_EQ(state("attendance_overtime_requests", id), "pending/1");

  // The same request can be tried again because the refusal left it pending. The added system
  // permission turns the refusal into an approval that is marked in the reply, in the audit target
  // and in the audit outcome.
  own.permissions = {"attendance", "system"};
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, id, "approved", "", &own)),
            "加班時段已核准；未自動計算加班費（系統管理者處理本人申請，已留存稽核紀錄）");
  EXPECT_EQ(last_audit(),
            fmt::format("attendance_overtime_review id={};reviewer=考勤;self_approved=1 approved;self_approved", id));

  // By the person identity alone, too; a session without a link is never the owner.
  const auto by_identity = overtime(12, "2024-03-19", "18:00", "20:00", "pending");
  own.permissions = {"attendance"};
  // With the position number cleared, the hook below supplies only the person identity. The
  // refusal that follows can then come from nothing else.
  own.user_no.reset();
  own.before_call = [this](api::RequestContext& ctx) { ctx.session->principal.person_id = person12; };
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, by_identity, "approved", "", &own)),
            attendance::kOwnRequestAsStaffText);
  // Now the session has neither link, so the same request counts as somebody else's. It is
  // approved without the self-approval remark.
  own.before_call = nullptr;
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, by_identity, "approved", "", &own)),
            "加班時段已核准；未自動計算加班費");
}

TEST_F(RequestReview, TheOwnRequestCheck) {
  auth::AccountSession s;
  s.user_no = 12;
  const auto id = pending_leave();
  // The check has three outcomes: an error when the own request is refused, true when it is the
  // own one but the system permission allows it, and false when there is nothing to object to.
  EXPECT_EQ(api::check_not_own_request(db, s, "leave", id).error().text, attendance::kOwnRequestAsStaffText);
  EXPECT_EQ(api::check_not_own_request(db, s, "other", id), false);  // no read at all
  s.permissions = {"system"};
  EXPECT_EQ(api::check_not_own_request(db, s, "leave", id), true);
  // A request no longer pending is not checked here.
  s.permissions = {};
  // The permission was taken away just before, so the false below comes from the status alone.
  exec("UPDATE attendance_leave_requests SET status='approved'");
  EXPECT_EQ(api::check_not_own_request(db, s, "leave", id), false);
  exec("DROP TABLE attendance_corrections");
  // This tests the result itself, not the value in it: with the table gone the read fails, and the
  // check must return an error instead of passing the request as not the caller's own.
  EXPECT_FALSE(api::check_not_own_request(db, s, "correction", 1));
}

TEST_F(RequestReview, StaffRoutesIdsAndDecisionRefusals) {
  // An id of 0 is treated here as a request that does not exist, whereas the approver route calls
  // the same id an invalid number.
  EXPECT_EQ(msg(staff_review(api::review_leave_request, 0, "approved")), "申請已處理或不存在，請重新整理");
  EXPECT_EQ(msg(staff().post(api::review_leave_request, "/", body({{"id", "x"}}))), "請假申請編號無效");
  // A missing id is refused like an unreadable one, each route with its own wording.
  EXPECT_EQ(msg(staff().post(api::review_overtime_request, "/", body({{"decision", "approved"}}))), "加班申請編號無效");
  EXPECT_EQ(msg(staff().post(api::review_correction_request, "/", body({{"id", ""}}))), "補登編號無效");
  const auto id = overtime(12, kMonday, "18:00", "20:00", "pending");
  // Decisions are matched with their exact capitals, so "Approved" is not a decision.
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, id, "Approved")), "審核結果無效");
  // Two characters are too few for staff as well, but the staff route words the refusal
  // differently from the approver route.
  EXPECT_EQ(msg(staff_review(api::review_overtime_request, id, "rejected", "否決")), "退回申請請填寫至少 3 個字的原因");
  EXPECT_EQ(journal(), "");
}

TEST_F(RequestReview, AnApprovedCorrectionQueuesItsPunchDate) {
  // A clock-out after midnight: the punch date, not the work date, is queued.
  const auto late = correction(12, kMonday, "2024-03-19", "00:30", "out", "pending");
  EXPECT_EQ(msg(staff_review(api::review_correction_request, late, "approved")), "補登已核准，已納入出勤核對");
  EXPECT_TRUE(export_queued("2024-03-19"));

  // A first-stage approval and a rejection queue nothing.
  setting("approval_levels", "2");
  // Each request here has its own punch date, so a queued date points to exactly one decision.
  const auto early = correction(12, "2024-03-20", "2024-03-21", "00:10", "out", "pending");
  EXPECT_EQ(msg(manager_review("correction", early, "approved")), "已核准，送交考勤人員最後審核");
  const auto rejected = correction(12, "2024-03-22", "2024-03-23", "00:20", "out", "pending");
  EXPECT_EQ(msg(staff_review(api::review_correction_request, rejected, "rejected", "時間不對")), "補登申請已退回");
  EXPECT_FALSE(export_queued("2024-03-21"));
  EXPECT_FALSE(export_queued("2024-03-23"));
  // The staff's final approval of the forwarded one does.
  EXPECT_EQ(msg(staff_review(api::review_correction_request, early, "approved")), "補登已核准，已納入出勤核對");
  EXPECT_TRUE(export_queued("2024-03-21"));
}

TEST_F(RequestReview, AFailedAuditRowUndoesTheDecision) {
  // The trigger makes every audit insert fail. RAISE(ABORT) undoes only the failing statement, so
  // the status change and the journal row vanish only if the review rolls back its whole
  // transaction.
  exec("CREATE TRIGGER audit_down BEFORE INSERT ON auth_audit BEGIN SELECT RAISE(ABORT,'audit down'); END");
  const auto id = overtime(12, kMonday, "18:00", "20:00", "pending");
  EXPECT_NE(msg(manager_review("overtime", id, "approved")).find("audit down"), std::string::npos);
  // This second attempt gets as far as the audit row only because the first one left the request
  // pending.
  EXPECT_NE(msg(staff_review(api::review_overtime_request, id, "approved")).find("audit down"), std::string::npos);
  EXPECT_EQ(state("attendance_overtime_requests", id), "pending/1");
  EXPECT_EQ(journal(), "");
}

TEST_F(RequestReview, TwoReviewersAtOnceDecideOnce) {
  const auto id = overtime(12, kMonday, "18:00", "20:00", "pending");
  // The latch holds each thread until both have arrived, so the two reviews start as close
  // together as possible.
  std::latch start(2);
  // Both elements exist before the threads start and each thread writes only its own, so no lock
  // is needed. They are read after both joins.
  std::vector<std::string> answers(2);
  std::thread approver_thread([&] {
    start.arrive_and_wait();
    answers[0] = msg(manager_review("overtime", id, "approved"));
  });
  std::thread staff_thread([&] {
    start.arrive_and_wait();
    answers[1] = msg(staff_review(api::review_overtime_request, id, "rejected", "不需要"));
  });
  approver_thread.join();
  staff_thread.join();
  const bool approver_won = answers[0] == "已核准";
  // Either side may win, so the test works out the winner first. The other one must be told that
  // the request is already decided.
  EXPECT_EQ(answers[approver_won ? 1 : 0], "申請已處理或不存在，請重新整理") << answers[0] << " / " << answers[1];
  if (!approver_won) EXPECT_EQ(answers[1], "加班申請已退回");
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_request_approvals"), 1);
  // The stored status must be the winner's. Together with the single journal row, this shows that
  // the loser wrote nothing.
  EXPECT_EQ(state("attendance_overtime_requests", id), approver_won ? "approved/1" : "rejected/1");
}

}  // namespace
