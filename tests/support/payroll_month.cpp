/*
 * Fills the payroll tables with synthetic rows through direct SQL, so a test can set up a month
 * without going through the program's own stores. The methods share one database reference, which
 * must outlive the fixture, and one month, which serves as the default for items and is forced on
 * the close. Staff come first when a recurring item is wanted, since it takes the identity id that
 * staff returns. Failed writes are recorded with EXPECT, which lets the test go on.
 */
#include "support/payroll_month.h"

#include <gtest/gtest.h>

#include "crypto/sha256.h"

namespace testing_support {
namespace {

namespace json = base::json;

// Amounts appear both as text with a thousands separator and as bare numbers, so a reader of these
// tables has to accept both forms.
const char* const kLaborGrade = R"([{"月投保薪資":"30,300"},{"月投保薪資":45800}])";
// At grade 30,300 the employee bears 758 and the employer 2,652; at 45,800 the shares are 1,145
// and 4,008.
const char* const kLaborShare =
    R"([{"投保薪資":"30,300","勞工應負擔保費金額":758,"單位應負擔保費金額":"2,652"},)"
    R"({"投保薪資":45800,"勞工應負擔保費金額":1145,"單位應負擔保費金額":4008}])";
// 0.21% is 21 basis points, the same as the default disaster_rate_bp of PayProfile.
const char* const kDisasterRate = R"([{"行業別":"其他","費率":"0.21%"}])";
// Wages from 30,001 to 30,300 map to grade 30,300, and 45,001 to 45,800 to grade 45,800; no row
// covers the wages between them.
const char* const kPension =
    R"([{"實際工資/執行業務所得":"30,001元至30,300元","月提繳工資金額/月提繳執行業務所得金額":"30,300"},)"
    R"({"實際工資/執行業務所得":"45,001元至45,800元","月提繳工資金額/月提繳執行業務所得金額":"45,800"}])";
// Text with a separator is quoted, because its comma would otherwise split the CSV field.
const char* const kHealthGrade = "月投保金額,級距\n\"30,300\",1\n45800,2\n";
// The employee's amount grows by one full share per dependent: 470, 940, 1,410 and 1,880 at grade
// 30,300. The last column is the employer's share.
const char* const kHealthShare =
    "月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n"
    "\"30,300\",470,940,1410,1880,1458\n45800,710,1420,2130,2840,2204\n";
// A salary of 36,000 falls in the first row: 1,500 withheld without dependents, 0 with one. The
// second row starts at kWithholdingCutoff, so changing its lower bound means changing that
// constant too.
const char* const kWithholding =
    "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n"
    "\"30,001~88,500\",\"1,500\",0\n"
    "\"88,501~89,000\",\"2,010\",0\n"
    "\"89,001~200,000\",\"3,000\",\"2,100\"\n";

struct Table {
  const char* key;
  const char* payload;
};
// The keys are written as source_key by activate_tables, which stores one version per entry.
const Table kTables[] = {
    {"labor_grade", kLaborGrade},   {"labor_share", kLaborShare},   {"labor_disaster_rate", kDisasterRate},
    {"labor_pension_grade", kPension}, {"health_grade", kHealthGrade}, {"health_share", kHealthShare},
    {"withholding_table", kWithholding},
};

}  // namespace

std::int64_t PayrollMonth::staff(std::uint32_t user_no, const std::string& name, const std::string& start,
                                 const std::string& end) {
  // Both rows at once: a server open on the same file between them (the browser flows seed a
  // running console) would give the new position an identity of its own first.
  std::optional<db::Tx> tx;
  // A caller's open transaction is joined and left for the caller to commit. Otherwise an
  // immediate one takes the write lock up front, so no other connection can write between the two
  // inserts.
  if (!db_.in_transaction()) {
    auto begun = db::Tx::immediate(db_);
    EXPECT_TRUE(begun);
    if (begun) tx.emplace(std::move(*begun));
  }
  // NULLIF stores an empty name, start or end as NULL, so the default empty end leaves the
  // employment without an end date.
  EXPECT_TRUE(db_.run("INSERT INTO users(user_no,name,employment_start,employment_end) VALUES(?1,NULLIF(?2,''),"
                      "NULLIF(?3,''),NULLIF(?4,''))",
                      user_no, name, start, end));
  EXPECT_TRUE(db_.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2020-01-01 00:00:00')", user_no));
  // Read straight after the identity insert, so it is the id of that row and not of the users row.
  const std::int64_t id = db_.last_insert_rowid();
  if (tx) EXPECT_TRUE(tx->commit());
  return id;
}

void PayrollMonth::retire(std::uint32_t user_no) {
  // Only a live identity is touched; one retired earlier keeps its date. Having no live identity
  // is not a failure, since only the statement's success is checked.
  EXPECT_TRUE(db_.run("UPDATE person_identity SET retired_at='2024-06-01 00:00:00' WHERE user_no=?1 AND retired_at IS NULL",
                      user_no));
}

std::int64_t PayrollMonth::profile(const PayProfile& p) {
  // The values are bound by position, so a new column needs its place in the column list, the
  // placeholders and the arguments alike.
  auto r = db_.run(
      "INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,labor_wage,"
      "disaster_wage,health_wage,pension_wage,health_dependents,tax_dependents,monthly_withholding_method,tax_residency,"
      "employer_pension_rate,voluntary_pension_rate,disaster_rate_bp,labor_status,health_status,pension_status,"
      "insured_from,included,exception_note,created_by) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,1)",
      p.user_no, p.effective_from, p.base_salary, p.pay_type, p.daily_rate, p.hourly_rate, p.labor_wage,
      p.disaster_wage, p.health_wage, p.pension_wage, p.health_dependents, p.tax_dependents, p.withholding_method,
      p.tax_residency, p.employer_pension_rate, p.voluntary_pension_rate, p.disaster_rate_bp, p.labor_status,
      p.health_status, p.pension_status, p.insured_from, p.included, p.exception_note);
  EXPECT_TRUE(r) << r.error().display();
  return db_.last_insert_rowid();
}

std::int64_t PayrollMonth::item(const PayItem& i) {
  const std::string month = i.month.empty() ? month_ : i.month;
  // The default date follows the item's own month where one is given: month "2024-05" with no date
  // gives "2024-05-10".
  const std::string date = i.payment_date.empty() ? month + "-10" : i.payment_date;
  auto r = db_.run(
      "INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,"
      "nhi_company_salary,nhi_employee_bonus,adjustment_target,origin,created_by) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,1)",
      month, i.user_no, i.kind, i.label, i.amount, i.note, date, i.withholding_method, i.nhi_company_salary,
      i.nhi_employee_bonus, i.adjustment_target, i.origin);
  EXPECT_TRUE(r) << r.error().display();
  return db_.last_insert_rowid();
}

void PayrollMonth::recurring(std::int64_t person_id, const std::string& kind, const std::string& label,
                             std::int64_t amount) {
  // The fixed values make the item neither count as wage nor be prorated, starting in 2020-01 with
  // an empty end month.
  EXPECT_TRUE(db_.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,"
                      "prorate_on_partial_month,from_month,to_month,created_by) VALUES(?1,?2,?3,?4,0,0,'2020-01','',1)",
                      person_id, kind, label, amount));
}

void PayrollMonth::activate_tables(const std::string& applicable_from) {
  for (const Table& t : kTables) {
    const std::string payload = t.payload;
    // The digest is taken from the very string that is stored, so payload and sha256 agree for
    // each version.
    EXPECT_TRUE(db_.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                        "record_count,applicable_from,status,reviewed_by,reviewed_at) "
                        "VALUES(?1,'t','u',?2,?3,1,?4,'active',1,'2020-01-01 09:00:00')",
                        t.key, payload, crypto::sha256_hex(payload), applicable_from));
  }
}

void PayrollMonth::select_template(const std::string& code) {
  // A second call replaces the earlier selection instead of failing on the existing key.
  EXPECT_TRUE(db_.run("INSERT INTO app_settings(key,value) VALUES('industry_template_selection_v1',?1) "
                      "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                      code));
}

void PayrollMonth::minimum_wage(const std::string& from, std::int64_t monthly, std::int64_t hourly) {
  EXPECT_TRUE(db_.run("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                      "VALUES(?1,?2,?3,'公告',1)",
                      from, monthly, hourly));
}

std::int64_t PayrollMonth::close(CloseSnapshotFixture snapshot, std::int64_t version) {
  // The snapshot is a copy, so setting its month leaves the caller's fixture unchanged.
  snapshot.month = month_;
  return store_close(db_, snapshot, version);
}

void PayrollMonth::run(const std::string& month, const std::string& status, const std::string& snapshot_json,
                       std::int64_t version) {
  // The JSON is stored exactly as given, with the digest of the same text; a test that passes
  // malformed text gets it stored with a matching digest.
  EXPECT_TRUE(db_.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                      "VALUES(?1,?2,?3,?4,?5,1)",
                      month, version, status, snapshot_json, crypto::sha256_hex(snapshot_json)));
}

void PayrollMonth::approved_run_with_items(const std::string& month, std::uint32_t user_no,
                                           std::optional<std::int64_t> person_id, const std::string& name,
                                           json::Array items, std::int64_t version) {
  // The document holds just one person, marked as not excluded, with the given lines under
  // "items". It is dumped to text once and handed to run, which computes the digest from that
  // text.
  const json::Value doc = json::Object{
      {"month", month},
      {"people", json::Array{json::Object{{"excluded", false},
                                          {"items", std::move(items)},
                                          {"name", name},
                                          {"person_id", person_id},
                                          {"user_no", user_no}}}},
  };
  run(month, "approved", json::dump(doc), version);
}

}  // namespace testing_support
