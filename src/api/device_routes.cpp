#include "api/device_routes.h"

#include "auth/audit.h"
#include "schema/open.h"
#include "devices/change_seq.h"
#include "devices/positions.h"
#include "devices/rooms.h"
#include "devices/slot_scans.h"
#include "protocol/transport.h"
#include "base/json.h"

namespace api {
namespace {

constexpr const char* kBadTransportText = "請選擇有效的卡機連線方式";
constexpr const char* kRoomsSaveAuditAction = "rooms_save";
constexpr const char* kRoomsSaveAuditTarget = "房間設定";
constexpr const char* kRoomsSaveAuditOutcome = "調整樓層、房號或排列順序";

http::HttpResponse ok_json(std::string body) { return http::HttpResponse{http::kStatusOk, http::kContentJson, std::move(body)}; }
http::HttpResponse refusal(std::string_view message) { return ok_json(http::json_error(false, message)); }

std::optional<std::string> present(const http::ParamMap& m, const char* name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// A scan number: a whole number of at least 1, else 0 (which the scan refuses).
std::int64_t scan_id(const http::ParamMap& form) {
  auto id = base::parse_i64(http::query_value(form, "id"));
  return id && *id >= 1 ? *id : 0;
}

http::HttpResponse answer(const std::expected<std::string, std::string>& r) {
  return r ? ok_json(*r) : refusal(r.error());
}

}  // namespace

http::HttpResponse get_devices(const std::string& db_path) {
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(devices::device_list_json(*db));
}

http::HttpResponse get_serial_ports() {
  base::json::Array ports;
  for (auto& p : protocol::list_serial_ports()) ports.emplace_back(std::move(p));
  return ok_json(base::json::dump(base::json::Value(base::json::Object{{"ok", base::json::Value(true)}, {"ports", base::json::Value(std::move(ports))}})));
}

http::HttpResponse get_ledger(const std::string& db_path) {
  auto db = schema::open_db(db_path);
  if (!db) return http::respond_json_or_500(std::unexpected(db.error()));
  return http::respond_json_or_500(devices::slot_scan_status(*db));
}

http::HttpResponse get_rooms(const std::string& db_path, const http::ParamMap& query, std::uint64_t live_connections) {
  if (auto it = query.find("wait_seq"); it != query.end()) {
    if (auto seq = base::parse_u64(it->second)) {
      // No connection is held while the request waits.
      const bool moved = live_connections < kLongPollConnectionLimit ? devices::wait_for_change(*seq)
                                                                     : devices::current_change_seq() != *seq;
      if (!moved) {
        return ok_json(base::json::dump(base::json::Value(base::json::Object{
            {"ok", base::json::Value(true)},
            {"seq", base::json::Value(static_cast<unsigned long long>(devices::current_change_seq()))},
            {"unchanged", base::json::Value(true)}})));
      }
    }
  }
  auto db = schema::open_db(db_path);
  if (!db) return refusal(db.error().display());
  auto board = devices::list_rooms_live(*db);
  if (!board) return refusal(board.error());
  return ok_json(base::json::dump(*board));
}

http::HttpResponse post_rooms_save(const std::string& db_path, const http::ParamMap& form, std::optional<std::int64_t> actor) {
  auto db = schema::open_db(db_path);
  if (!db) return refusal(db.error().display());
  auto board = devices::save_rooms_layout(
      *db, {present(form, "key"), present(form, "floor"), present(form, "room"), present(form, "layout")});
  if (!board) return refusal(board.error());
  (void)auth::write_audit(*db, actor, kRoomsSaveAuditAction, kRoomsSaveAuditTarget, kRoomsSaveAuditOutcome);
  return ok_json(base::json::dump(*board));
}

http::HttpResponse post_ledger_start(const std::string& db_path, const std::vector<devices::Endpoint>& active,
                               const http::ParamMap& form) {
  auto db = schema::open_db(db_path);
  if (!db) return answer(std::unexpected(db.error().display()));
  return answer(devices::start_slot_scan(*db, active, http::query_value(form, "device")));
}

http::HttpResponse post_ledger_step(const std::string& db_path, const std::vector<devices::Endpoint>& active,
                              const http::ParamMap& form) {
  auto db = schema::open_db(db_path);
  if (!db) return answer(std::unexpected(db.error().display()));
  return answer(devices::step_slot_scan(*db, active, scan_id(form)));
}

http::HttpResponse post_ledger_stop(const std::string& db_path, const http::ParamMap& form) {
  auto db = schema::open_db(db_path);
  if (!db) return answer(std::unexpected(db.error().display()));
  return answer(devices::stop_slot_scan(*db, scan_id(form)));
}

devices::EndpointResult parse_device_transport(const http::ParamMap& form) {
  const std::string_view transport = http::query_value(form, "transport");
  const std::string_view node = http::query_value(form, "node");
  if (transport.empty() || transport == "tcp") {
    return devices::build_device_endpoint(http::query_value(form, "branch"), http::query_value(form, "host"),
                                          http::query_value(form, "port"), node);
  }
  if (transport == "serial") {
    return devices::parse_com_endpoint(http::query_value(form, "branch"), http::query_value(form, "com"), node);
  }
  return std::unexpected(std::string(kBadTransportText));
}

}  // namespace api
