/*
 * Runs write_imported_person_details on a real database and reads back the profile, employment,
 * assignment, access and door group rows it leaves. SetUp fixes the clock and stores one person
 * with full details, two bare users and three card machines. The tests fill in just the
 * PeopleImportRow fields they are about, mostly send them through write(), and compare the stored
 * rows as text(). The created flag says whether the person is new, which decides what absent
 * access values mean. The counters add up over the writes of one test, so the order of writes
 * matters.
 */
#include "people_import/import_person_writes.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using people_import::ImportCounters;
using people_import::PeopleImportRow;

class ImportPersonWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::from_local({.year = 2026, .month = 3, .day = 9, .hour = 10}); });
    db = schema::open_db(t.path()).value();
    // Users 2 and 3 have no identity, profile or access row. Machines b and c share node 2, so
    // that number does not point to one machine. User 1's two omission flags differ, 1 and 0, so a
    // kept value can be told from a default.
    ASSERT_TRUE(db.exec(
        "INSERT INTO hr_departments(id,name) VALUES(3,'業務部'),(4,'研發部');"
        "INSERT INTO hr_positions(id,name) VALUES(7,'專員');"
        "INSERT INTO users(user_no,name) VALUES(1,'舊人'),(2,'新人'),(3,'新人二');"
        "INSERT INTO person_identity(id,user_no) VALUES(10,1);"
        "INSERT INTO hr_person_assignments(person_id,department_id,position_id,effective_from) VALUES(10,3,7,'2024-01-01');"
        "INSERT INTO legacy_user_profiles(user_no,phone,email,car_no) VALUES(1,'02','a@example.com','ABC-1');"
        "INSERT INTO user_access(user_no,mode,zone,group_id,fp_card_omit,card_fp_omit) VALUES(1,1,2,1,1,0);"
        "INSERT INTO configured_devices(device_key,address,node,name) VALUES('a',"
        " '10.0.0.1:4001',1,'一'),('b','10.0.0.2:4001',2,'二'),('c','10.0.0.3:4001',2,'三')"));
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  // The ASSERT ends just this helper, not the test that called it. A write that is expected to be
  // refused therefore calls the function directly.
  void write(const PeopleImportRow& row, std::uint32_t user_no, bool created,
             const std::vector<people_import::LegacyGroupDef>& groups = {}) {
    const auto written = people_import::write_imported_person_details(db, row, user_no, created, groups, counters);
    ASSERT_TRUE(written) << written.error().text;
  }
  std::string text(const std::string& sql) {
    auto rows = db.query_rows(sql).value();
    std::string out;
    for (const auto& r : rows) {
      for (const auto& v : r) out += (v.is_null() ? "NULL" : v.type == db::Value::Type::Text ? v.s : std::to_string(v.i)) + " ";
      out += "|";
    }
    return out;
  }
  testing_support::TempDb t;
  db::Db db;
  ImportCounters counters;
};

TEST_F(ImportPersonWrites, GivenValuesReplaceAndAbsentOnesKeep) {
  PeopleImportRow row;
  row.phone = "0912";
  write(row, 1, false);
  EXPECT_EQ(text("SELECT phone,email,car_no FROM legacy_user_profiles WHERE user_no=1"), "0912 a@example.com ABC-1 |");

  PeopleImportRow leaving;
  leaving.employment_end = "2026-03-31";
  write(leaving, 1, false);
  write(leaving, 1, false);  // the same again changes nothing
  // One row after two equal writes: the second finds the end date already stored. NULL is the old
  // end, as none had been set.
  EXPECT_EQ(text("SELECT old_end,new_end,changed_by FROM employment_history WHERE user_no=1"), "NULL 2026-03-31 人員匯入 |");

  PeopleImportRow gone;
  gone.employment_status = "inactive";
  write(gone, 1, false);
  EXPECT_EQ(text("SELECT mode,zone FROM user_access WHERE user_no=1"), "0 2 |");
  // Turning access off because somebody is inactive is not counted as an access change. The
  // counters are unsigned, so none can cancel out another in the sum.
  EXPECT_EQ(counters.access_updated + counters.default_access + counters.legacy_access, 0u);
}

TEST_F(ImportPersonWrites, DepartmentAndPositionAreWrittenOnlyWhenTheyChange) {
  PeopleImportRow same;
  same.department = "業務部";
  same.position = "專員";
  write(same, 1, false);
  // Naming the department and position the person already has must not leave a history row, or
  // importing the same table again would fill the history.
  EXPECT_EQ(text("SELECT COUNT(*) FROM hr_assignment_history"), "0 |");

  PeopleImportRow moved;
  moved.department = "研發部";
  moved.employment_start = "2026-02-01";
  // User 2 started without an identity row, so the join below finds something only if the write
  // has made one. The assignment starts on the given employment_start and not on the fixed today,
  // and the position that was not given stays NULL.
  write(moved, 2, true);
  EXPECT_EQ(text("SELECT a.department_id,a.position_id,a.effective_from FROM hr_person_assignments a JOIN person_identity p "
                 "ON p.id=a.person_id WHERE p.user_no=2"),
            "4 NULL 2026-02-01 |");
}

TEST_F(ImportPersonWrites, AccessFromAPolicyTheOlderClientOrTheDefault) {
  PeopleImportRow policy;
  policy.access_policy = people_import::ImportAccessPolicy{.policy_group = 1, .policy_mode = 3, .policy_zone = 4};
  write(policy, 1, false);  // stored fp_card_omit 1 stays, card_fp_omit 0 follows the policy
  EXPECT_EQ(text("SELECT mode,zone,fp_card_omit,card_fp_omit FROM user_access WHERE user_no=1"), "3 4 1 0 |");
  write(policy, 2, true);  // a new person gets both omissions
  EXPECT_EQ(text("SELECT fp_card_omit,card_fp_omit FROM user_access WHERE user_no=2"), "1 1 |");
  EXPECT_EQ(counters.access_updated, 2u);

  // Takes away the row the policy just wrote, so that the next write again meets a new person
  // without access.
  ASSERT_TRUE(db.exec("DELETE FROM user_access WHERE user_no=2"));
  PeopleImportRow all_doors;
  // Door group 0 is no group to create: it leads to the built-in group for all doors, as the check
  // below reads.
  all_doors.door_group = 0;
  all_doors.access_mode = 2;
  write(all_doors, 2, true);
  PeopleImportRow bad_mode;
  bad_mode.door_group = 0;
  // Mode 5 and zone 70 are not accepted as they are, but they do not refuse the row either: both
  // are stored as 0.
  bad_mode.access_mode = 5;
  bad_mode.time_zone = 70;
  write(bad_mode, 3, true);
  EXPECT_EQ(text("SELECT u.user_no,u.mode,u.zone,g.builtin FROM user_access u JOIN access_groups g ON g.id=u.group_id "
                 "WHERE u.user_no IN (2,3) ORDER BY u.user_no"),
            "2 2 0 all |3 0 0 all |");
  EXPECT_EQ(counters.legacy_access, 2u);

  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(4,'預設')"));
  // An empty row for a new person counts as default access, while the same empty row for stored
  // person 1 leaves mode 3 from the policy above.
  write(PeopleImportRow{}, 4, true);
  EXPECT_EQ(counters.default_access, 1u);
  write(PeopleImportRow{}, 1, false);  // a stored person without a policy keeps its settings
  EXPECT_EQ(text("SELECT mode FROM user_access WHERE user_no=1"), "3 |");
}

TEST_F(ImportPersonWrites, ARetiredTimeZoneIsRefusedInTheSystemsOwnWords) {
  ASSERT_TRUE(db.exec("INSERT INTO timezone_retired(idx,reusable) VALUES(6,1)"));
  PeopleImportRow row;
  row.door_group = 0;
  row.access_mode = 1;
  row.time_zone = 6;
  // Called directly because write() asserts success. Zone 6 is listed as retired, and unlike an
  // out-of-range zone, which becomes 0, it refuses the person.
  const auto written = people_import::write_imported_person_details(db, row, 2, true, {}, counters);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "所選時段已移除，請重新載入人員並改選有效時段");
  // No access row is left, although the test has opened no transaction that could take one back.
  EXPECT_EQ(text("SELECT COUNT(*) FROM user_access WHERE user_no=2"), "0 |");
}

TEST_F(ImportPersonWrites, TheOlderClientsGroupsBecomeDoorGroupsOnce) {
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(5,'五'),(6,'六'),(7,'七')"));
  PeopleImportRow twelve;
  twelve.door_group = 12;
  twelve.access_mode = 1;
  write(twelve, 5, true);
  // The second person in group 12 must find the group made for the first. One name in the table
  // and a single note show that it was neither created nor reported twice.
  write(twelve, 6, true);
  EXPECT_EQ(text("SELECT name FROM access_groups WHERE name LIKE '701%'"), "701 門組 012 |");
  EXPECT_EQ(counters.door_group_notes, std::vector<std::string>{"已建立門組「701 門組 012」：沒有對應到卡機。"});

  PeopleImportRow named;
  named.door_group = 20;
  named.access_mode = 1;
  // The four doors cover the outcomes: node 1 belongs to one machine and is joined, node 2 to two
  // and is left for the user to choose, 9 and 300 to none. Doors without a name are listed by
  // number alone.
  const std::vector<people_import::LegacyGroupDef> groups = {
      {20, "大門", {{1, "正門"}, {2, ""}, {9, "側門"}, {300, ""}}}};
  write(named, 7, true, groups);
  EXPECT_EQ(counters.door_group_notes.back(),
            "已建立門組「701 大門」：站號 1「正門」。未加入：站號 2（有 2 台卡機同站號，請自行勾選）、"
            "站號 9「側門」（找不到這個站號的卡機）、站號 300（找不到這個站號的卡機）；請到「門禁 → 門組」補上。");
  EXPECT_EQ(text("SELECT d.device_key,d.door_bits FROM access_group_devices d JOIN access_groups g ON g.id=d.group_id "
                 "WHERE g.name='701 大門'"),
            "a 65535 |");
  // Only node 9 is stored as missing. Node 2, which has machines, and node 300 appear in the note
  // but not in this table.
  EXPECT_EQ(text("SELECT node FROM legacy_group_missing_doors ORDER BY node"), "9 |");

  PeopleImportRow out_of_range;
  out_of_range.door_group = 256;
  out_of_range.access_mode = 1;
  // 255 is the highest group, so 256 is the first value above it that must be refused.
  EXPECT_EQ(people_import::write_imported_person_details(db, out_of_range, 7, true, {}, counters).error().text, "701 門組 256 超出 1～255");
}

}  // namespace
