// A fresh database with quick writers of access events, door commands, people and card machines
// as the access log reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "access_log/log_tables.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace access_log_test {

// An access_events row; unset snapshots stay NULL.
struct Ev {
  // Members with a default describe an ordinary allowed swipe. To store NULL in one of them a test
  // has to assign an empty optional, as leaving it alone writes the default.
  std::optional<std::string> created_at = "2025-03-01 08:00:00";
  std::optional<std::string> event_time = "2025-03-01 08:00:00";
  std::optional<int> node = 1;
  std::optional<int> func_code = 11;
  std::optional<std::string> event_name = "允許｜刷卡";
  std::optional<std::int64_t> user_no = 1;
  std::optional<std::int64_t> card_tag;
  std::optional<std::string> card_display;
  std::optional<std::string> source_device = "10.0.0.5:1621@1";
  std::optional<std::string> name, alias, emp_id, dept_name, title;
  std::optional<std::int64_t> dept_id;
  std::string device_name = "大門";
  std::optional<std::string> area, direction, door_name, reason;
  int port = 1;
};

class LogDb : public ::testing::Test {
 protected:
  // A derived fixture that overrides this has to call it first, because its own inserts need the
  // open database.
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }

  // Binds the values by position, so columns, placeholders and arguments must keep the same order.
  // Returns the row id, with which a test can ask about this event later.
  std::int64_t add_event(const Ev& e) {
    // port varies with every row so that the de-duplicating index never joins two test rows.
    auto r = db.run(
        "INSERT INTO access_events(created_at,event_time,node,func_code,event_name,user_no,card_tag,card_display,"
        "source_device,name_snapshot,alias_snapshot,emp_id_snapshot,dept_name_snapshot,title_snapshot,dept_id_snapshot,"
        "device_name_snapshot,area_snapshot,device_direction_snapshot,door_name_snapshot,deny_reason_snapshot,port) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21)",
        e.created_at, e.event_time, e.node, e.func_code, e.event_name, e.user_no, e.card_tag, e.card_display,
        e.source_device, e.name, e.alias, e.emp_id, e.dept_name, e.title, e.dept_id, e.device_name, e.area, e.direction,
        e.door_name, e.reason, ++port_);
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(r) << r.error().display();
    return db.last_insert_rowid();
  }

  // Writes a command by the fixed actor 1, admin, with empty door, area and direction snapshots.
  // The key and the node are separate arguments, so a test that changes one should change both,
  // for example a key ending in @4 with node 4. The node is stored twice, as the node and as its
  // snapshot.
  std::int64_t add_command(const std::string& created_at, const std::string& door, const std::string& state,
                           const std::string& key = "10.0.0.5:1621@1", const std::string& device_name = "大門",
                           int node = 1) {
    auto r = db.run(
        "INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,device_node_snapshot,"
        "state,created_at,door_name_snapshot,area_snapshot,direction_snapshot) VALUES(?1,?2,?3,1,'admin',?4,?2,?5,?6,'','','')",
        key, node, door, device_name, state, created_at);
    EXPECT_TRUE(r) << r.error().display();
    return db.last_insert_rowid();
  }

  // Writes the users row and then makes sure that the person has a live identity, meaning a
  // person_identity row whose retired_at is NULL.
  void add_person(std::uint32_t user_no, const std::string& name, std::optional<std::int64_t> card = {},
                  const char* status = "active") {
    auto r = db.run("INSERT INTO users(user_no,name,card_tag,employment_status) VALUES(?1,?2,?3,?4)", user_no, name,
                    card, status);
    EXPECT_TRUE(r) << r.error().display();
    // Adds nothing where a live identity is already present, so this call never creates a second
    // one.
    EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) SELECT ?1,'2025-01-01 00:00:00' WHERE NOT "
                       "EXISTS(SELECT 1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL)",
                       user_no));
  }

  std::string add_device(const std::string& address, int node, const std::string& name, const std::string& door_name = "",
                         const std::string& area = "", const std::string& direction = "single", bool retired = false,
                         const char* model = "E") {
    const std::string key = address + "@" + std::to_string(node);
    auto r = db.run(
        "INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction,retired_at,model) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        key, address, node, name, door_name, area, direction, retired ? db::Value("2025-01-01 00:00:00") : db::Value(),
        model);
    EXPECT_TRUE(r) << r.error().display();
    return key;
  }

  // What the log keeps beside the events dropped, the file opened again (which makes it anew,
  // empty) and filled in steps of `step` events, as a file of an earlier version is after its start.
  void keep_anew(std::int64_t step = 7) {
    drop_kept();
    reopen();
    fill_kept(step);
  }
  void drop_kept() {
    // Triggers are dropped by name because SQLite removes a table's own triggers with it, but not
    // triggers on other tables that refer to it.
    for (const char* trigger : {"insert", "delete", "update"})
      ASSERT_TRUE(db.exec(std::string("DROP TRIGGER IF EXISTS access_log_keys_") + trigger));
    for (const char* table : {"access_log_groups", "access_log_holders", "access_log_keys", "access_log_holder_keys",
                              "access_log_fill", "access_log_fill_runs"})
      ASSERT_TRUE(db.exec(std::string("DROP TABLE IF EXISTS ") + table));
  }
  void reopen() {
    // The second connection is opened while db still holds the first; the old one is given up at
    // the move below, and a failed open leaves db as it was.
    auto reopened = schema::open_db(t.path());
    ASSERT_TRUE(reopened) << reopened.error().display();
    db = std::move(*reopened);
  }
  // Fill steps until there is nothing left to do; false when a step fails or the fill never ends.
  bool fill_kept(std::int64_t step) {
    // The bound turns a fill that keeps reporting work into a false result instead of a test that
    // hangs.
    for (int i = 0; i < 100000; ++i) {
      auto worked = access_log::fill_step(db, step);
      EXPECT_TRUE(worked) << worked.error().display();
      if (!worked) return false;
      if (!*worked) {
        // Running out of work is not enough: the tables must also report themselves complete, and
        // a failure to read that counts as false.
        auto complete = access_log::tables_complete(db);
        return complete && *complete;
      }
    }
    return false;
  }

  // Declared before db so that it is destroyed after it: the connection goes first, while the
  // temporary database it was opened from still exists.
  testing_support::TempDb t;
  db::Db db;

 private:
  // GoogleTest makes a new fixture object for each test, so ports start again at 1 in every fresh
  // database.
  int port_ = 0;
};

}  // namespace access_log_test
