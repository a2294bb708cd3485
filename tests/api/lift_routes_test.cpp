// The lift page's routes: car save and delete with their refusals and the carrying of floor
// names into people's floor texts, the overview, the lift floor file, and the read-back and the
// queued write of floor rights against a simulated H-series lift controller.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api/lift_routes.h"
#include "base/json.h"
#include "lift/lift_fixture.h"
#include "support/api_call.h"
#include "xlsx/base64.h"

namespace {

namespace json = base::json;
using testing_support::form_encode;

// The fixture sets up one simulated line with an H machine at node 1 and an E machine at node 2, a
// site database that lists both, and a caller that runs the route handlers on that same database.
// Tests change rows through site, call a handler, then check the answer, the stored rows and
// sometimes the simulator's memory.
class LiftRoutes : public ::testing::Test {
 public:
  // The endpoint comes from the running simulator, so the keys are built here and not written as
  // constants. A key has the form endpoint@node, which tests use when they write ep + "@3"
  // themselves.
  void SetUp() override {
    ep = sim.tcp_endpoint();
    h_key = site.add_device(ep, 1, "H");
    e_key = site.add_device(ep, 2, "E");
  }

  // Runs one handler and hands back its parsed answer. Refusals also come with status 200 and say
  // ok false in the body, so the status check holds for them too. A body that is not JSON fails
  // the test but still returns an empty value, which lets the test go on.
  json::Value call(api::Handler h, const std::string& method, const std::string& target, const std::string& body = {}) {
    auto r = caller.call(h, method, target, body);
    EXPECT_EQ(r.status, http::kStatusOk) << r.body;
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    // The raw text is kept because several tests compare the answer byte for byte, key order
    // included, which the parsed value can't show.
    last_body = r.body;
    return v ? *v : json::Value{};
  }
  // The route takes its JSON document as the form field data, so the document has to be encoded
  // before it can sit in a form body.
  json::Value save(const std::string& document) {
    return call(api::save_lift, "POST", "/api/lifts/save", "data=" + form_encode(document));
  }
  // The fallback text turns an absent message into a readable mismatch where the caller compares
  // it.
  static std::string msg(const json::Value& v) { return v.find("msg") ? v.find("msg")->text : "<none>"; }
  static bool ok(const json::Value& v) { return v.find("ok") && v.find("ok")->boolean; }
  // A stored car's floors as "name:relay" joined by ",".
  std::string stored_floors(std::int64_t car) {
    // The inner query sorts by seq so the joined text follows the configured order. A floor
    // without a relay reads as "RF:-", and a car without floors gives an empty text instead of
    // NULL.
    return site.text("SELECT COALESCE(group_concat(name||':'||COALESCE(relay,'-'),','),'') FROM "
                     "(SELECT name,relay FROM lift_floors WHERE car_id=?1 ORDER BY seq)",
                     car);
  }

  sim::Simulator sim{sim::options_with({{1, sim::Series::H}, {2, sim::Series::E}})};
  lift_test::LiftSite site;
  // Built from site.path, so site must stay declared above it: members are initialised in
  // declaration order.
  testing_support::ApiCaller caller{site.path};
  std::string ep, h_key, e_key, last_body;
};

// Sends documents that break a rule one by one and expects the exact refusal for each, then checks
// that no car or floor row was left behind.
TEST_F(LiftRoutes, SaveRefusalsStoreNothing) {
  // Retires the E machine from SetUp so that its key is known but no longer selectable. The
  // machine added at node 3 then serves as the E machine in use for the board limit case.
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", e_key);
  const std::string e_retired = e_key;
  // A ready-made key and value pair that the cases paste into their documents, since the endpoint
  // is not known before the run.
  const std::string h = "\"device_key\":\"" + h_key + "\"";
  site.add_device(ep, 3, "E");
  const std::string e = "\"device_key\":\"" + ep + "@3\"";
  struct Case {
    std::string document;
    std::string refusal;
  };
  // Limits are tried just past their edge. The long car name has 31 letters against 30, and the
  // long floor name has 11 characters against 10. With boards left out one board counts, so relays
  // run 1 to 16, and 0 and 17 both fail. Names are trimmed before they are compared, so " 1F "
  // clashes with "1F". Relay 2.0 is refused although its value is whole, and a floor without a
  // relay, such as 2F for user 12, can't be given to a person.
  const std::vector<Case> cases = {
      {R"({"name":"  ",)" + h + R"(,"floors":[{"name":"1F","relay":1}]})", "請填電梯名稱（30 字以內）"},
      {R"({"name":")" + std::string(31 * 3, 'x').substr(0, 31) + R"(",)" + h + R"(,"floors":[{"name":"1F"}]})",
       "請填電梯名稱（30 字以內）"},
      {R"({"name":"A","device_key":")" + e_retired + R"(","floors":[{"name":"1F"}]})", "請選擇電梯卡機"},
      {R"({"name":"A","device_key":"","floors":[{"name":"1F"}]})", "請選擇電梯卡機"},
      {R"({"name":"A",)" + h + R"(,"boards":3,"floors":[{"name":"1F"}]})", "H 系列卡機每人只有 32 路，樓控板最多 2 片"},
      {R"({"name":"A",)" + e + R"(,"boards":5,"floors":[{"name":"1F"}]})", "樓控板片數只能是 1～4"},
      {R"({"name":"A",)" + h + R"(,"floors":[]})", "請至少設定一個樓層"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F,2F"}]})", "樓層名稱要填寫，10 字以內，不能有逗號"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"一二三四五六七八九十壹"}]})", "樓層名稱要填寫，10 字以內，不能有逗號"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":1},{"name":" 1F ","relay":2}]})", "樓層名稱「1F」重複"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":0}]})", "「1F」的路數要在 1～16（1 片樓控板）"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":17}]})", "「1F」的路數要在 1～16（1 片樓控板）"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":2.0}]})", "「1F」的路數要在 1～16（1 片樓控板）"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":3},{"name":"2F","relay":3}]})", "第 3 路重複使用"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":1}],"users":{"x":["1F"]}})", "用戶位置「x」無效"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":1},{"name":"2F"}],"users":{"12":["2F"]}})",
       "用戶 12：這部電梯沒有「2F」"},
      {R"({"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":1}],"users":{"99999":["1F"]}})", "用戶位置 99999 沒有人員"},
      {R"({"id":77,"name":"A",)" + h + R"(,"floors":[{"name":"1F","relay":1}]})", "找不到這部電梯，請重新整理"},
  };
  for (const Case& c : cases) {
    const json::Value answer = save(c.document);
    EXPECT_FALSE(ok(answer)) << c.document;
    EXPECT_EQ(msg(answer), c.refusal) << c.document;
  }
  // Counted after the whole table has run, so a case that stored a row before refusing would show
  // up here.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_cars"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_floors"), 0);
  EXPECT_EQ(msg(call(api::save_lift, "POST", "/api/lifts/save", "data=" + form_encode("{\"name\":"))), "資料格式錯誤");
}

// Follows one car through a full save and later saves under its id, then checks that a second car
// can't take its name or its card machine.
TEST_F(LiftRoutes, SaveKeepsBoardsRelaysAndConflicts) {
  // Relay 48 is the last one on three boards of 16. A relay given as null and a relay left out are
  // two ways to say that the floor has none, and the spaces around the car name are dropped.
  const json::Value saved = save(R"({"name":" 客梯 ","device_key":")" + e_key +
                                 R"(","boards":3,"floors":[{"name":"B1","relay":48},{"name":"RF","relay":null},{"name":"1F"}]})");
  ASSERT_TRUE(ok(saved)) << last_body;
  // The id is 1 because this is the first car in a fresh database, and the later saves in this
  // test rely on it.
  EXPECT_EQ(last_body, R"({"id":1,"msg":"已儲存電梯設定；人員樓層要「同步卡機」才寫入","ok":true})");
  EXPECT_EQ(site.text("SELECT name||'|'||boards FROM lift_cars WHERE id=1"), "客梯|3");
  EXPECT_EQ(stored_floors(1), "B1:48,RF:-,1F:-");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='lift_save' AND target='電梯 #1' AND outcome='ok'"), 1);

  // Boards given as a text counts as missing: one board, so relay 48 no longer fits.
  EXPECT_EQ(msg(save(R"({"id":1,"name":"客梯","device_key":")" + e_key + R"(","boards":"3","floors":[{"name":"B1","relay":48}]})")),
            "「B1」的路數要在 1～16（1 片樓控板）");
  // The same car again with its own name and card machine is fine; another car may not take either.
  EXPECT_TRUE(ok(save(R"({"id":1,"name":"客梯","device_key":")" + e_key + R"(","floors":[{"name":"1F","relay":1}]})")));
  // This document has no id, so it asks for a new car and meets the rule that one card machine
  // serves one car. The next save uses the free H machine and so fails on the name instead.
  EXPECT_EQ(msg(save(R"({"name":"貨梯","device_key":")" + e_key + R"(","floors":[{"name":"1F","relay":1}]})")),
            "這台卡機已經是「客梯」的電梯卡機");
  EXPECT_EQ(msg(save(R"({"name":"客梯","device_key":")" + h_key + R"(","floors":[{"name":"1F","relay":1}]})")),
            "已經有叫「客梯」的電梯");
  // Still one row: the save under id 1 changed the car in place and the two refused saves added
  // nothing.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_cars"), 1);
}

// A person has one floor text that covers the floors of both cars, so saving car A must change A's
// names in it and leave B's alone. The steps build on each other, and the expected texts depend on
// the saves before them.
TEST_F(LiftRoutes, SaveCarriesRenamesAndGivenFloorsIntoPeople) {
  site.add_device(ep, 3, "E");
  const std::string other_key = ep + "@3";
  // Both cars have a floor called 3F, on relay 3 here and on relay 1 of car B. That shared name is
  // what makes the rename below ambiguous for people who hold 3F.
  const std::int64_t car = site.add_car("A", h_key, {{"1F", 1}, {"2F", 2}, {"3F", 3}});
  site.add_car("B", other_key, {{"3F", 1}, {"5F", 2}});
  for (std::uint32_t n : {10u, 11u, 12u}) site.add_person(n, n);
  site.set_floors(10, "3F");
  site.set_floors(11, "1F,3F");
  site.set_floors(12, "2F,5F");
  const std::string head = R"({"id":)" + std::to_string(car) + R"(,"name":"A","device_key":")" + h_key + R"(",)";

  // 3F of this car becomes 3A; car B still has a relayed 3F, so people keep it beside 3A.
  ASSERT_TRUE(ok(save(head + R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"3A","relay":3}]})")))
      << last_body;
  // Person 10 had just 3F. It stays for car B, and 3A is added for car A, so the person loses no
  // floor in either car.
  EXPECT_EQ(site.floors_of(10), "3F,3A");
  EXPECT_EQ(site.floors_of(11), "1F,3F,3A");

  // Given floors replace only this car's floors of that person, in the configured order.
  ASSERT_TRUE(ok(save(head + R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"3A","relay":3}],)" +
                      R"("users":{"12":["1F",5],"11":[]}})")));
  // Person 12 had 2F,5F. The list ["1F",5] replaces 2F with 1F, the number 5 is skipped because it
  // is not a text, and 5F stays since it belongs to car B.
  EXPECT_EQ(site.floors_of(12), "1F,5F");
  // An empty list takes away 1F and 3A, the floors of this car, and leaves the 3F that car B still
  // has.
  EXPECT_EQ(site.floors_of(11), "3F");

  // Once no car has a relayed 3F, the rename replaces it.
  site.run("UPDATE lift_floors SET relay=NULL WHERE name='3F'");
  // Gives person 10 the current name of relay 3, so the next save has something to rename. Person
  // 11 still holds 3F, which has lost its last relay.
  site.set_floors(10, "3A");
  ASSERT_TRUE(ok(save(head + R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"3B","relay":3}]})")));
  EXPECT_EQ(site.floors_of(10), "3B");
  EXPECT_EQ(site.floors_of(11), "") << "a save recomputes everyone: a name no car relays any more is dropped";

  // A refused save in the transaction (a person who does not exist) leaves names and people alone.
  EXPECT_EQ(msg(save(head + R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"3C","relay":3}],)" +
                     R"("users":{"404":["1F"]}})")),
            "用戶位置 404 沒有人員");
  // Still 3B and not 3C: the new floor names were undone together with the refused user entry.
  EXPECT_EQ(stored_floors(car), "1F:1,2F:2,3B:3");
  EXPECT_EQ(site.floors_of(10), "3B");
}

// Deleting a car removes its floor rows as well but leaves the people's floor texts as they are,
// so person 5 keeps 1F. The second delete of the same id is refused.
TEST_F(LiftRoutes, DeleteRemovesTheCarOnce) {
  const std::int64_t car = site.add_car("A", h_key, {{"1F", 1}});
  site.add_person(5, 5);
  site.set_floors(5, "1F");
  const std::string body = "id=" + std::to_string(car);
  EXPECT_EQ(call(api::delete_lift, "POST", "/api/lifts/delete", body).find("msg")->text,
            "已刪除電梯設定；卡機上的樓層資料不會自動清除");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_cars"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_floors"), 0);
  EXPECT_EQ(site.floors_of(5), "1F");
  EXPECT_EQ(msg(call(api::delete_lift, "POST", "/api/lifts/delete", body)), "找不到這部電梯，請重新整理");
  EXPECT_EQ(msg(call(api::delete_lift, "POST", "/api/lifts/delete", "id=x")), "電梯編號無效");
  // One entry for three calls: neither the repeated delete nor the one with a bad id is logged.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='lift_delete'"), 1);
}

// Compares the whole overview answer with a text built by hand, so a change in key order, sorting
// or null handling shows up, and then tries how the stored range setting is read.
TEST_F(LiftRoutes, OverviewListsCarsPeopleAndTheRange) {
  EXPECT_EQ(call(api::list_lifts, "GET", "/api/lifts").find("cars")->array.size(), 0u);
  const std::int64_t a = site.add_car("A", h_key, {{"2F", 2}, {"RF", std::nullopt}});
  site.add_device(ep, 3, "H");
  const std::int64_t b = site.add_car("B", ep + "@3", {{"1F", 1}});
  // Retired after the car was set up. Car B must still appear with its machine's name and series,
  // while the machine itself drops out of the devices list offered for choice.
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", ep + "@3");
  site.add_person(1, 1);
  // The last argument is the person's group on the H machine. Group 0 leads to no car and group 1
  // leads to car A, as the expected users show.
  site.add_grouped_person(2, h_key, 0);
  site.add_grouped_person(3, h_key, 1);
  site.run("INSERT INTO users(user_no,name) VALUES(4,NULL)");
  // The ids follow the insert order, so 業務 is 1 and 行政 is 2. The sort order is the reverse, which
  // proves that the answer sorts by it and not by id.
  site.run("INSERT INTO hr_departments(name,sort_order) VALUES('業務',2),('行政',1)");
  site.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) SELECT id,2,'2026-01-01' "
           "FROM person_identity WHERE user_no=1");

  // The floors list joins the relayed floor names of both cars and puts 1F before 2F although car
  // A comes first. RF is absent from it because it has no relay. Without a stored setting the
  // range is 1 to 100, and the user stored with a NULL name gets an empty text.
  const std::string expected =
      R"({"cars":[{"boards":1,"device_key":")" + h_key +
      R"(","device_name":"門1","floors":[{"name":"2F","relay":2},{"name":"RF","relay":null}],"id":)" + std::to_string(a) +
      R"(,"name":"A","series":"H"},{"boards":1,"device_key":")" + ep + R"(@3","device_name":"門3","floors":[{"name":"1F","relay":1}],"id":)" +
      std::to_string(b) +
      R"(,"name":"B","series":"E"}],"depts":[{"id":2,"name":"行政","parent_id":0,"sort":1},{"id":1,"name":"業務","parent_id":0,"sort":2}],)"
      R"("devices":[{"device_key":")" + h_key + R"(","name":"門1","series":"H"},{"device_key":")" + e_key +
      R"(","name":"門2","series":"E"}],"floors":["1F","2F"],"ok":true,"range":[1,100],"users":[)"
      R"({"cars":[)" + std::to_string(a) + "," + std::to_string(b) +
      R"(],"dept":2,"floors":"","name":"人員1","user_no":1},{"cars":[],"dept":0,"floors":"","name":"人員2","user_no":2},)"
      R"({"cars":[)" + std::to_string(a) + R"(],"dept":0,"floors":"","name":"人員3","user_no":3},{"cars":[],"dept":0,"floors":"","name":"","user_no":4}]})";
  call(api::list_lifts, "GET", "/api/lifts");
  EXPECT_EQ(last_body, expected);

  // Mode 0 takes the person's access away, so the two cars listed for user 1 before must be gone.
  site.run("UPDATE user_access SET mode=0 WHERE user_no=1");
  EXPECT_EQ(call(api::list_lifts, "GET", "/api/lifts").find("users")->array[0].find("cars")->array.size(), 0u);

  // Pairs of a stored setting and the range it gives. A plus sign is accepted and 900-5 is kept in
  // that order, not swapped. A leading space, a missing hyphen, letters or a missing end fall back
  // to 1 to 100.
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"5-900", "[5,900]"}, {"900-5", "[900,5]"}, {"+5-9", "[5,9]"}, {" 5-900", "[1,100]"},
      {"5900", "[1,100]"},  {"a-b", "[1,100]"},   {"5-", "[1,100]"}};
  for (const auto& [setting, shown] : ranges) {
    site.run("INSERT INTO app_settings(key,value) VALUES('lift_range',?1) ON CONFLICT(key) DO UPDATE SET value=?1", setting);
    call(api::list_lifts, "GET", "/api/lifts");
    EXPECT_NE(last_body.find("\"range\":" + shown), std::string::npos) << setting;
  }
}

// Builds the expected text file line by line and compares it in base64 form, so separators, line
// ends and the bytes of the Chinese car name all count.
TEST_F(LiftRoutes, ExportWritesTheOlderLayout) {
  // A car saved first makes the exported one number 2, which shows in the file name and in the
  // header line. Its floor X also lets the test see that another car's floors are left out.
  site.add_car("first", e_key, {{"X", 1}});
  const std::int64_t car = site.add_car("客梯", h_key, {{"B1", 1}, {"3F", 5}, {"RF", std::nullopt}, {"2F", 2}});
  site.add_person(7, 7);
  site.add_person(8, 8);
  site.add_person(9, 9);
  // The spaces around 3F are trimmed, X is dropped, and the rest comes out in relay order as
  // B1,3F. Person 8 below has just RF, which has no relay, and X, so no line is written for that
  // person.
  site.set_floors(7, " 3F , B1,X");
  site.set_floors(8, "RF,X");
  site.set_floors(9, "2F");
  call(api::export_lift_floor_file, "GET", "/api/lifts/export?id=" + std::to_string(car));
  const json::Value answer = *json::parse(last_body);
  ASSERT_EQ(answer.find("name")->text, "LiftFloor02.txt") << last_body;
  EXPECT_TRUE(last_body.starts_with(R"({"b64":")"));
  EXPECT_TRUE(last_body.ends_with(R"(","mime":"text/plain","name":"LiftFloor02.txt","ok":true})"));

  std::string labels[4];
  for (int line = 0; line < 4; ++line) {
    const int first = 1 + 16 * line;
    labels[line] = fmt::format("L{:02}{:02},", first, first + 15);
    for (int r = first; r < first + 16; ++r)
      labels[line] += (r == 1 ? "B1" : r == 2 ? "2F" : r == 5 ? "3F" : "FL" + std::to_string(r)) + ",";
    labels[line] += fmt::format("  #Floor {:02} ~ {} Label Name\r\n", first, first + 15);
  }
  const std::string expected = "EANF,02,客梯,0,1,0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\n" + labels[0] +
                               labels[1] + labels[2] + labels[3] + "U00007,B1,3F,\r\nU00009,2F,\r\n";
  EXPECT_EQ(answer.find("b64")->text, xlsx::base64_encode(expected));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='lift_export' AND target=?1 AND outcome='LiftFloor02.txt'",
                       "電梯 #" + std::to_string(car)),
            1);

  // Without the controller's row the node is 0; nothing else changes.
  site.run("DELETE FROM configured_devices WHERE device_key=?1", h_key);
  call(api::export_lift_floor_file, "GET", "/api/lifts/export?id=" + std::to_string(car));
  std::string without_node = expected;
  // Nine characters are swapped for nine others. The pattern is first met in the header line,
  // where the second number is the node, so it turns from 1 to 0.
  without_node.replace(without_node.find(",0,1,0,1,"), 9, ",0,0,0,1,");
  EXPECT_EQ(json::parse(last_body)->find("b64")->text, xlsx::base64_encode(without_node));
  EXPECT_EQ(msg(call(api::export_lift_floor_file, "GET", "/api/lifts/export?id=99")), "找不到這部電梯，請重新整理");
  EXPECT_EQ(msg(call(api::export_lift_floor_file, "GET", "/api/lifts/export")), "電梯編號無效");
}

// Compares what the machine holds with what the stored floor texts ask for, then goes through the
// refusals. Relay r is bit r-1 of a mask, so B1 is 1, 1F is 2 and 2F is 4.
TEST_F(LiftRoutes, ReadBackListsPositionsThatDiffer) {
  const std::int64_t car = site.add_car("A", h_key, {{"B1", 1}, {"1F", 2}, {"2F", 3}});
  for (std::uint32_t n : {2u, 3u, 5u, 9u, 10u}) site.add_person(n, n);
  site.set_floors(3, "B1");
  site.set_floors(5, "1F,2F");
  site.set_floors(9, "B1");
  site.set_floors(10, "B1");
  // Person 5 should have 1F,2F, which is 2 + 4 = 6, but the machine holds 2. Person 9 gets no mask
  // here, so the machine answers 0 against an expected 1. Those two make up the expected rows.
  sim.with_node(1, [](sim::NodeState& n) {
    lift_test::put_mask(n, 2, 0xFF);   // outside the range
    lift_test::put_mask(n, 3, 1);      // equal
    lift_test::put_mask(n, 4, 7);      // no person there
    lift_test::put_mask(n, 5, 2);      // differs
    lift_test::put_mask(n, 10, 0);     // outside the range
  });
  // The ends are given in reverse and one has spaces around it; the route trims and swaps them to
  // 3 to 9. Positions are read in blocks of eight, so this range touches 0 to 7 and 8 to 15, which
  // gives the two reads.
  const std::string body = "id=" + std::to_string(car) + "&from=9&to= 3 ";
  call(api::read_back_lift_floors, "POST", "/api/lifts/read", body);
  EXPECT_EQ(last_body, R"({"ok":true,"reads":2,"rows":[{"device":2,"name":"人員5","pc":6,"user_no":5},)"
                       R"({"device":0,"name":"人員9","pc":1,"user_no":9}]})");
  // The request has no remember field, and the range is saved all the same, in its swapped form.
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='lift_range'"), "3-9");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_applied"), 0);
  EXPECT_TRUE(sim::requests_of(sim.ledger(), 0x20).empty()) << "a read-back writes nothing";

  const auto refusal = [&](const std::string& b) { return msg(call(api::read_back_lift_floors, "POST", "/api/lifts/read", b)); };
  EXPECT_EQ(refusal("id=" + std::to_string(car) + "&from=0&to=3&remember=0"), "範圍要在 1～1023");
  EXPECT_EQ(refusal("id=" + std::to_string(car) + "&from=1&to=1024"), "範圍要在 1～1023");
  // Unlike the range ends, the id may not have a space in front. This gets the same message as a
  // missing range.
  EXPECT_EQ(refusal("id= 1&from=1&to=3"), "請填讀回範圍");
  EXPECT_EQ(refusal("id=99&from=1&to=3"), "找不到這部電梯，請重新整理");
  const std::int64_t e_car = site.add_car("E", e_key, {{"1F", 1}});
  EXPECT_EQ(refusal("id=" + std::to_string(e_car) + "&from=1&to=3"),
            "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）");
  // Every frame is answered with a refusal, so the read stops at its first block and names
  // positions 0 to 7 although the range starts at 1.
  sim.set_fault_plan([](const protocol::DeviceFrame&, std::uint64_t) { return sim::Faults{.nack = true}; });
  EXPECT_EQ(refusal("id=" + std::to_string(car) + "&from=1&to=9&remember=0"), "讀取第 0～7 位樓層失敗");
  // The faults are taken away again so that the last refusal can come from the retired machine
  // alone.
  sim.set_fault_plan({});
  sim.clear_faults();
  site.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", h_key);
  EXPECT_EQ(refusal("id=" + std::to_string(car) + "&from=1&to=3"), "電梯卡機已停用或不在設定內");
}

// Follows the queueing of writes without running them. A pending item is known by its first
// position, so a second write with the same start is not queued, while one with another start is.
TEST_F(LiftRoutes, WriteQueuesOneItemPerStart) {
  const std::int64_t car = site.add_car("A", h_key, {{"1F", 1}});
  const std::string id = "id=" + std::to_string(car);
  // The user list wins over from and to. It is sorted and freed of the repeated 5, giving 3,5, so
  // the item starts at 3 and ends at 5 and the message counts two users.
  const json::Value first = call(api::queue_lift_floor_write, "POST", "/api/lifts/write", id + "&from=1&to=1&users=5,3,5");
  EXPECT_EQ(last_body, R"({"job":1,"msg":"寫入中：2 位用戶…","ok":true,"queued":1})");
  EXPECT_EQ(site.text("SELECT user_no||'|'||lift_to||'|'||lift_users||'|'||kind||'|'||fingerprint||'|'||state FROM apply_items"),
            "3|5|3,5|lift|range|queued");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=1"), "電梯寫入：2 位用戶");
  EXPECT_EQ(site.text("SELECT target||'|'||outcome FROM auth_audit WHERE action='lift_write'"),
            "電梯 #" + std::to_string(car) + " 2 位用戶|已排入 1 台");

  // Starts at 3 like the item still waiting. A job and its device row are still stored, so the
  // answer has a job number, but no second item is added.
  call(api::queue_lift_floor_write, "POST", "/api/lifts/write", id + "&from=3&to=40");
  EXPECT_EQ(last_body, R"({"job":2,"msg":"電梯樓層已有進行中的寫入，請稍候","ok":true,"queued":0})");
  EXPECT_EQ(site.text("SELECT status||'|'||msg FROM apply_run_devices WHERE job_id=2"),
            "nothing|電梯樓層已有進行中的寫入，未重複排入");
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='lift_write' ORDER BY id DESC LIMIT 1"),
            "已排入 0 台；1 台無變更");

  // The ends are swapped to 8 to 40. Start 8 is not taken, so this item is queued although the
  // first one is still waiting.
  call(api::queue_lift_floor_write, "POST", "/api/lifts/write", id + "&from=40&to=8&remember=1");
  EXPECT_EQ(last_body, R"({"job":3,"msg":"寫入中：用戶 8～40…","ok":true,"queued":1})");
  EXPECT_EQ(site.text("SELECT value FROM app_settings WHERE key='lift_range'"), "8-40");
  EXPECT_EQ(site.text("SELECT label FROM apply_jobs WHERE id=3"), "電梯寫入：用戶 8～40");

  const auto refusal = [&](const std::string& b) { return msg(call(api::queue_lift_floor_write, "POST", "/api/lifts/write", b)); };
  // An empty entry between two commas spoils the whole list. A listed position 0 is refused by the
  // range rule, and a list does not free the request from giving from and to.
  EXPECT_EQ(refusal(id + "&from=1&to=2&users=3,,4"), "用戶清單無效");
  EXPECT_EQ(refusal(id + "&from=1&to=2&users=0"), "範圍要在 1～1023");
  EXPECT_EQ(refusal(id + "&users=3"), "請填寫入範圍");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items"), 2);

  // A failed connection state with nine failures makes the card machine count as offline for the
  // next request.
  site.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at) VALUES(?1,'transport_error',9,"
           "datetime('now'))",
           h_key);
  // Start 100 is new, so the refusal can't come from a pending item. The job is recorded with the
  // device marked offline and no item is queued.
  call(api::queue_lift_floor_write, "POST", "/api/lifts/write", id + "&from=100&to=100&users=100");
  EXPECT_EQ(last_body, R"({"job":4,"msg":"電梯卡機離線，未寫入；連線後再寫入","ok":true,"queued":0})");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_run_devices WHERE job_id=4 AND status='offline'"), 1);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items"), 2);
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='lift_write' ORDER BY id DESC LIMIT 1"),
            "已排入 0 台；1 台離線待套用");
}

// Takes a queued range through to the simulator and checks the machine's masks, the final message
// and what the database records as applied.
TEST_F(LiftRoutes, AQueuedWriteIsCarriedOutBlockByBlock) {
  const std::int64_t car = site.add_car("A", h_key, {{"B1", 1}, {"1F", 2}});
  for (std::uint32_t n : {3u, 9u, 12u}) {
    site.add_person(n, n);
    site.set_floors(n, "1F");
  }
  call(api::queue_lift_floor_write, "POST", "/api/lifts/write", "id=" + std::to_string(car) + "&from=3&to=9");
  ASSERT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='queued'"), 1) << last_body;
  // Runs the work waiting for this endpoint. Until then the item is just a row in the queue.
  site.drain(ep);
  EXPECT_EQ(site.text("SELECT state||'|'||msg FROM apply_items"),
            "verified|用戶 3～9，樓層 2 位：讀 2 段、寫入 2 段，讀回核對相符");
  sim.with_node(1, [](sim::NodeState& n) {
    EXPECT_EQ(lift_test::mask_at(n, 3), 2u);
    EXPECT_EQ(lift_test::mask_at(n, 9), 2u);
    // Person 12 has 1F stored and lies in the block 8 to 15 that is written for person 9, yet
    // stays 0. Writing a block must not bring in positions beyond the asked range.
    EXPECT_EQ(lift_test::mask_at(n, 12), 0u) << "outside the range";
  });
  // Recorded per person within the range. The positions 4 to 8 have no people and so get no row.
  EXPECT_EQ(site.text("SELECT group_concat(user_no||':'||bits) FROM (SELECT * FROM lift_applied ORDER BY user_no)"),
            "3:2,9:2");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_config_applied WHERE kind='lift'"), 0) << "a range proves no whole map";
}

}  // namespace
