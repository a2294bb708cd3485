// A fresh database (with the built-in door group the opening seeds) and short ways to add card
// machines, door groups, people with their access settings, lift cars and slot scans.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "access/door_groups.h"
#include "schema/open.h"
#include "devices/device_records.h"
#include "support/temp_dir.h"

namespace people_test {

// Test suites derive from this class or use it under another name. Methods that write rows check
// their own statements, so a broken setup is reported where it happens and not as a puzzling
// result later.
class PeopleDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test runs on an
    // unopened database.
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  std::int64_t all_id() { return *access_rights::all_access_group_id(db); }

  devices::ActiveDevice add_device(const std::string& address, int node, const char* model = "E",
                                   bool retired = false) {
    const std::string key = devices::format_device_key(address, node);
    // retired_at stays NULL for a machine in use and gets a fixed time for a retired one. The key
    // is built from address and node, so a caller can form it again from the returned device.
    EXPECT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) "
                       "VALUES(?1,?2,?3,?4,?5,?6)",
                       key, address, node, "卡機 " + key, model,
                       retired ? db::Value("2024-01-01 00:00:00") : db::Value()));
    return devices::ActiveDevice{address, static_cast<std::uint8_t>(node)};
  }

  std::int64_t add_group(const std::string& name) {
    EXPECT_TRUE(db.run("INSERT INTO access_groups(name) VALUES(?1)", name));
    return db.last_insert_rowid();
  }

  void add_group_row(std::int64_t group, const devices::ActiveDevice& d, int bits) {
    EXPECT_TRUE(db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", group,
                       devices::format_device_key(d), bits));
  }

  // A person with a live identity; returns the identity id.
  std::int64_t add_person(std::uint32_t user_no, const std::string& name, std::uint32_t card = 0,
                          const char* status = "active") {
    // Card 0 stands for no card, and its display text is left empty.
    EXPECT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag,card_display,pin,employment_status) "
                       "VALUES(?1,?2,?3,?4,0,?5)",
                       user_no, name, card, card ? std::to_string(card) : std::string(), status));
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
    // The identity must be the last insert, because this returns the id of the row inserted last
    // on the connection.
    return db.last_insert_rowid();
  }

  void give_access(std::uint32_t user_no, std::int64_t group, int mode = 1, int zone = 0) {
    // Replacing lets a test call this again for the same person to change the access.
    EXPECT_TRUE(db.run("INSERT OR REPLACE INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,?3,?4)", user_no,
                       mode, zone, group));
  }

  // Retires the position's identity as a deletion does and leaves a clearing per card machine key.
  void vacate(std::uint32_t user_no, std::initializer_list<const char*> pending_keys = {}) {
    // The live identity is the one without a retirement time. The check covers both a failed query
    // and a position without an occupant, before the id is read.
    auto id = db.query_int("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
    ASSERT_TRUE(id && *id);
    // These clearings carry the id of the leaving person, so they stay apart from those of whoever
    // takes the position next.
    for (const char* key : pending_keys)
      EXPECT_TRUE(db.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(?1,?2,?3)", **id, user_no, key));
    // Once retired, the identity no longer blocks a new one for the same number. The row itself
    // stays, which keeps the links of assignments and clearings.
    EXPECT_TRUE(db.run("UPDATE person_identity SET retired_at='2024-05-01 00:00:00' WHERE id=?1", **id));
    EXPECT_TRUE(db.run("DELETE FROM user_access WHERE user_no=?1", user_no));
    EXPECT_TRUE(db.run("DELETE FROM users WHERE user_no=?1", user_no));
  }

  // NULL or no row gives -1, which cannot be mistaken for a real count of 0.
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }
  std::string text(const std::string& sql) { return db.query_text(sql)->value_or("<null>"); }

  // Members are destroyed in reverse order, so the connection closes before its temporary database
  // goes away.
  testing_support::TempDb t;
  db::Db db;
};

}  // namespace people_test
