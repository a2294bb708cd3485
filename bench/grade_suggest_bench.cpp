// GET /api/payroll/grade-suggest through the real server on loopback, signed in with `payroll`,
// one request per connection. The three approved tables have the size of the official ones (27
// labour grades, 58 health grades, 61 pension grades, each row with the official members), and
// the person has five recurring items.
//
//   build/release/grade_suggest_bench
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "base/json.h"
#include "bench_server.h"
#include "crypto/sha256.h"

namespace {

namespace json = base::json;
using bench_server::check;

// Levels are numbered by position and the health and pension arrays are used the same way, so the
// order must stay ascending. The benchmark's wage of 31000 lies between the neighbouring steps
// 30300 and 31800 in all three arrays.
constexpr long long kLaborGrades[] = {11100, 12540, 13500, 15840, 16500, 17280, 17880, 19047, 20008,
                                      21009, 22000, 23100, 24000, 25250, 26400, 27600, 29500, 30300,
                                      31800, 33300, 34800, 36300, 38200, 40100, 42000, 43900, 45800};
constexpr long long kHealthGrades[] = {
    29500,  30300,  31800,  33300,  34800,  36300,  38200,  40100,  42000,  43900,  45800,  48200,
    50600,  53000,  55400,  57800,  60800,  63800,  66800,  69800,  72800,  76500,  80200,  83900,
    87600,  92100,  96600,  101100, 105600, 110100, 115500, 120900, 126300, 131700, 137100, 142500,
    147900, 150000, 156400, 162800, 169200, 175600, 182000, 189500, 197000, 204500, 212000, 219500,
    228200, 236900, 245600, 254300, 263000, 271700, 280400, 289100, 297800, 313000};
constexpr long long kPensionGrades[] = {
    1500,   3000,   4500,   6000,   7500,   8700,   9900,   11100,  12540,  13500,  15840,  16500,  17280,
    17880,  19047,  20008,  21009,  22000,  23100,  24000,  25250,  26400,  27600,  28800,  30300,  31800,
    33300,  34800,  36300,  38200,  40100,  42000,  43900,  45800,  48200,  50600,  53000,  55400,  57800,
    60800,  63800,  66800,  69800,  72800,  76500,  80200,  83900,  87600,  92100,  96600,  101100, 105600,
    110100, 115500, 120900, 126300, 131700, 137100, 142500, 147900, 150000};

// Puts a comma before a digit when the count of digits from there to the end is a multiple of
// three: for 11100 that is at index 2, with 3 digits left, giving "11,100". The test for index 0
// keeps 150000 from starting with a comma. Expects a positive amount, as all the arrays hold.
std::string grouped(long long n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Builds a JSON array with one object per grade. The same amount appears in two spellings: the
// first row has "11100以下" without grouping as the salary limit and "11,100" as the insured salary,
// so a reader of this payload has to cope with both.
std::string labor_table() {
  json::Array rows;
  int level = 1;
  for (long long g : kLaborGrades)
    rows.push_back(json::Object{{"級距", fmt::format("第{}級", level++)},
                                {"月薪資總額", fmt::format("{}以下", g)},
                                {"月投保薪資", grouped(g)},
                                {"適用起日", "2026-01-01"},
                                {"備註", ""}});
  return json::dump(rows);
}

std::string pension_table() {
  json::Array rows;
  // Lower bound of the next row. Each row starts one above the previous grade, so the ranges join
  // without gap or overlap: 1 to 1,500, then 1,501 to 3,000.
  long long low = 1;
  for (long long g : kPensionGrades) {
    // The size is read before the new row is added, so the first row gets level 1.
    rows.push_back(json::Object{{"級距", fmt::format("第{}級", rows.size() + 1)},
                                {"實際工資/執行業務所得", grouped(low) + "元至" + grouped(g) + "元"},
                                {"月提繳工資金額/月提繳執行業務所得金額", grouped(g)},
                                {"生效日", "2026-01-01"}});
    low = g + 1;
  }
  return json::dump(rows);
}

// This table is CSV with CRLF line ends, unlike the two JSON ones. The amounts are quoted because
// their grouping commas would otherwise split them into extra columns.
std::string health_table() {
  std::string out = "組別級距,投保等級,月投保金額,實際薪資月額\r\n";
  int level = 1;
  for (long long g : kHealthGrades) {
    // Twelve levels share a group through integer division: levels 1 to 12 give group 1, level 13
    // gives 2 and level 58 gives 57 / 12 + 1 = 5.
    out += fmt::format("第{}組,{},\"{}\",\"{}以下\"\r\n", (level - 1) / 12 + 1, level, grouped(g), grouped(g));
    ++level;
  }
  return out;
}

// Stores one payload as an active version. The key also serves as the title, and the hash is taken
// over the same bytes that are stored as the blob.
void add_version(db::Db& db, const char* key, const std::string& payload) {
  check(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
               "effective_from,applicable_from,status,reviewed_by,reviewed_at) "
               "VALUES(?1,?1,'https://data.example/x',?2,?3,50,'','2026-01-01','active',1,'2026-01-02 09:00:00')",
               key, db::Value::blob(payload), crypto::sha256_hex(payload))
            .has_value(),
        "version");
}

void fill(db::Db& db) {
  // All rows go in under one transaction, so they are committed once at the end.
  check(db.exec("BEGIN").has_value(), "begin");
  add_version(db, "labor_grade", labor_table());
  add_version(db, "health_grade", health_table());
  add_version(db, "labor_pension_grade", pension_table());
  check(db.run("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
               "VALUES('2026-01-01',29500,196,'勞動部公告',1)")
            .has_value(),
        "minimum wage");
  check(db.run("INSERT INTO users(user_no,name) VALUES(5,'王小明')").has_value(), "user");
  check(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(5,'2024-01-01 00:00:00')").has_value(),
        "identity");
  // Must be read straight after the identity insert: the item inserts below would change the last
  // row id. They refer to the person by this id, not by user number 5.
  const std::int64_t person = db.last_insert_rowid();
  const char* kinds[] = {"allowance", "meal", "deduction", "allowance", "allowance"};
  // The amounts run from 500 to 900 in steps of 100.
  for (int i = 0; i < 5; ++i)
    check(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,from_month,to_month,created_by) "
                 "VALUES(?1,?2,'津貼',?3,'2026-01','',1)",
                 person, kinds[i], 500 + 100 * i)
              .has_value(),
          "item");
  check(db.exec("COMMIT").has_value(), "commit");
}

void BM_GradeSuggestion(benchmark::State& state) {
  // Static, so the server and its filled database are set up on the first call and serve the later
  // repetitions too. The user number in the query is the one that fill inserts.
  static const auto s = bench_server::signed_get(
      "grades", fill, "pay", "payroll",
      "/api/payroll/grade-suggest?month=2026-06&wage=31000&user_no=5&work_time_type=full_time");
  for (auto _ : state) {
    const auto answer = bench_server::round_trip(s.port, s.request);
    const std::string status = answer.status();
    const std::string& raw = answer.raw;
    // The status alone is not enough: the body must also carry the grades member, so that an
    // answer without suggestions is not timed as a good one.
    if (status != "HTTP/1.1 200 OK" || raw.find("\"grades\"") == std::string::npos) {
      state.SkipWithError(("answer: " + raw.substr(raw.find("\r\n\r\n") + 4)).c_str());
      // SkipWithError only marks the run as failed, the loop has to be left explicitly.
      break;
    }
  }
}

// Wall time is used because the calling thread mostly waits for the server, and its own CPU time
// would miss that.
BENCHMARK(BM_GradeSuggestion)->Repetitions(15)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
