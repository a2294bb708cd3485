/*
 * Checks the access log's queries by storing card events and door commands in a test database,
 * reading them back through the public functions and comparing rows, counts, sequence numbers and
 * JSON. Records go in through the fixture's add_ helpers. They come out through
 * fetch_access_log_rows, count_access_log or the page and options answers, mostly by way of small
 * wrappers that report an error as a test failure. The tables are shared state within a test, so
 * loops that expect a single record delete the earlier events first. Two longer tests run each
 * query twice, once as asked and once in a form that forces a plain scan, and demand equal
 * answers. The final test covers export names and text cutting and needs no database.
 */
#include "access_log/access_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access_log/log_fixture.h"
#include "http/answers.h"
#include "support/answer_text.h"
#include "base/json.h"

namespace {

using access_log::AccessLogFilter;
using access_log::AccessLogRow;
using access_log_test::Ev;
namespace json = base::json;

class AccessLog : public access_log_test::LogDb {
 protected:
  // Runs the whole path to the JSON text and parses it back. On an error the failure is recorded
  // and "{}" is parsed instead, so nothing dereferences a missing result; error() is evaluated
  // only when the expectation fails.
  json::Value page(const AccessLogFilter& f, std::uint64_t p = 1) {
    auto text = testing_support::answer_text(access_log::access_log_page(db, f, p));
    EXPECT_TRUE(text) << text.error().display();
    auto v = json::parse(text ? *text : "{}");
    EXPECT_TRUE(v);
    return v ? *v : json::Value{};
  }
  // The default limit of 1000 is above the largest log stored here (250 events), so a test that
  // gives no limit sees every matching row. A failed query is reported and then reads as an empty
  // list.
  std::vector<AccessLogRow> rows(const AccessLogFilter& f, std::int64_t limit = 1000, std::int64_t offset = 0) {
    auto r = access_log::fetch_access_log_rows(db, f, limit, offset);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<AccessLogRow>{};
  }
  // (origin, id) of every record that passes, in order.
  std::vector<std::string> keys(const AccessLogFilter& f) {
    // The first letter of the origin goes before the id, "c" for card and "s" for system, so an
    // event and a command with the same id number stay distinct.
    std::vector<std::string> out;
    for (const auto& r : rows(f)) out.push_back(r.origin.substr(0, 1) + std::to_string(r.id));
    return out;
  }
  // For tests that store exactly one matching record. EXPECT is used because the ASSERT macros
  // cannot return from a function with a result; with no rows the caller gets a default row
  // instead of reading past the end.
  AccessLogRow only(const AccessLogFilter& f = {}) {
    auto r = rows(f);
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? AccessLogRow{} : r[0];
  }
};

TEST_F(AccessLog, EmptyLogAnswersPageOneWithNoRows) {
  // Page 7 of nothing is answered as page 1, so the lowest page number is 1 even when the total is
  // 0.
  EXPECT_EQ(json::dump(page({}, 7)), R"({"ok":true,"page":1,"page_size":100,"rows":[],"total":0})");
}

TEST_F(AccessLog, PagesAreClampedAndNumberedFromTheOldestInBothDirections) {
  for (int i = 0; i < 250; ++i) {
    Ev e;
    // Events are one second apart, with zero padding done by hand so that the text sorts as time:
    // i = 75 gives 08:01:15. Insertion order is therefore time order, which lets the loop below
    // expect id and seq to be equal.
    e.created_at = e.event_time = "2025-03-01 08:" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) + ":" +
                                  (i % 60 < 10 ? "0" : "") + std::to_string(i % 60);
    e.user_no = i + 1;
    add_event(e);
  }
  // 250 records at 100 a page make 3 pages, so page 0 is raised to 1 and page 1000000 lowered to
  // 3. Descending order turns the list around but not the numbers: page 1 runs from 250 down to
  // 151, and page 3 skips 200 records and holds the last 50, numbered 50 down to 1.
  struct Case {
    std::uint64_t asked;
    const char* sort;
    std::int64_t served, first_seq, last_seq, count;
  } cases[] = {
      {0, "asc", 1, 1, 100, 100},         {2, "asc", 2, 101, 200, 100},      {3, "asc", 3, 201, 250, 50},
      {1000000, "asc", 3, 201, 250, 50},  {1, "desc", 1, 250, 151, 100},     {3, "desc", 3, 50, 1, 50},
  };
  for (const auto& c : cases) {
    AccessLogFilter f;
    f.sort = c.sort;
    auto v = page(f, c.asked);
    EXPECT_EQ(v.find("total")->as_int64(), 250);
    EXPECT_EQ(v.find("page")->as_int64(), c.served) << c.asked << c.sort;
    const auto& list = v.find("rows")->array;
    // This must stop the test on a mismatch, because front() and back() on an empty list are
    // undefined.
    ASSERT_EQ(static_cast<std::int64_t>(list.size()), c.count);
    EXPECT_EQ(list.front().find("seq")->as_int64(), c.first_seq) << c.asked << c.sort;
    EXPECT_EQ(list.back().find("seq")->as_int64(), c.last_seq) << c.asked << c.sort;
    // The seq-th oldest record is the one numbered seq.
    for (const auto& r : list) EXPECT_EQ(r.find("id")->as_int64(), r.find("seq")->as_int64());
  }
}

TEST_F(AccessLog, EventsAndDoorCommandsShareOneNumberingThatFollowsTheFilter) {
  const auto e1 = add_event({.created_at = "2025-03-01 08:00:00"});
  const auto c1 = add_command("2025-03-01 08:00:00", "1", "confirmed");
  // The card machine's time of 09:00 is later than every recorded time here, yet this record comes
  // first because it was recorded at 07:00. The expected order is then c2 at 07:30, followed by e1
  // and c1, which tie at 08:00 and are split by event before command.
  const auto e2 = add_event({.created_at = "2025-03-01 07:00:00", .event_time = "2025-03-01 09:00:00"});
  const auto c2 = add_command("2025-03-01 07:30:00", "2", "sent_unconfirmed");
  // Recorded time first, then events before commands, then id.
  EXPECT_EQ(keys({}), (std::vector<std::string>{"c" + std::to_string(e2), "s" + std::to_string(c2),
                                                "c" + std::to_string(e1), "s" + std::to_string(c1)}));
  AccessLogFilter commands;
  // The spaces around the word must be ignored. With the events filtered out, the commands are
  // numbered 1 and 2, although they stand second and fourth in the whole log.
  commands.origin = " system ";
  auto r = rows(commands);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].seq, 1);
  EXPECT_EQ(r[1].seq, 2);
  EXPECT_EQ(r[1].id, c1);
}

TEST_F(AccessLog, AUnconfirmedDoorCommandIsARemoteSystemRecordWithoutCard) {
  // No card machine is registered in this test, so the device name falls back to a text built from
  // node 3. The stored source key is still returned and is enough for source_known to be true.
  add_command("2025-03-01 08:00:00", "2", "sent_unconfirmed", "10.0.0.9:1621@3", "", 3);
  const auto r = only();
  EXPECT_EQ(r.event, "本系統｜遠端開門（2）已送出，卡機未回覆確認");
  EXPECT_EQ(r.origin, "system");
  EXPECT_EQ(r.kind, "remote");
  EXPECT_EQ(r.func_code, -1);
  EXPECT_EQ(r.card, "—");
  EXPECT_EQ(r.node, 3);
  EXPECT_EQ(r.device_name, "已刪除的卡機 #3");
  EXPECT_EQ(r.source_device, "10.0.0.9:1621@3");
  EXPECT_TRUE(r.source_known);
  EXPECT_EQ(r.time, "2025-03-01 08:00:00");
}

TEST_F(AccessLog, RefusedCardsShowTheCurrentCardOwnerButNoPersonUnlessTheDoorWasMissing) {
  add_person(7, "陳七", 123456);
  add_person(4, "林四", 123456);  // the smaller position holds the same card now
  // 123456 is 1 * 65536 + 57920, hence the display "1:57920". The stored position 99 and the old
  // name are there to show that neither reaches the answer for a plain invalid card, whose owner
  // is looked up from the cards held now.
  Ev invalid{.func_code = 3, .event_name = "拒絕｜卡片無效", .user_no = 99, .card_tag = 123456, .card_display = "1:57920",
             .name = "舊名", .dept_id = 5};
  add_event(invalid);
  auto r = only();
  EXPECT_EQ(r.user_no, 0);
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.dept_id, 0);
  EXPECT_EQ(r.card, "1:57920");
  EXPECT_EQ(r.card_owner, 4);
  EXPECT_EQ(r.card_owner_name, "林四");
  EXPECT_EQ(r.kind, "pass");
  // The owner's department now, and that with no access set no card machine write lets them in.
  EXPECT_EQ(r.card_owner_dept, "");
  EXPECT_TRUE(r.card_owner_blocked);
  // The department is reached through the person's assignment, so both a department and an
  // assignment row are needed. The access row with mode 1 is what lifts the blocked mark.
  ASSERT_TRUE(db.exec("INSERT INTO hr_departments(id,name) VALUES(3,'總務部');"
                      "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                      "SELECT id,3,'2024-01-01' FROM person_identity WHERE user_no=4;"
                      "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(4,1,0,1)"));
  r = only();
  EXPECT_EQ(r.card_owner_dept, "總務部");
  EXPECT_FALSE(r.card_owner_blocked);
  // An access row alone is not enough: with mode 0 the owner counts as blocked again, just as with
  // no row at all.
  ASSERT_TRUE(db.exec("UPDATE user_access SET mode=0 WHERE user_no=4"));
  EXPECT_TRUE(only().card_owner_blocked) << "set to no passage";

  // only() expects a single record, so the first refusal has to go before its variant is stored.
  db.run("DELETE FROM access_events");
  Ev no_door = invalid;
  // With this reason the refusal does name a person, from two sources: the position is that of the
  // card's present owner, 4 and not the stored 99, while name and department are the values stored
  // with the event. The event text changes too, but the record must still count as a denial.
  no_door.reason = "no_door";
  add_event(no_door);
  r = only();
  EXPECT_EQ(r.user_no, 4);
  EXPECT_EQ(r.name, "舊名");
  EXPECT_EQ(r.dept_id, 5);
  EXPECT_EQ(r.event, "拒絕｜沒有此門權限（卡機回報卡片無效）");
  AccessLogFilter deny;
  deny.result = "deny";
  EXPECT_EQ(rows(deny).size(), 1u);
}

TEST_F(AccessLog, RecordFieldsFollowTheSnapshotsAndTheFallbacks) {
  // Each case gives the stored event first and then the fields expected when it is read. No person
  // exists in this test, so a record that stores a nonzero position is an orphan, even where the
  // answer shows position 0, as for the exit button and 65535. A missing card display gives a dash
  // even when a card number is stored, and a missing source key makes source_known false.
  struct Case {
    const char* what;
    Ev ev;
    std::int64_t user_no;
    const char* name;
    const char* event;
    const char* kind;
    const char* card;
    const char* device_name;
    bool orphan;
    bool source_known;
  } cases[] = {
      {"exit button hides the person",
       {.func_code = 16, .event_name = "出門｜按鈕已按下", .user_no = 3, .name = "x"}, 0, "", "出門｜按鈕已按下", "pass", "—", "大門", true, true},
      {"position 65535 is nobody",
       {.func_code = 11, .user_no = 65535, .name = "x"}, 0, "", "允許｜刷卡", "pass", "—", "大門", true, true},
      {"no code reads as -1 and is a system record",
       {.func_code = std::nullopt, .event_name = "", .user_no = 0}, 0, "", "其他事件", "system", "—", "大門", false, true},
      {"code 56 without a stored name",
       {.func_code = 56, .event_name = std::nullopt, .user_no = 0}, 0, "", "讀卡", "pass", "—", "大門", false, true},
      {"deleted card machine without a name snapshot",
       {.node = 9, .func_code = 20, .event_name = "警報｜門被強開", .user_no = 0, .card_tag = 0, .source_device = std::nullopt, .device_name = ""},
       0, "", "警報｜門被強開", "device", "—", "已刪除的卡機 #9", false, false},
      {"card display missing",
       {.func_code = 12, .event_name = "操作｜遠端開門", .user_no = 0, .card_tag = 5}, 0, "", "操作｜遠端開門", "remote", "—", "大門", false, true},
      {"password change is a system event",
       {.func_code = 33, .event_name = "設定｜使用者密碼已變更", .user_no = 2, .name = "王二"}, 2, "王二", "設定｜使用者密碼已變更", "system", "—", "大門", true, true},
  };
  for (const auto& c : cases) {
    // Each case must be alone in the log, since only() fails on a second record.
    db.run("DELETE FROM access_events");
    add_event(c.ev);
    const auto r = only();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.user_no, c.user_no);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.event, c.event);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.card, c.card);
    EXPECT_EQ(r.device_name, c.device_name);
    EXPECT_EQ(r.orphan, c.orphan);
    EXPECT_EQ(r.source_known, c.source_known);
    EXPECT_EQ(r.origin, "card");
  }
}

TEST_F(AccessLog, FiltersSelectExactlyTheMatchingRecords) {
  // The card number is 2 in the upper part and 345 in the lower 16 bits, shown as "2:00345". The
  // lower part is padded to five digits, so the form without a colon is 200345, and the cases
  // below search for both.
  add_person(5, "張五", 65536 * 2 + 345);
  add_person(12, "Amy");
  // Position 112 contains the digits 12, so a list filter that compared parts of the text would
  // wrongly find this person when asked for 12.
  add_person(112, "Bob");
  const auto a = add_event({.event_time = "2025-03-01 08:00:00", .user_no = 5, .card_tag = 65536 * 2 + 345,
                            .card_display = "2:00345", .source_device = "A@1", .name = "張五", .dept_id = 3,
                            .area = "一樓", .direction = "in", .door_name = "正門"});
  const auto b = add_event({.event_time = "2025-03-02 09:00:00", .user_no = 12, .source_device = "B@2", .name = "Amy",
                            .emp_id = "E-12", .dept_id = 4, .direction = "out"});
  const auto c = add_event({.event_time = "2025-03-03 10:00:00", .func_code = 5, .event_name = "拒絕｜沒有此門權限",
                            .user_no = 112, .source_device = "A@1", .name = "Bob", .dept_id = 3});
  const auto d = add_event({.event_time = "2025-03-03 11:00:00", .func_code = 20, .event_name = "警報｜門被強開",
                            .user_no = 0, .source_device = "B@2"});
  const auto cmd = add_command("2025-03-02 12:00:00", "1", "confirmed", "A@1");
  // Builds the expected set in the same form as keys(): event ids get "c", command ids get "s".
  auto ids = [](std::initializer_list<std::int64_t> l, std::initializer_list<std::int64_t> cmds = {}) {
    std::set<std::string> s;
    for (auto i : l) s.insert("c" + std::to_string(i));
    for (auto i : cmds) s.insert("s" + std::to_string(i));
    return s;
  };
  // Unknown words are not treated alike: an unknown origin or result matches nothing, while an
  // unknown direction or excluded kind is ignored. List entries must match whole, so "B@2,A@"
  // finds B@2 but not A@1. read_number_list drops other characters, turning "1x2," into 12, but
  // keeps a leading zero, so "012" does not find position 12. A user_from of 5 also removes
  // records without a person, the alarm and the command.
  struct Case {
    const char* what;
    AccessLogFilter f;
    std::set<std::string> want;
  } cases[] = {
      {"nothing set", {}, ids({a, b, c, d}, {cmd})},
      {"from and to cut dates", {.from = base::parse_iso_date("2025-03-02"), .to = base::parse_iso_date("2025-03-02")},
       ids({b}, {cmd})},
      {"to alone", {.to = base::parse_iso_date("2025-03-01")}, ids({a})},
      {"one device", {.device = "A@1"}, ids({a, c}, {cmd})},
      {"device list matches whole keys", {.devices = "B@2,A@"}, ids({b, d})},
      {"keyword in emp id", {.q = "e-12"}, ids({b})},
      {"keyword in the device key", {.q = "A@1"}, ids({a, c}, {cmd})},
      {"keyword in the card without colons", {.q = "200345"}, ids({a})},
      {"card with colon", {.card = "2:00345"}, ids({a})},
      {"card without colon", {.card = "200345"}, ids({a})},
      {"a percent keyword is no wildcard", {.q = "%"}, ids({})},
      {"an underscore in the keyword is no wildcard", {.q = "E_12"}, ids({})},
      {"a backslash in the keyword is no escape", {.q = "E\\-12"}, ids({})},
      {"an underscore in the card is no wildcard", {.card = "2_00345"}, ids({})},
      {"a percent card is no wildcard", {.card = "%"}, ids({})},
      {"unknown origin matches nothing", {.origin = "robot"}, ids({})},
      {"user", {.user_no = 12}, ids({b})},
      {"area", {.area = "一樓"}, ids({a})},
      {"allow", {.result = "allow"}, ids({a, b})},
      {"deny", {.result = "deny"}, ids({c})},
      {"unknown result matches nothing", {.result = "maybe"}, ids({})},
      {"dept", {.dept = 3}, ids({a, c})},
      {"direction", {.direction = "out"}, ids({b})},
      {"other direction filters nothing", {.direction = "sideways"}, ids({a, b, c, d}, {cmd})},
      {"exclude pass and a bogus word", {.exclude = " pass ,bogus"}, ids({d}, {cmd})},
      {"exclude remote and device", {.exclude = "remote,device"}, ids({a, b, c})},
      {"users keep only digits and commas", {.users = access_log::read_number_list("1x2,")}, ids({b})},
      {"users list does not match longer numbers", {.users = access_log::read_number_list("12")}, ids({b})},
      {"a position written with a leading zero matches nobody", {.users = access_log::read_number_list("012")}, ids({})},
      {"user_from drops nobody and commands", {.user_from = 5}, ids({a, b, c})},
      {"user range", {.user_from = 6, .user_to = 100}, ids({b})},
      {"user_to below 1 is unset", {.user_to = -3}, ids({a, b, c, d}, {cmd})},
      {"depts need a person", {.depts = access_log::read_number_list("3,0")}, ids({a, c})},
      {"a department written with a leading zero matches nobody", {.depts = access_log::read_number_list("03")}, ids({})},
  };
  for (const auto& k : cases) {
    // A set is compared because only the selection matters here; the order of rows has its own
    // tests.
    std::set<std::string> got;
    for (const auto& r : rows(k.f)) got.insert(r.origin.substr(0, 1) + std::to_string(r.id));
    EXPECT_EQ(got, k.want) << k.what;
    // The count is a query of its own and must agree with the list for every filter, as the page
    // total depends on it.
    auto n = access_log::count_access_log(db, k.f);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, static_cast<std::int64_t>(k.want.size())) << k.what;
  }
}

// An invalid swipe leaves its person blank, yet it is the card owner's refusal (a disabled
// person's, say): a search for that person by name or in the people picker finds it.
TEST_F(AccessLog, AnInvalidSwipeIsFoundByASearchForItsCardOwner) {
  add_person(8, "停用者", 777001);
  add_person(3, "共用卡", 777002);
  add_person(9, "後到者", 777002);  // the smaller position owns a card held twice
  const auto refused = add_event({.func_code = 3, .event_name = "拒絕｜卡片無效", .user_no = 0, .card_tag = 777001});
  // Code 0 with this event name must be handled like code 3: the case that asks for the owner's
  // name expects this record.
  const auto shared = add_event({.func_code = 0, .event_name = "拒絕｜卡片無效", .user_no = 0, .card_tag = 777002});
  // A refusal traced to a missing door right already names its person, as the card owner does.
  const auto no_door = add_event({.func_code = 3, .event_name = "拒絕｜卡片無效", .user_no = 0, .card_tag = 777001,
                                  .name = "停用者", .reason = "no_door"});
  // An admission keeps the person it stored, whoever holds the card now.
  add_event({.user_no = 5, .card_tag = 777001, .name = "別人"});
  auto ids = [](std::initializer_list<std::int64_t> l) {
    std::set<std::int64_t> s(l);
    return s;
  };
  // Card 777002 is held by positions 3 and 9, so its refusal belongs to 3: asking for "9,4" or for
  // the name of 9 finds nothing. Asking for position 8 finds both refusals of card 777001 but not
  // the admission, which stored position 5.
  struct Case {
    const char* what;
    AccessLogFilter f;
    std::set<std::int64_t> want;
  } cases[] = {
      {"owner's name", {.q = "停用"}, ids({refused, no_door})},
      {"owner in the people picker", {.users = access_log::read_number_list("8")}, ids({refused, no_door})},
      {"the owner of a card held twice is the smaller position", {.users = access_log::read_number_list("9,4")}, ids({})},
      {"the owner of a card held twice, by name", {.q = "共用"}, ids({shared})},
      {"a holder who is not the owner", {.q = "後到"}, ids({})},
      {"owner searched together with the result", {.result = "deny", .users = access_log::read_number_list("3")}, ids({shared})},
  };
  for (const auto& c : cases) {
    std::set<std::int64_t> got;
    for (const auto& r : rows(c.f)) got.insert(r.id);
    EXPECT_EQ(got, c.want) << c.what;
    auto n = access_log::count_access_log(db, c.f);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, static_cast<std::int64_t>(c.want.size())) << c.what;
  }
}

// A date range is counted from the day table and listed either off the time index or along the
// log's order; every way must agree with the plain scan, which an exclusion that drops none of
// these events (all of them passes) forces.
TEST_F(AccessLog, DateRangesCountAndListAsThePlainScanDoes) {
  // Besides full times the list has a bare date, a date cut short and an empty text, so that days
  // are also taken from values that are not whole timestamps.
  const char* times[] = {"2025-02-27 23:59:59", "2025-02-28 08:00:00", "2025-03-01 00:00:00", "2025-03-01 18:30:00",
                         "2025-03-02 07:00:00", "2025-03-03",          "2025-03-0",           "",
                         "2025-03-10 12:00:00", "2026-01-01 00:00:00"};
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    Ev e;
    // Forty events over ten times give each time four events, spread among different recorded
    // times.
    e.event_time = times[i % std::size(times)];
    // The recorded order differs from the card machines' times, as with events collected late.
    e.created_at = "2025-04-01 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60);
    // Six of the forty (i = 3, 10, 17, 24, 31 and 38) have no recorded time, so ordering and
    // numbering are also tested with nulls.
    if (i % 7 == 3) e.created_at.reset();
    ids.push_back(add_event(e));
  }
  add_event({.event_time = std::nullopt});
  add_event({.created_at = std::nullopt, .event_time = std::nullopt});
  add_command("2025-03-01 09:00:00", "1", "confirmed");

  struct Range {
    // An empty text leaves that side open. The last two ranges must come out empty: one starts
    // after every stored time, the other ends before it starts.
    const char *from, *to;
  } ranges[] = {{"", ""},           {"2025-03-01", ""},          {"", "2025-03-01"},      {"2025-02-28", "2025-03-02"},
                {"2025-03-03", "2025-03-03"}, {"2027-01-01", ""}, {"2025-03-05", "2025-03-01"}};
  // A failed ASSERT inside this lambda leaves only the lambda, so the test goes on to its next
  // step.
  const auto check = [&](const char* when) {
    for (const auto& r : ranges)
      for (const char* sort : {"asc", "desc"})
        for (const char* order : {"seq", "time"}) {
          AccessLogFilter f{.from = base::parse_iso_date(r.from), .to = base::parse_iso_date(r.to)};
          f.sort = sort;
          f.order = order;
          AccessLogFilter scan = f;
          // The stored command is of kind remote, so this exclusion keeps it as well and both
          // filters select the same records.
          scan.exclude = "system";
          const std::string what = std::string(when) + " " + r.from + ".." + r.to + " " + sort + " " + order;
          auto n = access_log::count_access_log(db, f), want = access_log::count_access_log(db, scan);
          ASSERT_TRUE(n && want);
          EXPECT_EQ(*n, *want) << what;
          const auto listed = rows(f), listed_scan = rows(scan);
          EXPECT_EQ(static_cast<std::int64_t>(listed.size()), *n) << what;
          // The loop stops at the shorter list so that differing lengths are reported by the
          // checks around it and not by reading past an end.
          for (std::size_t i = 0; i < std::min(listed.size(), listed_scan.size()); ++i)
            EXPECT_EQ(listed[i].seq, listed_scan[i].seq) << what << " #" << i;
          EXPECT_EQ(keys(f), keys(scan)) << what;
          // A window from the middle carries the same records and numbers.
          const auto mid = rows(f, 5, 3), mid_scan = rows(scan, 5, 3);
          ASSERT_EQ(mid.size(), mid_scan.size()) << what;
          for (std::size_t i = 0; i < mid.size(); ++i) {
            EXPECT_EQ(mid[i].id, mid_scan[i].id) << what;
            EXPECT_EQ(mid[i].seq, mid_scan[i].seq) << what;
          }
        }
  };
  check("as stored");
  // These changes move events between days: ids[0] leaves 27 February and ids[7] had an empty
  // time, and both land on 1 March. ids[1] loses its time altogether, and the deletions take one
  // event each from 1 March and 10 March. Counts kept by day have to follow every one of these.
  ASSERT_TRUE(db.run("UPDATE access_events SET event_time=?1 WHERE id IN (?2,?3)", "2025-03-01 09:00:00", ids[0], ids[7]));
  ASSERT_TRUE(db.run("UPDATE access_events SET event_time=NULL WHERE id=?1", ids[1]));
  ASSERT_TRUE(db.run("DELETE FROM access_events WHERE id IN (?1,?2)", ids[2], ids[8]));
  check("after changes");
  // A file from before what the log keeps: through the log's own queries, then filled in steps.
  drop_kept();
  // From here the same checks must hold both before and after the kept data is filled, so answers
  // may not depend on whether that has happened.
  reopen();
  check("before the fill");
  ASSERT_TRUE(fill_kept(4));
  check("after the fill");
}

// The walk along the log's order starts and stops at the range's bounds in that order: events
// stored long after their day (collected late), before it (a card machine's clock ahead), or moved
// by a later change of either time must still be found where the plain scan finds them.
TEST_F(AccessLog, ALaterRangeStartListsAsThePlainScanDoesWhateverTheStoredTimes) {
  const auto at = [](int day, int hour) { return fmt::format("2025-03-{:02} {:02}:00:00", day, hour); };
  std::vector<std::int64_t> ids;
  // Ten days with six events each make ids[n] the event of day n / 6 + 1 at hour 8 + n % 6:
  // ids[30] is 6 March 08:00 and ids[40] is 7 March 12:00. The changes further down pick their
  // records by this rule.
  for (int day = 1; day <= 10; ++day)
    for (int hour = 8; hour < 14; ++hour) {
      Ev e;
      e.event_time = at(day, hour);
      // Recorded half a second after the event, so for these records both times give the same
      // order. The three events added after the loop break that.
      e.created_at = at(day, hour) + ".5";
      ids.push_back(add_event(e));
    }
  add_event({.created_at = at(9, 20), .event_time = at(4, 20)});   // collected five days late
  add_event({.created_at = at(2, 20), .event_time = at(7, 20)});   // the card machine five days ahead
  add_event({.created_at = std::nullopt, .event_time = at(6, 20)});
  add_command(at(5, 9), "1", "confirmed");

  struct Window {
    // The log holds 64 records, so a limit of 100 takes everything. An offset of 40 lies beyond
    // the shorter ranges: 8 March has six events, and both queries must then return nothing.
    std::int64_t limit, offset;
  } windows[] = {{100, 0}, {5, 0}, {5, 3}, {4, 40}};
  // The starts lie at the first day, inside the log, and on 11 March, after the last event. The
  // range without a start and the single day test the two bounds separately.
  const char* ranges[][2] = {{"2025-03-01", ""},           {"2025-03-03", ""},           {"2025-03-06", "2025-03-10"},
                             {"2025-03-03", "2025-03-05"}, {"", "2025-03-04"},           {"2025-03-08", "2025-03-08"},
                             {"2025-03-11", ""}};
  const auto check = [&](const char* when) {
    for (const auto& r : ranges)
      for (const char* sort : {"asc", "desc"})
        for (const Window& w : windows) {
          AccessLogFilter f{.from = base::parse_iso_date(r[0]), .to = base::parse_iso_date(r[1])};
          f.sort = sort;
          AccessLogFilter scan = f;
          scan.exclude = "system";
          const std::string what = fmt::format("{} {}..{} {} {}+{}", when, r[0], r[1], sort, w.offset, w.limit);
          // Sequence number and id are compared as a pair, so the right record with a wrong number
          // fails too.
          std::vector<std::pair<std::int64_t, std::int64_t>> got, want;
          for (const auto& row : rows(f, w.limit, w.offset)) got.emplace_back(row.seq, row.id);
          for (const auto& row : rows(scan, w.limit, w.offset)) want.emplace_back(row.seq, row.id);
          EXPECT_EQ(got, want) << what;
        }
  };
  check("as stored");
  // A stored time moved before every other, and a card machine time moved into another range.
  ASSERT_TRUE(db.run("UPDATE access_events SET created_at=?1 WHERE id=?2", "2025-02-01 00:00:00", ids[30]));
  // ids[12] belongs to 3 March but is now recorded after everything else, the opposite of the
  // change above. A walk that stopped once recorded times had passed the range's end would lose
  // it.
  ASSERT_TRUE(db.run("UPDATE access_events SET created_at=?1 WHERE id=?2", "2025-04-01 00:00:00", ids[12]));
  // Only the event time moves here, from 1 March to 9 March; the recorded time stays on 1 March.
  // Ranges starting later must now include a record that sits near the beginning of the log's
  // order.
  ASSERT_TRUE(db.run("UPDATE access_events SET event_time=?1 WHERE id=?2", at(9, 7), ids[2]));
  ASSERT_TRUE(db.run("DELETE FROM access_events WHERE id=?1", ids[40]));
  check("after changes");
  keep_anew(5);
  check("filled in steps");
  // ids[50] is an event of 9 March now recorded in early February. It repeats the hard case after
  // the fill, since a later change must be followed then as well.
  ASSERT_TRUE(db.run("UPDATE access_events SET created_at=?1 WHERE id=?2", "2025-02-02 00:00:00", ids[50]));
  check("after the fill and a change");
}

TEST_F(AccessLog, SortingKeepsEmptyValuesLastAndBreaksTiesBySeq) {
  // The three records are added in the order of their recorded times, so their ids equal their
  // sequence numbers 1, 2 and 3, which the last check relies on.
  const auto nameless = add_event({.created_at = "2025-03-01 08:00:00", .user_no = 0});
  const auto bob = add_event({.created_at = "2025-03-01 08:01:00", .event_time = "2025-03-01 07:00:00", .user_no = 3,
                              .name = "bob", .device_name = "Zeta"});
  // This event shares its time with bob so that sorting by time has a tie to break.
  const auto amy = add_event({.created_at = "2025-03-01 08:02:00", .event_time = "2025-03-01 07:00:00", .user_no = 9,
                              .name = "Amy", .device_name = "alpha", .door_name = ""});
  auto order = [&](const char* column, const char* dir) {
    AccessLogFilter f;
    f.order = column;
    f.sort = dir;
    std::vector<std::int64_t> out;
    for (const auto& r : rows(f)) out.push_back(r.id);
    return out;
  };
  // nameless stays last in both directions, so empty values are placed apart from the sort
  // direction. In the time order amy comes before bob at the same 07:00, because the tie follows
  // the sequence number downwards when the sort is descending. An unknown column falls back to the
  // sequence number. Under door, amy comes first even though its door name is empty, so that alone
  // does not make the value count as empty.
  EXPECT_EQ(order("name", "desc"), (std::vector<std::int64_t>{bob, amy, nameless}));
  EXPECT_EQ(order("name", "asc"), (std::vector<std::int64_t>{amy, bob, nameless}));
  EXPECT_EQ(order("user_no", "desc"), (std::vector<std::int64_t>{amy, bob, nameless}));
  EXPECT_EQ(order("door", "asc"), (std::vector<std::int64_t>{amy, bob, nameless}));
  EXPECT_EQ(order("time", "desc"), (std::vector<std::int64_t>{nameless, amy, bob}));
  EXPECT_EQ(order("bogus", "desc"), (std::vector<std::int64_t>{amy, bob, nameless}));
  // The numbers stay those of the oldest-first order whatever the sort.
  AccessLogFilter f;
  f.order = "name";
  for (const auto& r : rows(f)) EXPECT_EQ(r.seq, r.id);
}

TEST_F(AccessLog, RowObjectsCarryEveryMemberInNameOrder) {
  add_person(1, "Amy", 77);
  add_event({.user_no = 1, .card_tag = 77, .card_display = "0:00077", .name = "Amy"});
  // The parsed page is kept in a variable because row below refers into it.
  auto v = page({});
  const auto& row = v.find("rows")->array.at(0);
  std::vector<std::string> names;
  for (const auto& [k, _] : row.object) names.push_back(k);
  // The whole list is compared, so adding, renaming or reordering a member of the row object fails
  // here.
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "area", "card", "card_assigned", "card_owner",
                                             "card_owner_blocked", "card_owner_dept", "card_owner_name", "dept", "dept_id", "device_name", "direction", "door_name", "emp_id",
                                             "event", "func_code", "id", "kind", "name", "node", "origin", "orphan",
                                             "reason", "seq", "source_device", "source_known", "time", "title",
                                             "user_no"}));
  EXPECT_TRUE(row.find("card_assigned")->boolean);
  EXPECT_EQ(row.find("card_owner_name")->text, "Amy");
}

TEST_F(AccessLog, BasicReportUsesOnlyItsKeys) {
  add_event({.event_time = "2025-03-01 08:00:00", .source_device = "A@1"});
  add_event({.event_time = "2025-03-05 08:00:00", .source_device = "A@1"});
  add_command("2025-03-01 09:00:00", "1", "failed", "A@1");
  const auto day = base::parse_iso_date("2025-03-01");
  // The same day is given as both bounds, which leaves out the event of 5 March and keeps one
  // event and one command. The word "all" puts no limit on the result; "allow" or "deny" would
  // have dropped the command.
  auto text = testing_support::answer_text(access_log::access_log_page_basic(db, day, day, "A@1", "", "all", 1));
  ASSERT_TRUE(text);
  auto v = json::parse(*text);
  EXPECT_EQ(v->find("total")->as_int64(), 2);
  EXPECT_EQ(v->find("rows")->array[1].find("event")->text, "本系統｜遠端開門（1）失敗或結果不明");
}

TEST_F(AccessLog, OptionsListActiveDepartmentsPeopleWithTheirDepartmentAndLiveCardMachines) {
  // The names are chosen so that sorting by name differs from sorting by id: Alpha has id 2 and
  // must come first. The closed department must not be listed.
  db.run("INSERT INTO hr_departments(id,name,active) VALUES(1,'beta',1),(2,'Alpha',1),(3,'closed',0)");
  add_person(2, "乙");
  // An inactive person stays in the list, marked as such and with an empty department. People are
  // added with position 2 first to show that the answer is ordered by position.
  add_person(1, "甲", {}, "inactive");
  db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
         "SELECT id,1,'2025-01-01' FROM person_identity WHERE user_no=2 AND retired_at IS NULL");
  // Devices are added out of order, and the third, added with the last flag set, must not appear
  // in the answer.
  add_device("10.0.0.2:1621", 2, "後門機", "後門", "B區", "out");
  add_device("10.0.0.1:1621", 1, "前門機", "前門", "A區", "in");
  add_device("10.0.0.3:1621", 3, "舊機", "", "", "single", true);
  auto all = testing_support::answer_text(access_log::access_log_options(db, false, std::nullopt));
  ASSERT_TRUE(all);
  // The answer is compared as text, so member order and the absence of spaces are part of what is
  // checked.
  EXPECT_EQ(*all,
            R"({"departments":[{"id":2,"name":"Alpha"},{"id":1,"name":"beta"}],)"
            R"("devices":[{"area":"A區","direction":"in","door_name":"前門","key":"10.0.0.1:1621@1","name":"前門機","node":1},)"
            R"({"area":"B區","direction":"out","door_name":"後門","key":"10.0.0.2:1621@2","name":"後門機","node":2}],)"
            R"("ok":true,"people":[{"dept":"","inactive":true,"name":"甲","user_no":1},{"dept":"beta","inactive":false,"name":"乙","user_no":2}]})");
  // Limited to position 2, the answer has no departments and only that person, while both live
  // card machines remain.
  auto own = testing_support::answer_text(access_log::access_log_options(db, true, 2u));
  ASSERT_TRUE(own);
  auto v = json::parse(*own);
  EXPECT_TRUE(v->find("departments")->array.empty());
  ASSERT_EQ(v->find("people")->array.size(), 1u);
  EXPECT_EQ(v->find("people")->array[0].find("user_no")->as_int64(), 2);
  EXPECT_EQ(v->find("devices")->array.size(), 2u);
}

TEST(AccessLogExportNames, ColumnsFileNamesAndCuts) {
  using V = std::vector<std::string>;
  // These columns are used when nothing is asked for, and also when none of the names asked for is
  // known.
  const V defaults{"seq", "date", "time", "door", "direction", "user_no", "name", "dept", "result"};
  EXPECT_EQ(access_log::parse_export_columns(""), defaults);
  EXPECT_EQ(access_log::parse_export_columns("bogus, ,x"), defaults);
  // The requested order is kept, spaces are trimmed, a repeated column counts once and unknown
  // names are dropped.
  EXPECT_EQ(access_log::parse_export_columns(" card ,seq,card,bogus,device"), (V{"card", "seq", "device"}));

  // The file name carries dates only when both bounds are given: one date if they are equal,
  // otherwise both joined by a hyphen. Spaces around a date are ignored.
  struct Case {
    const char* from;
    const char* to;
    const char* name;
  } cases[] = {{"2025-03-01", "2025-03-01", "進出紀錄_20250301.xlsx"},
               {" 2025-03-01", "2025-03-31 ", "進出紀錄_20250301-20250331.xlsx"},
               {"2025-03-01", "", "進出紀錄.xlsx"},
               {"", "2025-03-01", "進出紀錄.xlsx"},
               {"", "", "進出紀錄.xlsx"}};
  for (const auto& c : cases) EXPECT_EQ(access_log::export_file_name(c.from, c.to), c.name) << c.from << "|" << c.to;

  // The cut counts characters and not bytes. The first two take three bytes each in UTF-8, so
  // three characters are seven bytes here, and a cut by bytes would keep only the first.
  EXPECT_EQ(access_log::cut_chars("進出ab紀錄", 3), "進出a");
  EXPECT_EQ(access_log::cut_chars("ab", 5), "ab");
  // With no condition text the caption says that everything was selected instead of leaving the
  // place blank.
  EXPECT_EQ(access_log::export_caption("", "2025-03-01 08:05", "admin"), "進出紀錄　查詢條件：全部　匯出：2025-03-01 08:05 admin");
}

}  // namespace
