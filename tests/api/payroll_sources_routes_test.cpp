// The official rate tables through the real router: sync against the fake open-data catalogue,
// activation, revocation and the version list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "api/payroll_routes.h"
#include "crypto/sha256.h"
#include "payroll/official_download.h"
#include "payroll/source_list.h"
#include "platform/clock.h"
#include "platform/registry_store.h"
#include "support/api_call.h"
#include "support/fake_catalogue.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;
using testing_support::CatalogueEntry;
using testing_support::CatalogueFile;
using testing_support::FakeCatalogue;
namespace json = base::json;

// All three routes take POST with form fields. The permission test loops over the same constants,
// so a changed path has to be changed here only.
constexpr const char* kSync = "/api/payroll/sources/sync";
constexpr const char* kActivate = "/api/payroll/sources/activate";
constexpr const char* kRevoke = "/api/payroll/sources/revoke";

// Runs the routes with the clock pinned to 15 June, 10:00 local time, and the registry pointing at
// the fake catalogue. The helpers come in two kinds: sync, activate and revoke go through HTTP,
// while stored, column and last_target work on the database directly, so a test can set up or
// check a state without relying on the route it is testing.
class SourceRoutes : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    // The start time is copied into the clock function, but shift is read through this on each
    // call, so a test moves the time simply by assigning shift. The clock goes in before the base
    // SetUp, so a time read there is already the pinned one.
    const platform::WallTime at = platform::from_local(platform::LocalTime{year, 6, 15, 10, 0, 0});
    platform::set_wall_clock_for_tests([this, at] { return at + shift; });
    PayrollRoutes::SetUp();
    catalogue.use_in_registry();
  }
  void TearDown() override {
    PayrollRoutes::TearDown();
    // The installed function holds a pointer to this fixture, so it has to be gone before the
    // fixture is destroyed. Clearing it after the base TearDown keeps the pinned time in force
    // until that has finished.
    platform::set_wall_clock_for_tests({});
  }

  // The helpers paste their arguments into the form body without encoding them. That suits plain
  // keys, numbers and dates; a revocation reason with spaces or non-ASCII text must arrive here
  // already percent-encoded.
  testing_support::HttpReply sync(std::string_view key) { return post_payroll(kSync, "source=" + std::string(key)); }
  testing_support::HttpReply activate(std::int64_t id, const std::string& from) {
    return post_payroll(kActivate, fmt::format("id={}&applicable_from={}", id, from));
  }
  testing_support::HttpReply revoke(std::int64_t id, const std::string& reason = "") {
    return post_payroll(kRevoke, fmt::format("id={}&reason={}", id, reason));
  }

  std::int64_t versions() { return count("SELECT COUNT(*) FROM payroll_source_versions"); }
  // A column name can't be a bound parameter, so it is formatted into the SQL and must come from
  // the test itself. The cast lets integer columns be compared as text, and SQL NULL turns into
  // "<null>", which keeps it apart from an empty string such as a pending version's
  // applicable_from.
  std::string column(std::int64_t id, const std::string& name) {
    return db.query_text(fmt::format("SELECT CAST({} AS TEXT) FROM payroll_source_versions WHERE id=?1", name), id)
        ->value_or("<null>");
  }
  std::string status_of(std::int64_t id) { return column(id, "status"); }
  // The highest id is the latest audit row for that action, so this has to be read before another
  // call of the same kind adds one.
  std::string last_target(const std::string& action) {
    return db.query_text("SELECT target FROM auth_audit WHERE action=?1 ORDER BY id DESC LIMIT 1", action)->value_or("");
  }
  // A stored version of a key, as the sync would leave it.
  std::int64_t stored(std::string_view key, const std::string& status, const std::string& applicable_from = "",
                      const std::string& payload = "[1]") {
    // The hash is computed from the payload given here, so the row passes the integrity check on
    // activation unless a test alters it afterwards. A pending row has no reviewer; other states
    // get reviewer 7. A failed insert is reported with EXPECT because the fatal ASSERT macros
    // can't be used in a function that returns a value.
    EXPECT_TRUE(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,record_count,"
                       "applicable_from,status,reviewed_by) VALUES(?1,'t','https://x/t',?2,?3,1,?4,?5,?6)",
                       key, db::Value::blob(payload), crypto::sha256_hex(payload), applicable_from, status,
                       status == "pending" ? db::Value() : db::Value(7)));
    return db.last_insert_rowid();
  }

  // SetUp reads this when it builds the clock, so a derived fixture must assign it before calling
  // SourceRoutes::SetUp; a later change has no effect on the time.
  int year = 2026;  // Republic of China year 115
  platform::WallClock::duration shift{};
  FakeCatalogue catalogue;
};

// ---- sync -------------------------------------------------------------------------------------

TEST_F(SourceRoutes, EveryKeySyncsToAPendingVersionHashedOverItsBytes) {
  // One file starts with a byte-order mark: the stored bytes and the hash keep it.
  const std::string marked = "\xEF\xBB\xBF" + FakeCatalogue::table(payroll::kHealthGradeKey);
  catalogue.set_file(payroll::kHealthGradeKey, CatalogueFile{200, marked});
  // The loop runs over the program's own source table, so a newly added source is tested here too
  // and then also breaks the fixed count of 7 below until that is updated.
  for (const auto& s : payroll::kPayrollSources) {
    const std::string bytes = s.key == payroll::kHealthGradeKey ? marked : FakeCatalogue::table(s.key);
    auto r = sync(s.key);
    ASSERT_EQ(status(r), "200 OK") << s.key << ": " << r.body;
    // Each key is synced for the first time and adds a row, so the highest id is the version just
    // imported. Its record count is read back from the row, which ties the message to the stored
    // number and not to a figure per table.
    const std::int64_t id = db.query_int("SELECT MAX(id) FROM payroll_source_versions")->value_or(0);
    const std::string count = column(id, "record_count");
    EXPECT_EQ(msg(r), fmt::format("已匯入官方資料為待確認版本 #{}：{} 筆；未自動套用", id, count)) << s.key;
    EXPECT_EQ(column(id, "source_key"), s.key);
    EXPECT_EQ(column(id, "source_title"), s.title);
    EXPECT_EQ(column(id, "source_url"), catalogue.url() + FakeCatalogue::current_path(s.key));
    EXPECT_EQ(*db.query_text("SELECT payload FROM payroll_source_versions WHERE id=?1", id), bytes) << s.key;
    EXPECT_EQ(column(id, "sha256"), crypto::sha256_hex(bytes)) << s.key;
    EXPECT_EQ(status_of(id), "pending");
    EXPECT_EQ(column(id, "applicable_from"), "");
    EXPECT_EQ(column(id, "reviewed_by"), "<null>");
    EXPECT_EQ(column(id, "retrieved_at"), "2026-06-15 10:00:00");
    // For these two keys effective_from is a plain date. For the others it is the description of
    // the chosen catalogue entry, with its Republic of China year in front: 2026 - 1911 = 115.
    const bool dated = s.key == payroll::kLaborGradeKey || s.key == payroll::kLaborPensionGradeKey;
    EXPECT_EQ(column(id, "effective_from"), dated ? "2026-01-01" : fmt::format("115年{}", s.description)) << s.key;
    // A new version's audit target carries the hash as well as the id; a sync that finds nothing
    // new writes the id alone, as the next test shows.
    EXPECT_EQ(last_target("payroll_source_sync"), fmt::format("{};version={};sha256={}", s.key, id, crypto::sha256_hex(bytes)));
  }
  EXPECT_EQ(versions(), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='payroll_source_sync' AND outcome='pending_review' "
                  "AND actor_id=" + std::to_string(manager.account)),
            7);
}

// Follows one key through four downloads: new, identical, changed, and identical to a version
// revoked in between. What decides is whether the bytes are already stored, not the state of the
// version that holds them.
TEST_F(SourceRoutes, UnchangedChangedAndRevokedFiles) {
  ASSERT_EQ(status(sync(payroll::kLaborGradeKey)), "200 OK");
  const std::int64_t first = db.query_int("SELECT MAX(id) FROM payroll_source_versions")->value_or(0);
  const std::string hash = column(first, "sha256");
  // Five minutes make the second download visible: no row is added, but retrieved_at of the
  // existing one moves from 10:00 to 10:05.
  shift = std::chrono::minutes(5);
  auto again = sync(payroll::kLaborGradeKey);
  ASSERT_EQ(status(again), "200 OK");
  EXPECT_EQ(msg(again), fmt::format("官方資料未變更；沿用版本 #{}，27 筆，SHA-256 {}", first, hash));
  EXPECT_EQ(versions(), 1);
  EXPECT_EQ(column(first, "retrieved_at"), "2026-06-15 10:05:00");
  EXPECT_EQ(last_target("payroll_source_sync"), fmt::format("labor_grade;version={}", first));

  // Changed bytes add a version, even beside an active one.
  ASSERT_EQ(status(activate(first, "2026-01-01")), "200 OK");
  std::string changed = FakeCatalogue::table(payroll::kLaborGradeKey);
  // Inserts one more record just before the last character, the closing bracket of the JSON array.
  // The count therefore goes from 27 to 28 and the hash changes, while the file stays valid.
  changed.insert(changed.size() - 1, R"(,{"月投保薪資":"50,000","適用起日":"2026-01-01"})");
  catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{200, changed});
  auto added = sync(payroll::kLaborGradeKey);
  ASSERT_EQ(status(added), "200 OK") << added.body;
  // The identical download in between used up no id, so the changed file gets the very next one.
  const std::int64_t second = first + 1;
  EXPECT_EQ(msg(added), fmt::format("已匯入官方資料為待確認版本 #{}：28 筆；未自動套用", second));
  EXPECT_EQ(status_of(first), "active");
  EXPECT_EQ(status_of(second), "pending");

  // A revoked version downloaded again is unchanged and stays revoked.
  ASSERT_EQ(status(revoke(second)), "200 OK");
  auto revoked = sync(payroll::kLaborGradeKey);
  ASSERT_EQ(status(revoked), "200 OK");
  // Only the start is compared, since the message goes on with the SHA-256. Naming the second
  // version and 28 records shows that the match is with the revoked row and not with the active
  // first one.
  EXPECT_TRUE(msg(revoked).starts_with(fmt::format("官方資料未變更；沿用版本 #{}，28 筆", second))) << msg(revoked);
  EXPECT_EQ(status_of(second), "revoked");
  EXPECT_EQ(versions(), 2);
}

TEST_F(SourceRoutes, EveryFailureAnswers502AndStoresNothing) {
  const std::string other = "/files/labor_grade/other";
  // One fault per case: arrange breaks the catalogue or the settings after they have been reset,
  // then key is synced and the reply compared with answer.
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string key;
    std::string answer;  // the whole message, or its prefix when it ends with "："
  };
  const std::string year_text = "115年勞工保險投保薪資分級表";
  // The clock stands in year 115, so the 116 edition lies in the future and is not taken. The
  // format must be exactly "JSON": a lower-case entry counts as no download at all and gets a
  // different message from an entry whose year doesn't fit. A labor_grade entry without a year is
  // refused too.
  const Case cases[] = {
      {"unknown key", [] {}, "Labor_grade", "薪資資料來源無效"},
      {"no key", [] {}, "", "薪資資料來源無效"},
      {"no catalogue host", [] { platform::registry::set_text(payroll::kCatalogueBaseValue, ""); }, "labor_grade",
       "官方來源連線失敗：尚未設定政府資料目錄主機"},
      {"catalogue down", [&] { catalogue.set_dataset_text(payroll::kLaborGradeKey, "x"); }, "labor_grade",
       "政府資料目錄格式無法辨識；未匯入"},
      {"no distribution", [&] { catalogue.set_dataset_text(payroll::kLaborGradeKey, R"({"result":{}})"); },
       "labor_grade", "政府資料目錄缺少下載資源；未匯入"},
      {"lower-case format only",
       [&] { catalogue.set_entries(payroll::kLaborGradeKey, {{year_text, "json", other}}); }, "labor_grade",
       "政府資料目錄找不到「勞保投保薪資分級表」下載資源；未匯入"},
      {"future edition only",
       [&] { catalogue.set_entries(payroll::kLaborGradeKey, {{"116年勞工保險投保薪資分級表", "JSON", other}}); },
       "labor_grade", "勞保投保薪資分級表 尚無本年度或較新的官方版本；未匯入"},
      {"year-less file", [&] { catalogue.set_entries(payroll::kLaborGradeKey, {{"勞工保險投保薪資分級表", "JSON", other}}); },
       "labor_grade", "勞保投保薪資分級表 尚無本年度或較新的官方版本；未匯入"},
      {"not UTF-8", [&] { catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{200, "[\"\xB0\xEA\"]"}); },
       "labor_grade", "官方資料不是 UTF-8；未匯入"},
      {"too few records", [&] { catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{200, "[]"}); }, "labor_grade",
       "勞保 API 有效級距資料筆數不足或欄位不符；未匯入"},
      {"columns changed",
       [&] { catalogue.set_file(payroll::kHealthShareKey, CatalogueFile{200, "等級,金額\n1,2\n"}); }, "health_share",
       "官方 CSV 欄位改變（有一定雇主受僱者健保費負擔金額表）；未匯入"},
      {"file 404", [&] { catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{404, "gone"}); }, "labor_grade",
       "官方來源連線失敗："},
      {"file 500", [&] { catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{500, ""}); }, "labor_grade",
       "官方來源連線失敗："},
      {"over 2 MiB",
       [&] {
         // One byte more than the cap, so this is the smallest body that must be turned down. It
         // fails while being read, before its content matters.
         catalogue.set_file(payroll::kLaborGradeKey, CatalogueFile{200, std::string(payroll::kOfficialBodyCap + 1, ' ')});
       },
       "labor_grade", "讀取官方來源失敗："},
  };
  for (const auto& c : cases) {
    // Both calls are needed between cases: reset drops the files and entries an earlier case
    // replaced, and use_in_registry restores the host that the "no catalogue host" case blanked.
    // Without them one case's fault would answer for the next.
    catalogue.reset();
    catalogue.use_in_registry();
    c.arrange();
    auto r = sync(c.key);
    EXPECT_EQ(status(r), "502 Bad Gateway") << c.what;
    // An answer ending in the full-width colon is followed by a transport detail that the test
    // leaves open, so just the prefix is checked. The missing-host answer has text after its colon
    // and is compared whole.
    if (c.answer.ends_with("：")) {
      EXPECT_TRUE(msg(r).starts_with(c.answer)) << c.what << ": " << msg(r);
    } else {
      EXPECT_EQ(msg(r), c.answer) << c.what;
    }
    // The database is not emptied between cases, so a row stored by one case would also fail the
    // cases after it; the first one reported is the one to look at.
    EXPECT_EQ(versions(), 0) << c.what;
    EXPECT_EQ(audits("payroll_source_sync"), 0) << c.what;
  }
}

// The same fixture a year earlier: 2025 is year 114, which makes a 115 edition one of the future.
class SourceRoutesIn114 : public SourceRoutes {
 protected:
  void SetUp() override {
    year = 2025;
    SourceRoutes::SetUp();
  }
};

// Of the four entries, 115 is later than the current year and January is older than July, which
// leaves the two from July 114. The plain one, listed first, is taken over the one with a
// supplement mark, and its description becomes effective_from unchanged.
TEST_F(SourceRoutesIn114, TheLatestEditionOfThisYearIsChosen) {
  const std::string desc = "勞工保險普通事故及就業保險合計之保險費分擔金額表";
  catalogue.set_entries(payroll::kLaborShareKey, {{"114年1月" + desc, "JSON", "/files/labor_share/jan"},
                                                  {"115年" + desc, "JSON", "/files/labor_share/next"},
                                                  {"114年7月" + desc, "JSON", "/files/labor_share/jul"},
                                                  {"114年7月" + desc + "（補充）", "JSON", "/files/labor_share/jul-2"}});
  ASSERT_EQ(status(sync(payroll::kLaborShareKey)), "200 OK");
  // No WHERE is needed while the table holds a single row; after the second sync the query has to
  // name the key.
  EXPECT_EQ(*db.query_text("SELECT source_url FROM payroll_source_versions"), catalogue.url() + "/files/labor_share/jul");
  EXPECT_EQ(*db.query_text("SELECT effective_from FROM payroll_source_versions"), "114年7月" + desc);

  // The pension table takes a year-less file when no dated one is left.
  catalogue.set_entries(payroll::kLaborPensionGradeKey, {{"115年勞工退休金月提繳分級表", "JSON", "/files/x/next"},
                                                         {"勞工退休金月提繳分級表", "JSON", "/files/labor_pension_grade/plain"}});
  ASSERT_EQ(status(sync(payroll::kLaborPensionGradeKey)), "200 OK");
  EXPECT_EQ(*db.query_text("SELECT source_url FROM payroll_source_versions WHERE source_key='labor_pension_grade'"),
            catalogue.url() + "/files/labor_pension_grade/plain");
}

// ---- activation and revocation ----------------------------------------------------------------

TEST_F(SourceRoutes, ActivationNamesAFirstDayAndSupersedesTheActiveVersion) {
  // Two versions of one key and an active one of another: activation must retire the old version
  // of the same key and leave the other key alone.
  const auto old = stored(payroll::kLaborGradeKey, "active", "2025-01-01");
  const auto fresh = stored(payroll::kLaborGradeKey, "pending");
  const auto other_key = stored(payroll::kHealthGradeKey, "active", "2025-01-01");
  // In turn: not the first of the month, month without its leading zero, empty, month 13, a sign
  // in place of a digit, and a stray character after a correct date. All six get the same message.
  for (const char* bad : {"2025-07-15", "2025-7-01", "", "2025-13-01", "+025-07-01", "2025-07-01x"}) {
    auto r = activate(fresh, bad);
    EXPECT_EQ(status(r), "400 Bad Request") << bad;
    EXPECT_EQ(msg(r), "請輸入有效的計薪適用起日，且必須是每月 1 日（YYYY-MM-01）") << bad;
  }
  EXPECT_EQ(status_of(fresh), "pending");

  auto r = activate(fresh, "2025-07-01");
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已將此官方資料版本設為待薪資計算使用；舊版本保留");
  EXPECT_EQ(status_of(old), "superseded");
  // Being superseded changes the status but keeps the month from which the old version applied.
  EXPECT_EQ(column(old, "applicable_from"), "2025-01-01");
  EXPECT_EQ(status_of(fresh), "active");
  EXPECT_EQ(column(fresh, "applicable_from"), "2025-07-01");
  EXPECT_EQ(column(fresh, "reviewed_by"), std::to_string(manager.account));
  EXPECT_EQ(column(fresh, "reviewed_at"), "2026-06-15 10:00:00");
  EXPECT_EQ(status_of(other_key), "active");
  EXPECT_EQ(last_target("payroll_source_activate"), fmt::format("labor_grade;version={};applicable_from=2025-07-01", fresh));

  // The active version again, with another month: only its month moves.
  ASSERT_EQ(status(activate(fresh, "2025-08-01")), "200 OK");
  EXPECT_EQ(status_of(fresh), "active");
  EXPECT_EQ(column(fresh, "applicable_from"), "2025-08-01");
  EXPECT_EQ(status_of(old), "superseded");
  // A superseded version comes back; the active one steps aside.
  ASSERT_EQ(status(activate(old, "2025-09-01")), "200 OK");
  EXPECT_EQ(status_of(old), "active");
  EXPECT_EQ(status_of(fresh), "superseded");
  // However versions take turns, a key has one active version at a time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_source_versions WHERE source_key='labor_grade' AND status='active'"), 1);
  // One row each for July, August and the return of the old version; the six refused dates left
  // none.
  EXPECT_EQ(audits("payroll_source_activate"), 3);
}

TEST_F(SourceRoutes, ActivationRefusals) {
  const auto active = stored(payroll::kLaborGradeKey, "active", "2025-01-01");
  const auto tampered = stored(payroll::kLaborGradeKey, "pending");
  // The stored hash still belongs to [1] while the payload is now [2], so hashing the payload
  // again on activation gives a different value. The cast keeps the column a blob, as stored wrote
  // it.
  ASSERT_TRUE(db.run("UPDATE payroll_source_versions SET payload=CAST('[2]' AS BLOB) WHERE id=?1", tampered));
  const auto revoked = stored(payroll::kLaborGradeKey, "revoked");
  // The last four cases separate two refusals: 999 is a well-formed id without a row, while abc,
  // 1.0 and a missing id are not ids at all.
  struct {
    std::string body;
    std::string refusal;
  } cases[] = {
      {fmt::format("id={}&applicable_from=2025-07-01", tampered), "官方資料版本完整性驗證失敗；未啟用"},
      {fmt::format("id={}&applicable_from=2025-07-01", revoked), "已撤銷的官方資料版本不能再啟用"},
      {"id=999&applicable_from=2025-07-01", "找不到此官方資料版本"},
      {"id=abc&applicable_from=2025-07-01", "資料版本編號無效"},
      {"id=1.0&applicable_from=2025-07-01", "資料版本編號無效"},
      {"applicable_from=2025-07-01", "資料版本編號無效"},
  };
  for (const auto& c : cases) {
    auto r = post_payroll(kActivate, c.body);
    EXPECT_EQ(status(r), "400 Bad Request") << c.body;
    EXPECT_EQ(msg(r), c.refusal) << c.body;
  }
  // A refused activation must not have retired the current version on the way, or the key would be
  // left with no active one.
  EXPECT_EQ(status_of(active), "active");
  EXPECT_EQ(status_of(tampered), "pending");
  EXPECT_EQ(audits("payroll_source_activate"), 0);
}

TEST_F(SourceRoutes, RevocationWhileNoApprovedRunUsedTheVersion) {
  const auto used = stored(payroll::kLaborGradeKey, "active", "2025-01-01");
  const auto free = stored(payroll::kLaborGradeKey, "pending");
  // The version is one more than the number of runs the month already has, so several runs of a
  // month would get distinct numbers.
  const auto run = [&](const std::string& month, const std::string& state, const std::string& snapshot) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES(?1,(SELECT COUNT(*)+1 FROM payroll_runs WHERE month=?1),?2,?3,'',1)",
                       month, state, snapshot));
  };
  // Doubled braces are literal ones for fmt. The snapshot names the used version under labor_grade
  // and an unrelated id, 100 higher, under health_grade.
  const std::string object_shape = fmt::format(
      R"({{"source_versions":{{"labor_grade":{{"effective_from":"2025-01-01","id":{0},"sha256":"x"}},)"
      R"("health_grade":{{"id":{1}}}}}}})",
      used, used + 100);
  // The order matters: May is inserted before March, yet the refusal names 2025-03, so the
  // earliest approved month is reported and not the first row. January is earlier still but only a
  // preview, which doesn't block.
  run("2025-05", "approved", object_shape);
  run("2025-03", "approved", object_shape);
  run("2025-01", "preview", object_shape);
  auto r = revoke(used);
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(msg(r), "2025-03 已定稿薪資用到此官方版本，不能撤銷");
  EXPECT_EQ(status_of(used), "active");
  EXPECT_EQ(audits("payroll_source_revoke"), 0);

  // The version only preview runs used goes, with the reason trimmed into the audit row.
  r = revoke(free, "%20%E6%89%BF%E8%BE%A6%E6%89%8B%E5%8B%95%E6%92%A4%E9%8A%B7%20");
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已撤銷此官方資料版本；未定稿月份不再使用此版本");
  EXPECT_EQ(status_of(free), "revoked");
  EXPECT_EQ(column(free, "reviewed_by"), std::to_string(manager.account));
  EXPECT_EQ(last_target("payroll_source_revoke"), fmt::format("labor_grade;version={};reason=承辦手動撤銷", free));
  // Revoking is final: a second revocation is refused, and so is activating the version again.
  r = revoke(free);
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(msg(r), "此官方資料版本已撤銷");
  EXPECT_EQ(msg(revoke(999)), "找不到此官方資料版本");
  EXPECT_EQ(msg(activate(free, "2025-07-01")), "已撤銷的官方資料版本不能再啟用");
}

TEST_F(SourceRoutes, AnApprovedSnapshotThatCannotBeReadBlocksRevocation) {
  // Each # is replaced by the id of the version about to be revoked, and 1000000 stands for some
  // other version. Revocation goes ahead only where the snapshot can be read in full and doesn't
  // name the version. Text that isn't JSON, a missing or wrongly typed source_versions, an id
  // given as a string and a list element that isn't an object all count as used.
  struct {
    std::string snapshot;
    bool blocks;
  } cases[] = {
      {R"({"source_versions":[{"id":#}]})", true},        // the array shape
      {R"({"source_versions":[{"id":1000000}]})", false},
      {R"({"source_versions":{"labor_grade":{"id":1000000}}})", false},
      {"not json", true},
      {"{}", true},
      {R"({"source_versions":"x"})", true},
      {R"({"source_versions":{"labor_grade":{"id":"#"}}})", true},
      {R"({"source_versions":[7,{"id":1000000}]})", true},
  };
  for (const auto& c : cases) {
    // A fresh version for each case, because some cases end with theirs revoked. Clearing the runs
    // as well leaves the current snapshot as the sole one that can block.
    const auto id = stored(payroll::kLaborGradeKey, "superseded", "2025-01-01");
    std::string snapshot = c.snapshot;
    if (auto at = snapshot.find('#'); at != std::string::npos) snapshot.replace(at, 1, std::to_string(id));
    ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
    ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES('2025-02',1,'approved',?1,'',1)",
                       snapshot));
    auto r = revoke(id);
    EXPECT_EQ(status(r), c.blocks ? "400 Bad Request" : "200 OK") << c.snapshot;
    if (c.blocks) {
      EXPECT_EQ(msg(r), "2025-02 已定稿薪資用到此官方版本，不能撤銷") << c.snapshot;
    }
    EXPECT_EQ(status_of(id), c.blocks ? "superseded" : "revoked") << c.snapshot;
  }
}

TEST_F(SourceRoutes, AMalformedIdIsRefusedBeforeTheDatabase) {
  // A connection on which every statement fails: any use of it would change the answer.
  testing_support::ApiCaller caller(temp.path());
  // The connection is swapped for an empty one just before the handler runs. The handlers are
  // called directly here, so the path in the request is only a placeholder.
  caller.before_call = [](api::RequestContext& ctx) { ctx.db = db::Db(); };
  for (auto handler : {api::activate_payroll_source, api::revoke_payroll_source}) {
    auto r = caller.post(handler, "/api/payroll/sources/x", "id=abc&applicable_from=2025-07-01");
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料版本編號無效"})");
  }
}

TEST_F(SourceRoutes, SyncedTablesOnceActivatedGiveGradeSuggestions) {
  const std::string query = "/api/payroll/grade-suggest?month=2026-06&wage=30000&work_time_type=full_time";
  auto none = get_payroll(query);
  EXPECT_EQ(status(none), "400 Bad Request");
  EXPECT_EQ(msg(none), "官方資料「勞保投保薪資分級表」尚無已核准且適用於 2026-06 的版本；請確認版本適用起日並核准");
  // No table is active yet, so getting the wage message and not the one about missing tables shows
  // that the wage is checked first.
  EXPECT_EQ(msg(get_payroll("/api/payroll/grade-suggest?month=2026-06&wage=-1")), "薪資金額無效");
  // Three tables are enough for the four grades in the reply. Each is activated from January,
  // which covers the June asked for; a sync alone would leave them pending and the first refusal
  // would stand.
  for (auto key : {payroll::kLaborGradeKey, payroll::kHealthGradeKey, payroll::kLaborPensionGradeKey}) {
    ASSERT_EQ(status(sync(key)), "200 OK") << key;
    const std::int64_t id = db.query_int("SELECT MAX(id) FROM payroll_source_versions")->value_or(0);
    ASSERT_EQ(status(activate(id, "2026-01-01")), "200 OK") << key;
  }
  auto r = get_payroll(query);
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(r.headers["content-type"], "application/json");
  // A wage of 30,000 comes back as 30,300 in all four grades.
  EXPECT_NE(r.body.find(R"("grades":{"disaster":30300,"health":30300,"labor":30300,"pension":30300})"), std::string::npos)
      << r.body;
}

// ---- the list ---------------------------------------------------------------------------------

TEST_F(SourceRoutes, TheListKeepsTwentyPerKeyByStatus) {
  // 26 versions of this key against a limit of 20: the active one and the 19 newest revoked ones
  // remain, so the lowest id listed is health_active - 19.
  for (int i = 0; i < 25; ++i) stored(payroll::kHealthGradeKey, "revoked");
  const auto health_active = stored(payroll::kHealthGradeKey, "active", "2025-01-01");
  const auto first_pending = stored(payroll::kLaborGradeKey, "pending");
  const auto labor_active = stored(payroll::kLaborGradeKey, "active", "2025-01-01");
  // With these the key has 33 versions. The active one and both pending ones are kept regardless
  // of age, which leaves 20 - 3 = 17 places for superseded ones. The first pending version has the
  // lowest id of all, so it would be cut if age alone decided.
  for (int i = 0; i < 30; ++i) stored(payroll::kLaborGradeKey, "superseded", "2024-01-01");
  const auto last_pending = stored(payroll::kLaborGradeKey, "pending");
  // A quote and a backslash in the title and a quote in effective_from make the reply's escaping
  // visible. This is also the one row given a review time.
  ASSERT_TRUE(db.run("UPDATE payroll_source_versions SET source_title='勞保\"表\\', effective_from='a\"b', "
                     "reviewed_at='2026-01-02 03:04:05' WHERE id=?1",
                     labor_active));

  auto r = get_payroll("/api/payroll/sources");
  ASSERT_EQ(status(r), "200 OK");
  ASSERT_TRUE(r.body.starts_with(R"({"ok":true,"sources":[)")) << r.body.substr(0, 60);
  auto v = json::parse(r.body);
  ASSERT_TRUE(v) << v.error();
  const auto& sources = v->find("sources")->array;
  std::vector<std::int64_t> health, labor;
  std::map<std::string, int> labor_statuses;
  std::int64_t oldest_superseded = 0;
  for (const auto& s : sources) {
    const std::int64_t id = *s.find("id")->as_int64();
    if (s.find("key")->text == "health_grade") {
      health.push_back(id);
      continue;
    }
    labor.push_back(id);
    ++labor_statuses[s.find("status")->text];
    // Ids come in descending order within a key, so the last assignment leaves the lowest
    // superseded id listed.
    if (s.find("status")->text == "superseded") oldest_superseded = id;
  }
  ASSERT_EQ(health.size(), 20u);
  EXPECT_EQ(health.front(), health_active);
  EXPECT_EQ(health.back(), health_active - 19);  // the 19 newest revoked ones
  ASSERT_EQ(labor.size(), 20u);
  EXPECT_EQ(labor.front(), last_pending);  // by id, not by status
  EXPECT_EQ(labor.back(), first_pending);
  // Walking backwards must give ascending ids, which means the list itself runs from newest to
  // oldest.
  EXPECT_TRUE(std::is_sorted(labor.rbegin(), labor.rend()));
  EXPECT_EQ(labor_statuses, (std::map<std::string, int>{{"active", 1}, {"pending", 2}, {"superseded", 17}}));
  EXPECT_EQ(oldest_superseded, last_pending - 17);  // the newest 17 of the 30
  EXPECT_EQ(sources.front().find("key")->text, "health_grade");  // keys in byte order

  // Member order, escaping and a null review time.
  const std::string one = R"({"id":)" + std::to_string(labor_active) +
                          R"(,"key":"labor_grade","title":"勞保\"表\\","url":"https://x/t","sha256":")" +
                          crypto::sha256_hex("[1]") +
                          R"(","count":1,"effective":"a\"b","applicable_from":"2025-01-01","status":"active",)";
  // Searched in the raw text because a parsed object would no longer show how the members were
  // escaped.
  EXPECT_NE(r.body.find(one), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("status":"pending","retrieved":")"), std::string::npos);
  EXPECT_NE(r.body.find(R"(","reviewed":""})"), std::string::npos);

  testing_support::ApiCaller caller(temp.path());
  // With the table dropped just before the handler runs, its query fails; the reply must be a 500
  // that mentions the table.
  caller.before_call = [](api::RequestContext& ctx) { (void)ctx.db->exec("DROP TABLE payroll_source_versions"); };
  auto failed = caller.get(api::list_payroll_sources, "/api/payroll/sources");
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_NE(failed.body.find("payroll_source_versions"), std::string::npos) << failed.body;
}

TEST_F(SourceRoutes, OnlyPayrollSettingsMayChangeSources) {
  const auto id = stored(payroll::kLaborGradeKey, "pending");
  // This account has payroll but lacks payroll.settings: it may read the list and is refused each
  // of the three changes.
  const auto limited = sign_in("viewer-pay", {"payroll"}, {"payroll.settings"});
  EXPECT_EQ(status(get_as(limited, "/api/payroll/sources")), "200 OK");
  // One body carries the fields of all three routes, so the 403 can't be mistaken for a complaint
  // about a missing field.
  for (const char* path : {kSync, kActivate, kRevoke})
    EXPECT_EQ(status(post_as(limited, path, fmt::format("id={}&applicable_from=2025-07-01&source=labor_grade", id))),
              "403 Forbidden")
        << path;
  EXPECT_EQ(status_of(id), "pending");
}

// The catalogue's address and certificate file, set from the page by a system account and then
// used by the next sync; a payroll account sees them but cannot change them.
TEST_F(SourceRoutes, ASystemAccountSetsTheCatalogueThatTheSyncThenUses) {
  constexpr const char* kCatalogue = "/api/payroll/sources/catalogue";
  // SetUp has already stored the fake catalogue's address, so both values are blanked to start
  // from an unconfigured system.
  platform::registry::set_text(payroll::kCatalogueBaseValue, "");
  platform::registry::set_text(payroll::kOfficialCaFileValue, "");
  const auto admin = sign_in("admin", {"system"});
  // Addresses and file paths contain characters with a meaning in a form body, such as = and
  // spaces, so both values are encoded here.
  const auto form = [](const std::string& base, const std::string& ca) {
    return "base=" + testing_support::form_encode(base) + "&ca_file=" + testing_support::form_encode(ca);
  };

  EXPECT_EQ(get_payroll(kCatalogue).body, R"({"ok":true,"base":"","ca_file":"","may_edit":false})");
  EXPECT_EQ(msg(sync(payroll::kLaborGradeKey)), "官方來源連線失敗：尚未設定政府資料目錄主機");
  EXPECT_EQ(status(post_payroll(kCatalogue, form(catalogue.url(), catalogue.ca_file()))), "403 Forbidden");

  // The first four are refused for the address: wrong scheme, no host, a query string, a space in
  // the host. The last has a good address but names a certificate file that doesn't exist.
  const struct {
    std::string base, ca, refusal;
  } refused[] = {
      {"http://data.example", "", "政府資料目錄位址需以 https:// 開頭，後接主機名稱"},
      {"https://", "", "政府資料目錄位址需以 https:// 開頭，後接主機名稱"},
      {"https://data.example/api?x=1", "", "政府資料目錄位址需以 https:// 開頭，後接主機名稱"},
      {"https://data example", "", "政府資料目錄位址需以 https:// 開頭，後接主機名稱"},
      {"https://data.example", temp.path() + ".missing.pem", "找不到這個憑證檔；請填伺服器上 PEM 檔的完整路徑"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.base);
    const auto answer = post_as(admin, kCatalogue, form(c.base, c.ca));
    EXPECT_EQ(status(answer), "400 Bad Request");
    EXPECT_EQ(msg(answer), c.refusal);
    // Matters most for the last case: the valid address must not be saved when the certificate
    // file beside it is refused.
    EXPECT_EQ(payroll::catalogue_settings().base, "");
  }

  // Surrounding spaces and the trailing slash are removed before saving, so the stored base equals
  // catalogue.url() and paths can be appended to it.
  const auto saved = post_as(admin, kCatalogue, form("  " + catalogue.url() + "/ ", catalogue.ca_file()));
  EXPECT_EQ(msg(saved), "政府資料目錄設定已儲存");
  EXPECT_EQ(payroll::catalogue_settings().base, catalogue.url());
  const auto shown = json::parse(get_as(admin, kCatalogue).body);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->find("ca_file")->text, catalogue.ca_file());
  EXPECT_TRUE(shown->find("may_edit")->boolean);
  EXPECT_EQ(status(sync(payroll::kLaborGradeKey)), "200 OK");
  EXPECT_EQ(versions(), 1);

  EXPECT_EQ(msg(post_as(admin, kCatalogue, form("", ""))), "政府資料目錄設定已儲存");
  EXPECT_EQ(payroll::catalogue_base(), std::nullopt);
}

}  // namespace
