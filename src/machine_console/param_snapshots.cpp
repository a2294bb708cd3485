#include "machine_console/param_snapshots.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "machine_console/console_helpers.h"

namespace machine_console {
namespace {

constexpr std::string_view kDefaultName = "參數快照";
constexpr std::string_view kUnreadable = "無法讀取卡機參數，未存檔";
constexpr std::string_view kSaved = "已讀回「{}」目前參數並存為快照：{}";
constexpr std::string_view kDeleted = "已刪除快照";
constexpr std::string_view kNotFound = "找不到該快照";
constexpr std::size_t kNameMax = 60;
constexpr int kListed = 20;

}  // namespace

base::Outcome<base::Sentence> handle_params_snapshot_save(db::Db& db, const db::Connect& connect,
                                                  const std::vector<devices::ActiveDevice>& active, std::string_view key,
                                                  std::string_view typed_name) {
  auto device = devices::find_active_device(active, key);
  if (!device) return base::refuse(base::RefusalKind::not_found, kChooseActiveMachine);
  std::string name(base::trim_ascii(typed_name));
  if (name.empty() || base::char_count(name) > kNameMax) name = kDefaultName;
  const base::Document read = read_device_params(connect, device->address, device->node, ParamsForm::snapshot);
  if (read.outcome != base::AuditOutcome::ok) return base::refuse(base::RefusalKind::unavailable, kUnreadable);
  const std::string data = base::json::dump(read.body);
  std::string device_name(key), model = "E";
  if (auto row = db.query_rows("SELECT name,model FROM configured_devices WHERE device_key=?1", key); row && !row->empty()) {
    device_name = (*row)[0][0].s;
    model = (*row)[0][1].s;
  }
  auto saved = db.run("INSERT INTO param_snapshots(device_key,device_name,model,name,data) VALUES(?1,?2,?3,?4,?5)", key,
                      device_name, model, name, data);
  if (!saved) return base::refuse(base::RefusalKind::storage, saved.error().display());
  return base::said(fmt::format(kSaved, device_name, name));
}

db::Result<base::Document> handle_params_snapshots(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT id,device_name,model,name,taken_at,data FROM param_snapshots ORDER BY id DESC LIMIT ?1", kListed);
  if (!rows) return std::unexpected(rows.error());
  base::json::Array snapshots;
  snapshots.reserve(rows->size());
  for (const db::Row& r : *rows)
    // The stored data is JSON text itself and goes in as it stands.
    snapshots.push_back(base::json::ordered({{"id", r[0].i},
                                             {"device_name", r[1].s},
                                             {"model", r[2].s},
                                             {"name", r[3].s},
                                             {"taken_at", r[4].s},
                                             {"data", base::json::written(r[5].s)}}));
  return base::answer_with_ok(true, base::json::ordered({{"snapshots", std::move(snapshots)}}));
}

base::Outcome<base::Sentence> delete_param_snapshot(db::Db& db, std::int64_t id) {
  auto deleted = db.run("DELETE FROM param_snapshots WHERE id=?1", id);
  if (!deleted) return base::refuse(base::RefusalKind::storage, deleted.error().display());
  if (*deleted == 0) return base::refuse(base::RefusalKind::not_found, kNotFound);
  return base::said(kDeleted);
}

}  // namespace machine_console
