// The small readers of stored pay profiles: the insurance fields of one version by its id and
// one person row of the month overview, with their refusals of unexpected column types.
#include "payroll/profile_view.h"

#include <gtest/gtest.h>

#include "payroll/payroll_fixture.h"

namespace {

// Each test starts from the fixture's database, and only the first writes to it. The overview rows
// are built from literal columns and need no table.
class ProfileReaders : public payroll_test::PayrollDb {};

TEST_F(ProfileReaders, InsuranceFieldsByIdEvenOfAFormerOccupant) {
  const std::int64_t identity = person(5, "王小明");
  ASSERT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,pension_wage,"
                     "disaster_wage,work_time_type,labor_status,health_status,pension_status,created_by) "
                     "VALUES(5,'2024-01-01',0,0,30300,0,27470,'part_time','disaster_only','standard','none',1)"));
  // Taken straight after the insert, because last_insert_rowid() names the connection's latest
  // insert and a later write could change it. The profile is then read by this id after retire()
  // has run, so the lookup cannot rest on who holds number 5 now.
  const std::int64_t id = db.last_insert_rowid();
  retire(identity);
  auto f = payroll::profile_insurance_fields(db, id);
  ASSERT_TRUE(f) << f.error().display();
  EXPECT_EQ(f->disaster_wage, 27470);
  EXPECT_EQ(f->work_time_type, "part_time");
  EXPECT_EQ(f->labor_status, "disaster_only");
  EXPECT_EQ(f->health_status, "standard");
  EXPECT_EQ(f->pension_status, "none");

  // The id after the newest profile names no row. The reader must report NoRows here, not hand
  // back empty fields.
  auto missing = payroll::profile_insurance_fields(db, id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, db::ErrorKind::NoRows);
}

// One overview row from literal columns, so every storage class can be put in, as written.
db::Result<std::string> row_text(db::Db& db, const std::string& included, const std::string& rate = "6") {
  // The columns are read by position, so their order here must follow what write_overview_person
  // expects. The four insured wages are 1, 2, 3 and 4 (labor, health, pension, disaster), so two
  // of them swapped would show in the expected text.
  const std::string sql = "SELECT 7,'名','E7',3,'2024-01-01',30000,'monthly',0,0,1,2,3,0,0," + rate +
                          ",0,0," + included + ",'','table','resident','2023-01-01',NULL,4,1";
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  std::string text;
  base::json::Writer w(text);
  // The writer appends to text as it goes, so a refusal midway could leave half an object there.
  // The error is returned in its place.
  if (auto written = payroll::write_overview_person(w, *st); !written) return std::unexpected(written.error());
  return text;
}

// The same row read back.
db::Result<base::json::Value> row_of(db::Db& db, const std::string& included, const std::string& rate = "6") {
  auto text = row_text(db, included, rate);
  if (!text) return std::unexpected(text.error());
  return base::json::parse(*text).value_or(base::json::Value());
}

TEST_F(ProfileReaders, AnOverviewRowAndItsColumnTypes) {
  // A refusal turns into an empty string and fails the comparison. The rate is stored as the
  // integer 6 but written as 6.0, while wages and counts stay whole.
  EXPECT_EQ(row_text(db, "0").value_or(""),
            R"({"base_salary":30000,"daily_rate":0,"disaster_rate_bp":0,"disaster_wage":4,"effective_from":"2024-01-01",)"
            R"("emp_id":"E7","employer_pension_rate":6.0,"employment_end":null,"employment_start":"2023-01-01",)"
            R"("exception_note":"","health_dependents":0,"health_wage":2,"hourly_rate":0,"included":false,)"
            R"("labor_wage":1,"monthly_withholding_method":"table","name":"名","pay_type":"monthly","pension_wage":3,)"
            R"("profile_covers_start":true,"profile_id":3,"tax_dependents":0,"tax_residency":"resident","user_no":7,)"
            R"("voluntary_pension_rate":0.0})");
  auto ok = row_of(db, "0");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_FALSE(ok->find("included")->boolean);
  EXPECT_EQ(base::json::dump(*ok->find("employer_pension_rate")), "6.0");
  EXPECT_TRUE(ok->find("employment_end")->is_null());
  EXPECT_TRUE(ok->find("profile_covers_start")->boolean);
  EXPECT_TRUE(row_of(db, "1")->find("included")->boolean);
  EXPECT_TRUE(row_of(db, "NULL")->find("included")->is_null());

  // Text, real and blob are the storage classes left after integer and NULL. SQLite itself would
  // turn '1' and 1.0 into 1, so the reader has to check the column type before the value.
  for (const char* bad : {"'1'", "1.0", "x'01'"}) {
    auto refused = row_text(db, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, db::ErrorKind::InvalidColumnType) << bad;
  }
  // The included column is valid here, so the refusal comes from the rate, given as the text '6'
  // instead of a number.
  EXPECT_FALSE(row_text(db, "1", "'6'"));
}

}  // namespace
