/*
 * Checks the people list as pages, as a selection of ids and as the plain list of users: filters,
 * search, sort orders, paging and reminders. Tests add people, describe a query and compare the
 * position numbers in the JSON answer. Device sync states come from a loader that the fixture
 * supplies, which answers from a map and records whom it was asked about. This shows both how the
 * states affect ranks and filters, and when the list needs them for everybody or just for one
 * page.
 */
#include <gtest/gtest.h>

#include "support/nlohmann_json.h"

#include "http/answers.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "api/people_routes.h"
#include "people/people_list.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDb;
using people::DeviceSyncState;
using Json = nlohmann::json;

// The defaults describe an active person with access and no department, so a test names just what
// differs. Fields are given by position, which makes their order part of the interface.
struct Person {
  int user_no;
  std::string name;
  std::string emp_id = "";
  std::optional<int> mode = 1;  // none: no user_access row
  int department = 0;           // 0: unassigned
  std::string status = "active";
  int pin = 0;
};

class PeopleList : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    // The third department has a percent sign and an underscore in its name, for the literal
    // search. Group 1 is written over so that its name is known to the group sort.
    ASSERT_TRUE(db.exec("INSERT INTO hr_departments(id,name) VALUES(3,'業務部'),(5,'研發部'),(7,'100%_部');"
                        "INSERT OR REPLACE INTO access_groups(id,name) VALUES(1,'全體')"));
  }
  void add(const Person& p) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,emp_id,employment_status,pin,card_display,alias) VALUES(?1,?2,?3,?4,?5,?6,'')",
                       p.user_no, p.name, p.emp_id, p.status, p.pin, fmt_card(p.user_no)));
    if (p.mode) {
      ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(?1,?2,1,1)", p.user_no, *p.mode));
    }
    // The identity must exist before the assignment below, which looks up the person id by
    // position number.
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2024-01-01 00:00:00')", p.user_no));
    if (p.department) {
      ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                         "SELECT id,?2,'2024-01-01' FROM person_identity WHERE user_no=?1",
                         p.user_no, p.department));
    }
  }
  static std::string fmt_card(int n) { return "0:" + std::to_string(10000 + n); }

  // Without paging, the whole list comes as one page. A failed query is reported and yields a JSON
  // null.
  Json page(const people::PeopleListQuery& q, std::optional<people::PageRequest> paging = people::PageRequest{1, 100},
            bool show_pin = false) {
    auto text = people::query_people_page(db, show_pin, q, paging, loader);
    EXPECT_TRUE(text) << text.error().display();
    return Json::parse(text ? http::document_text(*text) : "null");
  }
  static std::vector<int> user_nos(const Json& j) {
    std::vector<int> out;
    for (const auto& u : j["users"]) out.push_back(u["user_no"]);
    return out;
  }
  // Reads the ids that a "select all" of the same query would give, and checks that the total
  // agrees with their number.
  std::vector<int> selection(const people::PeopleListQuery& q) {
    auto text = people::filter_people_ids(db, q, loader);
    EXPECT_TRUE(text) << text.error().display();
    auto j = Json::parse(text ? http::document_text(*text) : "null");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["total"], j["user_nos"].size());
    return j["user_nos"].get<std::vector<int>>();
  }

  TempDb t;
  db::Db db;
  // Sync states by person; the loader records what it was asked for.
  std::map<std::uint32_t, std::vector<DeviceSyncState>> states;
  // An entry without a value means the loader was asked for everybody; otherwise the entry holds
  // the people asked for.
  std::vector<std::optional<std::vector<std::uint32_t>>> asked;
  // The lambda reads the map when it is called, so tests can fill or change states after the
  // fixture is built.
  people::SyncStateLoader loader = [this](db::Db&, const std::vector<std::uint32_t>* wanted) -> db::Result<std::vector<people::PersonSyncStates>> {
    asked.push_back(wanted ? std::optional(*wanted) : std::nullopt);
    std::vector<people::PersonSyncStates> out;
    for (const auto& [u, list] : states)
      if (!wanted || std::find(wanted->begin(), wanted->end(), u) != wanted->end()) out.push_back({u, list});
    return out;
  };
};

TEST_F(PeopleList, PagingClampsAndCounts) {
  for (int i = 1; i <= 101; ++i) add({i, "p" + std::to_string(i)});
  struct Case {
    std::optional<people::PageRequest> paging;
    int page, pages;
    size_t users;
    int first;
  };
  // Page 0 and size 0 become 1 and 1, giving 101 pages, and size 500 is cut to 100, giving 2. A
  // page past the end is not moved back: page 5 answers as 5 with nobody on it. For the largest
  // 64-bit page number the row offset would overflow, and the list must still be empty.
  const Case cases[] = {
      {people::PageRequest{0, 0}, 1, 101, 1, 1},    {people::PageRequest{1, 500}, 1, 2, 100, 1},
      {people::PageRequest{2, 100}, 2, 2, 1, 101},  {people::PageRequest{5, 100}, 5, 2, 0, 0},
      {std::nullopt, 1, 1, 101, 1},             {people::PageRequest{~0ull, 100}, -1, 2, 0, 0},
  };
  for (const auto& c : cases) {
    auto j = page({}, c.paging);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["total"], 101);
    // The -1 in the table marks the case whose page number is not compared.
    if (c.page > 0) {
      EXPECT_EQ(j["page"], c.page);
    }
    EXPECT_EQ(j["pages"], c.pages);
    ASSERT_EQ(j["users"].size(), c.users);
    if (c.users) {
      EXPECT_EQ(j["users"][0]["user_no"], c.first);
    }
  }
  people::PeopleListQuery none;
  none.search = "nobody";
  auto j = page(none, std::nullopt);
  // No match gives 0 pages, though the page number stays 1.
  EXPECT_EQ(j.dump(), R"({"ok":true,"page":1,"pages":0,"total":0,"users":[]})");
}

TEST_F(PeopleList, PinIsShownOnlyWhenAllowedButHasPinAlways) {
  add({1, "有碼", "", 1, 0, "active", 4321});
  add({2, "無碼"});
  auto hidden = page({});
  // Null says that the code may not be seen, and has_pin still tells whether there is one. When
  // showing is allowed, a person without a code has 0.
  EXPECT_TRUE(hidden["users"][0]["pin"].is_null());
  EXPECT_EQ(hidden["users"][0]["has_pin"], true);
  EXPECT_EQ(hidden["users"][1]["has_pin"], false);
  auto shown = page({}, people::PageRequest{1, 10}, true);
  EXPECT_EQ(shown["users"][0]["pin"], 4321);
  EXPECT_EQ(shown["users"][1]["pin"], 0);
  // This answer is a bare array without the ok, total and page members of the paged form.
  auto all_hidden = Json::parse(people::list_users(db, false).value());
  EXPECT_TRUE(all_hidden[0]["pin"].is_null());
  EXPECT_EQ(all_hidden[0]["has_pin"], true);
  EXPECT_EQ(Json::parse(people::list_users(db, true).value())[0]["pin"], 4321);
}

TEST_F(PeopleList, PersonObjectsKeepTheirKeyOrder) {
  // The name contains a tab and quotes, to cover escaping, and the missing access row must give
  // null for mode, zone and group.
  add({1, "王\t\"一\"", "E1", std::nullopt, 3});
  const std::string text = http::document_text(people::query_people_page(db, false, {}, people::PageRequest{1, 10}, loader).value());
  // The whole text is compared because the parsed form would lose the key order. Reminder 9 stands
  // for a person with nothing to report, as the reminder tests below show.
  EXPECT_EQ(text,
            R"({"ok":true,"total":1,"page":1,"pages":1,"users":[{"user_no":1,"card":"0:10001","emp_id":"E1",)"
            R"("name":"王\t\"一\"","alias":"","pin":null,"has_pin":false,"access_mode":null,"zone":null,"group_id":null,)"
            R"("zone2":0,"patrol":0,"fp_card_omit":0,"card_fp_omit":0,"expire_enable":0,"guest":0,"pwd_change":0,)"
            R"("antipassback":0,"expire_y":0,"expire_m":0,"expire_d":0,"employment_status":"active","employment_end":"",)"
            R"("employment_start":"","department":"業務部","position":"","department_id":3,"reminder":9,"group_name":"",)"
            R"("lift_floors":"","person_kind":"staff"}]})");
  // The plain list has the same order but leaves out department, position, reminder and group
  // name. Its pin is 0 here instead of null because showing is allowed.
  EXPECT_EQ(people::list_users(db, true).value(),
            R"([{"user_no":1,"card":"0:10001","emp_id":"E1","name":"王\t\"一\"","alias":"","pin":0,"has_pin":false,)"
            R"("access_mode":null,"zone":null,"group_id":null,"zone2":0,"patrol":0,"fp_card_omit":0,"card_fp_omit":0,)"
            R"("expire_enable":0,"guest":0,"pwd_change":0,"antipassback":0,"expire_y":0,"expire_m":0,"expire_d":0,)"
            R"("employment_status":"active","employment_end":"","employment_start":"","lift_floors":"","person_kind":"staff"}])");
}

TEST_F(PeopleList, PendingDeletionIsHiddenFromPageAndSelectionOnly) {
  add({1, "留"});
  add({2, "刪"});
  ASSERT_TRUE(db.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(2,'t',0)"));
  EXPECT_EQ(user_nos(page({})), std::vector<int>{1});
  EXPECT_EQ(selection({}), std::vector<int>{1});
  // The plain list still contains the person who awaits deletion.
  EXPECT_EQ(Json::parse(people::list_users(db, false).value()).size(), 2u);
}

TEST_F(PeopleList, TotalLeavesOutThePendingDeletionsOfListedPeopleOnly) {
  for (int i = 1; i <= 3; ++i) add({i, i == 3 ? "丙" : "甲"});
  // 2 is about to go; 99 is a deletion whose person is already gone.
  ASSERT_TRUE(db.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(2,'t',0),(99,'u',0)"));
  struct Case {
    const char* search;
    int total;
  };
  // Without a search, 3 people less person 2 leave 2; number 99 must not be subtracted as well. 甲
  // matches 1 and 2, of whom 1 remains, and 丙 matches only 3, where nothing may be taken off.
  for (const Case& c : {Case{"", 2}, Case{"甲", 1}, Case{"丙", 1}}) {
    people::PeopleListQuery q;
    q.search = c.search;
    // With one person per page, the number of pages must equal the total, so an error in either
    // shows.
    const Json j = page(q, people::PageRequest{1, 1});
    EXPECT_EQ(j["total"], c.total) << c.search;
    EXPECT_EQ(j["pages"], c.total) << c.search;
  }
}

TEST_F(PeopleList, AnswersRepeatOnAConnectionThatIsReused) {
  for (int i = 1; i <= 4; ++i) add({i, "p", "", i == 4 ? std::nullopt : std::optional<int>(1)});
  states[2] = {DeviceSyncState::Pending};
  states[3] = {DeviceSyncState::Failed};
  // The four queries are a plain page, the unsynced filter, reminders on a page and a sort by
  // reminder, which use the sync states in different ways.
  std::vector<people::PeopleListQuery> queries(4);
  queries[1].access = "unsynced";
  queries[2].sync_reminders = true;
  queries[3].sync_reminders = true;
  queries[3].sort = "reminder";
  std::vector<std::string> fresh;
  // The expected texts come from the fixture's own connection, outside the pool.
  for (const auto& q : queries) fresh.push_back(http::document_text(people::query_people_page(db, false, q, people::PageRequest{1, 3}, loader).value()));

  // The same connection again and again, given back between requests as the server does: what
  // it keeps prepared, and the private tables it drops, change no answer.
  auto pool = schema::connection_pool(t.path());
  // Every query runs in each round, so each also follows a different query on the same connection.
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < queries.size(); ++i) {
      auto conn = pool->checkout();
      ASSERT_TRUE(conn) << conn.error().display();
      auto text = people::query_people_page(*conn, false, queries[i], people::PageRequest{1, 3}, loader);
      ASSERT_TRUE(text) << text.error().display();
      EXPECT_EQ(http::document_text(*text), fresh[i]) << "query " << i << ", round " << round;
      // Giving the connection back before the next checkout is what makes the pool hand out the
      // same one again.
      pool->give_back(std::move(*conn));
    }
  // One idle connection after twelve checkouts shows that they all shared it.
  EXPECT_EQ(pool->idle_count(), 1u);
}

TEST_F(PeopleList, DepartmentFilters) {
  add({1, "a", "", 1, 3});
  add({2, "b", "", 1, 5});
  add({3, "c", "", 1, 7});
  add({4, "d"});
  struct Case {
    std::int64_t dept;
    std::string depts;
    std::vector<int> expected;
  };
  // A list of departments takes precedence over the single one: 7 with "3,5" finds persons 1 and
  // 2. In the list 0 means unassigned, while 0 as the single department sets no filter. "33" must
  // not match department 3, and a lone blank leaves everyone in.
  const std::vector<Case> cases = {
      {7, "3,5", {1, 2}}, {0, "", {1, 2, 3, 4}}, {0, "0", {4}}, {3, "", {1}}, {0, "5, 0", {2, 4}}, {0, "33", {}},
      // Only a plainly written id matches; a list without one matches nobody, whatever `dept` says.
      {0, "03,x,7", {3}}, {3, ",", {}}, {3, " ", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // The query is built from request parameters, so reading and splitting them is tested along
    // with the filter.
    http::ParamMap params{{"dept", std::to_string(c.dept)}, {"depts", c.depts}};
    people::PeopleListQuery q = api::people_list_query(params, false, "all");
    EXPECT_EQ(user_nos(page(q)), c.expected) << c.dept << " / " << c.depts;
    EXPECT_EQ(selection(q), c.expected) << c.dept << " / " << c.depts;
  }
}

TEST_F(PeopleList, SearchIsTrimmedCaseFreeAndLiteral) {
  add({1, "Alice", "E-100"});
  add({2, "王小明", "x"});
  add({3, "50% off", "y"});
  add({4, "a_b", "z", 1, 7});
  add({15, "Bob", "q"});
  struct Case {
    std::string q;
    std::vector<int> expected;
  };
  // The search covers names, department names and cards, among others. "5" finds 50% off and
  // person 15, whose number and card both contain it. 業 finds nobody although such a department
  // exists, because no one here belongs to it. Blanks around the text are trimmed, the full-width
  // one included.
  const std::vector<Case> cases = {
      {"  alice\t", {1}},   {"小明", {2}},  {"%", {3, 4}},  // '%' only where the text has one (the department of 4)
      {"_", {4}},           {"5", {3, 15}}, {"業", {}},     {"100%_", {4}},
      {"0:10002", {2}},     {"\u3000王\u3000", {2}},     {"", {1, 2, 3, 4, 15}},
  };
  for (const auto& c : cases) {
    people::PeopleListQuery q;
    q.search = c.q;
    EXPECT_EQ(user_nos(page(q)), c.expected) << "[" << c.q << "]";
  }
}

TEST_F(PeopleList, AccessAndEmploymentFilters) {
  add({1, "a", "", 1});
  add({2, "b", "", 0});
  add({3, "c", "", std::nullopt});
  add({4, "d", "", 2, 0, "inactive"});
  add({5, "e", "", 1, 0, "leave_pending"});
  struct Case {
    std::string access, employment;
    std::vector<int> expected;
  };
  // Unset means no access row and blocked means mode 0; any other mode is allowed, so person 4
  // with mode 2 counts. An unknown access or employment word matches nobody instead of being
  // ignored.
  const std::vector<Case> cases = {
      {"all", "all", {1, 2, 3, 4, 5}}, {"unset", "all", {3}},    {"blocked", "all", {2}},
      {"allowed", "all", {1, 4, 5}},   {"bogus", "all", {}},     {"all", "inactive", {4}},
      {"allowed", "active", {1}},      {"all", "retired", {}},
  };
  for (const auto& c : cases) {
    people::PeopleListQuery q;
    q.access = c.access;
    q.employment = c.employment;
    EXPECT_EQ(user_nos(page(q)), c.expected) << c.access << " " << c.employment;
  }
  people::PeopleListQuery range;
  // Both ends of the range belong to it.
  range.from = 2, range.to = 4;
  EXPECT_EQ(selection(range), (std::vector<int>{2, 3, 4}));
}

TEST_F(PeopleList, NamesSortByStrokesAndEmployeeNumbersNaturally) {
  add({1, "陳大文", "a10"});
  add({2, "Amy", "007"});
  add({3, "林小明", "A2"});
  add({4, "王五", "7"});
  add({5, "黃一", "b1"});
  people::PeopleListQuery q;
  q.sort = "name";
  // Chinese names come by the strokes of the surname, 王 (4) before 林 (8), 陳 and 黃, with Latin
  // names after them. Descending gives the exact reverse.
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{4, 3, 1, 5, 2}));
  q.descending = true;
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{2, 5, 1, 3, 4}));
  // Digits compare as numbers and letters without regard to case, so A2 comes before a10, and b1
  // after both.
  q.sort = "emp_id";
  q.descending = false;
  // 007 and 7 are equal: the position breaks the tie.
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{2, 4, 3, 1, 5}));
  // An unknown sort key falls back to the position order, and the table is still there to be
  // listed.
  q.sort = "'; DROP TABLE users; --";
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(PeopleList, EverySortKeyOrdersWithPositionAsTieBreak) {
  add({1, "甲", "", 1, 5});
  add({2, "乙", "", std::nullopt, 3});
  add({3, "丙", "", 0});
  add({4, "丁", "", 1, 3});
  // The values are chosen to run against the position order: card tags are 9 down to 6 and floors
  // F4 down to F1. A sort that ignored its key would give 1, 2, 3, 4 and be noticed; the start
  // dates do rise with the position.
  ASSERT_TRUE(db.exec("INSERT INTO hr_positions(id,name) VALUES(1,'經理'),(2,'工程師');"
                      "UPDATE hr_person_assignments SET position_id=2 WHERE department_id=3;"
                      "UPDATE users SET card_tag=10-user_no, employment_start='2020-0'||user_no, lift_floors='F'||(5-user_no);"
                      "INSERT INTO access_groups(id,name) VALUES(2,'一樓'); UPDATE user_access SET group_id=2 WHERE user_no=4;"));
  struct Case {
    const char* sort;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"department", {3, 1, 2, 4}},  // unassigned first, then 研發部 (研 9 strokes), 業務部 (業 13)
      {"title", {1, 3, 2, 4}},       // no position first, then 工程師
      {"group", {2, 4, 1, 3}},       // no group, 一樓 (1 stroke), 全體 (6)
      {"access", {3, 2, 1, 4}},      // mode 0, no row, allowed
      {"card", {4, 3, 2, 1}},
      {"start", {1, 2, 3, 4}},
      {"lift", {4, 3, 2, 1}},
      {"", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    people::PeopleListQuery q;
    q.sort = c.sort;
    EXPECT_EQ(user_nos(page(q)), c.expected) << c.sort;
  }
  people::PeopleListQuery q;
  // Without a sort key, descending turns the position order round.
  q.descending = true;
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{4, 3, 2, 1}));
}

TEST_F(PeopleList, ReminderRanksAndSortKeepRemindersOnTop) {
  for (int i = 1; i <= 6; ++i) add({i, "p", "", 1, 0, i == 5 ? "leave_pending" : (i == 6 ? "inactive" : "active")});
  // The worst state of a person decides: 2 has a failed device and ranks 1, while 1 and 6 have
  // pending ones and rank 2. Person 5 ranks 3 for leaving soon. Synced 3 and stateless 4 have no
  // reminder and rank 9.
  states[1] = {DeviceSyncState::Synced, DeviceSyncState::Pending};
  states[2] = {DeviceSyncState::Pending, DeviceSyncState::Failed};
  states[3] = {DeviceSyncState::Synced};
  states[6] = {DeviceSyncState::Pending};
  people::PeopleListQuery q;
  q.sync_reminders = true;
  q.sort = "reminder";
  auto j = page(q);
  EXPECT_EQ(user_nos(j), (std::vector<int>{2, 1, 6, 5, 3, 4}));
  EXPECT_EQ(j["users"][0]["reminder"], 1);
  EXPECT_EQ(j["users"][2]["reminder"], 2);  // pending ranks above 'inactive'
  EXPECT_EQ(j["users"][3]["reminder"], 3);
  EXPECT_EQ(j["users"][5]["reminder"], 9);
  ASSERT_FALSE(asked.empty());
  EXPECT_FALSE(asked.back().has_value()) << "a reminder sort needs everybody's state";
  q.descending = true;  // ties (1 and 6 both rank 2) stay by position
  // Only the ranks with a reminder are turned round; people without one stay at the end by
  // position, where a plain descending sort would put them on top.
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{5, 1, 6, 2, 3, 4}));
  // Without sync reminders only employment counts.
  q.sync_reminders = false;
  q.descending = false;
  // Person 6 loses the pending rank and comes after 5, since a leave still to come ranks above one
  // that is past.
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{5, 6, 1, 2, 3, 4}));
}

// The reminder order is read in two parts (those with a reminder, then everybody else by
// position); a page that straddles them, or starts past the first, must not skip or repeat anyone.
TEST_F(PeopleList, ReminderOrderPagesJoinUpToTheWholeOrder) {
  for (int i = 1; i <= 9; ++i)
    add({i, i % 2 ? "odd" : "even", "", 1, 0, i == 4 ? "leave_pending" : (i == 7 || i == 9 ? "inactive" : "active")});
  // Person 9 would rank beside 7 as inactive, but must neither appear nor take up a place on a
  // page.
  ASSERT_TRUE(db.exec("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(9,'t',0)"));
  states[8] = {DeviceSyncState::Failed};
  states[2] = {DeviceSyncState::Pending};
  states[5] = {DeviceSyncState::Synced};
  struct Case {
    const char* what;
    std::string search, employment;
    bool sync_reminders, descending;
    std::vector<int> expected;
  };
  // In the first case 8 failed, 2 is pending, 4 leaves soon and 7 has left, then the rest follow
  // by position. With pages of three this gives 8 2 4, then 7 1 3, then 5 6, so the second page
  // takes one person from the first part and two from the second.
  const std::vector<Case> cases = {
      {"everybody", "", "all", true, false, {8, 2, 4, 7, 1, 3, 5, 6}},
      {"descending ranks", "", "all", true, true, {7, 4, 2, 8, 1, 3, 5, 6}},
      {"employment only", "", "all", false, false, {4, 7, 1, 2, 3, 5, 6, 8}},
      {"a search", "odd", "all", true, false, {7, 1, 3, 5}},
      {"one status", "", "active", true, false, {8, 2, 1, 3, 5, 6}},
  };
  for (const auto& c : cases) {
    people::PeopleListQuery q;
    q.sort = "reminder";
    q.search = c.search;
    q.employment = c.employment;
    q.sync_reminders = c.sync_reminders;
    q.descending = c.descending;
    EXPECT_EQ(user_nos(page(q)), c.expected) << c.what;
    // The sizes put the page boundary before, on and after the end of the first part.
    for (std::uint64_t size = 1; size <= 5; ++size) {
      std::vector<int> joined;
      // Eight people at size 1 need eight pages; the ninth, and further pages at larger sizes,
      // must add nobody.
      for (std::uint64_t n = 1; n <= 9; ++n) {
        auto j = page(q, people::PageRequest{n, size});
        // The total is checked on pages past the end too, where no rows are read that could supply
        // it.
        EXPECT_EQ(j["total"], c.expected.size()) << c.what;
        for (int u : user_nos(j)) joined.push_back(u);
      }
      EXPECT_EQ(joined, c.expected) << c.what << ", pages of " << size;
    }
  }
}

TEST_F(PeopleList, PageAsksSyncStateOnlyForItsOwnPeople) {
  for (int i = 1; i <= 5; ++i) add({i, "p"});
  states[4] = {DeviceSyncState::Failed};
  people::PeopleListQuery q;
  q.sync_reminders = true;
  // The second page of two holds 3 and 4. Sorting by position needs no states, so the loader can
  // be asked after the page is cut.
  auto j = page(q, people::PageRequest{2, 2});
  EXPECT_EQ(user_nos(j), (std::vector<int>{3, 4}));
  EXPECT_EQ(j["users"][1]["reminder"], 1);
  // One call for the whole page, not one per person.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::uint32_t>{3, 4}));
}

TEST_F(PeopleList, UnsyncedListsExactlyFailedOrPendingPeople) {
  for (int i = 1; i <= 5; ++i) add({i, "p"});
  states[1] = {DeviceSyncState::Synced};
  states[2] = {DeviceSyncState::Pending};
  // One failed device among synced ones is enough to count as unsynced. Person 5 with an empty
  // list and person 4 with no entry are not listed.
  states[3] = {DeviceSyncState::Synced, DeviceSyncState::Failed};
  states[5] = {};
  people::PeopleListQuery q;
  // This filter needs the states even though sync_reminders is off.
  q.access = "unsynced";
  EXPECT_EQ(user_nos(page(q)), (std::vector<int>{2, 3}));
  EXPECT_EQ(selection(q), (std::vector<int>{2, 3}));
  // Without reminders the ranks filter but do not show.
  EXPECT_EQ(page(q)["users"][0]["reminder"], 9);
}

TEST_F(PeopleList, LoaderFailureFailsTheQuery) {
  add({1, "p"});
  people::SyncStateLoader failing = [](db::Db&, const std::vector<std::uint32_t>*) -> db::Result<std::vector<people::PersonSyncStates>> {
    // The error must reach the caller with its message; an empty list would wrongly say that
    // everybody is synced.
    return std::unexpected(db::Error{db::ErrorKind::Sqlite, 1, "sync broken"});
  };
  people::PeopleListQuery q;
  q.access = "unsynced";
  auto r = people::query_people_page(db, false, q, std::nullopt, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sync broken");
  // The selection uses the same states and has to fail as well, not return a partial set of ids.
  EXPECT_FALSE(people::filter_people_ids(db, q, failing));
}

}  // namespace
