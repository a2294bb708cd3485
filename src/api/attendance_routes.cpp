/*
 * Turns query fields into arguments for the attendance module and hands back its document or its
 * refusal. The staff board and the employee's own board fall back to the running attendance date
 * in the same way, while the leave list settles a range first and then reads with its bounds.
 * Range fields and sort order are parsed by the helpers of attendance_view_routes.h, so the same
 * field means the same in both groups of routes.
 */
#include "api/attendance_routes.h"

#include "api/attendance_view_routes.h"

#include "attendance/day/day_board.h"
#include "attendance/day_values.h"
#include "attendance/leave_lists.h"
#include "attendance/punches.h"
#include "auth/account_texts.h"
#include "base/parse.h"
#include "http/params.h"

namespace api {
namespace {

using auth::kNotLinkedText;

// The text of `date`, also when present but empty; the running attendance date when absent.
std::string date_or_work_date(db::Db& db, const http::ParamMap& query) {
  if (const std::string* date = http::find_param(query, "date")) return *date;
  return attendance::current_work_date(db);
}

}  // namespace

RouteResult read_daily_punches(const HttpRequest&, RequestContext& ctx) {
  return document_or_500(attendance::daily_punch_summary(*ctx.db));
}

RouteResult read_day_board(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::string date = date_or_work_date(*ctx.db, query);
  const std::string* q = http::find_param(query, "q");
  const std::string* filter = http::find_param(query, "filter");
  const std::string* page_text = http::find_param(query, "page");
  // "page=abc" and a missing page both give 1, but "page=0" parses and reaches the board as 0.
  const std::uint64_t page = page_text ? base::parse_u64(*page_text).value_or(1) : 1;
  // The views passed here point into `query`, which has to outlive the call. An empty "filter="
  // goes on as empty text; "all" stands in just for an absent one.
  auto board = attendance::attendance_day_view(*ctx.db, date, q ? std::string_view(*q) : std::string_view(),
                                              filter ? std::string_view(*filter) : "all", page,
                                              list_order_param(query, attendance::kDayBoardSortKeys));
  if (!board) return std::move(board.error());
  return std::move(*board);
}

RouteResult read_own_day(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  const std::optional<std::uint32_t> user_no = principal(ctx).user_no;
  // Refused before the date is looked up, so an account without a linked person causes no
  // attendance read.
  if (!user_no) return refused(kNotLinkedText);
  const std::string date = date_or_work_date(*ctx.db, query);
  auto board = attendance::employee_day_view(*ctx.db, *user_no, date);
  if (!board) return board.error();
  return std::move(*board);
}

RouteResult list_leave_requests(const HttpRequest& req, RequestContext& ctx) {
  const auto query = http::parse_query(req.query);
  auto range = attendance::handle_attendance_request_lists(*ctx.db, request_list_query(query));
  if (!range) return range.error();
  auto list = attendance::list_leave_requests(*ctx.db, range->from, range->to);
  if (!list) return list.error();
  return std::move(*list);
}

}  // namespace api
