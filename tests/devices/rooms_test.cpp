// The device list, the rooms board of the power savers and the rooms save.
#include "devices/rooms.h"

#include <gtest/gtest.h>
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include "schema/open.h"
#include "devices/change_seq.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// The helpers write the rows straight into the tables the board is built from, so each test
// controls times and states exactly. The board is then read as JSON through the same functions the
// tests are about.
class Rooms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
  // next line.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  void saver(const std::string& key, const std::string& name, const std::string& area, const std::string& door) {
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver,area,door_name) "
                       "VALUES(?1,?2,1,?3,'H',1,?4,?5)",
                       key, key.substr(0, key.find('@')), name, area, door));
  }
  // The SQL numbers its parameters in another order than this signature: ?1 is the time and ?2 the
  // event name. Code 49 and card 0 are the same for every event, so tests tell events apart by
  // name, time and user.
  void event(const std::string& key, const char* name, const char* time, int user_no, const char* snapshot = "") {
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,name_snapshot,"
                       "source_device) VALUES(1,?1,49,?2,?3,0,?4,?5)",
                       time, name, user_no, snapshot, key));
  }
  // The event collection checked some machine in service this long ago (SQLite modifier text).
  void collector_checked(const std::string& key, const char* state, const char* ago) {
    // A second call for the same machine moves its existing row, which lets a test change state
    // and age halfway through.
    ASSERT_TRUE(db.run("INSERT INTO event_transport_health(source_device,state,checked_at) VALUES(?1,?2,"
                       "datetime('now',?3)) ON CONFLICT(source_device) DO UPDATE SET state=?2,checked_at=datetime('now',?3)",
                       key, state, ago));
  }
  // Same upsert for the probe's own table, so the two sources can be given different ages for one
  // machine.
  void probed(const std::string& key, const char* state, const char* ago) {
    ASSERT_TRUE(db.run("INSERT INTO device_probe_health(device_key,state,checked_at) VALUES(?1,?2,"
                       "datetime('now',?3)) ON CONFLICT(device_key) DO UPDATE SET state=?2,checked_at=datetime('now',?3)",
                       key, state, ago));
  }
  // Builds the board anew on each call. A test that changes rows has to call it again to see the
  // effect.
  json board() {
    auto b = devices::list_rooms_live(db);
    EXPECT_TRUE(b) << b.error().text;
    return b ? json::parse(http::document_text(*b)) : json();
  }
  // A key that is not on the board gives a null value, not a test failure.
  json room(const json& b, const std::string& key) {
    for (const auto& r : b["rooms"]) {
      if (r["key"] == key) return r;
    }
    return json();
  }
  std::vector<std::string> order(const json& b) {
    std::vector<std::string> keys;
    for (const auto& r : b["rooms"]) keys.push_back(r["key"]);
    return keys;
  }
  base::Outcome<base::Document> save(devices::RoomsSave s) { return devices::save_rooms_layout(db, s); }
  // Gives the stored layout as raw text, or empty text when there is no such row.
  std::string setting() { return db.query_text("SELECT value FROM app_settings WHERE key='rooms_layout'")->value_or(""); }

  testing_support::TempDb t;
  db::Db db;
};

TEST_F(Rooms, NoPowerSaversGiveAnEmptyBoardWithTheStoredFloors) {
  // The power saver flag alone does not make a room: this machine has it but is model E.
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) VALUES('e@1','e',1,'E 機','E',1)");
  // The stored order names x@1, which is not registered. That creates no room, while the floors
  // are still handed out.
  exec(R"(INSERT INTO app_settings(key,value) VALUES('rooms_layout','{"floors":["3F","1F"],"rooms":["x@1"]}'))");
  auto b = board();
  EXPECT_EQ(b["rooms"], json::array());
  EXPECT_EQ(b["counts"], json::parse(R"({"none":0,"occupied":0,"offline":0,"total":0,"vacant":0})"));
  EXPECT_EQ(b["floors"], json::parse(R"(["3F","1F"])"));
  EXPECT_EQ(b["ok"], true);
  EXPECT_EQ(b["seq"], devices::current_change_seq());
  auto text = devices::list_rooms_live(db);
  // Checked on the raw text because a parsed nlohmann::json object sorts its keys and would hide
  // the order in which they were written.
  EXPECT_TRUE(http::document_text(*text).starts_with(R"({"counts":{"none":0,)"));
}

TEST_F(Rooms, OccupancyComesFromTheNewestPowerSaverEvent) {
  saver("10.0.0.1:1621@1", "101 房", "1F", "101");
  saver("10.0.0.2:1621@1", "102 房", "1F", "");
  saver("10.0.0.3:1621@1", "103 房", "", " 103 ");
  exec("INSERT INTO users(user_no,name) VALUES(7,'  王小明 '),(8,'  ')");
  // The first machine goes off at 07:00 and on at 08:05:09, so the newer event makes it occupied
  // since "08:05".
  event("10.0.0.1:1621@1", "節電器｜關閉", "2024-03-01 07:00:00", 7);
  event("10.0.0.1:1621@1", "節電器｜啟動", "2024-03-01 08:05:09", 7);
  // These two times use a 'T' between date and time; the clock part has to be cut out of both
  // spellings.
  event("10.0.0.2:1621@1", "節電器｜啟動", "2024-03-01T09:30:00", 8, " 林 ");
  event("10.0.0.2:1621@1", "節電器｜關閉", "2024-03-01T10:45:00", 8);
  // This event is neither 啟動 nor 關閉, so it says nothing about occupancy: the room stays at "none"
  // with no event time.
  event("10.0.0.3:1621@1", "節電器｜插拔卡", "2024-03-01 11:00:00", 7);

  auto b = board();
  auto occupied = room(b, "10.0.0.1:1621@1");
  EXPECT_EQ(occupied["state"], "occupied");
  // The registered name is stored with blanks around it and shown without them.
  EXPECT_EQ(occupied["person"], "王小明");
  EXPECT_EQ(occupied["user_no"], 7);
  EXPECT_EQ(occupied["since"], "08:05");
  EXPECT_EQ(occupied["event_at"], "2024-03-01 08:05:09");
  EXPECT_EQ(occupied["room"], "101");
  EXPECT_EQ(occupied["floor"], "1F");

  auto vacant = room(b, "10.0.0.2:1621@1");
  EXPECT_EQ(vacant["state"], "vacant");
  EXPECT_EQ(vacant["person"], "");
  // The event that emptied the room carried user 8, but a vacant room shows neither a person nor a
  // number.
  EXPECT_TRUE(vacant["user_no"].is_null());
  EXPECT_EQ(vacant["since"], "10:45");
  EXPECT_EQ(vacant["room"], "102 房");  // no room number: the machine's name

  auto none = room(b, "10.0.0.3:1621@1");
  EXPECT_EQ(none["state"], "none");
  EXPECT_EQ(none["since"], "");
  EXPECT_TRUE(none["event_at"].is_null());
  EXPECT_EQ(none["floor"], "未分樓層");
  EXPECT_EQ(none["room"], "103");
  // door_name is passed on exactly as stored; only the derived "room" above is trimmed.
  EXPECT_EQ(none["door_name"], " 103 ");
  EXPECT_EQ(b["counts"], json::parse(R"({"none":1,"occupied":1,"offline":0,"total":3,"vacant":1})"));

  // The occupant's name falls back to the event's snapshot when the register has none.
  event("10.0.0.2:1621@1", "節電器｜啟動", "2024-03-01 12:00:00", 8, " 林 ");
  // User 8 is registered with a name of blanks only, which counts as none, so the trimmed snapshot
  // is used. The new event must also win over the 10:45 one, though as plain text its time sorts
  // earlier, since a blank comes before 'T'.
  EXPECT_EQ(room(board(), "10.0.0.2:1621@1")["person"], "林");
}

TEST_F(Rooms, LinkFollowsTheNewerOfProbeAndTransportWhileTheCollectorRuns) {
  // Four cases: a has a good probe newer than a failed collection, b a good collection newer than
  // a failed probe, c equal ages, and d a good collection but a held queue.
  const std::string a = "10.0.0.1:1621@1", b = "10.0.0.2:1621@1", c = "10.0.0.3:1621@1", d = "10.0.0.4:1621@1";
  for (const auto& k : {a, b, c, d}) saver(k, k, "1F", "");
  collector_checked(a, "transport_error", "-2 minutes");
  probed(a, "response", "-1 minutes");
  collector_checked(b, "response", "-1 minutes");
  probed(b, "transport_error", "-2 minutes");
  // The probe is written second. If the clock ticks between the two calls the probe is the newer,
  // so the result is the same as for equal times.
  collector_checked(c, "transport_error", "-1 minutes");
  probed(c, "response", "-1 minutes");
  collector_checked(d, "response", "-1 minutes");
  exec("INSERT INTO queue_holds(device,reason) VALUES('10.0.0.4:1621@1','model_mismatch_e')");

  auto board_now = board();
  EXPECT_EQ(room(board_now, a)["link"], "online");
  EXPECT_EQ(room(board_now, b)["link"], "online");
  EXPECT_EQ(room(board_now, c)["link"], "online");  // equal times: the probe decides
  EXPECT_EQ(room(board_now, d)["link"], "unknown");  // held queue
  // The roles are now turned round: b gets a failed probe newer than its good collection and drops
  // to offline, while a gets a good collection newer than its failed probe and stays online.
  probed(b, "transport_error", "+0 minutes");
  collector_checked(a, "response", "+0 minutes");
  probed(a, "transport_error", "-1 minutes");
  board_now = board();
  EXPECT_EQ(room(board_now, b)["link"], "offline");
  EXPECT_TRUE(room(board_now, b)["offline"].get<bool>());
  EXPECT_FALSE(room(board_now, b)["online"].get<bool>());
  EXPECT_EQ(room(board_now, a)["link"], "online");
  EXPECT_EQ(board_now["counts"]["offline"], 1);

  // With the collector silent for more than five minutes nothing is known, even after a probe.
  for (const auto& k : {a, b, c, d}) collector_checked(k, "response", "-6 minutes");
  // Every collection row is now six minutes old. Even a probe from this moment does not bring a's
  // link back.
  probed(a, "response", "+0 minutes");
  // Kept in a variable because the loop refers into it; looping over board()["rooms"] directly
  // would leave a reference into a temporary that may already be gone.
  const auto stale = board();
  for (const auto& r : stale["rooms"]) EXPECT_EQ(r["link"], "unknown") << r["key"];
}

TEST_F(Rooms, LastReceivedIsTheLaterOfResponseAndReceipt) {
  saver("10.0.0.1:1621@1", "a", "", "");
  saver("10.0.0.2:1621@1", "b", "", "");
  exec("INSERT INTO event_transport_health(source_device,state,last_response_at) VALUES('10.0.0.1:1621@1','response',"
       "'2024-03-01 08:00:00')");
  // The older receipt is listed last, so the answer has to be the latest of all receipts, 09:00,
  // and that in turn beats the response at 08:00.
  exec("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,last_seen) VALUES"
       "('10.0.0.1:1621@1',1,x'01',1,'2024-03-01 09:00:00'),('10.0.0.1:1621@1',1,x'02',1,'2024-03-01 07:00:00')");
  auto b = board();
  EXPECT_EQ(room(b, "10.0.0.1:1621@1")["last_received_at"], "2024-03-01 09:00:00");
  // A machine with neither a response nor a receipt has no time at all.
  EXPECT_TRUE(room(b, "10.0.0.2:1621@1")["last_received_at"].is_null());
}

TEST_F(Rooms, LayoutOrdersFloorsAndRoomsThenNaturalOrder) {
  saver("k1@1", "r", "1F", "110");
  saver("k2@1", "r", "3F", "302");
  saver("k3@1", "r", "10F", "1");
  saver("k4@1", "r", "2F", "1");
  saver("k5@1", "r", "", "9");
  saver("k6@1", "r", "3F", "301");
  saver("k7@1", "r", "1F", "12");
  saver("k8@1", "r", "1F", "12");
  exec(R"(INSERT INTO app_settings(key,value) VALUES('rooms_layout','[["3F","1F"],["k8@1"]]'))");
  // Listed floors come first in their stored order, 3F then 1F. On 1F the listed k8@1 leads, then
  // 12 before 110 because numbers compare by value. Floors not listed follow, 2F before 10F, and
  // the room without a floor is last.
  EXPECT_EQ(order(board()), (std::vector<std::string>{"k6@1", "k2@1", "k8@1", "k7@1", "k1@1", "k4@1", "k3@1", "k5@1"}));
  // A layout that does not read counts as none.
  exec(R"(UPDATE app_settings SET value='{"floors":"3F"}' WHERE key='rooms_layout')");
  auto b = board();
  EXPECT_EQ(b["floors"], json::array());
  // Here "floors" is text where a list is needed, so the whole order is natural: 1F, 2F, 3F, 10F,
  // then no floor. k7@1 and k8@1 share number 12 and fall in key order.
  EXPECT_EQ(order(b), (std::vector<std::string>{"k7@1", "k8@1", "k1@1", "k4@1", "k6@1", "k2@1", "k3@1", "k5@1"}));
}

TEST_F(Rooms, SavingOneRoomStoresItsFloorAndNumber) {
  saver("k1@1", "r", "1F", "101");
  const auto before = devices::current_change_seq();
  // Key, floor and room are all trimmed. 未分樓層 is the label shown for a room without a floor, so it
  // is stored as empty text and comes back as the label in the answer.
  auto r = save({.key = " k1@1 ", .floor = " 未分樓層 ", .room = " 201 "});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_GT(devices::current_change_seq(), before);
  auto b = json::parse(http::document_text(*r));
  EXPECT_EQ(b["msg"], "房間設定已儲存");
  EXPECT_EQ(b["rooms"][0]["floor"], "未分樓層");
  EXPECT_EQ(b["rooms"][0]["room"], "201");
  // Compared as an optional, so that an empty area is told apart from NULL.
  EXPECT_EQ(*db.query_text("SELECT area FROM configured_devices"), std::optional<std::string>(""));

  // Only the given parameters change; a machine that is no power saver is refused.
  ASSERT_TRUE(save({.key = "k1@1", .room = "202"}));
  // The floor was not given in this save, so the area stays as the earlier save left it, empty,
  // and only the number changes.
  EXPECT_EQ(*db.query_text("SELECT area||'/'||door_name FROM configured_devices"), "/202");
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) VALUES('e@1','e',1,'e','E',1)");
  // e@1 has the power saver flag but is model E, so it is no room. The other two are one character
  // over the limit of 60.
  struct Case {
    devices::RoomsSave save;
    const char* refusal;
  } cases[] = {
      {{.key = "e@1", .floor = "1F"}, "找不到這台節電器"},
      {{.key = "k1@1", .floor = std::string(61, 'F')}, "樓層名稱最多 60 字"},
      {{.key = "k1@1", .room = std::string(61, '1')}, "房號最多 60 字"},
  };
  for (const auto& c : cases) {
    auto refused = save(c.save);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, c.refusal);
  }
  EXPECT_EQ(*db.query_text("SELECT area||'/'||door_name FROM configured_devices WHERE device_key='k1@1'"), "/202");
}

TEST_F(Rooms, SavingALayoutCleansFloorsAndOrdersRooms) {
  saver("k1@1", "r", "1F", "101");
  saver("k2@1", "r", "1F", "102");
  ASSERT_TRUE(db.exec("UPDATE configured_devices SET retired_at='2024-01-01' WHERE device_key='k2@1'"));
  // Rooms may be objects or [key, floor, room] lists, and a null or absent value leaves that
  // column alone. Here k2@1 gets floor 2F and keeps 102, while k1@1 keeps 1F and gets number 9.
  // Blanks around the document and the unknown "extra" are accepted.
  auto r = save({.layout = R"( {"floors":[" 3F ","","1F","3F","未分樓層"],"rooms":[)"
                           R"({"key":" k2@1 ","floor":"2F","room":null},["k1@1",null,"9"],{"key":""},{"key":"k1@1"},)"
                           R"({"key":"none@1","floor":"5F"}],"extra":1} )"});
  ASSERT_TRUE(r) << r.error().text;
  // The blank floor and the second 3F are dropped, as are the empty key and the repeated k1@1. The
  // unregistered none@1 keeps its place in the order.
  EXPECT_EQ(setting(), R"({"floors":["3F","1F","未分樓層"],"rooms":["k2@1","k1@1","none@1"]})");
  // The retired k2@1 was updated too, and none@1 did not become a machine.
  EXPECT_EQ(*db.query_text("SELECT group_concat(area||'/'||door_name,',') FROM (SELECT * FROM configured_devices "
                           "ORDER BY device_key)"),
            "1F/9,2F/102");

  // Both spellings of an empty layout clear the stored order; neither means "leave as it is".
  for (const char* empty : {"[]", "{}"}) {
    ASSERT_TRUE(save({.layout = empty}));
    EXPECT_EQ(setting(), R"({"floors":[],"rooms":[]})");
  }
}

TEST_F(Rooms, ARefusedLayoutLeavesNothingOfTheSave) {
  saver("k1@1", "r", "1F", "101");
  ASSERT_TRUE(save({.layout = R"({"floors":["1F"]})"}));
  // In turn: a floor of 61 characters, a room that is a number, text after the document, a list of
  // three parts, and a room without a key. Only the first is refused for its length.
  for (const std::string& layout :
       {std::string(R"({"floors":[")") + std::string(61, 'F') + R"("]})", std::string(R"({"floors":[],"rooms":[1]})"),
        std::string(R"({"floors":[]} x)"), std::string(R"([[],[],[]])"), std::string(R"({"rooms":[{"floor":"1F"}]})")}) {
    // The single room change is valid by itself. It has to be dropped with the bad layout, which
    // the area still being 1F shows below.
    auto r = save({.key = "k1@1", .floor = "9F", .layout = layout});
    ASSERT_FALSE(r) << layout;
    EXPECT_TRUE(r.error().text == "樓層名稱最多 60 字" || r.error().text == "房間排列格式不正確") << r.error().text;
  }
  EXPECT_EQ(setting(), R"({"floors":["1F"],"rooms":[]})");
  EXPECT_EQ(*db.query_text("SELECT area FROM configured_devices"), "1F");
}

TEST_F(Rooms, DeviceListShowsEveryMachineAndTheSerialPorts) {
  // Inserted in reverse key order, with a quote in one name, to check both the sorting and the
  // escaping in the answer.
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver,area,retired_at,apply_target,"
       "model_confirmed) VALUES('COM3@2','COM3',2,'後\"門','E',1,'B','2024-01-01 00:00:00',0,0),"
       "('10.0.0.1:1621@1','10.0.0.1:1621',1,'大門','H',1,'A',NULL,1,1)");
  auto list = devices::device_list_json(db);
  ASSERT_TRUE(list);
  const std::string text = http::document_text(*list);
  // The serial ports depend on the host that runs the test, so only the part from "devices" on is
  // compared as text.
  const std::string devices_part = text.substr(text.find(R"("devices":)"));
  // Comparing text pins down the field order, the flags as true and false where the table holds 1
  // and 0, and null for a machine in service.
  EXPECT_EQ(devices_part,
            R"("devices":[{"key":"10.0.0.1:1621@1","address":"10.0.0.1:1621","node":1,"name":"大門","retired_at":null,)"
            R"("model":"H","area":"A","door_name":"","direction":"single","apply_target":true,"power_saver":true,)"
            R"("model_confirmed":true},{"key":"COM3@2","address":"COM3","node":2,"name":"後\"門",)"
            R"("retired_at":"2024-01-01 00:00:00","model":"E","area":"B","door_name":"","direction":"single",)"
            R"("apply_target":false,"power_saver":false,"model_confirmed":false}]})");
  EXPECT_TRUE(text.starts_with(R"({"ok":true,"serial_supported":true,"serial_ports":[)"));
  EXPECT_TRUE(json::parse(text)["serial_ports"].is_array());
}

}  // namespace
