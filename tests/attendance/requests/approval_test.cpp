// Who approves whom, on one organisation: overrides, include and exclude lists, managers and
// co-approvers up the department tree, a cycle, and a chain deeper than the walk goes.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>
#include <vector>

#include "attendance/requests/approval.h"
#include "attendance/attendance_fixture.h"

namespace {

using attendance_test::AttendanceDb;
using Ids = std::vector<std::int64_t>;

class Approvers : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    // Departments: 1 on top, 2 below it, 3 and 4 below 2; 7 and 8 each other's parent; 11 to 22 a
    // chain twelve deep (11 on top).
    exec("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(1,'總部',1),(2,'營運',3),(3,'門市',4),"
         "(4,'倉儲',5),(7,'甲',NULL),(8,'乙',7)");
    exec("UPDATE hr_departments SET parent_id=1 WHERE id=2; UPDATE hr_departments SET parent_id=2 WHERE id IN (3,4);"
         "UPDATE hr_departments SET parent_id=8 WHERE id=7; UPDATE hr_departments SET parent_id=7 WHERE id=8;");
    for (int d = 11; d <= 22; ++d)
      ASSERT_TRUE(db.run("INSERT INTO hr_departments(id,name,parent_id,manager_user_no) VALUES(?1,?2,?3,?4)", d,
                         "c" + std::to_string(d), d == 11 ? std::optional<int>() : d - 1,
                         d == 11 ? std::optional<int>(50) : d == 12 ? std::optional<int>(51) : std::nullopt));
    exec("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(1,2),(4,6),(2,3)");

    // People and the departments they work in (none for 40, 41 and 42 in their own ways).
    const std::map<int, std::optional<int>> placed = {
        {1, 3},   {2, 1},   {3, 3},   {4, 3},   {5, 4},   {6, 4},   {7, 7},   {10, 3},  {11, 4},  {12, 4},
        {13, 2},  {14, 2},  {15, 2},  {16, 3},  {17, 3},  {18, 3},  {22, 7},  {23, 8},  {30, 22}, {31, 21},
        {32, 20}, {42, {}}, {43, 2},  {44, 2},  {50, 11}, {51, 12}, {41, -1},
    };
    for (const auto& [user_no, department] : placed) {
      const auto person = add_person(static_cast<std::uint32_t>(user_no));
      if (department == -1) continue;  // no assignment at all
      ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
                         "VALUES(?1,?2,'2024-01-01')",
                         person, department));
    }
    exec("INSERT INTO users(user_no,name) VALUES(40,'無身分')");

    // Accounts: 1xx is linked to person xx; 105 is disabled; 200 is linked to nobody.
    for (int person : {1, 2, 3, 5, 6, 7, 14, 18, 50, 51}) {
      const int id = person == 50 ? 131 : person == 51 ? 132 : 100 + person;
      ASSERT_TRUE(db.run("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(?1,?2,'x','viewer',?3)",
                         id, "a" + std::to_string(id), id == 105 ? 0 : 1));
      ASSERT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, person));
    }
    exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(200,'a200','x','viewer')");
    exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(13,105),(14,114),(15,102),(43,999)");
    exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(106,12,'exclude'),(101,15,'include'),"
         "(103,16,'include'),(105,17,'include'),(118,18,'include'),(101,40,'include'),(103,42,'include'),"
         "(998,44,'include'),(200,41,'include')");
  }
};

TEST_F(Approvers, TheRuleOnEveryKindOfCase) {
  const std::map<std::uint32_t, Ids> expected = {
      {10, {103}},       // the store manager has no account: the next department up
      {3, {101, 102}},   // a candidate of a higher department skips it and everything below
      {1, {}},           // the top manager has nobody above
      {11, {106}},       // a disabled manager: the co-approver
      {12, {103}},       // the co-approver excluded this person: one department up
      {5, {103}},        // a manager's requests go past the own department
      {13, {103}},       // an override naming a disabled account is ignored
      {14, {103}},       // ... and one naming the person's own account
      {15, {102}},       // an override beats include entries and managers
      {16, {103}},       // included and also the manager: listed once
      {17, {103}},       // an include entry of a disabled account adds nothing
      {18, {103}},       // ... nor one of the own account
      {22, {107}},  {23, {107}}, {7, {}},  // the cycle is walked once
      {30, {}},          // the two departments with managers are 11 and 12 levels up
      {31, {132}},  {32, {132}},
      {40, {101}},       // no identity: only the include list
      {41, {200}},       // no assignment: only the include list
      {42, {103}},       // no department: only the include list
      {43, {103}},       // an override of a deleted account is ignored
      {44, {103}},       // an include entry of a deleted account adds nothing
  };
  for (const auto& [user_no, ids] : expected) EXPECT_EQ(attendance::approvers_of_person(db, user_no), ids) << user_no;
}

TEST_F(Approvers, TheBulkFormAgreesWithThePersonalFormForEveryone) {
  auto map = attendance::build_approver_map(db);
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ(map->size(), static_cast<std::size_t>(num("SELECT COUNT(*) FROM users")));
  for (const auto& [user_no, ids] : *map) EXPECT_EQ(attendance::approvers_of_person(db, user_no), ids) << user_no;
}

TEST_F(Approvers, EachConnectionKeepsItsOwnTeamTable) {
  auto other_db = schema::open_db(temp.path());
  ASSERT_TRUE(other_db);
  auto team_of = [](db::Db& c, std::int64_t account) {
    std::vector<std::int64_t> people;
    auto rows = c.query_rows("SELECT user_no FROM approval_team WHERE account_id=?1 ORDER BY user_no", account);
    EXPECT_TRUE(rows) << rows.error().display();
    if (rows)
      for (const auto& r : *rows) people.push_back(r[0].i);
    return people;
  };
  std::latch start(2);
  auto fill = [&](db::Db& c) {
    start.arrive_and_wait();
    EXPECT_TRUE(attendance::build_approval_team(c, true));
  };
  std::thread a(fill, std::ref(db)), b(fill, std::ref(*other_db));
  a.join();
  b.join();
  EXPECT_EQ(team_of(db, 107), (Ids{22, 23}));
  EXPECT_EQ(team_of(*other_db, 132), (Ids{31, 32}));

  // Emptying one connection's table leaves the other's as it was.
  ASSERT_TRUE(attendance::build_approval_team(db, false));
  EXPECT_EQ(num("SELECT COUNT(*) FROM approval_team"), 0);
  EXPECT_EQ(team_of(*other_db, 107), (Ids{22, 23}));
}

}  // namespace
