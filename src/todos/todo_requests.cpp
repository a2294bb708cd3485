// The attendance to-dos: a reviewer's team requests and exceptions, the account's own waiting
// requests, and the requests that need the attendance staff.
#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "todos/todo_build.h"

namespace todos {

namespace {

using base::json::Object;

// Upper bound on the pages read_pages asks for. When it is reached the loop simply ends and the
// read still counts as successful, so the rows gathered so far become to-dos.
constexpr std::int64_t kMaxPages = 200;

constexpr std::string_view kLabelTeamRequests = "團隊待覆核";
constexpr std::string_view kLabelTeamReview = "團隊出勤核對";
constexpr std::string_view kLabelMyRequests = "本人申請進度";
constexpr std::string_view kLabelOverdue = "待審申請";
constexpr std::string_view kLabelQueue = "{}待覆核";

constexpr std::string_view kUnnamed = "未命名";
constexpr std::string_view kPersonSubject = "{} · #{}";

// Kind and id together make the key, because leave, overtime and correction requests sit in
// separate tables and the same id can occur in more than one of them.
constexpr std::string_view kTeamRequestKey = "team_request:{}:{}";
constexpr std::string_view kTeamRequestTitle = "待覆核{}";
constexpr std::string_view kTeamRequestReason = "{} · {} · {}";
constexpr std::string_view kNoRequestReason = "未填申請原因";
constexpr std::string_view kTeamRequestMeta = "由你負責的團隊申請";

constexpr std::string_view kReviewKey = "attendance_review:{}:{}";
constexpr std::string_view kReviewTitle = "今日出勤異常待核對";
constexpr std::string_view kLatePart = " · 遲到 {} 分";
constexpr std::string_view kEarlyPart = " · 早退 {} 分";
constexpr std::string_view kReviewMeta = "{} · {} · {}";
constexpr std::string_view kNoShift = "未安排";
constexpr std::string_view kNoPunch = "尚無打卡";

constexpr std::string_view kMyRequestKey = "my_request:{}:{}";
constexpr std::string_view kMyRequestTitle = "{}申請等待覆核";
constexpr std::string_view kMyRequestSubject = "{} {}";
constexpr std::string_view kMyRequestReason = "已送出，等待主管處理。";
constexpr std::string_view kMyRequestMeta = "處理完成後會在這裡更新狀態";

// Shared by add_overdue and add_queue on purpose: the same request gets the same key from both,
// which is how add_queue recognises one that is already listed.
constexpr std::string_view kRequestReviewKey = "request_review:{}:{}";
constexpr std::string_view kStage2Title = "{}申請待最後審核";
constexpr std::string_view kStage2Detail = "主管已核准，等待考勤人員最後審核";
constexpr std::string_view kUnassignedTitle = "{}申請沒有主管";
constexpr std::string_view kUnassignedDetail = "沒有可審核的主管，由考勤人員審核";
constexpr std::string_view kOverdueTitle = "{}申請逾期未審";
constexpr std::string_view kOverdueDetail = "已超過 {} 天未審（主管：{}）";
constexpr std::string_view kOverdueReason = "{} · {}";
constexpr std::string_view kNoReason = "未填原因";
constexpr std::string_view kOverdueMeta = "{} · 送出 {}";

constexpr std::string_view kQueueTitle = "待覆核{}申請";
constexpr std::string_view kQueueReason = "{} · {} {}";
constexpr std::string_view kQueueMeta = "{} · 申請人 {}";
constexpr std::string_view kNoRequester = "—";

struct QueueKind {
  std::string_view kind;
  std::string_view label;
};
// The kind is sent to the request_queue source and also goes into the item key, so it has to match
// the kind texts of the overdue rows. The order here is the order in which the queues are read and
// their items appended.
constexpr QueueKind kQueues[] = {{"correction", "補登"}, {"overtime", "加班"}, {"leave", "請假"}};

// Replaces empty text alone; text made of spaces is kept as it is.
std::string or_text(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

std::string person_subject(const std::string& name, std::int64_t user_no) {
  return fmt::format(kPersonSubject, or_text(name, kUnnamed), user_no);
}

// Fills the fields that sort and route an item. The callers add title, subject, reason and meta,
// and a target where the item has one.
Todo attendance_item(std::string key, std::string_view kind, std::string_view domain, std::string_view state,
                     std::string_view route) {
  Todo t;
  t.key = std::move(key);
  t.kind = kind;
  t.domain = domain;
  t.state = state;
  t.route = route;
  return t;
}

// What one page brought: its rows, the page size and the total the source reports.
struct PageCount {
  std::int64_t rows = 0, page_size = 0, total = 0;
};

// Reads pages from the first until one comes short or the total is reached; false (after the
// page's own error line) when any page fails.
bool read_pages(const std::function<std::optional<PageCount>(std::int64_t)>& page_of) {
  std::int64_t seen = 0;
  for (std::int64_t page = 1; page <= kMaxPages; ++page) {
    const auto count = page_of(page);
    // Rows from earlier pages are already in the caller's list at this point. The false result
    // tells the caller to drop them rather than show a partial list.
    if (!count) return false;
    seen += count->rows;
    // With a page size of 50 and a total of 120, the pages bring 50, 50 and 20 rows and the third
    // ends the loop. With a total of 100 the second page ends it, since 100 rows have been seen,
    // and no empty third page is requested. The floor of 1 makes an empty page stop the loop even
    // when the source reports a page size of 0.
    if (count->rows < std::max<std::int64_t>(count->page_size, 1) || count->total <= seen) break;
  }
  return true;
}

void add_team_requests(const std::vector<attendance::ReviewQueueRow>& rows, TodoBuild& build) {
  for (const attendance::ReviewQueueRow& row : rows) {
    Todo t = attendance_item(fmt::format(kTeamRequestKey, row.kind, row.id), "attendance", "team", "action",
                             "attendance/manager");
    t.title = fmt::format(kTeamRequestTitle, request_kind_label(row.kind));
    t.subject = person_subject(row.name, row.user_no);
    t.reason = fmt::format(kTeamRequestReason, row.date, row.detail, or_text(row.reason, kNoRequestReason));
    t.meta = kTeamRequestMeta;
    t.target = Object{{"request_kind", row.kind}, {"user_no", row.user_no}};
    build.items.push_back(std::move(t));
  }
}

// The key holds the date and the person, so the same person gets a different item on another day.
void add_team_reviews(const std::vector<TeamDayRow>& rows, const std::string& date, TodoBuild& build) {
  for (const TeamDayRow& row : rows) {
    Todo t = attendance_item(fmt::format(kReviewKey, date, row.user_no), "attendance", "team", "action",
                             "attendance/manager");
    t.title = kReviewTitle;
    t.subject = person_subject(row.name, row.user_no);
    t.reason = row.status;
    // Zero minutes leave the part out: 12 minutes late and 0 early adds " · 遲到 12 分" to the status
    // and nothing more.
    if (row.late_minutes != 0) t.reason += fmt::format(kLatePart, row.late_minutes);
    if (row.early_minutes != 0) t.reason += fmt::format(kEarlyPart, row.early_minutes);
    // The shift name wins, then the day type, and the "not arranged" text stands when both are
    // empty.
    const std::string shift = row.shift.empty() ? or_text(row.day_type, kNoShift) : row.shift;
    t.meta = fmt::format(kReviewMeta, date, shift, or_text(row.first, kNoPunch));
    t.target = Object{{"date", date}, {"user_no", row.user_no}};
    build.items.push_back(std::move(t));
  }
}

// The attention value set by overdue_requests picks the wording. The approver names and the day
// limit appear in the last wording alone; the other two have fixed details.
void add_overdue(const OverdueRequests& overdue, TodoBuild& build) {
  for (const OverdueRequest& row : overdue.rows) {
    std::string joined;
    // The separator goes in front of each name after the first, so A and B become "A、B". No
    // approvers leaves the text empty.
    for (const auto& r : row.approvers) joined += (joined.empty() ? "" : "、") + r;
    const std::string_view label = request_kind_label(row.kind);
    std::string title, detail;
    if (row.attention == "stage2") {
      title = fmt::format(kStage2Title, label);
      detail = kStage2Detail;
    } else if (row.attention == "unassigned") {
      title = fmt::format(kUnassignedTitle, label);
      detail = kUnassignedDetail;
    } else {
      title = fmt::format(kOverdueTitle, label);
      detail = fmt::format(kOverdueDetail, overdue.overdue_days, joined);
    }
    Todo t = attendance_item(fmt::format(kRequestReviewKey, row.kind, row.id), "attendance", "attendance", "action",
                             "attendance/requests");
    t.title = std::move(title);
    t.subject = person_subject(row.name, row.user_no);
    t.reason = fmt::format(kOverdueReason, or_text(row.reason, kNoReason), row.date);
    t.meta = fmt::format(kOverdueMeta, detail, row.created_at);
    t.target = Object{{"date", row.date}, {"user_no", row.user_no}};
    build.items.push_back(std::move(t));
  }
}

// Turns one queue's rows into items, leaving out requests that already have one. The keys set is
// shared by the calls for all queues and grows with each item added.
void add_queue(const std::vector<QueuedRequest>& rows, const QueueKind& queue, const std::string& today,
               std::set<std::string>& keys, TodoBuild& build) {
  for (const QueuedRequest& row : rows) {
    // The source returns the day's requests in whatever status they have, so the ones already
    // decided are dropped here.
    if (row.status != "pending") continue;
    std::string key = fmt::format(kRequestReviewKey, queue.kind, row.id);
    // insert reports false when the key is present, for example when add_overdue has already
    // listed leave request 8 as "request_review:leave:8". The earlier item stays, with its more
    // specific title.
    if (!keys.insert(key).second) continue;
    Todo t = attendance_item(std::move(key), "attendance", "attendance", "action", "attendance/requests");
    t.title = fmt::format(kQueueTitle, queue.label);
    t.subject = person_subject(row.name, row.user_no);
    t.reason = fmt::format(kQueueReason, or_text(row.reason, kNoReason), or_text(row.day, today), row.time);
    t.meta = fmt::format(kQueueMeta, today, or_text(row.requester, kNoRequester));
    // The target carries today, the date the queue was read for, even when the reason line shows
    // the request's own day.
    t.target = Object{{"date", today}, {"user_no", row.user_no}};
    build.items.push_back(std::move(t));
  }
}

}  // namespace

// An unknown kind gets the general word for a request, so the titles built around the label still
// read properly.
std::string_view request_kind_label(std::string_view kind) {
  if (kind == "leave") return "請假";
  if (kind == "overtime") return "加班";
  if (kind == "correction") return "補登";
  return "申請";
}

// The two sources are independent: a failed page in one drops that source's items and leaves an
// error line, while the other is still read and shown.
void add_team_todos(const TodoContext& ctx, const SourceReader& read, TodoBuild& build) {
  std::vector<attendance::ReviewQueueRow> requests;
  const bool requests_read = read_pages([&](std::int64_t page) -> std::optional<PageCount> {
    auto answer =
        take_records(kLabelTeamRequests, read.team_requests(SourceRequest(TodoSource::team_requests, page)), build.errors);
    // The error line has already been added by take_records, so ending the read is all that is
    // left to do.
    if (!answer) return std::nullopt;
    const std::int64_t got = static_cast<std::int64_t>(answer->rows.size());
    std::ranges::move(answer->rows, std::back_inserter(requests));
    return PageCount{got, static_cast<std::int64_t>(answer->page_size), static_cast<std::int64_t>(answer->total)};
  });
  if (requests_read) add_team_requests(requests, build);
  std::vector<TeamDayRow> reviews;
  const bool reviews_read = read_pages([&](std::int64_t page) -> std::optional<PageCount> {
    auto answer = read.team_day(SourceRequest(TodoSource::team_attendance_review, page, ctx.attendance_day));
    if (!answer) {
      build.errors.push_back(source_error(kLabelTeamReview, answer.error()));
      return std::nullopt;
    }
    reviews.insert(reviews.end(), answer->rows.begin(), answer->rows.end());
    return PageCount{static_cast<std::int64_t>(answer->rows.size()), answer->page_size, answer->total};
  });
  // The date passed here must be the one the pages were requested with, since it goes into each
  // item's key and target.
  if (reviews_read) add_team_reviews(reviews, ctx.attendance_day, build);
}

void add_own_request_todos(const SourceReader& read, TodoBuild& build) {
  auto pending = take_records(kLabelMyRequests, read.my_requests(), build.errors);
  if (!pending) return;
  for (const attendance::PendingOwnRequest& row : *pending) {
    Todo t = attendance_item(fmt::format(kMyRequestKey, row.kind, row.id), "request", "self", "waiting",
                             "self/attendance");
    t.title = fmt::format(kMyRequestTitle, request_kind_label(row.kind));
    // The trim removes the space left at the end when the detail is empty, or at the start when
    // the date is.
    t.subject = std::string(base::trim_space(fmt::format(kMyRequestSubject, row.date, row.detail)));
    t.reason = or_text(row.reason, kMyRequestReason);
    t.meta = or_text(row.waiting, kMyRequestMeta);
    build.items.push_back(std::move(t));
  }
}

// Overdue requests come first so that their keys are in place before the queues are read. In the
// other order the plain queue item would take the place of the more specific one.
void add_attendance_request_todos(const TodoScope& scope, const TodoContext& ctx, const SourceReader& read,
                                  TodoBuild& build) {
  if (auto overdue = take_records(kLabelOverdue, read.overdue_requests(), build.errors)) add_overdue(*overdue, build);
  // Accounts linked to a person, and approvers, get the overdue items but not the day's queues.
  if (scope.linked_user_no || scope.approver) return;
  std::set<std::string> keys;
  // Collects the keys of all items built so far, including those other functions added before this
  // one ran.
  for (const Todo& t : build.items) keys.insert(t.key);
  for (const QueueKind& queue : kQueues) {
    auto rows = take_records(
        fmt::format(kLabelQueue, queue.label),
        read.request_queue(SourceRequest(TodoSource::request_queue, 0, ctx.today, std::string(queue.kind))),
        build.errors);
    // A queue that cannot be read is skipped, and the remaining queues are still tried.
    if (rows) add_queue(*rows, queue, ctx.today, keys, build);
  }
}

}  // namespace todos
