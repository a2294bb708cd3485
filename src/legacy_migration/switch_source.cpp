/*
 * Keeps one JSON record in the application settings that tells which folder was imported, when,
 * and up to which day it was caught up. An import replaces the record, a catch-up rewrites it with
 * the other two members carried over, and catch_up_start_date turns it into the first day to read
 * again. Two small query helpers for the switchover's counts and people lists follow.
 */
#include "legacy_migration/switch_source.h"

#include "base/strings.h"
#include "db/settings.h"

namespace legacy_migration {
namespace {

constexpr int kDefaultLookBackDays = 30;
constexpr std::string_view kFolderControlCharText = "舊版伺服器資料夾路徑不可包含控制字元";

std::optional<base::Date> member_date(const base::json::Value& record, std::string_view name) {
  const base::json::Value* v = record.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return base::parse_ymd(v->text);
}

std::string text_member(const base::json::Value& record, std::string_view name) {
  const base::json::Value* v = record.find(name);
  return v && v->is_string() ? v->text : std::string();
}

// The setting is replaced as a whole, so a caller has to pass each member it wants to keep.
base::Outcome<void> store(db::Db& db, std::string caught_up_on, std::string imported_on,
                          std::string server_dir) {
  const base::json::Object record{{"caught_up_on", std::move(caught_up_on)},
                                  {"imported_on", std::move(imported_on)},
                                  {"server_dir", std::move(server_dir)}};
  if (auto s = db::upsert_app_setting(db, kSwitchSourceKey, base::json::dump(base::json::Value(record))); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  return {};
}

}  // namespace

std::optional<base::json::Value> read_switch_source(db::Db& db) {
  auto text = db::read_app_setting(db, kSwitchSourceKey);
  // A failed read and a missing setting both end as none, so callers go on as if nothing had been
  // imported.
  if (!text || !*text) return std::nullopt;
  auto doc = base::json::parse(**text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

base::Outcome<void> write_switch_source(db::Db& db, std::string_view server_dir, base::Date imported_on) {
  // A NUL would cut the path short when the catch-up opens it: another folder would be read.
  const std::string_view folder = base::trim_ascii(server_dir);
  if (base::has_control_char(folder)) return base::refuse(base::RefusalKind::invalid_input, kFolderControlCharText);
  return store(db, "", base::format_date(imported_on), std::string(folder));
}

base::Outcome<void> mark_caught_up(db::Db& db, base::Date caught_up_on) {
  auto record = read_switch_source(db);
  // Without a readable record the null value stands in, and the new record holds just the catch-up
  // day.
  const base::json::Value empty;
  const base::json::Value& r = record ? *record : empty;
  return store(db, base::format_date(caught_up_on), text_member(r, "imported_on"), text_member(r, "server_dir"));
}

std::string catch_up_start_date(const std::optional<base::json::Value>& record, base::Date today) {
  std::optional<base::Date> last;
  if (record) {
    last = member_date(*record, "caught_up_on");
    // A catch-up day that is missing or does not parse falls back to the import day.
    if (!last) last = member_date(*record, "imported_on");
  }
  // Going through sys_days carries the step over month ends: a last day of 2024-03-01 gives
  // 2024-02-29, and with no day known, today 2024-03-31 gives 2024-03-01.
  const std::chrono::sys_days start =
      last ? std::chrono::sys_days{*last} - std::chrono::days{1} : std::chrono::sys_days{today} - std::chrono::days{kDefaultLookBackDays};
  return base::format_date(base::Date{start});
}

std::int64_t query_count(db::Db& db, std::string_view sql) {
  // A failed query looks the same as a true zero to the caller, so use this for figures to display
  // and not to prove that a table is empty.
  auto n = db.query_int(sql);
  if (!n || !*n) return 0;
  return **n;
}

db::Result<base::json::Value> query_people_list(db::Db& db, std::string_view sql) {
  auto rows = db.query_rows(sql);
  if (!rows) return std::unexpected(rows.error());
  base::json::Array out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(base::json::Object{{"name", r[1].s}, {"user_no", r[0].i}});
  return base::json::Value(std::move(out));
}

}  // namespace legacy_migration
