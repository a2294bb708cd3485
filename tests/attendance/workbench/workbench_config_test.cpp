// The workbench configuration and the typed rows the workbench reads its tables through.
#include <gtest/gtest.h>

#include "support/answer_text.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_config.h"
#include "attendance/workbench/workbench_rows.h"
#include "attendance/attendance_fixture.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

using WorkbenchConfig = AttendanceDb;

// The whole answer is compared as one JSON string, so this also pins key order and the order of
// the lists. The setup pairs each row that must appear with a near twin that must not.
TEST_F(WorkbenchConfig, NewestVersionsThenUsableCatalogueShiftsMachinesAndDepartments) {
  // Three versions of plan family 4 and a shift family that shares the number.
  exec("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES"
       "(4,4,'plan','P','{\"v\":1}',1),(5,4,'shift','S','{\"s\":1}',1),(9,4,'plan','P2','{\"v\":2}',1),"
       "(12,4,'plan','P3','{\"v\":3}',1)");
  // Shift 7 differs from shift 3 in its name and its late grace of 100, and it is absent from the
  // expected answer. One unusable catalogue shift is therefore left out without failing the whole
  // configuration.
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace) VALUES(3,'日班',480,1020,0),"
       "(7,'寬限過長',480,1020,100)");
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.5:1621@1','10.0.0.5:1621',1,'大門'),"
       "('10.0.0.6:1621@1','10.0.0.6:1621',1,'後門')");
  // A device with `retired_at` set drops out of the list, so one of the two inserted machines
  // remains.
  exec("UPDATE configured_devices SET retired_at='2024-01-01 00:00:00' WHERE name='後門'");
  // Three people decide the department list. The first puts 研發部 in it, the second has no
  // assignment and brings in 未分部門, and the third is a member, so 會員部 stays out although someone is
  // assigned to it.
  exec("INSERT INTO hr_departments(id,name) VALUES(1,'研發部'),(2,'會員部')");
  const auto staff = add_person(1);
  add_person(2);
  const auto member = add_person(3);
  exec("UPDATE users SET person_kind='member' WHERE user_no=3");
  ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,1,'2024-01-01'),"
                     "(?2,2,'2024-01-01')",
                     staff, member));
  // The bump moves the revision from 0, which an empty database reports, to the 1 expected below.
  ASSERT_TRUE(bump_workbench_revision(db, 1, "attendance_workbench_version", "x"));

  auto config = testing_support::answer_value(workbench_config(db));
  ASSERT_TRUE(config) << config.error().text;
  // Plan family 4 appears once, as id 12 with `v` 3, while the shift of family 4 survives because
  // families are told apart by kind. Catalogue shift 3 follows it with the negated id -3, a null
  // family and `legacy` true, which keeps it from clashing with a version id.
  EXPECT_EQ(base::json::dump(*config),
            R"({"departments":["未分部門","研發部"],"devices":[{"key":"10.0.0.5:1621@1","name":"大門"}],"ok":true,)"
            R"("plans":[{"data":{"v":3},"family":4,"id":12,"name":"P3"}],"revision":1,)"
            R"("shifts":[{"data":{"s":1},"family":4,"id":5,"name":"S"},{"data":{"breaks":[],"color":"blue",)"
            R"("devices":[],"duplicate":2,"early_grace":0,"flex":0,"late_grace":0,"name":"日班",)"
            R"("segments":[{"end":1020,"start":480}],"window":120},"family":null,"id":-3,"legacy":true,"name":"日班"}]})");
}

// With no rows the answer is still `ok`, with empty lists and revision 0. Not even 未分部門 is listed,
// since there is nobody without a department.
TEST_F(WorkbenchConfig, AnEmptyDatabaseAndAStoredPayloadThatIsNotJson) {
  auto config = testing_support::answer_value(workbench_config(db));
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(base::json::dump(*config),
            R"({"departments":[],"devices":[],"ok":true,"plans":[],"revision":0,"shifts":[]})");
  // The payload is a lone opening brace. One such stored version fails the whole configuration; it
  // is not skipped as an unusable catalogue shift is.
  exec("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(1,'plan','P','{',1)");
  EXPECT_FALSE(workbench_config(db));
}

TEST_F(WorkbenchConfig, TheDepartmentListCountsCurrentStaffOnly) {
  exec("INSERT INTO hr_departments(id,name) VALUES(1,'研發部'),(2,'業務部')");
  // This person's assignment row stays in the table after the position is reused, so 業務部 would
  // show up if the list were built from assignments alone.
  const auto gone = add_person(1);
  ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,2,'2024-01-01')",
                     gone));
  reuse_position(1);  // the new occupant has no department
  // A person added as inactive still counts: 研發部 is in the expected list through this assignment
  // alone.
  const auto inactive = add_person(2, "停", "inactive");
  ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,1,'2024-01-01')",
                     inactive));
  auto list = workbench_department_list(db);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"未分部門", "研發部"}));
}

class WorkbenchRows : public AttendanceDb {
 protected:
  // The check is an EXPECT because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. The prepared statement is moved out to the caller, who
  // binds and reads it.
  db::Stmt statement(std::string_view sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    return std::move(*st);
  }
};

// Where a linked event has a direction it replaces the punch's own: the 08:00 punch is stored as
// `out` but read as `in`, from event 10. The 18:00 punch has no link and keeps its own `in`, with
// the missing source and device read as empty strings.
TEST_F(WorkbenchRows, APunchTakesItsEarliestLinkedEvent) {
  exec("INSERT INTO punches(user_no,date,time,source,direction) VALUES(1,'2024-03-04','08:00','live','out'),"
       "(1,'2024-03-04','18:00',NULL,'in'),(1,'2024-03-05','08:00','dut','sideways'),(1,'2024-03-06','08:00','x','in'),"
       "(2,'2024-03-04','08:00','live','in')");
  exec("INSERT INTO access_events(id,source_device,device_direction_snapshot) VALUES(20,'dev-b','out'),(10,'dev-a','in'),"
       "(30,'dev-c',NULL)");
  // Event 20 is linked before event 10, so taking the first inserted link would give `dev-b`.
  // Event 30 has no direction, and the punch's own `sideways` is not a known one, so that row ends
  // with an empty direction but keeps its device.
  exec("INSERT INTO event_punch_links(event_id,user_no,date,time) VALUES(20,1,'2024-03-04','08:00'),"
       "(10,1,'2024-03-04','08:00'),(30,1,'2024-03-05','08:00')");
  auto st = statement(kDayPunchRowsSql);
  // Both dates of the range are included. The punch of 2024-03-06 and the one of user 2 stay out.
  ASSERT_TRUE(st.bind_all(1, "2024-03-04", "2024-03-05"));
  auto rows = day_punch_rows(st);
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(*rows, (std::vector<DayPunchRow>{{"2024-03-04", "08:00", "live", "in", "dev-a"},
                                             {"2024-03-04", "18:00", "", "in", ""},
                                             {"2024-03-05", "08:00", "dut", "", "dev-c"}}));
}

TEST_F(WorkbenchRows, SlotsOfTheCurrentOccupantOnly) {
  add_person(1);
  exec("INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,status,requested_by) "
       "VALUES(1,1,'2024-03-04','18:00','20:00','r','approved',1),(2,1,'2024-03-04','20:00','21:00','r','rejected',1)");
  // The approved half day comes back with its kind and part beside the minutes 0 to 1440, while
  // the pending request stays out although it has a leave day on the same date.
  exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,requested_by,"
       "duration_kind,part) VALUES(1,1,'2024-03-04','2024-03-04','personal','r','approved',1,'half_day','pm'),"
       "(2,1,'2024-03-04','2024-03-04','personal','r','pending',1,'hours','')");
  exec("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,slot_start,slot_end) VALUES"
       "(1,1,'personal','2024-03-04',0,1440),(2,1,'personal','2024-03-04',600,660)");
  auto overtime = statement(overtime_slot_rows_sql());
  ASSERT_TRUE(overtime.bind_all(1, "2024-03-04"));
  auto o = overtime_slot_rows(overtime);
  ASSERT_TRUE(o) << o.error().display();
  EXPECT_EQ(*o, (std::vector<OvertimeSlotRow>{{"approved", "18:00", "20:00"}}));
  auto leave = statement(leave_slot_rows_sql());
  ASSERT_TRUE(leave.bind_all(1, "2024-03-04"));
  auto l = leave_slot_rows(leave);
  ASSERT_TRUE(l) << l.error().display();
  EXPECT_EQ(*l, (std::vector<LeaveSlot>{{0, 1440, "half_day", "pm"}}));

  // The requests still carry user number 1 after this, so matching on the number alone would hand
  // them to the new occupant.
  reuse_position(1);
  overtime = statement(overtime_slot_rows_sql());
  ASSERT_TRUE(overtime.bind_all(1, "2024-03-04"));
  EXPECT_TRUE(overtime_slot_rows(overtime)->empty());
}

// The literal SELECTs stand in for tables, so column types can be fed in that a schema might
// refuse. A bad row must fail the reading, not be dropped: the second case has a good first row
// and still fails.
TEST_F(WorkbenchRows, AMisfitColumnEndsTheReading) {
  struct Case {
    const char* sql;
    bool grid;  // read as grid people, else as plan assignments
    // A null fourth column is accepted, but a null third one, a text `'2'` in the second or an
    // integer in the fourth is not. For grid people the second column must fit 32 unsigned bits:
    // 4294967295 is read, while 4294967296 and -1 are refused, not wrapped.
    bool reads;
  } cases[] = {
      {"SELECT 1,2,'2024-01-01',NULL UNION ALL SELECT 3,4,'2024-02-01','2024-02-29'", false, true},
      {"SELECT 1,2,'2024-01-01',NULL UNION ALL SELECT 3,4,NULL,NULL", false, false},
      {"SELECT 1,'2','2024-01-01',NULL", false, false},
      {"SELECT 1,2,'2024-01-01',5", false, false},
      {"SELECT 1,4294967295,'','','','active'", true, true},
      {"SELECT 1,4294967296,'','','','active'", true, false},
      {"SELECT 1,-1,'','','','active'", true, false},
  };
  for (const Case& c : cases) {
    auto st = statement(c.sql);
    const bool read = c.grid ? grid_person_rows(st).has_value() : plan_assignment_rows(st).has_value();
    EXPECT_EQ(read, c.reads) << c.sql;
  }
  auto st = statement(kGridPeopleSql);
  add_person(12, "Ada");
  add_person(3, "Bo12");
  // The search `#12` goes by user number: it finds Ada, who holds number 12, and not Bo12, whose
  // name contains the digits but whose number is 3.
  ASSERT_TRUE(st.bind_all("#12", "%#12%", "", "2024-01-01"));
  auto people = grid_person_rows(st);
  ASSERT_TRUE(people);
  ASSERT_EQ(people->size(), 1u);
  EXPECT_EQ(people->front().user_no, 12u);
  EXPECT_EQ(people->front().department, "未分部門");
}

}  // namespace
