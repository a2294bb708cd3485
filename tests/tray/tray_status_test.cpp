/*
 * Checks the tray's status overview and its close preflight directly against a temporary database,
 * with no HTTP in between. The fixtures fix the wall clock, and the tests insert rows whose ages
 * are measured from that fixed time, so limits of 30, 60 and 90 seconds can be tested at their
 * edges. The to-do count and the clock override outlive a single test and are reset around each
 * one. Close tests also read the backup folder and the audit table, since a preflight may write to
 * both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "base/json.h"
#include "crypto/sha256.h"
#include "http/answers.h"
#include "support/answer_text.h"
#include "platform/build_target.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "tray_status/tray_status.h"
#include "update/manifest.h"
#include "update/update_settings.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 10:00:00 UTC on 4 March 2026, the zero point for the ages and clock steps below.
const platform::WallTime kNow = sys_days{2026y / 3 / 4} + 10h;

// Formats a time as UTC text for the checked_at columns. Fractions of a second are dropped first,
// then the day is split off and the rest becomes the time of day: kNow minus 90 s gives
// "2026-03-04 09:58:30".
std::string utc_text(platform::WallTime t) {
  const auto s = floor<seconds>(t);
  const auto day = floor<days>(s);
  const year_month_day ymd{day};
  const hh_mm_ss hms{s - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

// Gives each test a fresh database and a clock that stands still until the test moves it.
class TrayStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is held outside the database, so a new database alone would not clear it.
    tray_status::forget_todo_count_for_tests();
    set_time(kNow);
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().display();
    db.emplace(std::move(*opened));
  }
  void TearDown() override {
    // An empty function removes the override, so the fixed time does not leak into later tests.
    platform::set_wall_clock_for_tests({});
    tray_status::forget_todo_count_for_tests();
  }
  void set_time(platform::WallTime t) {
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db->run(sql)) << sql; }
  // A machine with its last transport check and, when given, its hold and its last probe.
  void machine(int node, const std::string& name, std::string transport_state, seconds transport_age,
               bool held = false, std::string probe_state = {}, seconds probe_age = 0s, bool retired = false) {
    const std::string key = fmt::format("10.0.0.{}:4370#{}", node, node);
    // A null retired_at marks a machine in use; a date in it marks a retired one.
    ASSERT_TRUE(db->run("INSERT INTO configured_devices(device_key,address,node,name,retired_at) VALUES(?1,?2,?3,?4,?5)",
                        key, fmt::format("10.0.0.{}:4370", node), node, name,
                        retired ? db::Value(std::string("2026-01-01 00:00:00")) : db::Value::null()));
    // Ages count back from kNow, not from the clock as currently set, so moving the clock later
    // makes these rows older.
    ASSERT_TRUE(db->run("INSERT INTO event_transport_health(source_device,state,checked_at) VALUES(?1,?2,?3)", key,
                        transport_state, utc_text(kNow - transport_age)));
    if (held) {
      ASSERT_TRUE(db->run("INSERT INTO queue_holds(device,reason) VALUES(?1,'hold')", key));
    }
    // Without a probe state no row is written, which is how a machine that was never probed looks.
    if (!probe_state.empty()) {
      ASSERT_TRUE(db->run("INSERT INTO device_probe_health(device_key,state,checked_at) VALUES(?1,?2,?3)", key,
                          probe_state, utc_text(kNow - probe_age)));
    }
  }
  // Builds the overview anew on each call, so a test can change rows or the clock and simply ask
  // again.
  base::json::Value status() {
    auto text = testing_support::answer_text(tray_status::device_status_overview(*db));
    EXPECT_TRUE(text) << text.error().display();
    auto parsed = base::json::parse(text.value_or("{}"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(base::json::Value());
  }
  // Returns -1, which no real count can be, when the value is not an integer.
  std::int64_t count(const base::json::Value& s, std::string_view name) {
    return s.find("counts")->find(name)->as_int64().value_or(-1);
  }

  // Declared before db so that it is destroyed after it: the connection closes before the
  // directory is removed.
  testing_support::TempDb temp;
  std::optional<db::Db> db;
};

// A retired machine is disabled whatever its checks say. Otherwise a machine is online when its
// last answer is at most 90 s old; that answer is the transport check normally, and the probe
// while the machine is held.
TEST_F(TrayStatus, CountsEachMachineByRetirementHoldAndRecentAnswers) {
  // Inserted first although it is node 5, so the expected list also shows that the order follows
  // the node number.
  machine(5, "Retired held", "response", 10s, true, "response", 10s, true);
  machine(1, "Fresh", "response", 90s);
  // One second past the limit: 90 s is still online, 91 s is offline.
  machine(2, "Stale", "response", 91s);
  // The transport check is stale, yet the machine is online because a hold makes the probe decide.
  machine(3, "Held probe answers", "response", 91s, true, "response", 60s);
  machine(4, "Held probe fails", "response", 91s, true, "transport_error", 5s);
  machine(6, "Held probe stale", "transport_error", 5s, true, "response", 91s);
  machine(7, "Never answered", "transport_error", 1s);
  // Two paused items count as paused work; the queued one does not.
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','paused'),"
       "(1,2,'k','f','paused'),(1,3,'k','f','queued')");
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,1,'k','paused')");

  const base::json::Value s = status();
  // Nodes 1 and 3 are online; 2, 4, 6 and 7 are offline.
  EXPECT_EQ(count(s, "online"), 2);
  EXPECT_EQ(count(s, "offline"), 4);
  EXPECT_EQ(count(s, "disabled"), 1);
  EXPECT_EQ(count(s, "held"), 3);       // the retired machine's hold is not counted here
  // Two apply items, one fingerprint item and the four holds on nodes 3, 4, 5 and 6 make 7.
  EXPECT_EQ(count(s, "paused"), 2 + 1 + 4);  // but every hold is paused work
  const std::string devices = base::json::dump(*s.find("devices"));
  EXPECT_EQ(devices,
            R"([{"name":"1-Fresh","state":"online"},{"name":"2-Stale","state":"offline"},)"
            R"({"name":"3-Held probe answers","state":"online"},{"name":"4-Held probe fails","state":"offline"},)"
            R"({"name":"5-Retired held","state":"disabled"},{"name":"6-Held probe stale","state":"offline"},)"
            R"({"name":"7-Never answered","state":"offline"}])");
}

TEST_F(TrayStatus, WithoutMachinesTheAnswerKeepsItsShape) {
  auto text = testing_support::answer_text(tray_status::device_status_overview(*db));
  ASSERT_TRUE(text);
  // The comparison stops just before the to-do number, whose value this test leaves open.
  EXPECT_TRUE(text->starts_with(R"({"counts":{"disabled":0,"held":0,"offline":0,"online":0,"paused":0,"todos":)"))
      << *text;
  EXPECT_NE(text->find(R"("devices":[],"hw_code":")"), std::string::npos);
  EXPECT_NE(text->find(R"("ok":true,"service_state":"running","share":{)"), std::string::npos);
  EXPECT_TRUE(text->ends_with(R"("update":"","version":")" ORVI_VERSION R"("})")) << *text;
}

// A failed query must surface as an error; an answer with zero held machines would look like a
// real one.
TEST_F(TrayStatus, ADeviceQueryFailureFailsTheStatus) {
  exec("DROP TABLE queue_holds");
  EXPECT_FALSE(tray_status::device_status_overview(*db));
}

TEST_F(TrayStatus, TheToDoCountIsReusedForUnderThirtySeconds) {
  // This first read stores the count at kNow, and the 30 s run from here.
  const std::int64_t before = count(status(), "todos");
  // A card machine that never answered is a to-do of its own.
  machine(1, "Door", "transport_error", 1s);
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'10.0.0.1:4370#1','f','failed')");
  set_time(kNow + 10s);
  EXPECT_EQ(count(status(), "todos"), before);
  // The last millisecond at which the stored count is reused; at exactly 30 s it is counted again.
  set_time(kNow + 29s + 999ms);
  EXPECT_EQ(count(status(), "todos"), before);
  set_time(kNow + 30s);
  const std::int64_t after = count(status(), "todos");
  EXPECT_NE(after, before);
  // A clock set back does not keep an old count alive.
  exec("DELETE FROM apply_items");
  // With the rows gone a fresh count equals before again, while the stored one is still after, so
  // the next check can tell them apart.
  exec("DELETE FROM configured_devices");
  // The stored count dates from kNow + 30 s, so its age is now -10 s. A plain "younger than 30 s"
  // test would reuse it.
  set_time(kNow + 20s);
  EXPECT_EQ(count(status(), "todos"), before);
}

TEST_F(TrayStatus, AnUpdateIsOfferedOnlyWhenNewerThanRunningAndBlocked) {
  // Stores a manifest for this platform with a matching signature. The signature covers the domain
  // line followed by the text, so a new version needs both settings written again. The blocked
  // version is left as it was.
  const auto store = [&](const std::string& version) {
    const std::string text = fmt::format(
        "format=1\nproduct=orvi-access\nplatform={}\nversion={}\nurl=https://updates.example.net/orvi.bin\n"
        "sha256={}\nsize=1\nrollout=100\nnotes=\n",
        platform::build_platform_name(), version, crypto::sha256_hex("x"));
    ASSERT_TRUE(update::write_update_setting(*db, update::kManifestKey, text));
    ASSERT_TRUE(update::write_update_setting(
        *db, update::kSignatureKey,
        testing_support::to_hex(testing_support::sign_with_development_key(std::string(update::kUpdateDomainLine) + text))));
  };
  const auto offered = [&] { return status().find("update")->text; };
  store("999.0.0");
  EXPECT_EQ(offered(), "999.0.0");
  ASSERT_TRUE(update::write_update_setting(*db, update::kBlockedVersionKey, "999.0.0"));
  EXPECT_EQ(offered(), "");
  // The block applies to the version it names: with 998.0.0 blocked, 999.0.0 is offered again.
  ASSERT_TRUE(update::write_update_setting(*db, update::kBlockedVersionKey, "998.0.0"));
  EXPECT_EQ(offered(), "999.0.0");
  // The running version itself is not newer, so there is nothing to offer.
  store(ORVI_VERSION);
  EXPECT_EQ(offered(), "");
  // A stored copy whose signature no longer matches offers nothing.
  store("999.0.0");
  // The manifest is again newer than the running version and the block still names 998.0.0, so the
  // replaced signature is the one reason left for an empty offer.
  ASSERT_TRUE(update::write_update_setting(*db, update::kSignatureKey, std::string(128, '0')));
  EXPECT_EQ(offered(), "");
}

// Adds the close preflight and a view of its audit trail to the status fixture.
class TrayClose : public TrayStatus {
 protected:
  // Takes the database as a parameter so that a test can pass one other than the fixture's.
  std::string preflight(db::Db& on) {
    auto answer = testing_support::answer_text(tray_status::tray_close_preflight(on));
    EXPECT_TRUE(answer) << answer.error().text;
    return answer.value_or("");
  }
  // Joins the newest tray_close row as actor|action|target|outcome. A null actor reads "none", and
  // so does the whole result when there is no such row; the fixture's own database is the one
  // searched.
  std::string last_audit() {
    auto row = db->query_rows("SELECT COALESCE(actor_id,'none'),action,target,outcome FROM auth_audit "
                              "WHERE action='tray_close' ORDER BY id DESC LIMIT 1");
    if (!row || row->empty()) return "none";
    const db::Row& r = row->front();
    return r[0].s + "|" + r[1].s + "|" + r[2].s + "|" + r[3].s;
  }
};

TEST_F(TrayClose, BacksUpAtMostOnceAMinuteAndKeepsTheNewestThreeCopies) {
  // File names use local time, so the expected name goes through the same conversion and holds in
  // any time zone. Where local time is UTC, kNow gives close-20260304-100000.sqlite.
  const auto name_at = [&](platform::WallTime at) {
    const platform::LocalTime lt = platform::to_local(at);
    return (std::filesystem::path(temp.path()).parent_path() / "backups" / "tray-close" /
            fmt::format("close-{:04}{:02}{:02}-{:02}{:02}{:02}.sqlite", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                        lt.second))
        .string();
  };
  const std::string expected = name_at(kNow);
  EXPECT_EQ(preflight(*db), R"({"backup":")" + expected + R"(","can_close":true,"ok":true})");
  EXPECT_EQ(last_audit(), "none|tray_close|" + expected + "|backup_ok");
  // The copies and the backups folder around them are the service account's alone.
  for (const auto& folder : {std::filesystem::path(expected).parent_path(), std::filesystem::path(expected).parent_path().parent_path()})
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << folder;
  {
    auto copy = schema::open_plain(expected, true);
    ASSERT_TRUE(copy);
    // The query has to succeed, which needs a readable database with the schema in it; the number
    // of machines may be zero.
    EXPECT_TRUE(copy->query_int("SELECT COUNT(*) FROM configured_devices"));
  }
  const auto copies = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(expected).parent_path()))
      names.push_back(e.path().string());
    // Directory order is unspecified, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto audits = [&] { return db->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='tray_close'")->value_or(0); };

  // Asked again within the minute (the same second included), the close waits and nothing is written.
  for (const seconds later : {0s, 1s, 59s}) {
    set_time(kNow + later);
    EXPECT_EQ(preflight(*db), R"({"can_close":false,"ok":true,"reason":"一分鐘內已做過關閉前備份，請稍候再關閉"})")
        << later.count();
  }
  EXPECT_EQ(copies(), std::vector<std::string>{expected});
  // Still one row: a close turned away for coming too soon is not audited.
  EXPECT_EQ(audits(), 1);

  // A minute on, a new copy; of many, only the newest three stay (other files are left alone).
  std::ofstream(std::filesystem::path(expected).parent_path() / "notes.txt") << "kept";
  std::vector<std::string> taken = {expected};
  for (int i = 1; i <= 4; ++i) {
    // Copies exactly 60 s apart are accepted, the other side of the 59 s refusal above.
    set_time(kNow + minutes(i));
    taken.push_back(name_at(kNow + minutes(i)));
    EXPECT_EQ(preflight(*db), R"({"backup":")" + taken.back() + R"(","can_close":true,"ok":true})") << i;
  }
  // Five copies were taken, at minutes 0 to 4, and those of minutes 2, 3 and 4 remain. "notes.txt"
  // sorts after the "close-" names.
  EXPECT_EQ(copies(), (std::vector<std::string>{taken[2], taken[3], taken[4],
                                                (std::filesystem::path(expected).parent_path() / "notes.txt").string()}));
  // A clock set back an hour does not count the later copies as just made, and the new copy stays
  // though its name sorts first.
  set_time(kNow - 1h);
  EXPECT_EQ(preflight(*db), R"({"backup":")" + name_at(kNow - 1h) + R"(","can_close":true,"ok":true})");
  EXPECT_TRUE(std::filesystem::exists(name_at(kNow - 1h)));
  // Three copies and notes.txt: the one just made takes a place among the three, so an older one
  // had to go.
  EXPECT_EQ(copies().size(), 4u);
}

// A running item stops the close before the backup step, so neither an audit row nor a folder
// appears.
TEST_F(TrayClose, UnfinishedMachineWorkBlocksWithoutABackup) {
  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','running')");
  EXPECT_EQ(preflight(*db), R"({"can_close":false,"ok":true,"reason":"有人員資料正在寫入卡機"})");
  EXPECT_EQ(last_audit(), "none");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp.path()).parent_path() / "backups" / "tray-close"));
}

TEST_F(TrayClose, AFileLessDatabaseOrAnUnmakeableFolderIsABackupFailure) {
  // An in-memory database has no file to copy; the failure is given as a reason for not closing,
  // not as an error.
  auto memory = schema::open_db(":memory:");
  ASSERT_TRUE(memory) << memory.error().display();
  EXPECT_EQ(preflight(*memory),
            R"({"can_close":false,"ok":true,"reason":"關閉前備份失敗：目前資料庫不支援檔案備份"})");

  // A plain file where the backups folder belongs.
  std::ofstream(std::filesystem::path(temp.path()).parent_path() / "backups") << "x";
  const std::string answer = preflight(*db);
  EXPECT_TRUE(answer.starts_with(R"({"can_close":false,"ok":true,"reason":"關閉前備份失敗：無法建立備份資料夾：)"))
      << answer;
  // The failed attempt is audited, with an empty target because no copy was made.
  EXPECT_EQ(last_audit(), "none|tray_close||backup_failed");
}

// When unfinished work cannot be checked, the preflight fails outright instead of taking it that
// nothing is in the way.
TEST_F(TrayClose, AnUnreadableBlockReasonFailsThePreflight) {
  exec("DROP TABLE device_scans");
  EXPECT_FALSE(tray_status::tray_close_preflight(*db));
}

}  // namespace
