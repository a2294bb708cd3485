/*
 * Serves the export, format and template requests of the people pages, each starting with the
 * `people` permission. The export has three paths: directory rows as JSON, the directory as a
 * workbook, and a position range in the stored file format. The last two meet again in one audit
 * row and one Base64 answer, while the rows path writes its own audit row and returns early.
 * Directory, format and template requests read the usage profile first, because its scenario
 * shapes what they produce.
 */
#include "api/people_format_routes.h"

#include <fmt/core.h>

#include "api/people_routes.h"
#include "auth/audit.h"
#include "http/params.h"
#include "jobs/sync_state.h"
#include "people/people_directory.h"
#include "people_format/people_export.h"
#include "platform/clock.h"
#include "auth/person_login.h"
#include "base/json.h"
#include "home/usage_profile.h"
#include "http/answers.h"
#include "people_format/format.h"
#include "people_format/import_template.h"
#include "xlsx/base64.h"
#include "xlsx/writer.h"

namespace api {
namespace {

constexpr std::string_view kFormatSavedText = "匯出入格式已儲存";
constexpr std::string_view kUnreadableFormatText = "格式設定內容無效";

constexpr std::string_view kDirectoryCsvName = "人員名單-{}.csv";

// The local date as eight digits, zero-padded so that file names sort by date: 5 March 2025 gives
// 20250305.
std::string compact_today() {
  const auto now = platform::local_now();
  return fmt::format("{:04}{:02}{:02}", now.year, now.month, now.day);
}

// The directory as an array of string arrays instead of a finished file. The caller must have
// checked `people` already, since only the `access` right is looked at here.
RouteResult directory_rows(RequestContext& ctx, const http::ParamMap& m) {
  const auto profile = home::read_usage_profile(*ctx.db);
  auto table = people::list_people(*ctx.db, directory_request(m, holds(ctx, "access")), holds(ctx, "access"),
                                   profile.scenario, jobs::load_person_sync_states);
  if (!table) return table.error();
  // The first row is not counted as a person, so 41 rows give a count of 40. The empty case is
  // split off because 0 - 1 would wrap round in an unsigned size.
  const std::size_t count = table->empty() ? 0 : table->size() - 1;
  (void)auth::write_audit(*ctx.db, ctx.actor(), "people_export", "1-65535",
                          auth::AuditOutcome::detail(fmt::format("directory_csv {}", count)));
  base::json::Array rows;
  for (auto& row : *table) rows.push_back(base::json::Array(row.begin(), row.end()));
  return base::answer_with_ok(true, base::json::Object{{"count", count},
                                                       {"name", fmt::format(kDirectoryCsvName, compact_today())},
                                                       {"rows", std::move(rows)}});
}

}  // namespace

RouteResult export_people_file(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const http::ParamMap m = http::parse_query(req.query);
  const std::string type(http::query_value(m, "type"));
  // Only the directory has a csv form. Any other `format` value falls through to the workbook
  // below, and for other types `format` has no effect.
  if (type == "directory" && http::query_value(m, "format") == "csv") return directory_rows(ctx, m);
  // Without bounds the range is 1 to 65535. The directory export does not filter by these two, yet
  // they still become its audit target.
  const std::uint32_t from = http::query_u32_or(m, "from", 1), to = http::query_u32_or(m, "to", 65535);

  std::string name, body, mime, outcome;
  std::vector<std::string> notes;
  std::size_t count = 0;
  // Both branches fill the same locals, so the audit and the answer below need not know which kind
  // of export ran.
  if (type == "directory") {
    const auto profile = home::read_usage_profile(*ctx.db);
    auto roster = people::export_people_roster(*ctx.db, directory_request(m, holds(ctx, "access")), holds(ctx, "access"),
                                               profile.scenario,
                                               jobs::load_person_sync_states);
    if (!roster) return roster.error();
    name = std::move(roster->name), body = std::move(roster->body), mime = std::move(roster->mime);
    notes = std::move(roster->notes), count = roster->count;
    outcome = fmt::format("directory {}", count);
  } else {
    auto file = people_format::export_people_range(*ctx.db, type, from, to);
    // The range export fails with a bare text, which gets its refusal kind here; the roster above
    // brings a whole refusal of its own.
    if (!file) return base::Refusal{base::RefusalKind::invalid_input, file.error()};
    name = std::move(file->name), body = std::move(file->body), mime = std::move(file->mime);
    notes = std::move(file->notes), count = file->count;
    outcome = type;
  }
  (void)auth::write_audit(*ctx.db, ctx.actor(), "people_export", fmt::format("{}-{}", from, to),
                          auth::AuditOutcome::detail(outcome));
  // The body may be binary, which a JSON string cannot carry, hence Base64; `mime` and `name` let
  // the page rebuild the file.
  return base::answer_with_ok(true, base::json::Object{{"b64", xlsx::base64_encode(body)},
                                                       {"count", count},
                                                       {"mime", mime},
                                                       {"name", name},
                                                       {"notes", base::json::Array(notes.begin(), notes.end())}});
}

RouteResult show_people_format(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto profile = home::read_usage_profile(*ctx.db);
  return people_format::get_people_format(*ctx.db, profile.scenario);
}

RouteResult save_people_format(const HttpRequest& req, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto format = people_format::read_people_format(req.body_text);
  if (!format) return base::Refusal{base::RefusalKind::invalid_input, std::string(kUnreadableFormatText)};
  // Reading the JSON and saving the format can each refuse. Only the second gives its own reason,
  // the first always answers with the fixed text.
  if (auto saved = people_format::save_people_format(*ctx.db, *format); !saved) {
    return base::Refusal{base::RefusalKind::invalid_input, saved.error()};
  }
  // The audit target is the column order run together without separators: slots "a", "b", "c" are
  // recorded as "abc".
  std::string slots;
  for (const auto& slot : format->order) slots += slot;
  (void)auth::write_audit(*ctx.db, ctx.actor(), "people_format_save", slots, auth::AuditWord::ok);
  return base::said(kFormatSavedText);
}

RouteResult download_people_import_template(const HttpRequest&, RequestContext& ctx) {
  if (!holds(ctx, "people")) return refused(auth::kNeedsPeoplePermission);
  const auto profile = home::read_usage_profile(*ctx.db);
  auto workbook = people_format::people_import_template(*ctx.db, profile.scenario);
  // The request carries no input that could be corrected, so a failure counts as unavailable and
  // not as invalid input.
  if (!workbook) return base::Refusal{base::RefusalKind::unavailable, workbook.error()};
  return base::answer_with_ok(true, base::json::Object{{"name", people_format::kTemplateName},
                                                       {"mime", xlsx::kXlsxMime},
                                                       {"b64", xlsx::base64_encode(*workbook)}});
}

}  // namespace api
