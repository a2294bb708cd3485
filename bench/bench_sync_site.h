// A large site for the card-machine sync reads: 65,535 people on 16 card machines, either without
// access settings (every person's record refused: "unset") or each with a card and every door
// (every person still to be written on every card machine), or that site once everybody has been
// written everywhere (every record verified as it is today: each state compares a fingerprint:
// 1,048,560 upload attempts). Kept under $ORVI_BENCH_CACHE; a run works on a copy.
#pragma once

#include <string>

#include <fmt/format.h>

#include "bench_db.h"
#include "devices/device_records.h"
#include "jobs/item_fingerprint.h"
#include "people/device_user_record.h"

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
        bench_db::cached("people_page_due", "v4", [](db::Db& db) { fill_large_site(db, true); }).path;
    return due;
  }
  static const std::string unset =
      bench_db::cached("people_page_unset", "v3", [](db::Db& db) { fill_large_site(db, false); }).path;
  return unset;
}

// Every person's record verified on every card machine with today's fingerprint.
inline void add_verified_attempts(db::Db& db) {
  bench_db::must(db.exec("BEGIN"));
  auto active = devices::list_active_devices(db);
  bench_db::must(active);
  auto batch = people::prepare_record_batch(db, *active);
  bench_db::must(batch);
  auto insert = db.prepare(
      "INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state,operation,"
      "started_at,finished_at,fingerprint) SELECT ?1,?2,p.id,?3,?4,?5,'verified','write','2025-01-01 00:00:00',"
      "'2025-01-01 00:00:01',?6 FROM person_identity p WHERE p.user_no=?2 AND p.retired_at IS NULL");
  bench_db::must(insert);
  for (int u = 1; u <= kLargeSite; ++u) {
    auto plan = people::build_device_user_record(db, *batch, static_cast<std::uint32_t>(u));
    if (!plan) continue;
    for (std::size_t i = 0; i < plan->entries.size(); ++i) {
      const auto& e = plan->entries[i];
      bench_db::must(insert->reset());
      bench_db::must(insert->bind_all(batch->facts[i].key, u, plan->fingerprint, e.allowed ? 1 : 0, e.record.doors,
                                      jobs::apply_item_fingerprint(*plan, e)));
      bench_db::must(insert->step());
    }
  }
  *insert = db::Stmt();
  bench_db::must(db.exec("COMMIT"));
  bench_db::must(db.exec("ANALYZE"));
}

inline const std::string& synced_site() {
  static const std::string synced = bench_db::cached("people_page_synced", "v2", [](db::Db& db) {
                                      fill_large_site(db, true);
                                      add_verified_attempts(db);
                                    }).path;
  return synced;
}

// What changes one person's sync state on the synced site, as a clerk or a card machine does:
// a PIN saved (a new fingerprint), or the record as it stands written and verified once more.
inline void save_pin(db::Db& db, int user_no, int pin) {
  bench_db::must(db.run("UPDATE users SET pin=?1 WHERE user_no=?2", pin, user_no));
}
inline void verify_again(db::Db& db, int user_no) {
  bench_db::must(db.run(
      "INSERT INTO device_upload_attempts(device_key,user_no,person_id,preview_token,allowed,door_bits,state,operation,"
      "started_at,finished_at,fingerprint) SELECT device_key,user_no,person_id,preview_token,allowed,door_bits,"
      "'verified','write',started_at,finished_at,fingerprint FROM device_upload_attempts WHERE user_no=?1 "
      "ORDER BY id DESC LIMIT 1",
      user_no));
}

}  // namespace bench_sync_site
