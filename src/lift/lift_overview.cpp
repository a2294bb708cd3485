#include "lift/lift_overview.h"

#include <map>
#include <utility>

#include "base/json.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "lift/floors.h"

namespace lift {
namespace {

namespace json = base::json;

constexpr std::string_view kAllGroup = "all";
constexpr std::string_view kSeriesH = "H";
constexpr std::string_view kSeriesE = "E";
constexpr std::uint32_t kDefaultFrom = 1;
constexpr std::uint32_t kDefaultTo = 100;

std::pair<std::uint32_t, std::uint32_t> remembered_range(db::Db& db) {
  auto text = db.query_text("SELECT value FROM app_settings WHERE key='lift_range'");
  if (!text || !*text) return {kDefaultFrom, kDefaultTo};
  const std::size_t dash = (*text)->find('-');
  if (dash == std::string::npos) return {kDefaultFrom, kDefaultTo};
  auto from = base::parse_u32(std::string_view(**text).substr(0, dash));
  auto to = base::parse_u32(std::string_view(**text).substr(dash + 1));
  if (!from || !to) return {kDefaultFrom, kDefaultTo};
  return {*from, *to};
}

}  // namespace

base::Outcome<base::Document> lift_overview(db::Db& db) {
  auto machines = db.query_rows(
      "SELECT device_key,name,COALESCE(model,'E'),retired_at IS NULL FROM configured_devices ORDER BY node,device_key");
  if (!machines) return db::refused(machines.error());
  std::map<std::string, std::string> device_names;
  json::Array devices;
  for (const auto& r : *machines) {
    device_names.emplace(r[0].s, r[1].s);
    if (r[3].i == 0) continue;
    devices.push_back(json::Object{
        {"device_key", r[0].s}, {"name", r[1].s}, {"series", r[2].s == kSeriesH ? kSeriesH : kSeriesE}});
  }

  auto cars = load_lift_cars(db);
  if (!cars) return db::refused(cars.error());
  json::Array car_list;
  for (const LiftCar& car : *cars) {
    auto model = db.query_text(
        "SELECT COALESCE(model,'E') FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL", car.device_key);
    const bool h = model && *model && **model == kSeriesH;
    json::Array floors;
    for (const LiftFloor& f : car.floors)
      floors.push_back(json::Object{{"name", f.name}, {"relay", f.relay ? json::Value(unsigned{*f.relay}) : json::Value()}});
    auto name = device_names.find(car.device_key);
    car_list.push_back(json::Object{{"boards", unsigned{car.boards}},
                                    {"device_key", car.device_key},
                                    {"device_name", name == device_names.end() ? std::string() : name->second},
                                    {"floors", json::Value(std::move(floors))},
                                    {"id", car.id},
                                    {"name", car.name},
                                    {"series", h ? kSeriesH : kSeriesE}});
  }

  auto car_keys = db.query_rows("SELECT id,device_key FROM lift_cars ORDER BY id");
  if (!car_keys) return db::refused(car_keys.error());
  auto bits = db.query_rows("SELECT group_id,device_key,door_bits FROM access_group_devices");
  if (!bits) return db::refused(bits.error());
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> door_bits;
  for (const auto& r : *bits) door_bits[{r[0].i, r[1].s}] = r[2].i;

  const auto [from, to] = remembered_range(db);

  auto depts = db.query_rows(
      "SELECT id,name,COALESCE(parent_id,0),sort_order FROM hr_departments WHERE active=1 "
      "ORDER BY sort_order,name COLLATE NOCASE");
  if (!depts) return db::refused(depts.error());
  json::Array dept_list;
  for (const auto& r : *depts)
    dept_list.push_back(json::Object{{"id", r[0].i}, {"name", r[1].s}, {"parent_id", r[2].i}, {"sort", r[3].i}});

  auto names = lift_floor_names(db);
  if (!names) return db::refused(names.error());
  json::Array floor_names;
  for (std::string& n : *names) floor_names.push_back(json::Value(std::move(n)));

  // Members in name order, "ok" among them; everybody's list last, written as text: at 65,535
  // people a tree of values would hold several times the answer.
  auto people = db.prepare(
      "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.lift_floors,''),COALESCE(a.mode,0),COALESCE(g.builtin,''),a.group_id,COALESCE(pa.department_id,0)\n"
      "             FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no LEFT JOIN access_groups g ON g.id=a.group_id\n"
      "             LEFT JOIN person_identity pi ON pi.user_no=u.user_no AND pi.retired_at IS NULL LEFT JOIN hr_person_assignments pa ON pa.person_id=pi.id\n"
      "             ORDER BY u.user_no");
  if (!people) return db::refused(people.error());
  std::string users;
  json::Writer w(users);
  w.open_array();
  for (;;) {
    auto row = people->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    w.open_object().open_array("cars");
    const bool all = people->text_view(4) == kAllGroup;
    const bool grouped = !people->is_null(5);
    if (people->int64(3) != 0 && (all || grouped)) {
      const std::int64_t group = people->int64(5);
      for (const auto& c : *car_keys) {
        auto it = door_bits.find({group, c[1].s});
        if (all || (it != door_bits.end() && it->second != 0)) w.value(c[0].i);
      }
    }
    w.close_array().member("dept", people->int64(6)).member("floors", people->text_view(2));
    w.member("name", people->text_view(1)).member("user_no", people->int64(0)).close_object();
  }
  w.close_array();
  return base::answer_with_ok(true, json::Object{{"cars", json::Value(std::move(car_list))},
                                                 {"depts", json::Value(std::move(dept_list))},
                                                 {"devices", json::Value(std::move(devices))},
                                                 {"floors", json::Value(std::move(floor_names))},
                                                 {"range", json::Value(json::Array{json::Value(from), json::Value(to)})},
                                                 {"users", json::written(std::move(users))}});
}

}  // namespace lift
