// A 1 GiB site database for the backup and restore benchmarks: 600,000 access events of 500
// people on eight machines, then the rest of the gigabyte as a large site's photos and templates.
#pragma once

#include <cstdint>

#include <fmt/format.h>

#include "bench_db.h"

namespace bench_large_site {

inline constexpr std::int64_t kDatabaseBytes = std::int64_t{1} << 30;
inline constexpr int kEvents = 600000;

inline void fill_gigabyte(db::Db& db) {
  bench_db::must(db.exec("BEGIN"));
  bench_db::must(db.exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<{}-1) "
      "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
      "source_device,name_snapshot,device_name_snapshot,door_name_snapshot,port) "
      "SELECT datetime('2025-01-01','+'||(i*20)||' seconds'), datetime('2025-01-01','+'||(i*20)||' seconds'), 1, 11,"
      " '允許｜刷卡', 1+i%500, 100000+i%500, '1:'||printf('%05d',1+i%500), '127.0.0.1:'||(1+i%8)||'@1',"
      " '人員'||(i%500), '卡機'||(i%8), '門'||(i%8), i FROM n",
      kEvents)));
  bench_db::must(db.exec("COMMIT"));
  bench_db::must(db.exec("CREATE TABLE bench_filler(id INTEGER PRIMARY KEY, data BLOB)"));
  for (;;) {
    const auto pages = db.query_int("PRAGMA page_count");
    const auto page_size = db.query_int("PRAGMA page_size");
    bench_db::must(pages);
    bench_db::must(page_size);
    if (pages->value_or(0) * page_size->value_or(0) >= kDatabaseBytes) break;
    bench_db::must(db.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                           "INSERT INTO bench_filler(data) SELECT randomblob(16000) FROM n"));
  }
  bench_db::must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

}  // namespace bench_large_site
