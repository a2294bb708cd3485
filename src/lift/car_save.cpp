#include "lift/car_save.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "lift/controller.h"
#include "lift/floors.h"

namespace lift {
namespace {

namespace json = base::json;

constexpr std::size_t kMaxCarNameChars = 30;
constexpr std::size_t kMaxFloorNameChars = 10;
constexpr int kMaxBoardsH = 2;
constexpr int kMaxBoards = 4;

constexpr std::string_view kCarNameText = "請填電梯名稱（30 字以內）";
constexpr std::string_view kChooseControllerText = "請選擇電梯卡機";
constexpr std::string_view kBoardsHText = "H 系列卡機每人只有 32 路，樓控板最多 2 片";
constexpr std::string_view kBoardsText = "樓控板片數只能是 1～4";
constexpr std::string_view kNoFloorsText = "請至少設定一個樓層";
constexpr std::string_view kFloorNameText = "樓層名稱要填寫，10 字以內，不能有逗號";
constexpr std::string_view kDuplicateFloorTemplate = "樓層名稱「{}」重複";
constexpr std::string_view kRelayRangeTemplate = "「{}」的路數要在 1～{}（{} 片樓控板）";
constexpr std::string_view kRelayReusedTemplate = "第 {} 路重複使用";
constexpr std::string_view kControllerTakenTemplate = "這台卡機已經是「{}」的電梯卡機";
constexpr std::string_view kNameTakenTemplate = "已經有叫「{}」的電梯";
constexpr std::string_view kBadPositionTemplate = "用戶位置「{}」無效";
constexpr std::string_view kNoSuchCarFloorTemplate = "用戶 {}：這部電梯沒有「{}」";
constexpr std::string_view kNoPersonTemplate = "用戶位置 {} 沒有人員";

// Integers only as written without a fraction or exponent.
std::optional<std::int64_t> integer_of(const json::Value* v) {
  if (!v || v->kind != json::Value::Kind::Number) return std::nullopt;
  if (v->text.find_first_of(".eE") != std::string::npos) return std::nullopt;
  return v->as_int64();
}

std::string text_of(const json::Value* v) { return v && v->is_string() ? v->text : std::string(); }

struct SaveFloor {
  std::string name;
  std::optional<std::int64_t> relay;
};

struct PersonFloors {
  std::uint32_t user_no = 0;
  std::vector<std::string> names;
};

}  // namespace

base::Outcome<std::int64_t> save_lift_car(db::Db& db, const json::Value& document) {
  const std::optional<std::int64_t> id = integer_of(document.find("id"));
  const std::string name(base::trim_space(text_of(document.find("name"))));
  if (name.empty() || base::char_count(name) > kMaxCarNameChars)
    return base::refuse(base::RefusalKind::invalid_input, kCarNameText);

  const std::string device_key = text_of(document.find("device_key"));
  auto model = live_device_model(db, device_key);
  if (!model) return db::refused(model.error());
  if (!*model) return base::refuse(base::RefusalKind::invalid_input, kChooseControllerText);
  const bool h = **model == "H";

  std::int64_t boards = 1;
  if (auto b = integer_of(document.find("boards")); b && *b >= 0) boards = *b;
  if (boards < 1 || boards > (h ? kMaxBoardsH : kMaxBoards))
    return base::refuse(base::RefusalKind::invalid_input, h ? kBoardsHText : kBoardsText);
  const std::int64_t highest = boards * kRelaysPerBoard;

  const json::Value* floors_field = document.find("floors");
  if (!floors_field || floors_field->kind != json::Value::Kind::Array || floors_field->array.empty())
    return base::refuse(base::RefusalKind::invalid_input, kNoFloorsText);
  std::vector<SaveFloor> floors;
  std::set<std::string> names_seen;
  std::set<std::int64_t> relays_seen;
  for (const json::Value& f : floors_field->array) {
    SaveFloor floor{std::string(base::trim_space(text_of(f.find("name")))), std::nullopt};
    if (floor.name.empty() || base::char_count(floor.name) > kMaxFloorNameChars || floor.name.find(',') != std::string::npos)
      return base::refuse(base::RefusalKind::invalid_input, kFloorNameText);
    if (!names_seen.insert(floor.name).second)
      return base::refuse(base::RefusalKind::invalid_input, fmt::format(kDuplicateFloorTemplate, floor.name));
    const json::Value* relay = f.find("relay");
    if (relay && !relay->is_null()) {
      auto r = integer_of(relay);
      if (!r || *r < 1 || *r > highest)
        return base::refuse(base::RefusalKind::invalid_input,
                            fmt::format(kRelayRangeTemplate, floor.name, highest, boards));
      if (!relays_seen.insert(*r).second)
        return base::refuse(base::RefusalKind::invalid_input, fmt::format(kRelayReusedTemplate, *r));
      floor.relay = *r;
    }
    floors.push_back(std::move(floor));
  }
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());

  auto taken = db.query_text("SELECT name FROM lift_cars WHERE device_key=?1 AND id IS NOT ?2", device_key, id);
  if (!taken) return db::refused(taken.error());
  if (*taken) return base::refuse(base::RefusalKind::conflict, fmt::format(kControllerTakenTemplate, **taken));
  auto named = db.query_int("SELECT EXISTS(SELECT 1 FROM lift_cars WHERE name=?1 AND id IS NOT ?2)", name, id);
  if (!named) return db::refused(named.error());
  if (named->value_or(0) != 0) return base::refuse(base::RefusalKind::conflict, fmt::format(kNameTakenTemplate, name));

  std::int64_t car_id = 0;
  if (id) {
    auto changed = db.run("UPDATE lift_cars SET name=?1,device_key=?2,boards=?3 WHERE id=?4", name, device_key, boards, *id);
    if (!changed) return db::refused(changed.error());
    if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kNoCarText);
    car_id = *id;
  } else {
    auto added = db.run("INSERT INTO lift_cars(name,device_key,boards) VALUES(?1,?2,?3)", name, device_key, boards);
    if (!added) return db::refused(added.error());
    car_id = db.last_insert_rowid();
  }

  auto old = db.query_rows("SELECT relay,name FROM lift_floors WHERE car_id=?1 AND relay IS NOT NULL", car_id);
  if (!old) return db::refused(old.error());
  std::map<std::int64_t, std::string> old_names;
  for (auto& r : *old) old_names.emplace(r[0].i, std::move(r[1].s));

  if (auto d = db.run("DELETE FROM lift_floors WHERE car_id=?1", car_id); !d) return db::refused(d.error());
  for (std::size_t seq = 0; seq < floors.size(); ++seq) {
    auto in = db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,?2,?3,?4)", car_id, seq, floors[seq].name,
                     floors[seq].relay);
    if (!in) return db::refused(in.error());
  }

  std::vector<std::pair<std::string, std::string>> renames;
  std::set<std::string> car_names;
  for (const SaveFloor& f : floors) {
    if (!f.relay) continue;
    car_names.insert(f.name);
    auto was = old_names.find(*f.relay);
    if (was != old_names.end() && was->second != f.name) renames.emplace_back(was->second, f.name);
  }

  // Members of an object come in byte order of their keys.
  std::vector<PersonFloors> given;
  if (const json::Value* users = document.find("users"); users && users->is_object()) {
    for (const auto& [key, list] : users->object) {
      auto user_no = base::parse_u32(key);
      if (!user_no) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadPositionTemplate, key));
      PersonFloors person{*user_no, {}};
      if (list.kind == json::Value::Kind::Array)
        for (const json::Value& item : list.array) {
          if (!item.is_string()) continue;
          if (!car_names.contains(item.text))
            return base::refuse(base::RefusalKind::invalid_input,
                                fmt::format(kNoSuchCarFloorTemplate, *user_no, item.text));
          person.names.push_back(item.text);
        }
      given.push_back(std::move(person));
    }
  }

  if (!renames.empty() || !given.empty()) {
    auto relayed = db.query_rows("SELECT DISTINCT name FROM lift_floors WHERE relay IS NOT NULL");
    if (!relayed) return db::refused(relayed.error());
    std::set<std::string> still_relayed;
    for (auto& r : *relayed) still_relayed.insert(std::move(r[0].s));
    auto people = db.query_rows("SELECT user_no,COALESCE(lift_floors,'') FROM users");
    if (!people) return db::refused(people.error());
    std::map<std::uint32_t, const PersonFloors*> given_of;
    for (const PersonFloors& p : given) given_of[p.user_no] = &p;
    std::set<std::uint32_t> present;
    for (const auto& r : *people) present.insert(static_cast<std::uint32_t>(r[0].i));
    for (const auto& [user_no, _] : given_of)
      if (!present.contains(user_no))
        return base::refuse(base::RefusalKind::not_found, fmt::format(kNoPersonTemplate, user_no));
    auto configured = lift_floor_names(db);
    if (!configured) return db::refused(configured.error());

    for (const auto& r : *people) {
      std::vector<std::string> list;
      for (std::string_view n : floor_text_names(r[1].s)) list.emplace_back(n);
      auto holds = [&](const std::string& n) { return std::find(list.begin(), list.end(), n) != list.end(); };
      for (const auto& [from, to] : renames) {
        if (!holds(from)) continue;
        if (!still_relayed.contains(from)) std::erase(list, from);
        if (!holds(to)) list.push_back(to);
      }
      if (auto p = given_of.find(static_cast<std::uint32_t>(r[0].i)); p != given_of.end()) {
        std::erase_if(list, [&](const std::string& n) { return car_names.contains(n); });
        list.insert(list.end(), p->second->names.begin(), p->second->names.end());
      }
      const std::string text = join_in_configured_order(*configured, list);
      if (text == r[1].s) continue;
      auto up = db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2", text,
                       r[0].i);
      if (!up) return db::refused(up.error());
    }
  }

  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return car_id;
}

base::Outcome<void> handle_lift_delete(db::Db& db, std::int64_t car_id) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  if (auto f = db.run("DELETE FROM lift_floors WHERE car_id=?1", car_id); !f) return db::refused(f.error());
  auto gone = db.run("DELETE FROM lift_cars WHERE id=?1", car_id);
  if (!gone) return db::refused(gone.error());
  if (*gone == 0) return base::refuse(base::RefusalKind::not_found, kNoCarText);
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace lift
