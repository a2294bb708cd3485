// A site with lift controllers for the lift tests: the apply-queue site plus helpers that store
// cars with their floors and people with floor texts, door groups and access modes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jobs/jobs_fixture.h"

namespace lift_test {

struct FloorRow {
  std::string name;
  std::optional<int> relay;
};

struct LiftSite : jobs_test::Site {
  // A car bound to the card machine with its floors in order; the car id.
  std::int64_t add_car(const std::string& name, const std::string& device_key, const std::vector<FloorRow>& floors,
                       int boards = 1) {
    run("INSERT INTO lift_cars(name,device_key,boards) VALUES(?1,?2,?3)", name, device_key, boards);
    const std::int64_t id = db.last_insert_rowid();
    for (std::size_t i = 0; i < floors.size(); ++i)
      run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,?2,?3,?4)", id, i, floors[i].name, floors[i].relay);
    return id;
  }
  void set_floors(std::uint32_t user_no, const std::string& text) {
    run("UPDATE users SET lift_floors=?2 WHERE user_no=?1", user_no, text);
  }
  std::string floors_of(std::uint32_t user_no) { return text("SELECT lift_floors FROM users WHERE user_no=?1", user_no); }
  // A person whose door group is an own group with the door bits on the card machine.
  void add_grouped_person(std::uint32_t user_no, const std::string& device_key, int door_bits, int mode = 1) {
    run("INSERT INTO users(user_no,name,card_tag,card_display,pin,alias,employment_status) VALUES(?1,?2,1,'1',0,'','active')",
        user_no, "人員" + std::to_string(user_no));
    run("INSERT INTO access_groups(name,builtin) VALUES(?1,'')", "群組" + std::to_string(user_no));
    const std::int64_t group = db.last_insert_rowid();
    run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", group, device_key, door_bits);
    run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,0,?3)", user_no, mode, group);
  }
};

// The mask of position n as the lift controller's memory holds it.
inline void put_mask(sim::NodeState& n, std::uint32_t position, std::uint32_t mask) {
  for (int i = 0; i < 4; ++i) n.memory[0x2500 + 4 * position + i] = static_cast<std::uint8_t>(mask >> (8 * i));
}
inline std::uint32_t mask_at(const sim::NodeState& n, std::uint32_t position) {
  std::uint32_t m = 0;
  for (int i = 0; i < 4; ++i) m |= std::uint32_t{n.memory[0x2500 + 4 * position + i]} << (8 * i);
  return m;
}

}  // namespace lift_test
