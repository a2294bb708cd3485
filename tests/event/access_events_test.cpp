/*
 * Checks how one access record from a card machine is stored and how the stored records are
 * listed. A granted swipe leads to three rows, the event, a punch for its minute and a link
 * between them, and the tests check that these appear together, once, or not at all. Each test
 * opens a database file of its own with two configured machines, stores events through the same
 * call and reads the tables back with plain SQL. Further tests cover files with an older link
 * table, the person and machine details copied into each row, and the list that merges events with
 * door commands.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include "support/nlohmann_json.h"

#include "access/door_commands.h"
#include "event/access_events.h"
#include "schema/open.h"
#include "attendance/roster/day_punches.h"
#include "punches/punch_writer.h"
#include "devices/change_seq.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;
// These keys must match the device_key values SetUp inserts. With any other text the machine
// counts as not configured and its snapshots take the fallback for deleted machines.
constexpr const char* kKeyH = "192.168.1.20:1621@1";
constexpr const char* kKeyE = "192.168.1.21:1621@2";

// Gives a record for 2024-03-01 08:30:15 at door 1 of node 1. Two calls with equal arguments give
// the same event, so a test that needs distinct events changes the second, the minute or another
// field. The node stays 1 even when the test stores the record under kKeyE.
protocol::EventRecord swipe(std::uint8_t code, std::uint16_t user, std::uint32_t card = 1000) {
  protocol::EventRecord e;
  e.node = 1, e.year = 24, e.month = 3, e.day = 1, e.hour = 8, e.minute = 30, e.second = 15;
  e.door = 1, e.func_code = code, e.user_no = user, e.card_tag = card;
  return e;
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // The group rows decide the no-door test: group 3 has door bit 1 on the H machine, group 2 has
    // a row there with no bits, and group 1 is the built-in one for all doors. OR REPLACE keeps
    // the insert from failing if a group with one of these ids is already there.
    ASSERT_TRUE(db.exec(
        "INSERT INTO configured_devices(device_key,address,node,name,model,area,door_name,direction) VALUES"
        "('192.168.1.20:1621@1','192.168.1.20:1621',1,'大門','H','一樓','正門','in'),"
        "('192.168.1.21:1621@2','192.168.1.21:1621',2,'後門','E','','','single');"
        "INSERT OR REPLACE INTO access_groups(id,name,builtin) VALUES(1,'全部','all'),(2,'辦公室',''),(3,'大門組','');"
        "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(3,'192.168.1.20:1621@1',1),"
        "(2,'192.168.1.20:1621@1',0);"));
  }
  // Writes the three rows a person needs here. The employee id and alias come from the number, so
  // 5 gives E5 and a5. An ASSERT that fails in here ends only this helper, not the test that
  // called it.
  void add_person(int user_no, const char* name, std::uint32_t card, int mode = 1, int group = 2,
                  const char* status = "active") {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,card_tag,employment_status,emp_id,alias) VALUES(?1,?2,?3,?4,'E'||?1,'a'||?1)",
                       user_no, name, card, status));
    ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,0,?3)", user_no, mode, group));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", user_no));
  }
  // A query that yields no value gives -1, so it can't pass for a count of zero.
  std::int64_t count(const char* sql) { return db.query_int(sql)->value_or(-1); }
  // On an error the text "null" is parsed instead, so the caller gets a JSON null of size 0 and
  // the failure shows up as a message, not as a parse exception.
  nlohmann::json list() {
    auto text = event::list_access_events(db);
    EXPECT_TRUE(text) << text.error().display();
    return nlohmann::json::parse(text.value_or("null"));
  }
  // Declared before db, because members are destroyed in reverse order: the connection goes first,
  // then the temporary file it uses.
  TempDb t;
  db::Db db;
};

TEST_F(Events, SameGrantedSwipeTwiceStoresOneEventPunchAndLink) {
  add_person(5, "王小明", 1000);
  // The result holds either an error or a bool. Comparing it with true or false tells a new event
  // from a duplicate, while ASSERT_TRUE on the result elsewhere in these tests only says that no
  // error occurred.
  EXPECT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  EXPECT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_events"), 1);
  // The punch keeps the minute only: 08:30:15 becomes 08:30.
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches WHERE user_no=5 AND date='2024-03-01' AND time='08:30' AND source='live'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_punch_links l JOIN access_events e ON e.id=l.event_id "
                  "WHERE l.user_no=5 AND l.date='2024-03-01' AND l.time='08:30'"),
            1);
}

// One link per event, keyed by the event, and the lookup by the punch beside it.
TEST_F(Events, LinksAreKeyedByTheEventWithTheLookupByThePunch) {
  // Each column reads name:type:notnull:pk. Only event_id has a pk position, so an event can have
  // one link at most.
  EXPECT_EQ(db.query_text("SELECT group_concat(name||':'||type||':'||\"notnull\"||':'||pk,' ') FROM "
                          "pragma_table_info('event_punch_links')")
                ->value_or(""),
            "event_id:INTEGER:0:1 user_no:INTEGER:1:0 date:TEXT:1:0 time:TEXT:1:0");
  // The three punch columns lead, so the index finds the events of a punch, and event_id at the
  // end lets it answer without reading the table.
  EXPECT_EQ(db.query_text("SELECT group_concat(name,',') FROM pragma_index_info('attendance_punch_source_lookup')")
                ->value_or(""),
            "user_no,date,time,event_id");
  EXPECT_EQ(db.query_text("SELECT sql FROM sqlite_master WHERE name='event_punch_links'")->value_or("").find("WITHOUT ROWID"),
            std::string::npos);
  add_person(5, "王小明", 1000);
  ASSERT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  // The first event of a new database has id 1 and is already linked to 08:30, so a second link to
  // 08:31 has to break the primary key.
  EXPECT_FALSE(db.exec("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(1,5,'2024-03-01','08:31')"));
}

// The links of a file made while they were keyed by the punch, with the table of that time.
constexpr const char* kLinksByPunch =
    "DROP TABLE event_punch_links;"
    "CREATE TABLE event_punch_links(event_id INTEGER NOT NULL,user_no INTEGER NOT NULL,date TEXT NOT NULL,"
    "time TEXT NOT NULL,PRIMARY KEY(user_no,date,time,event_id)) WITHOUT ROWID;";
// The inner query sorts by event and then time, so the joined text can be compared as a whole even
// when one event has two links.
constexpr const char* kAllLinks = "SELECT group_concat(event_id||' '||user_no||' '||date||' '||time,'|') FROM "
                                  "(SELECT * FROM event_punch_links ORDER BY event_id,time)";

// Such a file opens with every link copied back, one per event, and the lookup index again.
TEST_F(Events, LinksOfAFileKeyedByThePunchAreCopiedBackOnePerEvent) {
  add_person(5, "王小明", 1000);
  ASSERT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  auto later = swipe(11, 5);
  later.minute = 31;
  // Stored under the other machine, whose direction is 'single', so the two punches can be told
  // apart by direction further down.
  ASSERT_EQ(event::store_access_event(db, later, kKeyE, "live"), true);
  // Dropping the table also drops its links and its lookup index, so the links are inserted again
  // by hand and the index is expected to be gone.
  ASSERT_TRUE(db.exec(kLinksByPunch));
  ASSERT_TRUE(db.exec("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(1,5,'2024-03-01','08:30'),"
                      "(2,5,'2024-03-01','08:31')"));
  ASSERT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='attendance_punch_source_lookup'"), 0);
  // The open on the right runs while db still holds its earlier connection; only then is that one
  // replaced.
  db = schema::open_db(t.path()).value();
  EXPECT_EQ(db.query_text(kAllLinks)->value_or(""), "1 5 2024-03-01 08:30|2 5 2024-03-01 08:31");
  EXPECT_EQ(db.query_text("SELECT sql FROM sqlite_master WHERE name='event_punch_links'")->value_or("").find("WITHOUT ROWID"),
            std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='attendance_punch_source_lookup'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name='event_punch_links_new'"), 0);
  auto day = attendance::load_day_punches(db, 5, "2024-03-01", "2024-03-02", "00:00");
  ASSERT_TRUE(day) << day.error().text;
  // The directions are reached through the links: 08:30 came from the machine set to 'in', and
  // 08:31 from the 'single' one, which gives an empty direction.
  EXPECT_EQ(day->directions, (std::vector<std::string>{"in", ""}));
  // Stored after the open, the same swipe again adds no second link, and no event gets two.
  later.minute = 32;
  ASSERT_EQ(event::store_access_event(db, later, kKeyH, "live"), true);
  ASSERT_EQ(event::store_access_event(db, later, kKeyH, "live"), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_punch_links WHERE time='08:32'"), 1);
  EXPECT_FALSE(db.exec("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(2,5,'2024-03-01','08:40')"));
}

// An event linked to two punches there is no link to keep: the open says which event, and the
// file keeps its table and both links for someone to decide.
TEST_F(Events, AnEventLinkedTwiceInAFileKeyedByThePunchIsReported) {
  add_person(5, "王小明", 1000);
  ASSERT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  ASSERT_TRUE(db.exec(kLinksByPunch));
  // The older primary key covers user, date, time and event together, so it accepts event 1 with
  // both 08:30 and 08:31.
  ASSERT_TRUE(db.exec("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(1,5,'2024-03-01','08:30'),"
                      "(1,5,'2024-03-01','08:31')"));
  // Lets go of the current connection before the open that is expected to fail.
  db = db::Db();
  auto opened = schema::open_db(t.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(), "通行紀錄 #1 連到 2 筆打卡，無法整理打卡連結；資料庫沒有升級");
  // The full open refuses this file, so the plain one is used to look at what it left behind.
  db = schema::open_plain(t.path(), true).value();
  EXPECT_EQ(db.query_text(kAllLinks)->value_or(""), "1 5 2024-03-01 08:30|1 5 2024-03-01 08:31");
  EXPECT_NE(db.query_text("SELECT sql FROM sqlite_master WHERE name='event_punch_links'")->value_or("").find("WITHOUT ROWID"),
            std::string::npos);
}

// The device key is part of what makes an event the same. The third call matters because a unique
// index in SQLite treats NULLs as different from each other, yet a repeat without a key must still
// be found.
TEST_F(Events, SameEventWithAndWithoutDeviceKeyIsTwoRows) {
  ASSERT_TRUE(event::store_access_event(db, swipe(4, 5), kKeyH, "live"));
  EXPECT_EQ(event::store_access_event(db, swipe(4, 5), std::nullopt, "701Server.msg"), true);
  EXPECT_EQ(event::store_access_event(db, swipe(4, 5), std::nullopt, "701Server.msg"), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_events"), 2);
}

TEST_F(Events, RowFreezesPersonAndCardMachineAsTheyWere) {
  add_person(5, "王小明", 123456);
  // The assignment points to the id in person_identity, not to the user number, and starts before
  // the day of the swipe, so it is in force at that time.
  ASSERT_TRUE(db.exec("INSERT INTO hr_departments(id,name) VALUES(3,'業務部'); INSERT INTO hr_positions(id,name) VALUES(4,'經理');"
                      "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) "
                      "SELECT id,3,4,'2024-01-01' FROM person_identity WHERE user_no=5"));
  auto e = swipe(11, 5, 123456);
  ASSERT_TRUE(event::store_access_event(db, e, kKeyH, "live"));
  e.func_code = 4;
  e.node = 7;
  ASSERT_TRUE(event::store_access_event(db, e, "10.9.9.9:1621@7", "live"));  // not configured
  // Renaming after both events are stored shows that the rows hold copies, not a lookup made when
  // they are read.
  ASSERT_TRUE(db.run("UPDATE users SET name='改名' WHERE user_no=5"));

  auto rows = db.query_rows(
      "SELECT event_time,event_name,card_display,name_snapshot,device_name_snapshot,device_node_snapshot,"
      "device_direction_snapshot,person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,dept_name_snapshot,"
      "title_snapshot,door_name_snapshot,area_snapshot,deny_reason_snapshot,port,source_device FROM access_events ORDER BY id");
  ASSERT_EQ(rows->size(), 2u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a[0].s, "2024-03-01 08:30:15");
  EXPECT_EQ(a[1].s, "允許｜刷卡");
  // The card number is shown as its high and low 16 bits: 123456 = 1 × 65536 + 57920.
  EXPECT_EQ(a[2].s, "1:57920");
  EXPECT_EQ(a[3].s, "王小明");
  EXPECT_EQ(a[4].s, "大門");
  EXPECT_EQ(a[5].i, 1);
  EXPECT_EQ(a[6].s, "in");
  EXPECT_EQ(a[7].i, 5);
  EXPECT_EQ(a[8].s, "a5");
  EXPECT_EQ(a[9].s, "E5");
  EXPECT_EQ(a[10].i, 3);
  EXPECT_EQ(a[11].s, "業務部");
  EXPECT_EQ(a[12].s, "經理");
  EXPECT_EQ(a[13].s, "正門");
  EXPECT_EQ(a[14].s, "一樓");
  EXPECT_TRUE(a[15].is_null());
  EXPECT_EQ(a[16].i, 1);
  const auto& b = (*rows)[1];
  // With no configured row to copy from, the name is built from the node in the record, the
  // direction becomes 'single', and door and area are empty texts.
  EXPECT_EQ(b[4].s, "已刪除的卡機 #7");
  EXPECT_EQ(b[5].i, 7);
  EXPECT_EQ(b[6].s, "single");
  EXPECT_EQ(b[13].s, "");
  EXPECT_EQ(b[14].s, "");
  EXPECT_EQ(b[17].s, "10.9.9.9:1621@7");
}

// Codes 0 and 3 find the person by card, code 16 gives nobody, and code 4 takes the reported
// position. Person 9 is added before person 4 with the same card, so the expected 4 comes from the
// lowest number and not from the order of insertion.
TEST_F(Events, PersonOfTheEventFollowsTheFunctionCode) {
  add_person(9, "九", 777);
  add_person(4, "四", 777);  // same card, lower position
  add_person(6, "六", 888);
  struct Case {
    std::uint8_t code;
    std::uint16_t user;
    std::uint32_t card;
    std::int64_t person;
    std::optional<std::string> name;
  };
  // The largest values of the two fields, 4294967295 for the card and 65535 for the position,
  // count as nothing reported, as card 0 does.
  const Case cases[] = {
      {0, 6, 777, 4, "四"},             // card refusal: the card's lowest owner, not the reported position
      {3, 6, 0, 0, std::nullopt},       // no usable card
      {0, 6, 4294967295u, 0, std::nullopt},
      {3, 6, 555, 0, std::nullopt},     // card nobody holds
      {16, 6, 888, 0, std::nullopt},    // exit button
      {4, 65535, 888, 0, std::nullopt}, // no person reported
      {4, 6, 888, 6, "六"},
      {4, 300, 888, 300, std::nullopt}, // position without a person: empty snapshot
  };
  std::uint8_t second = 0;
  for (const auto& c : cases) {
    auto e = swipe(c.code, c.user, c.card);
    // A time of its own for each case, so none can be taken for a duplicate and the row with the
    // highest id is the one just stored.
    e.second = second++;
    ASSERT_EQ(event::store_access_event(db, e, kKeyE, "live"), true);
    auto row = db.query_rows("SELECT person_no_snapshot,name_snapshot,emp_id_snapshot FROM access_events ORDER BY id DESC LIMIT 1");
    EXPECT_EQ((*row)[0][0].i, c.person) << int(c.code) << "/" << c.user;
    // A NULL name is kept apart from an empty one, so position 300 passes only if its name was
    // stored as NULL while the number itself was kept.
    EXPECT_EQ((*row)[0][1].is_null() ? std::nullopt : std::optional<std::string>((*row)[0][1].s), c.name) << int(c.code);
  }
}

// A refusal gets the reason only when the card's holder is active, has a mode other than 0, is not
// in the built-in group, and has a group that opens no door on that H machine. A group with no row
// for the machine counts the same as a row with no bits.
TEST_F(Events, HSeriesRefusalWithoutADoorIsMarked) {
  add_person(1, "無門", 11, 1, 2);            // group 2 has door_bits 0 on the H machine
  add_person(2, "全部", 12, 1, 1);            // built-in all group
  add_person(3, "停用", 13, 0, 2);            // mode 0
  add_person(4, "離職", 14, 1, 2, "inactive");
  add_person(5, "有門", 15, 1, 3);            // group 3 opens a door there
  add_person(6, "無列", 16, 1, 4);            // group without any row
  struct Case {
    std::uint32_t card;
    const char* key;
    bool no_door;
  };
  // The first two cases use the same card and the same node in the record; only the device key
  // differs, so the key decides which machine is checked.
  const Case cases[] = {{11, kKeyH, true}, {11, kKeyE, false}, {12, kKeyH, false}, {13, kKeyH, false},
                        {14, kKeyH, false}, {15, kKeyH, false}, {16, kKeyH, true}};
  std::uint8_t second = 0;
  for (const auto& c : cases) {
    auto e = swipe(3, 0, c.card);
    e.second = second++;
    ASSERT_TRUE(event::store_access_event(db, e, c.key, "live"));
    auto reason = db.query_text("SELECT deny_reason_snapshot FROM access_events ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(reason->value_or("null"), c.no_door ? "no_door" : "null") << c.card << " " << c.key;
  }
  // Without a device key there is no machine to check.
  ASSERT_TRUE(event::store_access_event(db, swipe(3, 0, 11), std::nullopt, "701Server.msg"));
  EXPECT_EQ(db.query_text("SELECT deny_reason_snapshot FROM access_events ORDER BY id DESC LIMIT 1")->value_or("null"), "null");
}

TEST_F(Events, SwipeInAMinuteThatHasAPunchStoresEventAndLinkOnly) {
  ASSERT_TRUE(punches::insert_punch(db, 5, "2024-03-01", "08:30", "dut"));
  // The punch already there keeps its source 'dut', and the event is linked to it instead of to a
  // second punch.
  ASSERT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 1);
  EXPECT_EQ(db.query_text("SELECT source FROM punches")->value_or(""), "dut");
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_punch_links"), 1);
  // Only a granted swipe makes a punch.
  ASSERT_TRUE(event::store_access_event(db, swipe(10, 6), kKeyH, "live"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 1);
}

TEST_F(Events, PowerSaverEventWakesWaitersOnlyWhenNew) {
  auto e = swipe(49, 5);
  e.detail_code = 1;
  // The counter is read without a database, so the test compares against its current value and
  // does not assume where it starts.
  const auto before = devices::current_change_seq();
  ASSERT_EQ(event::store_access_event(db, e, kKeyH, "live"), true);
  EXPECT_EQ(devices::current_change_seq(), before + 1);
  ASSERT_EQ(event::store_access_event(db, e, kKeyH, "live"), false);
  EXPECT_EQ(devices::current_change_seq(), before + 1);
  EXPECT_EQ(db.query_text("SELECT event_name FROM access_events")->value_or(""), "節電器｜啟動");
}

TEST_F(Events, FailureAfterTheEventRowLeavesNothingAndTheRetryStoresAll) {
  add_person(5, "王小明", 1000);
  // With March closed, storing a swipe of that month also has to add a row to
  // attendance_period_changes, which makes a fourth table to undo.
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                     "VALUES('2024-03',1,'closed','{}','x',1)"));
  // RAISE(ABORT) takes back only the failing insert. The event row and the other rows written
  // before it go away only if the store rolls them back itself.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON event_punch_links BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  auto r = event::store_access_event(db, swipe(11, 5), kKeyH, "live");
  ASSERT_FALSE(r);
  EXPECT_FALSE(db.in_transaction());
  for (const char* table : {"access_events", "punches", "event_punch_links", "attendance_period_changes"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table).c_str()), 0) << table;

  ASSERT_TRUE(db.exec("DROP TRIGGER refuse"));
  // This must report a new event: a row left over from the failed attempt would make it a
  // duplicate, and its punch and link would never be made.
  EXPECT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  for (const char* table : {"access_events", "punches", "event_punch_links", "attendance_period_changes"})
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table).c_str()), 1) << table;
}

// Here the caller owns the transaction, so the store may not roll all of it back: person 5's event
// must survive the failure of person 6's, and the caller can still commit.
TEST_F(Events, InsideTheCallersTransactionAFailureUndoesOnlyThisEvent) {
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON event_punch_links WHEN NEW.user_no=6 "
                      "BEGIN SELECT RAISE(ABORT,'refused'); END"));
  auto tx = db::Tx::immediate(db);
  ASSERT_TRUE(tx);
  ASSERT_EQ(event::store_access_event(db, swipe(11, 5), kKeyH, "live"), true);
  ASSERT_FALSE(event::store_access_event(db, swipe(11, 6), kKeyH, "live"));
  ASSERT_TRUE(db.in_transaction());
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_events"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches WHERE user_no=6"), 0);
}

TEST_F(Events, ListOnEmptyDatabaseIsAnEmptyArray) { EXPECT_EQ(event::list_access_events(db).value(), "[]"); }

TEST_F(Events, ListMergesNewestFirstWithDoorCommandsAheadOnEqualTimes) {
  add_person(5, "王小明", 1000);
  ASSERT_TRUE(event::store_access_event(db, swipe(11, 5), kKeyH, "live"));
  auto e = swipe(49, 0, 0);
  e.minute = 31;
  ASSERT_TRUE(event::store_access_event(db, e, std::nullopt, "701Server.msg"));
  // The order follows created_at, not the event time. The swipe, with id 1, gets the same
  // created_at as the door command below, and the second event gets a later one.
  ASSERT_TRUE(db.exec("UPDATE access_events SET created_at='2024-03-01 08:30:20' WHERE id=1;"
                      "UPDATE access_events SET created_at='2024-03-01 08:31:00' WHERE id=2;"));
  auto cmd = access_rights::insert_door_command(db, kKeyH, 1, "主門", 3, "管理員");
  ASSERT_TRUE(cmd);
  ASSERT_TRUE(access_rights::update_door_command(db, *cmd, "confirmed", "ok"));
  ASSERT_TRUE(db.run("UPDATE door_commands SET created_at='2024-03-01 08:30:20' WHERE id=?1", static_cast<long long>(*cmd)));

  const auto j = list();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["func_code"], 49);
  EXPECT_EQ(j[0]["event"], "節電器｜插拔卡");  // the function's name, not the sub-event
  EXPECT_EQ(j[0]["source_known"], false);
  EXPECT_EQ(j[0]["source_device"], "");
  EXPECT_EQ(j[0]["device_name"], "已刪除的卡機 #1");
  EXPECT_EQ(j[0]["card_assigned"], false);

  // Keys in their fixed order, texts escaped.
  const std::string raw = event::list_access_events(db).value();
  // The raw text is checked because the parsed object no longer shows the order of the keys.
  // Entries for door commands carry an origin and a null func_code; the swipe's entry has no
  // origin at all.
  EXPECT_NE(raw.find(R"({"time":"2024-03-01 08:30:20","node":1,"user_no":0,"card":"—","name":"管理員",)"
                     R"("event":"本系統｜遠端開門（主門）卡機已回覆","source_device":"192.168.1.20:1621@1",)"
                     R"("device_name":"大門","source_known":true,"origin":"system","func_code":null,"card_assigned":false})"),
            std::string::npos)
      << raw;
  // The closing bracket at the end of this text also ties the swipe to the last place in the
  // array, after the door command with the equal time.
  EXPECT_NE(raw.find(R"({"time":"2024-03-01 08:30:15","node":1,"user_no":5,"card":"0:01000","name":"王小明",)"
                     R"("event":"允許｜刷卡","source_device":"192.168.1.20:1621@1","device_name":"大門",)"
                     R"("source_known":true,"func_code":11,"card_assigned":true}])"),
            std::string::npos)
      << raw;
  EXPECT_EQ(j[1]["origin"], "system");
  EXPECT_EQ(j[2]["func_code"], 11);
}

TEST_F(Events, ListKeepsOnlyTheNewestHundred) {
  for (int i = 0; i < 3; ++i) {
    auto e = swipe(4, 5);
    e.second = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(event::store_access_event(db, e, kKeyH, "live"));
  }
  // Makes the three events older than the commands inserted next, so of 103 entries the oldest
  // three are dropped. The limit applies to the merged list, not to each source.
  ASSERT_TRUE(db.exec("UPDATE access_events SET created_at='2024-01-01 00:00:00'"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(access_rights::insert_door_command(db, kKeyH, 1, "主門", 1, "a"));
  const auto j = list();
  ASSERT_EQ(j.size(), 100u);
  for (const auto& entry : j) EXPECT_EQ(entry["origin"], "system");
}

// A snapshot wins whenever there is one. Without it, code 3 with position 6 gives 0, code 4 with
// position 6 gives 6, and a missing position gives 0. The argument is the table alias the
// expression is built for.
TEST_F(Events, PersonNumberExpressionTreatsCardRefusalsAsNobody) {
  EXPECT_EQ(event::person_no_expr("e"),
            "COALESCE(e.person_no_snapshot,CASE WHEN e.func_code IN (0,3) THEN 0 ELSE COALESCE(e.user_no,0) END)");
}

TEST_F(Events, DoorCommandForADeletedMachineKeepsAFallbackSnapshot) {
  auto id = access_rights::insert_door_command(db, "10.0.0.9:1621@9", 9, "2", 4, "值班");
  ASSERT_TRUE(id);
  auto rows = db.query_rows("SELECT device_name_snapshot,device_node_snapshot,door_name_snapshot,area_snapshot,"
                            "direction_snapshot,state,detail,actor_id,actor_name FROM door_commands WHERE id=?1",
                            static_cast<long long>(*id));
  const auto& r = (*rows)[0];
  // The node passed in, 9, supplies the number in the name. The door text "2" is not copied to the
  // door name, which stays empty for an unknown machine.
  EXPECT_EQ(r[0].s, "已刪除的卡機 #9");
  EXPECT_EQ(r[1].i, 9);
  EXPECT_EQ(r[2].s, "");
  EXPECT_EQ(r[3].s, "");
  EXPECT_EQ(r[4].s, "single");
  EXPECT_EQ(r[5].s, "sending");
  EXPECT_EQ(r[6].s, "");
  // The update returns how many rows it changed, so an unknown id gives 0 and not an error.
  EXPECT_EQ(access_rights::update_door_command(db, *id, "failed", "逾時"), 1);
  EXPECT_EQ(access_rights::update_door_command(db, *id + 100, "failed", "x"), 0);
  EXPECT_EQ(db.query_text("SELECT state||'/'||detail FROM door_commands")->value_or(""), "failed/逾時");
}

// Needs no database, so it stands outside the fixture. A state the function doesn't know gets the
// same text as "sending", meaning the result is unclear, so it never reads as a success.
TEST(DoorCommandText, EveryStateNamesTheRemoteOpening) {
  struct Case {
    const char* state;
    const char* text;
  };
  const Case cases[] = {{"confirmed", "本系統｜遠端開門（1）卡機已回覆"},
                        {"sent_unconfirmed", "本系統｜遠端開門（1）已送出，卡機未回覆確認"},
                        {"failed", "本系統｜遠端開門（1）失敗或結果不明"},
                        {"sending", "本系統｜遠端開門（1）結果不明"},
                        {"whatever", "本系統｜遠端開門（1）結果不明"}};
  for (const auto& c : cases) EXPECT_EQ(access_rights::door_command_state_text("1", c.state), c.text);
}

}  // namespace
