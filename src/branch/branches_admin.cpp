/*
 * Lists the branches with their live state and carries out changes to them. The overview joins the
 * table rows with a snapshot of the live links by branch id. Changes to a row go through one_row,
 * which tells success from an unknown id. Disabling, unpairing and deleting write to the database
 * first and stop the link only if that succeeded. The switch for the link as a whole is kept in
 * the cloud state, under a lock of its own.
 */
#include "branch/branches_admin.h"

#include <mutex>

#include "base/strings.h"
#include "branch/branch_register.h"
#include "branch/link_endpoint.h"
#include "branch/live_links.h"
#include "cloud/cloud_state.h"
#include "db/settings.h"
#include "cloud/remote_access.h"

namespace branch {
namespace {

namespace json = base::json;

// branches_overview reads the columns by position, so their order must match its indexes. The
// token hash leaves the database only as a yes or no.
constexpr std::string_view kListSql =
    "SELECT id, name, enabled, token_hash<>'', paired_at, last_seen, app_version, pair_expires FROM branches "
    "ORDER BY id";
constexpr std::string_view kNameTakenSql = "SELECT 1 FROM branches WHERE name=?1";
// Leaving out the branch's own id lets it be saved again under the name it already has.
constexpr std::string_view kOtherNameTakenSql = "SELECT 1 FROM branches WHERE name=?1 AND id<>?2";
constexpr std::string_view kInsertSql = "INSERT INTO branches(name, created_at) VALUES (?1, ?2)";
constexpr std::string_view kRenameSql = "UPDATE branches SET name=?1 WHERE id=?2";
constexpr std::string_view kEnableSql = "UPDATE branches SET enabled=?1 WHERE id=?2";
// An open pairing code is cleared together with the token, so neither remains stored for the
// branch.
constexpr std::string_view kUnpairSql =
    "UPDATE branches SET token_hash='', pair_hash='', pair_expires=0, paired_at=0 WHERE id=?1";
constexpr std::string_view kDeleteSql = "DELETE FROM branches WHERE id=?1";

bool name_fits(std::string_view name) {
  // The limit counts characters, not bytes: three Chinese characters count as 3 although they take
  // nine bytes.
  const std::size_t n = base::char_count(name);
  return n >= 1 && n <= kMaxBranchNameChars;
}

// One changed row, or "找不到這家分店" (not found).
base::Outcome<void> one_row(const db::Result<int>& changed) {
  if (!changed) return db::refused(changed.error());
  if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kBranchNotFoundText);
  return {};
}

}  // namespace

db::Result<json::Object> branches_overview(db::Db& db, const std::string& db_path) {
  const auto state = cloud::load_cloud_state(db_path);
  auto rows = db.query_rows(kListSql);
  if (!rows) return std::unexpected(rows.error());
  // One snapshot serves all rows, so links that come or go during the loop do not alter the list.
  const auto online = live_link_snapshot();
  const auto now = static_cast<std::int64_t>(db::unix_now());
  json::Array list;
  for (const auto& r : *rows) {
    const auto link = online.find(r[0].i);
    const bool is_online = link != online.end();
    // For an online branch the last-seen time is now and the version is the link's; the stored
    // columns serve only when it is offline. An expired code is shown as 0: with `now` at 1000, an
    // expiry of 999 gives 0, while 1000 is still shown.
    list.push_back(json::Object{
        {"id", r[0].i},
        {"name", r[1].s},
        {"enabled", r[2].i != 0},
        {"paired", r[3].i != 0},
        {"paired_at", r[4].i},
        {"last_seen", is_online ? now : r[5].i},
        {"app_version", is_online ? link->second.app : r[6].s},
        {"online", is_online},
        {"online_since", is_online ? static_cast<std::int64_t>(link->second.connected_at) : 0},
        {"pair_code_valid_until", r[7].i >= now ? r[7].i : 0},
    });
  }
  auto slowed_until = pairing_slowed_until(db);
  if (!slowed_until) return std::unexpected(slowed_until.error());
  // "enabled" is the saved setting and "active" the flag in memory, so the two can differ. Without
  // a cloud state the overview still succeeds, with "registered" false.
  return json::Object{{"enabled", state ? state->branch_enabled : false},
                      {"active", cloud::branch_link_allowed().load()},
                      {"registered", state.has_value()},
                      {"host", state ? state->remote_host : std::string()},
                      {"pairing_slowed_until", *slowed_until},
                      {"branches", std::move(list)}};
}

base::Outcome<NewBranch> create_branch(db::Db& db, std::string_view name) {
  if (!name_fits(name)) return base::refuse(base::RefusalKind::invalid_input, kBranchNameText);
  std::int64_t id = 0;
  {
    // The name test and the insert in one immediate transaction: two creates of one name
    // cannot both pass the test.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto taken = db.query_int(kNameTakenSql, name);
    if (!taken) return db::refused(taken.error());
    if (*taken) return base::refuse(base::RefusalKind::conflict, kBranchNameTakenText);
    auto inserted = db.run(kInsertSql, name, static_cast<std::int64_t>(db::unix_now()));
    if (!inserted) return db::refused(inserted.error());
    // The rowid belongs to the connection's latest insert, so it is read before anything else is
    // inserted.
    id = db.last_insert_rowid();
    if (auto done = tx->commit(); !done) return db::refused(done.error());
  }
  // The code is stored after the commit, so if this step fails the branch already exists and can
  // be given a code later.
  auto code = new_pairing_code(db, id);
  if (!code) return std::unexpected(code.error());
  return NewBranch{id, *code};
}

base::Outcome<void> rename_branch(db::Db& db, std::int64_t id, std::string_view name) {
  if (!name_fits(name)) return base::refuse(base::RefusalKind::invalid_input, kBranchNameText);
  // The name test and the update share one immediate transaction, so no other writer can take the
  // name between them.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto taken = db.query_int(kOtherNameTakenSql, name, id);
  if (!taken) return db::refused(taken.error());
  if (*taken) return base::refuse(base::RefusalKind::conflict, kBranchNameTakenText);
  // An unchanged name still succeeds, because SQLite counts a matched row as changed.
  if (auto changed = one_row(db.run(kRenameSql, name, id)); !changed) return changed;
  if (auto done = tx->commit(); !done) return db::refused(done.error());
  return {};
}

base::Outcome<void> set_branch_enabled(db::Db& db, std::int64_t id, bool enabled) {
  auto changed = one_row(db.run(kEnableSql, enabled ? 1 : 0, id));
  // Only disabling touches the link; enabling changes just the row and starts nothing here.
  if (changed && !enabled) stop_live_link(id);
  return changed;
}

base::Outcome<void> unpair_branch(db::Db& db, std::int64_t id) {
  auto changed = one_row(db.run(kUnpairSql, id));
  // A link already open would otherwise carry on after its token was cleared.
  if (changed) stop_live_link(id);
  return changed;
}

base::Outcome<void> delete_branch(db::Db& db, std::int64_t id) {
  auto changed = one_row(db.run(kDeleteSql, id));
  if (changed) stop_live_link(id);
  return changed;
}

base::Outcome<void> switch_branch_link(const std::string& db_path, bool enabled) {
  {
    // The lock covers loading, changing and saving, so another holder's change in between is not
    // overwritten with old values.
    std::lock_guard hold(cloud::cloud_state_lock());
    auto state = cloud::load_cloud_state(db_path);
    if (!state) return base::refuse(base::RefusalKind::conflict, kNoCloudStateText);
    state->branch_enabled = enabled;
    if (auto saved = cloud::save_cloud_state(db_path, *state); !saved) return saved;
  }
  // The flag is set after the save and outside the lock, so whoever sees it can load the new
  // setting; a failed save returns earlier and wakes nothing.
  cloud::remote_service_wake().store(true);
  return {};
}

}  // namespace branch
