#include "devices/rooms.h"

#include <algorithm>
#include <map>

#include "db/natural_order.h"
#include "devices/change_seq.h"
#include "devices/device_register.h"
#include "protocol/transport.h"
#include "base/json.h"
#include "base/strings.h"

namespace devices {
namespace {

using base::json::Value;

constexpr const char* kFloorTooLongText = "樓層名稱最多 60 字";
constexpr const char* kRoomTooLongText = "房號最多 60 字";
constexpr const char* kNoPowerSaverText = "找不到這台節電器";
constexpr const char* kBadLayoutText = "房間排列格式不正確";
constexpr const char* kSavedText = "房間設定已儲存";
constexpr const char* kLayoutKey = "rooms_layout";
constexpr const char* kSwitchedOn = "節電器｜啟動";
constexpr const char* kSwitchedOff = "節電器｜關閉";
constexpr std::size_t kNameLimit = 60;

// ---- layouts ------------------------------------------------------------------------------------

std::optional<std::vector<std::string>> string_list(const Value* v) {
  if (!v) return std::vector<std::string>{};
  if (v->kind != Value::Kind::Array) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v->array) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.text);
  }
  return out;
}

// The two members of an object, or the first two elements of an array of at most two.
std::optional<std::pair<const Value*, const Value*>> two_parts(const Value& v, const char* first, const char* second) {
  if (v.is_object()) return std::pair{v.find(first), v.find(second)};
  if (v.kind != Value::Kind::Array || v.array.size() > 2) return std::nullopt;
  const Value* a = v.array.size() > 0 ? &v.array[0] : nullptr;
  const Value* b = v.array.size() > 1 ? &v.array[1] : nullptr;
  return std::pair{a, b};
}

struct RoomItem {
  std::string key;
  std::optional<std::string> floor, room;  // none: leave the column unchanged
};

std::optional<std::optional<std::string>> optional_text(const Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::nullopt;
  return std::optional<std::string>{v->text};
}

std::optional<RoomItem> parse_room_item(const Value& v) {
  const Value *key = nullptr, *floor = nullptr, *room = nullptr;
  if (v.is_object()) {
    key = v.find("key"), floor = v.find("floor"), room = v.find("room");
  } else if (v.kind == Value::Kind::Array && !v.array.empty() && v.array.size() <= 3) {
    key = &v.array[0];
    if (v.array.size() > 1) floor = &v.array[1];
    if (v.array.size() > 2) room = &v.array[2];
  } else {
    return std::nullopt;
  }
  if (!key || !key->is_string()) return std::nullopt;
  auto f = optional_text(floor);
  auto r = optional_text(room);
  if (!f || !r) return std::nullopt;
  return RoomItem{key->text, *f, *r};
}

struct RoomCustomPayload {
  std::vector<std::string> floors;
  std::vector<RoomItem> rooms;
};

std::optional<RoomCustomPayload> parse_payload(std::string_view text) {
  auto v = base::json::parse(text);
  if (!v) return std::nullopt;
  auto parts = two_parts(*v, "floors", "rooms");
  if (!parts) return std::nullopt;
  auto floors = string_list(parts->first);
  if (!floors) return std::nullopt;
  RoomCustomPayload out{std::move(*floors), {}};
  if (parts->second) {
    if (parts->second->kind != Value::Kind::Array) return std::nullopt;
    for (const auto& item : parts->second->array) {
      auto r = parse_room_item(item);
      if (!r) return std::nullopt;
      out.rooms.push_back(std::move(*r));
    }
  }
  return out;
}

std::string layout_text(const std::vector<std::string>& floors, const std::vector<std::string>& rooms) {
  base::json::Array f(floors.begin(), floors.end()), r(rooms.begin(), rooms.end());
  return base::json::dump(Value(base::json::Object{{"floors", Value(std::move(f))}, {"rooms", Value(std::move(r))}}));
}

// ---- the board ----------------------------------------------------------------------------------

struct BoardRow {
  std::string key, name, door_name, area;
  std::int64_t node = 0;
  std::optional<std::string> event_name, event_time;
  std::optional<std::int64_t> user_no;
  std::string person;
  std::optional<std::string> transport_state, transport_at, last_response_at;
  std::optional<std::string> probe_state, probe_at;
  bool held = false;
  std::optional<std::string> last_seen;
};

constexpr const char* kBoardQuery =
    "SELECT d.device_key,d.name,d.door_name,d.area,d.node,e.event_name,e.event_time,e.user_no,"
    "CASE WHEN e.user_no>0 THEN u.name END,e.name_snapshot,th.state,th.checked_at,th.last_response_at,"
    "ph.state,ph.checked_at,qh.reason IS NOT NULL,"
    "(SELECT MAX(r.last_seen) FROM event_receipts r WHERE r.source_device=d.device_key) "
    "FROM configured_devices d "
    "LEFT JOIN access_events e ON e.id=(SELECT MAX(x.id) FROM access_events x WHERE x.source_device=d.device_key "
    "AND x.func_code=49) "
    "LEFT JOIN users u ON u.user_no=e.user_no "
    "LEFT JOIN event_transport_health th ON th.source_device=d.device_key "
    "LEFT JOIN device_probe_health ph ON ph.device_key=d.device_key "
    "LEFT JOIN queue_holds qh ON qh.device=d.device_key "
    "WHERE d.retired_at IS NULL AND d.power_saver=1 AND d.model='H'";

db::Result<std::vector<BoardRow>> read_board_rows(db::Db& db) {
  auto st = db.prepare(kBoardQuery);
  if (!st) return std::unexpected(st.error());
  std::vector<BoardRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    BoardRow r;
    r.key = st->text(0);
    r.name = st->text(1);
    r.door_name = st->text(2);
    r.area = st->text(3);
    r.node = st->int64(4);
    r.event_name = st->opt_text(5);
    r.event_time = st->opt_text(6);
    r.user_no = st->opt_int64(7);
    const std::string user_name = st->text(8), snapshot = st->text(9);
    const std::string_view trimmed = base::trim_space(user_name);
    r.person = std::string(trimmed.empty() ? base::trim_space(snapshot) : trimmed);
    r.transport_state = st->opt_text(10);
    r.transport_at = st->opt_text(11);
    r.last_response_at = st->opt_text(12);
    r.probe_state = st->opt_text(13);
    r.probe_at = st->opt_text(14);
    r.held = st->int64(15) != 0;
    r.last_seen = st->opt_text(16);
    out.push_back(std::move(r));
  }
  return out;
}

std::string link_of(const BoardRow& r, bool collector_alive, const std::string& mark) {
  if (!collector_alive || r.held) return "unknown";
  const std::optional<std::string>* deciding = nullptr;
  if (r.probe_at && *r.probe_at >= mark && (!r.transport_at || *r.probe_at >= *r.transport_at)) {
    deciding = &r.probe_state;
  } else if (r.transport_at && *r.transport_at >= mark) {
    deciding = &r.transport_state;
  }
  if (!deciding || !*deciding) return "unknown";
  if (**deciding == "response") return "online";
  if (**deciding == "transport_error") return "offline";
  return "unknown";
}

// "HH:MM" of a time text "YYYY-MM-DD HH:MM…" or "YYYY-MM-DDTHH:MM…"; empty otherwise.
std::string since_of(std::string_view time) {
  const std::string_view t = base::trim_space(time);
  if (t.size() < 16 || (t[10] != 'T' && t[10] != ' ')) return {};
  return std::string(t.substr(11, 5));
}

struct Room {
  std::string floor, room, key;
  Value view;
};

Value room_view(const BoardRow& r, bool alive, const std::string& mark, std::string& floor, std::string& room,
                std::string& state) {
  state = r.event_name == kSwitchedOn ? "occupied" : r.event_name == kSwitchedOff ? "vacant" : "none";
  const std::string_view area = base::trim_space(r.area);
  floor = area.empty() ? std::string(kUnassignedFloor) : std::string(area);
  const std::string_view door = base::trim_space(r.door_name);
  room = std::string(door.empty() ? base::trim_space(r.name) : door);
  const std::string link = link_of(r, alive, mark);
  std::optional<std::string> received = r.last_response_at;
  if (r.last_seen && (!received || *r.last_seen > *received)) received = r.last_seen;
  const bool occupied = state == "occupied";
  base::json::Object o;
  o["door_name"] = r.door_name;
  o["event_at"] = state == "none" || !r.event_time ? Value() : Value(*r.event_time);
  o["floor"] = floor;
  o["key"] = r.key;
  o["last_received_at"] = received ? Value(*received) : Value();
  o["link"] = link;
  o["name"] = r.name;
  o["node"] = r.node;
  o["offline"] = link == "offline";
  o["online"] = link == "online";
  o["person"] = occupied ? r.person : std::string();
  o["room"] = room;
  o["since"] = state != "none" && r.event_time ? since_of(*r.event_time) : std::string();
  o["state"] = state;
  o["user_no"] = occupied && r.user_no && *r.user_no > 0 ? Value(static_cast<long long>(*r.user_no)) : Value();
  return Value(std::move(o));
}

std::optional<std::size_t> position_in(const std::vector<std::string>& list, std::string_view name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// Negative, zero or positive, as the floors of two rooms order.
int compare_floors(const RoomsLayout& layout, const std::string& a, const std::string& b) {
  auto pa = position_in(layout.floors, a), pb = position_in(layout.floors, b);
  if (pa && pb) return *pa < *pb ? -1 : *pa > *pb ? 1 : 0;
  if (pa || pb) return pa ? -1 : 1;
  const bool ua = a == kUnassignedFloor, ub = b == kUnassignedFloor;
  if (ua != ub) return ua ? 1 : -1;
  auto c = db::compare_natural(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool room_before(const RoomsLayout& layout, const Room& a, const Room& b) {
  if (int f = compare_floors(layout, a.floor, b.floor); f != 0) return f < 0;
  auto pa = position_in(layout.rooms, a.key), pb = position_in(layout.rooms, b.key);
  if (pa && pb) return *pa < *pb;
  if (pa || pb) return pa.has_value();
  auto c = db::compare_natural(a.room, b.room);
  if (c != 0) return c < 0;
  return a.key < b.key;
}


}  // namespace

std::optional<RoomsLayout> parse_rooms_layout(std::string_view text) {
  auto v = base::json::parse(text);
  if (!v) return std::nullopt;
  auto parts = two_parts(*v, "floors", "rooms");
  if (!parts) return std::nullopt;
  auto floors = string_list(parts->first);
  auto rooms = string_list(parts->second);
  if (!floors || !rooms) return std::nullopt;
  return RoomsLayout{std::move(*floors), std::move(*rooms)};
}

base::Outcome<std::string> normalize_floor_name(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  if (base::char_count(t) > kNameLimit) return base::refuse(base::RefusalKind::invalid_input, kFloorTooLongText);
  if (t == kUnassignedFloor) return std::string();
  return std::string(t);
}

base::Outcome<std::string> normalize_room_number(std::string_view text) {
  const std::string_view t = base::trim_space(text);
  if (base::char_count(t) > kNameLimit) return base::refuse(base::RefusalKind::invalid_input, kRoomTooLongText);
  return std::string(t);
}

db::Result<base::Document> device_list_json(db::Db& db) {
  auto devices = load_device_configs(db);
  if (!devices) return std::unexpected(devices.error());
  base::json::Array ports;
  for (auto& p : protocol::list_serial_ports()) ports.emplace_back(std::move(p));
  base::json::Array list;
  for (const auto& d : *devices) {
    list.push_back(base::json::ordered({{"key", d.device_key},
                                        {"address", d.address},
                                        {"node", static_cast<unsigned>(d.node)},
                                        {"name", d.name},
                                        {"retired_at", d.retired_at},
                                        {"model", d.model},
                                        {"area", d.area},
                                        {"door_name", d.door_name},
                                        {"direction", d.direction},
                                        {"apply_target", d.apply_target},
                                        {"power_saver", d.power_saver && d.model == "H"},
                                        {"model_confirmed", d.model_confirmed}}));
  }
  return base::answer_with_ok(true, base::json::ordered({{"serial_supported", true},
                                                        {"serial_ports", std::move(ports)},
                                                        {"devices", std::move(list)}}));
}

base::Outcome<RoomsBoard> read_rooms_board(db::Db& db) {
  // Read first, so that a change made while the board is built wakes the next long poll at once.
  const std::uint64_t seq = current_change_seq();
  auto stored = db.query_text("SELECT value FROM app_settings WHERE key='rooms_layout'");
  if (!stored) return db::refused(stored.error());
  const RoomsLayout layout = *stored ? parse_rooms_layout(**stored).value_or(RoomsLayout{}) : RoomsLayout{};

  auto mark = db.query_text("SELECT datetime('now','-5 minutes')");
  if (!mark) return db::refused(mark.error());
  auto latest = db.query_text(
      "SELECT MAX(h.checked_at) FROM event_transport_health h JOIN configured_devices d ON d.device_key=h.source_device "
      "WHERE d.retired_at IS NULL");
  if (!latest) return db::refused(latest.error());
  const std::string five_minutes_ago = mark->value_or("");
  const bool alive = *latest && **latest >= five_minutes_ago;

  auto rows = read_board_rows(db);
  if (!rows) return db::refused(rows.error());
  std::vector<Room> rooms;
  std::int64_t occupied = 0, vacant = 0, none = 0, offline = 0;
  for (const auto& r : *rows) {
    Room room;
    std::string state;
    room.view = room_view(r, alive, five_minutes_ago, room.floor, room.room, state);
    room.key = r.key;
    occupied += state == "occupied";
    vacant += state == "vacant";
    none += state == "none";
    offline += room.view.find("offline")->boolean;
    rooms.push_back(std::move(room));
  }
  std::stable_sort(rooms.begin(), rooms.end(),
                   [&](const Room& a, const Room& b) { return room_before(layout, a, b); });

  RoomsBoard board;
  for (auto& r : rooms) board.rooms.push_back(std::move(r.view));
  board.counts = RoomsCounts{
      .none = none, .occupied = occupied, .offline = offline, .vacant = vacant, .total = board.rooms.size()};
  board.floors = layout.floors;
  board.seq = seq;
  return board;
}

Value rooms_counts_json(const RoomsCounts& c) {
  return base::json::Object{{"none", Value(static_cast<long long>(c.none))},
                            {"occupied", Value(static_cast<long long>(c.occupied))},
                            {"offline", Value(static_cast<long long>(c.offline))},
                            {"total", Value(static_cast<unsigned long long>(c.total))},
                            {"vacant", Value(static_cast<long long>(c.vacant))}};
}

base::Outcome<base::Document> list_rooms_live(db::Db& db) {
  auto board = read_rooms_board(db);
  if (!board) return std::unexpected(std::move(board.error()));
  base::json::Array floors(board->floors.begin(), board->floors.end());
  return base::answer_with_ok(true, base::json::Object{{"counts", rooms_counts_json(board->counts)},
                                                       {"floors", Value(std::move(floors))},
                                                       {"rooms", Value(std::move(board->rooms))},
                                                       {"seq", Value(static_cast<unsigned long long>(board->seq))}});
}

base::Outcome<base::Document> save_rooms_layout(db::Db& db, const RoomsSave& request) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());

  const std::string key(request.key ? base::trim_space(*request.key) : std::string_view{});
  if (!key.empty()) {
    auto exists = db.query_int(
        "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL AND power_saver=1 "
        "AND model='H')",
        key);
    if (!exists) return db::refused(exists.error());
    if (!*exists || **exists == 0) return base::refuse(base::RefusalKind::not_found, kNoPowerSaverText);
    if (request.floor) {
      auto floor = normalize_floor_name(*request.floor);
      if (!floor) return std::unexpected(floor.error());
      if (auto r = db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2", *floor, key); !r) {
        return db::refused(r.error());
      }
    }
    if (request.room) {
      auto room = normalize_room_number(*request.room);
      if (!room) return std::unexpected(room.error());
      if (auto r = db.run("UPDATE configured_devices SET door_name=?1 WHERE device_key=?2", *room, key); !r) {
        return db::refused(r.error());
      }
    }
  }

  const std::string_view layout_param = request.layout ? base::trim_space(*request.layout) : std::string_view{};
  if (!layout_param.empty()) {
    auto payload = parse_payload(layout_param);
    if (!payload) return base::refuse(base::RefusalKind::invalid_input, kBadLayoutText);
    std::vector<std::string> floors;
    for (const auto& f : payload->floors) {
      const std::string_view name = base::trim_space(f);
      if (name.empty()) continue;
      if (base::char_count(name) > kNameLimit) return base::refuse(base::RefusalKind::invalid_input, kFloorTooLongText);
      if (!position_in(floors, name)) floors.emplace_back(name);
    }
    std::vector<std::string> order;
    for (const auto& item : payload->rooms) {
      const std::string room_key(base::trim_space(item.key));
      if (room_key.empty()) continue;
      // A key that is no power saver changes nothing; retired power savers are arranged too.
      if (item.floor) {
        auto floor = normalize_floor_name(*item.floor);
        if (!floor) return std::unexpected(floor.error());
        if (auto r = db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2 AND power_saver=1 AND model='H'",
                            *floor, room_key);
            !r) {
          return db::refused(r.error());
        }
      }
      if (item.room) {
        auto room = normalize_room_number(*item.room);
        if (!room) return std::unexpected(room.error());
        if (auto r = db.run(
                "UPDATE configured_devices SET door_name=?1 WHERE device_key=?2 AND power_saver=1 AND model='H'", *room,
                room_key);
            !r) {
          return db::refused(r.error());
        }
      }
      if (!position_in(order, room_key)) order.push_back(room_key);
    }
    if (auto r = db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                        "value=excluded.value",
                        kLayoutKey, layout_text(floors, order));
        !r) {
      return db::refused(r.error());
    }
  }
  if (auto c = tx->commit(); !c) return db::refused(c.error());

  bump_change_seq();
  auto board = list_rooms_live(db);
  if (!board) return board;
  board->body.object["msg"] = Value(kSavedText);
  return board;
}

}  // namespace devices
