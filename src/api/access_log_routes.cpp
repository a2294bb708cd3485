#include "api/access_log_routes.h"

#include <algorithm>

#include <fmt/format.h>

#include "access_log/why.h"
#include "auth/audit.h"
#include "auth/route_permissions.h"
#include "schema/open.h"
#include "home/account_prefs.h"
#include "home/usage_profile.h"
#include "platform/clock.h"
#include "base/json.h"
#include "http/params.h"
#include "xlsx/base64.h"
#include "xlsx/writer.h"

namespace api {
namespace {

constexpr std::string_view kSeeAllItem = "log.all";
constexpr std::string_view kPrefSavedText = "已儲存";

http::HttpResponse json_ok(std::string body) { return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(body)}; }

http::HttpResponse no_records_for_account() {
  return http::HttpResponse{kStatusForbiddenText, http::kContentJson, http::json_error(false, access_log::kNoRecordsForAccountText)};
}

bool limited_without_person(const AccessLogScope& scope) { return !scope.all && !scope.own_user_no; }

std::int64_t i64_or_zero(const http::ParamMap& m, std::string_view name) {
  return base::parse_i64(http::query_value(m, name)).value_or(0);
}

// Unsigned decimal; 1 when missing or not a number (0 stays 0).
std::uint64_t page_param(const http::ParamMap& m) {
  const auto it = m.find("page");
  if (it == m.end()) return 1;
  return base::parse_u64(it->second).value_or(1);
}

std::string local_minutes_now() {
  const platform::LocalTime t = platform::local_now();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
}

}  // namespace

AccessLogScope access_log_scope(const auth::AccountSession& s) {
  const bool denied_all = std::find(s.denied.begin(), s.denied.end(), kSeeAllItem) != s.denied.end();
  const bool sees_all = (!s.permissions.empty() && !denied_all) || auth::is_plain_viewer(s);
  return AccessLogScope{sees_all, sees_all ? std::nullopt : s.user_no};
}

access_log::AccessLogFilter read_access_log_filter(const http::ParamMap& m, const AccessLogScope& scope) {
  access_log::AccessLogFilter f;
  f.from = http::query_value(m, "from");
  f.to = http::query_value(m, "to");
  f.device = http::query_value(m, "device");
  f.devices = http::query_value(m, "devices");
  f.q = http::query_value(m, "q");
  f.origin = http::query_value(m, "origin");
  f.user_no = scope.all ? i64_or_zero(m, "user_no") : static_cast<std::int64_t>(scope.own_user_no.value_or(0));
  f.area = http::query_value(m, "area");
  f.result = http::query_value(m, "result");
  f.dept = i64_or_zero(m, "dept");
  f.direction = http::query_value(m, "direction");
  f.exclude = http::query_value(m, "exclude");
  f.card = http::query_value(m, "card");
  f.sort = http::query_value(m, "sort");
  f.order = http::query_value(m, "order");
  f.users = http::query_value(m, "users");
  f.user_from = i64_or_zero(m, "user_from");
  f.user_to = i64_or_zero(m, "user_to");
  f.depts = http::query_value(m, "depts");
  return f;
}

http::HttpResponse access_log_options_route(db::Db& db, const auth::AccountSession& s, std::string_view) {
  const AccessLogScope scope = access_log_scope(s);
  if (limited_without_person(scope)) return no_records_for_account();
  return http::respond_json_or_500(access_log::access_log_options(db, !scope.all, scope.own_user_no));
}

http::HttpResponse access_log_page_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const AccessLogScope scope = access_log_scope(s);
  const access_log::AccessLogFilter filter = read_access_log_filter(m, scope);
  if (limited_without_person(scope)) return no_records_for_account();
  const std::uint64_t page = page_param(m);
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(access_log::access_log_page(*db, filter, page));
}

http::HttpResponse access_log_xlsx_route(db::Db& db, const auth::AccountSession& s, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const AccessLogScope scope = access_log_scope(s);
  const access_log::AccessLogFilter filter = read_access_log_filter(m, scope);
  if (limited_without_person(scope)) return no_records_for_account();
  const std::vector<std::string> columns = access_log::parse_export_columns(http::query_value(m, "cols"));
  const std::string desc = access_log::cut_chars(http::query_value(m, "desc"), access_log::kDescMaxChars);
  const home::UsageProfile profile = home::read_usage_profile(db);
  const std::string caption = access_log::export_caption(desc, local_minutes_now(), s.username);
  auto out = access_log::access_log_export(db, filter, columns, profile.scenario, caption);
  if (!out) return json_ok(http::json_error(false, out.error()));
  // The workbook is answered even when its audit row cannot be written.
  (void)auth::write_audit(db, s.id, access_log::kExportAuditAction, desc, fmt::format("{} 筆", out->count));
  return json_ok(base::json::dump(base::json::Object{{"b64", xlsx::base64_encode(out->workbook)},
                                         {"count", out->count},
                                         {"mime", xlsx::kXlsxMime},
                                         {"name", access_log::export_file_name(filter.from, filter.to)},
                                         {"ok", true}}));
}

http::HttpResponse reports_access_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const AccessLogScope scope = access_log_scope(s);
  if (limited_without_person(scope)) return no_records_for_account();
  const auto origin = m.find("origin");
  const std::string origin_text = origin == m.end() ? std::string("all") : origin->second;
  const std::uint64_t page = page_param(m);
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(access_log::access_log_page_basic(
      *db, http::query_value(m, "from"), http::query_value(m, "to"), http::query_value(m, "device"), http::query_value(m, "q"), origin_text,
      page, scope.all ? 0 : static_cast<std::int64_t>(*scope.own_user_no)));
}

http::HttpResponse access_why_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const AccessLogScope scope = access_log_scope(s);
  if (limited_without_person(scope)) return no_records_for_account();
  const auto it = m.find("id");
  const auto id = it == m.end() ? std::nullopt : base::parse_i64(it->second);
  if (!id) return json_ok(http::json_error(false, kBadEventIdText));
  auto db = schema::open_db(db_path);
  if (!db) return json_ok(http::json_error(false, db.error().display()));
  if (!scope.all) {
    // Someone else's record is answered as if it did not exist.
    auto own = access_log::event_belongs_to(*db, *id, *scope.own_user_no);
    if (!own) return json_ok(http::json_error(false, own.error().display()));
    if (!*own) return json_ok(http::json_error(false, access_log::kEventNotFoundText));
  }
  auto told = access_log::explain_access_event(*db, *id);
  if (!told) return json_ok(http::json_error(false, told.error()));
  return json_ok(base::json::dump(*told));
}

http::HttpResponse prefs_route(db::Db& db, const auth::AccountSession& s, std::string_view query) {
  const http::ParamMap m = http::parse_query(query);
  const std::string key(http::query_value(m, "key"));
  auto value = home::read_account_pref(db, s.id, key);
  if (!value) return json_ok(http::json_error(false, value.error()));
  return json_ok(base::json::dump(base::json::Object{{"key", key}, {"ok", true}, {"value", *value}}));
}

http::HttpResponse prefs_save_route(db::Db& db, const auth::AccountSession& s, std::string_view body) {
  const http::ParamMap m = http::parse_query(body);
  auto saved = home::save_account_pref(db, s.id, http::query_value(m, "key"), http::query_value(m, "value"));
  if (!saved) return json_ok(http::json_error(false, saved.error()));
  return json_ok(http::json_error(true, kPrefSavedText));
}

}  // namespace api
