// Console handlers of the access log, its report, the explanation of refusals and the account's
// view preferences. They decide whose records the caller may see, turn the query into the log
// filter and shape the answers; the reads themselves are the access_log module's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access_log/access_log.h"
#include "auth/principal.h"
#include "db/sqlite.h"
#include "http/answers.h"
#include "http/params.h"

namespace api {

inline constexpr std::string_view kStatusForbiddenText = "403 Forbidden";
inline constexpr std::string_view kBadEventIdText = "紀錄編號無效";

// Every record, or only the records of the account's linked person (none when it has none).
struct AccessLogScope {
  bool all = false;
  std::optional<std::uint32_t> own_user_no;
};
AccessLogScope access_log_scope(const auth::AccountSession& s);

// The filter from the query string; in the own-records scope `user_no` is the linked person.
access_log::AccessLogFilter read_access_log_filter(const http::ParamMap& params, const AccessLogScope& scope);

// GET /api/access/log/options on the session's connection.
http::HttpResponse access_log_options_route(db::Db& db, const auth::AccountSession& s, std::string_view query);

// GET /api/access/log on a connection of its own.
http::HttpResponse access_log_page_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query);

// GET /api/access/log/xlsx on the session's connection; audits a successful export.
http::HttpResponse access_log_xlsx_route(db::Db& db, const auth::AccountSession& s, std::string_view query);

// GET /api/reports/access (from, to, device, q, origin, page) on a connection of its own, under
// the same account scope as the log.
http::HttpResponse reports_access_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query);

// GET /api/access/why (id): explains a refusal the caller may see.
http::HttpResponse access_why_route(const std::string& db_path, const auth::AccountSession& s, std::string_view query);

// GET /api/prefs (key) and POST /api/prefs/save (key, value) on the session's connection.
http::HttpResponse prefs_route(db::Db& db, const auth::AccountSession& s, std::string_view query);
http::HttpResponse prefs_save_route(db::Db& db, const auth::AccountSession& s, std::string_view body);

}  // namespace api
