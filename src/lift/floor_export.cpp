#include "lift/floor_export.h"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "lift/controller.h"
#include "lift/floors.h"

namespace lift {
namespace {

constexpr std::string_view kFileNameTemplate = "LiftFloor{:02}.txt";
constexpr std::string_view kHeaderTemplate = "EANF,{:02},{},0,{},0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\n";
constexpr std::string_view kLabelHeadTemplate = "L{:02}{:02},";
constexpr std::string_view kLabelTailTemplate = "  #Floor {:02} ~ {} Label Name\r\n";
constexpr std::string_view kUnnamedRelayTemplate = "FL{}";
constexpr std::string_view kUserHeadTemplate = "U{:05},";
constexpr std::string_view kLineEnd = "\r\n";
constexpr int kLabelLines = 4;

}  // namespace

base::Outcome<LiftFile> handle_lift_export(db::Db& db, std::int64_t car_id) {
  auto cars = load_lift_cars(db);
  if (!cars) return db::refused(cars.error());
  auto found = std::find_if(cars->begin(), cars->end(), [&](const LiftCar& c) { return c.id == car_id; });
  if (found == cars->end()) return base::refuse(base::RefusalKind::not_found, kNoCarText);
  const LiftCar& car = *found;
  const auto position = static_cast<int>(found - cars->begin()) + 1;

  auto node = db.query_int("SELECT node FROM configured_devices WHERE device_key=?1", car.device_key);
  const std::int64_t node_number = node && *node ? **node : 0;

  std::map<int, std::string> label_of;
  for (const LiftFloor& f : car.floors)
    if (f.relay) label_of.emplace(*f.relay, f.name);
  std::string text = fmt::format(kHeaderTemplate, position, car.name, node_number);
  for (int line = 0; line < kLabelLines; ++line) {
    const int first = 1 + line * kRelaysPerBoard, last = first + kRelaysPerBoard - 1;
    text += fmt::format(kLabelHeadTemplate, first, last);
    for (int relay = first; relay <= last; ++relay) {
      auto it = label_of.find(relay);
      text += it != label_of.end() ? it->second : fmt::format(kUnnamedRelayTemplate, relay);
      text += ',';
    }
    text += fmt::format(kLabelTailTemplate, first, last);
  }

  const RelayMap relays = relay_map(car);
  auto people = db.query_rows("SELECT user_no,COALESCE(lift_floors,'') FROM users ORDER BY user_no");
  if (!people) return db::refused(people.error());
  for (const auto& r : *people) {
    std::vector<std::pair<std::int64_t, std::string>> kept;
    for (std::string_view name : floor_text_names(r[1].s))
      if (auto it = relays.find(std::string(name)); it != relays.end()) kept.emplace_back(it->second, name);
    if (kept.empty()) continue;
    std::sort(kept.begin(), kept.end());
    text += fmt::format(kUserHeadTemplate, r[0].i);
    for (const auto& k : kept) text += k.second + ',';
    text += kLineEnd;
  }
  return LiftFile{fmt::format(kFileNameTemplate, position), std::move(text)};
}

}  // namespace lift
