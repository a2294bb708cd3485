// A fresh database for the time-zone tests, with quick ways to store zones and people with zone
// choices, and the zone records the tests build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "schema/open.h"
#include "support/temp_dir.h"
#include "timezones/editor.h"
#include "timezones/zones.h"

namespace timezones_test {

// A zone open (start, end) on every day of `open_days` (Sunday 0), closed on the others.
inline timezones::Zone zone(std::uint8_t idx, std::uint8_t link = timezones::kNoContinuation,
                            timezones::DayPeriod period = {480, 1080}, std::initializer_list<int> open_days = {1, 2, 3, 4, 5},
                            std::uint8_t level = 0, bool holiday_pass = false, std::string name = "") {
  timezones::Zone z;
  z.idx = idx;
  // An empty name becomes 時段 plus the number, so zone(1) is named 時段1; the workspace tests expect
  // names built on that, such as "時段1 副本" for a copy.
  z.name = name.empty() ? "時段" + std::to_string(idx) : name;
  z.link = link;
  z.level = level;
  z.holiday_pass = holiday_pass;
  for (int d : open_days) z.days[static_cast<std::size_t>(d)] = period;
  return z;
}

// GoogleTest builds a new object for each test, so no zone, person or device row carries over from
// one test to the next.
class ZoneDb : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  // A failed ASSERT ends only this helper; the test that called it goes on.
  void store(const timezones::Zone& z) { ASSERT_TRUE(timezones::upsert_time_zone(db, z.idx, z.name, z)); }
  void store_all(std::initializer_list<timezones::Zone> zones) {
    for (const auto& z : zones) store(z);
  }
  void person(int user_no, int zone, int zone2 = 0, const std::string& name = "") {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,?2)", user_no,
                       name.empty() ? "人員" + std::to_string(user_no) : name));
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id,zone2) VALUES(?1,1,?2,1,?3)", user_no, zone,
                       zone2));
  }
  template <class... A>
  void run(const std::string& sql, const A&... args) {
    auto r = db.run(sql, args...);
    ASSERT_TRUE(r) << r.error().display() << ": " << sql;
  }
  // A result without a value counts as 0 and a failed query as -1, which no COUNT(*) can give, so
  // a failure is not mistaken for a count.
  template <class... A>
  std::int64_t count(const std::string& sql, const A&... args) {
    auto n = db.query_int(sql, args...);
    EXPECT_TRUE(n) << n.error().display();
    return n ? n->value_or(0) : -1;
  }
  std::string device(const std::string& key, bool retired = false) {
    EXPECT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) VALUES(?1,?2,1,'門',"
                       "'E',?3)",
                       key, key.substr(0, key.find('@')), retired ? db::Value("2024-01-01 00:00:00") : db::Value()));
    return key;
  }

  // Must stay above `db`: members are destroyed in reverse order, so the connection goes before
  // the temporary database it was opened on.
  testing_support::TempDb t;
  db::Db db;
};

}  // namespace timezones_test
