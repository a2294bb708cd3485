#include "api/audit_log_routes.h"

#include <fmt/format.h>

#include "attendance/requests/approval_settings.h"
#include "base/parse.h"
#include "http/params.h"
#include "payroll/source_list.h"
#include "people/audit_log.h"

namespace api {
namespace {

// An official payroll table's key reads as the table's title.
std::string_view payroll_source_title(std::string_view key) {
  const payroll::PayrollSource* source = payroll::find_payroll_source(key);
  return source ? source->title : std::string_view{};
}

// Whose request of the kind a review row names (0 when it is gone or cannot be read).
std::int64_t requester_of(db::Db& db, std::string_view kind, std::int64_t id) {
  auto table = attendance::request_table_of_kind(kind);
  if (!table) return 0;
  auto user_no = db.query_int(fmt::format("SELECT user_no FROM {} WHERE id=?1", *table), id);
  return user_no ? user_no->value_or(0) : 0;
}

}  // namespace

RouteResult list_audit_log(const HttpRequest& req, RequestContext& ctx, const CallNames& names) {
  const auto m = http::parse_query(req.query);
  const auto number = [&](std::string_view name) {
    return http::find_param(m, name) ? base::parse_u32(http::query_value(m, name)) : std::nullopt;
  };
  const auto dates = http::date_bounds_param(m);
  if (!dates) return base::Refusal{base::RefusalKind::invalid_input, dates.error()};
  people::AuditLogQuery q;
  q.limit = number("limit").value_or(people::kAuditPageDefault);
  q.offset = number("offset").value_or(0);
  q.search = http::query_value(m, "q");
  q.action = http::query_value(m, "action");
  q.from = dates->from;
  q.to = dates->to;
  q.operation_of = names.operation_of;
  q.calls_named = names.calls_named;
  q.subject_of = names.subject_of;
  q.operation_of_path = names.operation_of_path;
  q.makes_backup = names.makes_backup;
  q.own_row_of = names.own_row_of;
  q.stored_key = payroll_source_title;
  q.requester = requester_of;
  // The page asks for pages of lines, one per recorded call; the export for rows.
  q.by_line = http::query_value(m, "by") == "line";
  auto list = people::audit_log_list(*ctx.db, q);
  // A page that gets no answer cannot say what happened: a failed read is answered as one.
  if (!list) return document_or_500(std::move(list));
  return Done{ctx.answer(http::kStatusOk, http::kContentJson, http::document_text(std::move(*list)))};
}

}  // namespace api
