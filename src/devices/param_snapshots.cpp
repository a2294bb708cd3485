#include "devices/param_snapshots.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "devices/console_helpers.h"

namespace devices {
namespace {

constexpr std::string_view kNotActive = "請選擇使用中的卡機";
constexpr std::string_view kDefaultName = "參數快照";
constexpr std::string_view kUnreadable = "無法讀取卡機參數，未存檔";
constexpr std::string_view kSaved = "已讀回「{}」目前參數並存為快照：{}";
constexpr std::string_view kBadId = "快照編號無效";
constexpr std::string_view kDeleted = "已刪除快照";
constexpr std::string_view kNotFound = "找不到該快照";
constexpr std::string_view kReadOk = "\"ok\":true";
constexpr std::size_t kNameMax = 60;
constexpr int kListed = 20;

}  // namespace

ConsoleReply handle_params_snapshot_save(db::Db& db, const db::Connect& connect, const std::vector<ActiveDevice>& active,
                                         std::string_view key, std::string_view typed_name) {
  auto device = find_active_device(active, key);
  if (!device) return reply_refused(kNotActive);
  std::string name(base::trim_ascii(typed_name));
  if (name.empty() || base::char_count(name) > kNameMax) name = kDefaultName;
  const std::string data = read_device_params_json(connect, device->address, device->node, ParamsForm::snapshot);
  if (data.find(kReadOk) == std::string::npos) return reply_refused(kUnreadable);
  std::string device_name(key), model = "E";
  if (auto row = db.query_rows("SELECT name,model FROM configured_devices WHERE device_key=?1", key); row && !row->empty()) {
    device_name = (*row)[0][0].s;
    model = (*row)[0][1].s;
  }
  auto saved = db.run("INSERT INTO param_snapshots(device_key,device_name,model,name,data) VALUES(?1,?2,?3,?4,?5)", key,
                      device_name, model, name, data);
  if (!saved) return reply_refused(saved.error().display());
  return reply_said(true, fmt::format(kSaved, device_name, name));
}

db::Result<std::string> handle_params_snapshots(db::Db& db) {
  auto rows = db.query_rows(
      "SELECT id,device_name,model,name,taken_at,data FROM param_snapshots ORDER BY id DESC LIMIT ?1", kListed);
  if (!rows) return std::unexpected(rows.error());
  std::string out = "{\"ok\":true,\"snapshots\":[";
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const db::Row& r = (*rows)[i];
    std::string entry = base::json::dump(base::json::ordered(
        {{"id", r[0].i}, {"device_name", r[1].s}, {"model", r[2].s}, {"name", r[3].s}, {"taken_at", r[4].s}}));
    // The stored data is JSON text itself and goes in as it stands.
    entry.pop_back();
    if (i) out += ',';
    out += entry + ",\"data\":" + r[5].s + "}";
  }
  return out + "]}";
}

ConsoleReply delete_param_snapshot(db::Db& db, std::string_view id_text) {
  auto id = base::parse_i64(id_text);
  if (!id) return reply_refused(kBadId);
  auto deleted = db.run("DELETE FROM param_snapshots WHERE id=?1", *id);
  if (!deleted) return reply_refused(deleted.error().display());
  return *deleted > 0 ? reply_said(true, kDeleted) : reply_refused(kNotFound);
}

}  // namespace devices
