/*
 * Guards each one-shot migration with its app_settings row. The row is claimed before the body
 * runs, and one count over kAllMarkers tells whether every migration is claimed.
 */
#include "schema/upgrade_markers.h"

#include <fmt/format.h>

namespace schema {

db::Status run_once(db::Db& db, std::string_view key, MarkerForm form, bool run_body, const std::function<db::Status()>& body) {
  // Read first: an up-to-date file then takes no write lock for its markers.
  auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM app_settings WHERE key=?1)", key);
  if (!present) return std::unexpected(present.error());
  if (present->value_or(0) != 0) return {};
  const bool applied_first = form == MarkerForm::AppliedFirst;
  auto inserted = db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES(?1,?2)", key,
                         applied_first ? "applied" : "pending");
  if (!inserted) return std::unexpected(inserted.error());
  // Zero rows inserted means the marker appeared after the read above, so the body is left to
  // whoever wrote it.
  if (*inserted == 0) return {};
  // With run_body false the marker is still written and completed, so the body will not run on a
  // later open either.
  if (run_body)
    if (auto s = body(); !s) return s;
  if (applied_first) return {};
  auto done = db.run("UPDATE app_settings SET value='applied' WHERE key=?1", key);
  if (!done) return std::unexpected(done.error());
  return {};
}

db::Result<bool> all_markers_present(db::Db& db) {
  std::string keys;
  for (auto key : kAllMarkers) keys += fmt::format("{}'{}'", keys.empty() ? "" : ",", key);
  auto n = db.query_int(fmt::format("SELECT COUNT(*) FROM app_settings WHERE key IN ({})", keys));
  if (!n) return std::unexpected(n.error());
  // SQL IN matches a row once, so a key listed twice in kAllMarkers would keep this false.
  return n->value_or(0) == static_cast<std::int64_t>(std::size(kAllMarkers));
}

}  // namespace schema
