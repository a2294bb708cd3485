/*
 * Reads attendance requests, months and days for three kinds of asker: the employee, the approving
 * manager and the attendance staff. Each route parses the query, fills in defaults and passes the
 * values to one attendance call, whose outcome becomes the answer. Employee routes take the person
 * from the session and refuse without one; manager routes pass the session's account as the scope.
 * The parsed map owns the text that the parameter helpers return as views, so it is kept in a
 * local until the call is done.
 */
#include "api/attendance_view_routes.h"

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "attendance/day/month_grid.h"
#include "attendance/day/month_report.h"
#include "attendance/requests/request_inbox.h"
#include "attendance/requests/request_lists.h"
#include "attendance/day/self_month.h"
#include "attendance/day/team_day.h"
#include "auth/account_texts.h"
#include "base/parse.h"
#include "http/params.h"

namespace api {
namespace {

using auth::kNotLinkedText;

base::Refusal not_linked() { return refused(kNotLinkedText); }

// An unsigned decimal (a leading "+" allowed); 1 when absent or unreadable, 0 passed on.
std::uint64_t page_param(const http::ParamMap& query) {
  const std::string* text = http::find_param(query, "page");
  return text ? base::parse_u64(*text).value_or(1) : 1;
}

// The decoded text when present, also when empty; `fallback` when absent.
std::string_view text_param(const http::ParamMap& query, std::string_view name, std::string_view fallback) {
  // The result points into `query` or at the fallback's characters, so neither may be a temporary
  // that ends before the view is used.
  const std::string* text = http::find_param(query, name);
  return text ? std::string_view(*text) : fallback;
}

RouteResult answer_or_400(base::Outcome<base::Document> text) { return outcome_result(std::move(text)); }

}  // namespace

attendance::ListOrder list_order_param(const http::ParamMap& query, std::span<const std::string_view> keys) {
  // Just the exact text "1" reverses the order: "desc=true", "desc=" and an absent field leave it
  // as it is. An absent `sort` reaches list_order as empty text.
  return attendance::list_order(text_param(query, "sort", ""), text_param(query, "desc", "") == "1", keys);
}

attendance::RequestListQuery request_list_query(const http::ParamMap& query) {
  const std::string_view month = http::param_str(query, "month");
  // The values are matched to the fields by position (from, to, month, date), so this order must
  // follow the struct's. An empty month becomes nullopt, which keeps "no month asked for" apart
  // from a month that was sent; the outcome of parsing a sent month is carried along for the
  // callee to judge.
  return {base::read_sent_date(http::param_str(query, "from")), base::read_sent_date(http::param_str(query, "to")),
          month.empty() ? std::nullopt : std::optional(timezones::parse_month_range(month)),
          base::read_sent_date(http::param_str(query, "date"))};
}

RouteResult list_own_requests(const HttpRequest&, RequestContext& ctx) {
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  if (!user_no) return not_linked();
  auto list = attendance::self_request_list(*ctx.db, *user_no);
  // This read fails with a storage error rather than a refusal, so db::refused converts it first
  // and error() then takes the refusal out.
  if (!list) return db::refused(list.error()).error();
  return std::move(*list);
}

RouteResult read_own_month(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  if (!user_no) return not_linked();
  // A missing month is passed as empty text; what that stands for is left to serve_self_month.
  return answer_or_400(attendance::serve_self_month(*ctx.db, *user_no, text_param(query, "month", "")));
}

RouteResult list_company_inbox(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // Absent `kind` and `stage` mean "all", but "kind=" sends empty text, since the fallback
  // replaces just a missing field.
  auto inbox = attendance::request_inbox(*ctx.db, page_param(query), text_param(query, "kind", "all"),
                                         text_param(query, "stage", "all"), text_param(query, "month", ""),
                                         text_param(query, "q", ""),
                                         list_order_param(query, attendance::kInboxSortKeys));
  return answer_or_400(std::move(inbox));
}

RouteResult list_manager_queue(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // A session without an account asks as account 0. Unlike the other paged reads here, the queue
  // takes no sort order, and its failure is answered through document_or_500.
  return document_or_500(attendance::manager_review_queue(
      *ctx.db, ctx.actor().value_or(0), page_param(query), text_param(query, "kind", "all"),
      text_param(query, "q", "")));
}

RouteResult read_month_report(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // The month report, the team's month and the month grid accept the same sort keys, so a key
  // added to kMonthReportSortKeys becomes valid in all three.
  return answer_or_400(attendance::serve_attendance_month(*ctx.db, text_param(query, "month", ""),
                                                          text_param(query, "q", ""), page_param(query),
                                                          list_order_param(query, attendance::kMonthReportSortKeys)));
}

RouteResult read_team_month(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  // The account number comes from the session and limits the report to that approver's people; it
  // must not be read from the query.
  return answer_or_400(attendance::serve_manager_month(*ctx.db, ctx.actor().value_or(0), text_param(query, "month", ""),
                                                       text_param(query, "q", ""), page_param(query),
                                                       list_order_param(query, attendance::kMonthReportSortKeys)));
}

RouteResult read_month_grid(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  return answer_or_400(attendance::attendance_month_grid(*ctx.db, text_param(query, "month", ""),
                                                         text_param(query, "q", ""), page_param(query),
                                                         list_order_param(query, attendance::kMonthReportSortKeys)));
}

RouteResult read_team_day(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::string* date = http::find_param(query, "date");
  // "date=" stays empty text and is passed on; the running date is looked up just when the field
  // is absent.
  const std::string day = date ? *date : attendance::current_work_date(*ctx.db);
  return answer_or_400(attendance::evaluate_attendance_range_scoped(*ctx.db, ctx.actor().value_or(0), day,
                                                                    text_param(query, "q", ""),
                                                                    text_param(query, "filter", "all"),
                                                                    page_param(query),
                                                                    list_order_param(query, attendance::kDayBoardSortKeys)));
}

}  // namespace api
