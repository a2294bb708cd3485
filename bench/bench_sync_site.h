// A large site for the card-machine sync reads: 65,535 people on 16 card machines, either without
// access settings (every person's record refused: "unset") or each with a card and every door
// (every person still to be written on every card machine). Kept under $ORVI_BENCH_CACHE; a run works on a copy.
#pragma once

#include <string>

#include <fmt/format.h>

#include "bench_db.h"

namespace bench_sync_site {

inline constexpr int kLargeSite = 65535;

// Each fixture has its own fill: one lambda shared by both would keep the `access` of the first
// call, and the second file would be the first one again.
inline void fill_large_site(db::Db& db, bool access) {
  bench_db::must(db.exec("BEGIN"));
  for (int d = 1; d <= 16; ++d)
    bench_db::must(db.run("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES(?1,?2,1,?3,?4)",
                          fmt::format("127.0.0.1:{}@1", d), fmt::format("127.0.0.1:{}", d),
                          fmt::format("卡機{}", d), fmt::format("門{}", d)));
  bench_db::add_people(db, kLargeSite);
  if (access) {
    // Cards the card machines take (numbers up to 65535), and every door.
    bench_db::must(db.exec("UPDATE users SET card_tag=user_no,card_display='1:'||printf('%05d',user_no)"));
    bench_db::must(db.exec("INSERT INTO user_access(user_no,mode,zone,group_id) SELECT user_no,1,0,"
                           "(SELECT id FROM access_groups WHERE builtin='all') FROM users"));
  }
  bench_db::must(db.exec("COMMIT"));
  bench_db::must(db.exec("ANALYZE"));
}

inline const std::string& large_site(bool access) {
  if (access) {
    static const std::string due =
        bench_db::cached("people_page_due", "v3", [](db::Db& db) { fill_large_site(db, true); }).path;
    return due;
  }
  static const std::string unset =
      bench_db::cached("people_page_unset", "v2", [](db::Db& db) { fill_large_site(db, false); }).path;
  return unset;
}

}  // namespace bench_sync_site
