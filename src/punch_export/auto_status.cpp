#include "punch_export/auto_status.h"

#include <optional>

#include "base/json.h"
#include "db/settings.h"

namespace punch_export {
namespace {

namespace json = base::json;

// A text member into `out`; false when it is there with another type.
bool read_text(const json::Value& doc, const char* name, std::string& out) {
  const json::Value* v = doc.find(name);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->text;
  return true;
}

bool read_texts(const json::Value& doc, const char* name, std::vector<std::string>& out) {
  const json::Value* v = doc.find(name);
  if (!v) return true;
  if (v->kind != json::Value::Kind::Array) return false;
  out.clear();
  for (const json::Value& item : v->array) {
    if (!item.is_string()) return false;
    out.push_back(item.text);
  }
  return true;
}

std::optional<AutoExportStatus> read_status(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  AutoExportStatus s;
  if (!read_text(*doc, "status", s.status) || !read_text(*doc, "last_run_at", s.last_run_at) ||
      !read_text(*doc, "last_ok_at", s.last_ok_at) || !read_text(*doc, "last_trigger", s.last_trigger) ||
      !read_texts(*doc, "last_files", s.last_files) || !read_text(*doc, "detail", s.detail) ||
      !read_text(*doc, "last_daily_date", s.last_daily_date) ||
      !read_text(*doc, "last_interval_at", s.last_interval_at) || !read_texts(*doc, "pending_days", s.pending_days))
    return std::nullopt;
  if (const json::Value* rows = doc->find("last_rows")) {
    auto n = rows->as_uint64();
    if (!n) return std::nullopt;
    s.last_rows = *n;
  }
  if (s.status.empty()) s.status = kStatusIdle;
  return s;
}

// None when the database failed; the record otherwise.
db::Result<AutoExportStatus> read_stored(db::Db& db) {
  auto stored = db::read_app_setting(db, kAutoStatusKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return AutoExportStatus{};
  return read_status(**stored).value_or(AutoExportStatus{});
}

json::Value texts(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& t : list) out.emplace_back(t);
  return json::Value(std::move(out));
}

}  // namespace

AutoExportStatus load_auto_export_status(db::Db& db) { return read_stored(db).value_or(AutoExportStatus{}); }

std::string write_auto_export_status(const AutoExportStatus& s) {
  return json::dump(json::ordered({{"status", s.status},
                                   {"last_run_at", s.last_run_at},
                                   {"last_ok_at", s.last_ok_at},
                                   {"last_trigger", s.last_trigger},
                                   {"last_files", texts(s.last_files)},
                                   {"last_rows", s.last_rows},
                                   {"detail", s.detail},
                                   {"last_daily_date", s.last_daily_date},
                                   {"last_interval_at", s.last_interval_at},
                                   {"pending_days", texts(s.pending_days)}}));
}

base::Outcome<void> save_auto_export_status(db::Db& db, const AutoExportStatus& status) {
  auto stored = db::upsert_app_setting(db, kAutoStatusKey, write_auto_export_status(status));
  if (!stored) return base::refuse(base::RefusalKind::storage, std::string(kStatusSaveFailedPrefix) + stored.error());
  return {};
}

base::Outcome<AutoExportStatus> change_auto_export_status(
    db::Db& db, const std::function<void(AutoExportStatus&)>& change) {
  auto status = read_stored(db);
  if (!status)
    return base::refuse(base::RefusalKind::storage, std::string(kStatusSaveFailedPrefix) + status.error().display());
  change(*status);
  if (auto saved = save_auto_export_status(db, *status); !saved) return std::unexpected(saved.error());
  return std::move(*status);
}

base::Outcome<AutoExportStatus> update_auto_export_status(
    db::Db& db, const std::function<void(AutoExportStatus&)>& change) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return base::refuse(base::RefusalKind::storage, std::string(kStatusSaveFailedPrefix) + tx.error().display());
  auto changed = change_auto_export_status(db, change);
  if (!changed) return changed;
  if (auto c = tx->commit(); !c)
    return base::refuse(base::RefusalKind::storage, std::string(kStatusSaveFailedPrefix) + c.error().display());
  return changed;
}

}  // namespace punch_export
