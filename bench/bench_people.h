// The register of the card-machine benchmarks: one configured card machine and a number of
// people, each with a card, a name and every door.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "db/sqlite.h"

namespace bench_people {

inline bool seed_machine_and_people(db::Db& db, const std::string& key, const std::string& endpoint, std::uint32_t people) {
  if (!db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'門')", key, endpoint))
    return false;
  if (!db.run("INSERT INTO access_groups(name,builtin) SELECT '全部門（ALL）','all' WHERE NOT EXISTS("
              "SELECT 1 FROM access_groups WHERE builtin='all')"))
    return false;
  if (!db.exec("BEGIN")) return false;
  for (std::uint32_t u = 1; u <= people; ++u) {
    if (!db.run("INSERT INTO users(user_no,name,card_tag,card_display,pin,alias,employment_status) "
                "VALUES(?1,?2,?3,?3,0,?4,'active')",
                u, fmt::format("人員{}", u), 100000 + u, fmt::format("P{}", u)) ||
        !db.run("INSERT INTO person_identity(user_no) VALUES(?1)", u) ||
        !db.run("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT ?1,1,0,id FROM access_groups "
                "WHERE builtin='all'",
                u))
      return false;
  }
  return static_cast<bool>(db.exec("COMMIT"));
}

}  // namespace bench_people
