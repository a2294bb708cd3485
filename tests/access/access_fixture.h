// A fresh database with the built-in door group, and quick ways to add card machines, people,
// door groups and access settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "access/door_groups.h"
#include "schema/open.h"
#include "devices/device_records.h"
#include "support/temp_dir.h"

namespace access_test {

// Googletest builds a new object for each test, so no rows carry over. The database is declared
// after the temporary directory and is therefore destroyed before it.
class AccessDb : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running on a database that is not ready.
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // The opening seeds this group on its own once the upgrade work is in; either way one row.
    ASSERT_TRUE(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS("
                       "SELECT 1 FROM access_groups WHERE builtin=?2)",
                       access_rights::kAllGroupName, access_rights::kAllGroupBuiltin));
  }

  // Dereferences without a check, relying on the row that SetUp makes sure of.
  std::int64_t all_id() { return *access_rights::all_access_group_id(db); }

  // Returns the device key.
  std::string add_device(const std::string& address, int node, const std::string& name, const char* model = "E",
                         bool retired = false, const std::string& door_name = "") {
    const std::string key = devices::format_device_key(address, node);
    // An empty Value stores NULL in retired_at, which marks the card machine as in use; a retired
    // one gets a fixed time.
    EXPECT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,door_name,retired_at) "
                       "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                       key, address, node, name, model, door_name,
                       retired ? db::Value("2024-01-01 00:00:00") : db::Value()));
    return key;
  }

  // The name is "p" and the number, so user 7 is "p7" in texts that name the person.
  void add_person(std::uint32_t user_no, const char* status = "active") {
    EXPECT_TRUE(db.run("INSERT INTO users(user_no,name,employment_status) VALUES(?1,?2,?3)", user_no,
                       "p" + std::to_string(user_no), status));
  }

  // A conflicting row is replaced whole, so columns not listed here, such as zone2 and the expiry,
  // return to their defaults.
  void give_access(std::uint32_t user_no, std::int64_t group, int mode = 1, int zone = 0) {
    EXPECT_TRUE(db.run("INSERT OR REPLACE INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,?3,?4)", user_no,
                       mode, zone, group));
  }

  std::int64_t add_group(const std::string& name) {
    EXPECT_TRUE(db.run("INSERT INTO access_groups(name) VALUES(?1)", name));
    // Must be read before another insert on this connection changes it.
    return db.last_insert_rowid();
  }

  // Bit 0 of door_bits is door 1, so 0b10 opens door 2 alone.
  void add_group_row(std::int64_t group, const std::string& key, int bits) {
    EXPECT_TRUE(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", group, key,
                       bits));
  }

  // A result without a value becomes -1, which cannot be taken for a count of 0.
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }

  testing_support::TempDb t;
  db::Db db;
};

}  // namespace access_test
