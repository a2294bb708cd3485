// A fresh database with quick writers of what the punch export reads: people with their register
// and profile rows, card-machine events with their snapshots, phone punches and corrections.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "schema/open.h"
#include "support/temp_dir.h"

namespace punch_export_test {

// One access_events row; a snapshot left unset stays NULL.
struct Ev {
  std::string event_time = "2026-01-15 08:30:15";
  std::optional<std::string> created_at = "2026-01-15 08:30:20";
  std::optional<std::int64_t> node = 1;
  std::optional<std::int64_t> node_snapshot;
  std::int64_t func_code = 11;
  std::string event_name = "允許｜刷卡";
  std::optional<std::int64_t> user_no = 1;
  std::optional<std::int64_t> card_tag;
  std::optional<std::string> source_device = "10.0.0.5:1621@1";
  std::optional<std::string> door_name;
  std::string device_name = "大門";
  std::optional<std::string> emp_id, name, alias, dept, direction;
};

class PunchDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  std::int64_t add_event(const Ev& e) {
    // The port differs on every row, so that the de-duplicating index keeps every test row.
    auto r = db.run(
        "INSERT INTO access_events(event_time,created_at,node,device_node_snapshot,func_code,event_name,user_no,"
        "card_tag,source_device,door_name_snapshot,device_name_snapshot,emp_id_snapshot,name_snapshot,alias_snapshot,"
        "dept_name_snapshot,device_direction_snapshot,port) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
        e.event_time, e.created_at, e.node, e.node_snapshot, e.func_code, e.event_name, e.user_no, e.card_tag,
        e.source_device, e.door_name, e.device_name, e.emp_id, e.name, e.alias, e.dept, e.direction, ++port_);
    EXPECT_TRUE(r) << r.error().display();
    return db.last_insert_rowid();
  }

  // A person with a current identity (made now unless one is live already).
  void add_person(std::uint32_t user_no, const std::string& name, const std::string& emp_id,
                  std::optional<std::int64_t> card = {}, const char* kind = "staff") {
    auto r = db.run(
        "INSERT INTO users(user_no,name,emp_id,card_tag,person_kind) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(user_no) DO "
        "UPDATE SET name=excluded.name,emp_id=excluded.emp_id,card_tag=excluded.card_tag,person_kind=excluded.person_kind",
        user_no, name, emp_id, card, kind);
    EXPECT_TRUE(r) << r.error().display();
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) SELECT ?1,'2025-01-01 00:00:00' WHERE NOT "
                       "EXISTS(SELECT 1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL)",
                       user_no));
  }

  // Retires the position's current occupant at a UTC time; returns the retired identity's id.
  std::int64_t retire(std::uint32_t user_no, const std::string& utc) {
    const auto id = db.query_int("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
    EXPECT_TRUE(id && *id);
    EXPECT_TRUE(db.run("UPDATE person_identity SET retired_at=?2 WHERE id=?1", **id, utc));
    return **id;
  }

  void add_profile(std::uint32_t user_no, const std::string& national_id, const std::string& dept1,
                   const std::string& dept2 = "", const std::string& address = "", const std::string& car = "",
                   const std::string& group = "") {
    auto r = db.run(
        "INSERT INTO legacy_user_profiles(user_no,national_id,department1_name,department2_name,address,car_no,"
        "attendance_group_name) VALUES(?1,?2,?3,?4,?5,?6,?7)",
        user_no, national_id, dept1, dept2, address, car, group);
    EXPECT_TRUE(r) << r.error().display();
  }

  void assign_department(std::uint32_t user_no, const std::string& department) {
    EXPECT_TRUE(db.run("INSERT INTO hr_departments(name) VALUES(?1)", department));
    const std::int64_t dept = db.last_insert_rowid();
    EXPECT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                       "SELECT id,?2,'2025-01-01' FROM person_identity WHERE user_no=?1 AND retired_at IS NULL",
                       user_no, dept));
  }

  void add_phone_punch(std::uint32_t user_no, const std::string& date, const std::string& time,
                       const std::string& direction) {
    auto r = db.run("INSERT INTO punches(user_no,date,time,source,direction) VALUES(?1,?2,?3,'mobile_gps',?4)", user_no,
                    date, time, direction);
    EXPECT_TRUE(r) << r.error().display();
  }

  // A correction; its person is bound to the position's current identity unless one is given.
  void add_correction(std::uint32_t user_no, const std::string& date, const std::string& time, const std::string& kind,
                      const std::string& status, std::optional<std::int64_t> person_id = {}) {
    auto r = db.run(
        "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,status,"
        "created_by,person_id) VALUES(?1,?2,?2,?3,?4,'忘刷',?5,1,?6)",
        user_no, date, time, kind, status, person_id);
    EXPECT_TRUE(r) << r.error().display();
  }

  void save_settings(const std::string& json) {
    auto r = db.run("INSERT INTO app_settings(key,value) VALUES('punch_export_settings_v1',?1) "
                    "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                    json);
    EXPECT_TRUE(r) << r.error().display();
  }

  testing_support::TempDb t;
  db::Db db;

 private:
  int port_ = 0;
};

inline std::string decode_base64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : in) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  return out;
}

}  // namespace punch_export_test
