// The export back to the older software: what refuses it, the door-group numbers, the bytes of a
// person's record, and the download that the older formats' own readers take back.
#include "legacy_migration/legacy_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "api/legacy_export_routes.h"
#include "event/access_events.h"
#include "jobs/jobs_fixture.h"
#include "legacy/legacy_files_fixture.h"
#include "legacy_migration/legacy_scan.h"
#include "support/api_call.h"
#include "timezones/zones.h"
#include "xlsx/base64.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDevice = "192.168.1.50:1621";

// One active card machine (station 5) in a group with all its doors, two people, one zone, two
// holidays and three events on 2024-01-05 of which one is a refusal.
struct Export : jobs_test::Site {
  testing_support::ApiCaller api{path};
  std::string key;
  std::int64_t group = 0;
  Export() {
    // The events below carry this key as their source, and the group refers to the machine by it.
    key = add_device(kDevice, 5);
    run("INSERT INTO access_groups(name) VALUES('正門組')");
    group = db.last_insert_rowid();
    run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535)", group, key);
    person(1, "王一", "E001", 65538, 1234);
    person(12, "陳十二", "E012", 1000, 0);
    run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,2,?1),(12,2,0,(SELECT id FROM access_groups "
        "WHERE builtin='all'))",
        group);
    // Zone 2 is open from 08:00 to 17:00 on every day but index 0, which stays empty. Person 1
    // uses this zone.
    timezones::Zone z{.idx = 2, .name = "日班", .holiday_pass = true, .link = 0, .level = 1, .days = {}};
    for (auto& d : z.days) d = {480, 1020};
    z.days[0] = {0, 0};
    auto saved = timezones::upsert_time_zone(db, 2, z.name, z);
    EXPECT_TRUE(saved) << saved.error().display();
    // The date in 2025 must not show up in an export for 2024, and the dates are entered out of
    // order on purpose of the later comparison, which expects them sorted.
    run("INSERT INTO holiday_dates(date,name) VALUES('2024-02-10','春節'),('2024-01-01','元旦'),('2025-01-01','次年')");
    // Kinds 11 and 16 are exported. Kind 3, with user 0 and an unknown card, is the refusal that
    // is only counted as skipped.
    swipe(11, 1, 8, 3, 65538);
    swipe(16, 12, 9, 0, 1000);
    swipe(3, 0, 9, 30, 777);
  }
  void person(std::uint32_t user_no, const std::string& name, const std::string& emp, std::uint32_t card,
              std::uint32_t pin) {
    run("INSERT INTO users(user_no,name,emp_id,card_tag,pin) VALUES(?1,?2,?3,?4,?5)", user_no, name, emp, card, pin);
  }
  // Returns void because ASSERT_TRUE needs that. A failed store ends this call alone; the
  // constructor goes on with the test marked as failed.
  void swipe(std::uint8_t func, std::uint16_t user, std::uint8_t hour, std::uint8_t minute, std::uint32_t card,
             std::uint8_t day = 5) {
    protocol::EventRecord e{};
    e.node = 5, e.year = 24, e.month = 1, e.day = day, e.hour = hour, e.minute = minute, e.door = 1;
    e.func_code = func, e.user_no = user, e.card_tag = card;
    auto stored = event::store_access_event(db, e, key, "live");
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // Both days belong to the range. The dates must be valid, as the parsed values are used without
  // a check.
  base::Outcome<legacy_migration::LegacyExport> transfer(const char* from = "2024-01-05", const char* to = "2024-01-06",
                                                        int year = 2024) {
    return legacy_migration::legacy_events_transfer(db, *base::parse_ymd(from), *base::parse_ymd(to), year);
  }
  // Gives the error text, or the word "exported" on success, so that a table of cases can compare
  // a single string.
  std::string refusal(const char* from = "2024-01-05", const char* to = "2024-01-06", int year = 2024) {
    auto r = transfer(from, to, year);
    return r ? std::string("exported") : r.error().text;
  }
  // The reference points into the export, which must outlive it. The fallback is static for the
  // same reason, and a missing name marks the test as failed instead of ending it.
  const std::string& member(const legacy_migration::LegacyExport& e, const std::string& name) {
    for (const auto& m : e.members)
      if (m.name == name) return m.data;
    static const std::string none;
    ADD_FAILURE() << "no member " << name;
    return none;
  }
};

// Each case changes one thing in a fresh site that would export as it stands, so the expected text
// belongs to that change alone.
TEST(LegacyExport, RefusesWhatTheOlderFormatCannotHold) {
  struct Case {
    const char* what;
    std::string sql;
    const char* from = "2024-01-05";
    const char* to = "2024-01-06";
    int year = 2024;
    // Left empty where the text contains the group's id, which is not known until the site exists.
    std::string expected;
  };
  const std::string range = "事件日期須介於 2000 至 2099 年，單次最多 366 天";
  // Both ends count: 2024-01-01 to 2025-01-01 is 367 days, one above the limit. The 121 added
  // holidays join two already in 2024, giving 123 and an excess of 3. The 255 added groups and the
  // site's own make 256, with the built-in group not counted. 2031 is no leap year, hence the
  // invalid 29 February.
  std::vector<Case> cases = {
      {"366 days", "", "2024-01-01", "2025-01-01", 2024, range},
      {"to before from", "", "2024-01-06", "2024-01-05", 2024, range},
      {"1999-12-31", "", "1999-12-31", "2000-01-02", 2024, range},
      {"2100-01-01", "", "2099-12-31", "2100-01-01", 2024, range},
      {"holiday year", "", "2024-01-05", "2024-01-06", 1999, "假日年度必須介於 2000 到 2099 年"},
      {"partial doors", "UPDATE access_group_devices SET door_bits=3", "2024-01-05", "2024-01-06", 2024, ""},
      {"mode 3 active", "UPDATE user_access SET mode=3 WHERE user_no=12", "2024-01-05", "2024-01-06", 2024,
       "用戶位置 12 的管制模式或通行選項尚無等效的 701 匯出格式"},
      {"an option", "UPDATE user_access SET antipassback=1 WHERE user_no=1", "2024-01-05", "2024-01-06", 2024,
       "用戶位置 1 的管制模式或通行選項尚無等效的 701 匯出格式"},
      {"name of 32 units", "UPDATE users SET name='" + std::string(32, 'n') + "' WHERE user_no=1", "2024-01-05",
       "2024-01-06", 2024, "用戶位置 1 的姓名無法完整寫入 701"},
      {"work number of 20", "UPDATE users SET emp_id='" + std::string(20, '7') + "' WHERE user_no=1", "2024-01-05",
       "2024-01-06", 2024, "用戶位置 1 的工號無法完整寫入 701"},
      {"blank name", "UPDATE users SET name='  ' WHERE user_no=12", "2024-01-05", "2024-01-06", 2024,
       "用戶位置 12 缺少姓名"},
      {"position 50000", "UPDATE users SET user_no=50000 WHERE user_no=12", "2024-01-05", "2024-01-06", 2024,
       "用戶位置 50000 超出 701 可用範圍 1～49999"},
      {"2031-02-29", "UPDATE user_access SET expire_enable=1,expire_y=31,expire_m=2,expire_d=29 WHERE user_no=1",
       "2024-01-05", "2024-01-06", 2024, "用戶位置 1 的通行期限日期無效"},
      {"two sources", "INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) "
                      "VALUES('COM3@5','COM3',5,'舊','E',datetime('now'));"
                      "UPDATE access_events SET source_device='COM3@5' WHERE func_code=16",
       "2024-01-05", "2024-01-06", 2024, "2024-01-05 的站號 5 有多個來源，701 無法區分"},
      {"121 holidays",
       "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n+1 FROM d WHERE n<120) "
       "INSERT OR IGNORE INTO holiday_dates(date,name) SELECT date('2024-03-01','+'||n||' days'),'' FROM d",
       "2024-01-05", "2024-01-06", 2024, "2024 年有 123 天假日，701 最多可保存 120 天，超出 3 天"},
      {"256 groups",
       "WITH RECURSIVE d(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM d WHERE n<255) "
       "INSERT INTO access_groups(name) SELECT 'g'||n FROM d",
       "2024-01-05", "2024-01-06", 2024, "有 256 個一般門組，701 最多可保存 255 個"},
      {"two machines on one station", "INSERT INTO configured_devices(device_key,address,node,name,model) "
                                      "VALUES('COM3@5','COM3',5,'二','E')",
       "2024-01-05", "2024-01-06", 2024, "站號 5 無法唯一對應到 701 的門位"},
      {"a retired machine in a group", "UPDATE configured_devices SET retired_at=datetime('now')", "2024-01-05",
       "2024-01-06", 2024, ""},
  };
  for (auto& c : cases) {
    Export s;
    if (c.expected.empty()) {
      // Of the two cases without a text, the one with a partial door mask names group and station,
      // the one with a retired machine just the group.
      c.expected = std::string(c.what) == "partial doors"
                       ? fmt::format("門組 {} 在站號 5 只開放部分門位，701 無法等效表示", s.group)
                       : fmt::format("門組 {} 有已停用或不存在的卡機", s.group);
    }
    // Takes several statements in one string, which the cases with two changes rely on.
    if (!c.sql.empty()) ASSERT_TRUE(s.db.exec(c.sql)) << c.what;
    EXPECT_EQ(s.refusal(c.from, c.to, c.year), c.expected) << c.what;
  }
}

// The nearest neighbours of the refusals above; a limit moved by one would show up in one of the
// two tests.
TEST(LegacyExport, EdgesThatStillExport) {
  struct Case {
    const char* what;
    std::string sql;
    const char* from = "2024-01-05";
    const char* to = "2024-01-06";
  };
  // From 2024-01-01 to 2024-12-31 is 366 days with both ends, the most allowed. The last character
  // of the name lies outside the basic plane and takes two UTF-16 units, so 29 + 2 = 31 still
  // fits. Mode 3 is no obstacle for an inactive person, nor is a second machine on station 5 once
  // it is retired and in no group.
  const std::vector<Case> cases = {
      {"365 days", "", "2024-01-01", "2024-12-31"},
      {"one day", "", "2024-01-05", "2024-01-05"},
      {"name of 31 units", "UPDATE users SET name='" + std::string(29, 'n') + "𠀀' WHERE user_no=1"},
      {"mode 3 inactive", "UPDATE user_access SET mode=3 WHERE user_no=12;"
                          "UPDATE users SET employment_status='inactive' WHERE user_no=12"},
      {"a retired machine with no group", "DELETE FROM access_group_devices;"
                                          "INSERT INTO configured_devices(device_key,address,node,name,model,retired_at) "
                                          "VALUES('COM3@5','COM3',5,'舊','E',datetime('now'))"},
  };
  for (const auto& c : cases) {
    Export s;
    if (!c.sql.empty()) ASSERT_TRUE(s.db.exec(c.sql)) << c.what;
    EXPECT_EQ(s.refusal(c.from, c.to), "exported") << c.what;
  }
}

// A group that was imported keeps its older number; the others get the lowest free numbers in the
// order of their ids. With only 5 taken, groups 3, 7 and 9 become 1, 2 and 3. If group 9 already
// holds 1, groups 3 and 7 become 2 and 3.
TEST(LegacyExport, DoorGroupNumbersKeepTheImportsAndTakeFreeOnesInIdOrder) {
  for (bool one_taken : {false, true}) {
    Export s;
    // Clears the site's own group. Machines and people are detached first, so that no row still
    // refers to a group when it is deleted.
    s.run("DELETE FROM access_group_devices");
    s.run("UPDATE user_access SET group_id=(SELECT id FROM access_groups WHERE builtin='all')");
    s.run("DELETE FROM access_groups WHERE builtin IS NULL OR builtin<>'all'");
    s.run("INSERT INTO access_groups(id,name) VALUES(3,'三'),(5,'五'),(7,'七'),(9,'九')");
    s.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(5,5)");
    if (one_taken) s.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(1,9)");
    // Group 9 gets no machine, so its record in the file stays all zero.
    s.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(3,?1,65535),(7,?1,65535),(5,?1,65535)",
          s.key);
    s.run("UPDATE user_access SET group_id=7 WHERE user_no=1");
    auto e = s.transfer();
    ASSERT_TRUE(e) << e.error().text;
    const std::string& grp = s.member(*e, "701Client/Default.grp");
    // A group's record is 514 bytes long, and station 5 is bit 5 (0x20) of its third byte.
    auto has_station_5 = [&](std::size_t number) { return (static_cast<unsigned char>(grp[number * 514 + 2]) & 0x20) != 0; };
    const std::size_t three = one_taken ? 2 : 1, seven = one_taken ? 3 : 2;
    EXPECT_TRUE(has_station_5(5));
    EXPECT_TRUE(has_station_5(three));
    EXPECT_TRUE(has_station_5(seven));
    // Three groups with one station each make exactly three non-zero bytes; a fourth would mean a
    // station in the wrong group or a record at the wrong place.
    EXPECT_EQ(std::count_if(grp.begin(), grp.end(), [](char c) { return c != 0; }), 3) << one_taken;
    const std::string& usr = s.member(*e, "701Client/Default.usr");
    // A person's record is 576 bytes long and holds the door group's number in byte 6. It must be
    // the number given in the group file, not the id 7.
    EXPECT_EQ(static_cast<std::size_t>(usr[1 * 576 + 6]), seven);
    EXPECT_EQ(usr[12 * 576 + 6], 0);  // the all-doors group is number 0
    auto manifest = json::parse(e->manifest);
    EXPECT_EQ(manifest["files"][1], json({{"count", 5}, {"file", "701Client/Default.grp"}}));
  }
  Export s;
  s.run("INSERT INTO access_groups(id,name) VALUES(40,'甲'),(41,'乙')");
  // One group with two older numbers: neither can be preferred, so the export is refused.
  s.run("INSERT INTO legacy_access_group_map(source_group,group_id) VALUES(8,40),(9,40)");
  EXPECT_EQ(s.refusal(), "門組 40 的 701 編號對應有衝突");
}

// Of four events two are written, the live one of kind 11 and the one added below. The refusal and
// the event without a card are skipped.
TEST(LegacyExport, EventsOfOtherKindsOrWithMissingFieldsAreCountedNotWritten) {
  Export s;
  s.run("UPDATE access_events SET card_tag=NULL WHERE func_code=16");
  // An event of the older server (no source) on the station of a live one is no second source.
  s.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,port) "
        "VALUES(5,'2024-01-05 10:00:00',11,1,65538,1)");
  auto e = s.transfer();
  ASSERT_TRUE(e) << e.error().text;
  auto manifest = json::parse(e->manifest);
  EXPECT_EQ(manifest["events"], 2);
  EXPECT_EQ(manifest["skipped"], 2);
  const std::string& day = s.member(*e, "701Server/20240105.msg");
  EXPECT_EQ(day.size(), 200u);  // two 100-byte records
}

TEST(LegacyExport, APersonsRecordHoldsEveryFieldInItsPlace) {
  Export s;
  s.run("UPDATE users SET alias='阿一' WHERE user_no=1");
  // 2032 is a leap year, so 29 February is accepted here, unlike 2031 in the refusals.
  s.run("UPDATE user_access SET expire_enable=1,expire_y=32,expire_m=2,expire_d=29 WHERE user_no=1");
  auto e = s.transfer();
  ASSERT_TRUE(e) << e.error().text;
  const std::string& usr = s.member(*e, "701Client/Default.usr");
  // The file has its full size whatever the number of people: 50,000 records of 576 bytes, for
  // positions 0 to 49999.
  ASSERT_EQ(usr.size(), 28'800'000u);
  auto u8 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(usr[at])); };
  // Two-byte numbers have their low byte first.
  auto u16 = [&](std::size_t at) { return u8(at) | (u8(at + 1) << 8); };
  const std::size_t r = 576;
  // The PIN is stored twice, and both places must agree.
  EXPECT_EQ(u16(r + 0), 1234u);
  EXPECT_EQ(u16(r + 524), 1234u);
  EXPECT_EQ(u16(r + 2), 2u);   // card 65538: low half
  EXPECT_EQ(u16(r + 12), 1u);  // and high half
  // The mode is in the top two bits: mode 1 gives 0x40, mode 2 gives 0x80 for person 12 below. The
  // bit 0x04 is set here and not for person 12, who has no expiry.
  EXPECT_EQ(u8(r + 5), 0x40u | 0x04u);
  EXPECT_EQ(u8(r + 10), 2u);
  EXPECT_EQ(u16(r + 14), 2032u);
  EXPECT_EQ(u8(r + 8), 2u);
  EXPECT_EQ(u8(r + 9), 29u);
  // The start of validity, 2000-01-01: 0x07D0 is 2000, low byte first, then month and day. The
  // length is passed because some of these strings contain zero bytes, at which a plain literal
  // would end.
  EXPECT_EQ(usr.substr(r + 140, 4), std::string("\xD0\x07\x01\x01", 4));
  // UTF-16 with the low byte first: U+738B is written 8b 73, U+4E00 is 00 4e, and two zero bytes
  // end the name.
  EXPECT_EQ(usr.substr(r + 56, 6), std::string("\x8b\x73\x00\x4e\x00\x00", 6));  // 王一
  EXPECT_EQ(usr.substr(r + 204, 4), std::string("\x3f\x96\x00\x4e", 4));         // 阿一
  // No expiry: the defaults, and mode 2 in the all-doors group.
  const std::size_t twelve = 12 * r;
  EXPECT_EQ(u8(twelve + 5), 0x80u);
  EXPECT_EQ(u16(twelve + 14), 2079u);
  EXPECT_EQ(u8(twelve + 8), 12u);
  EXPECT_EQ(u8(twelve + 9), 31u);
  // The first byte that is not zero is the low byte of PIN 1234 (0x04D2) at the start of record 1.
  EXPECT_EQ(usr.find_first_not_of('\0', 0), r);  // record 0 stays empty
}

// Script and argument stand in single quotes for the shell, so neither may contain one. Error
// output is joined to the result, so a Python failure appears in the text the caller compares.
std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd = "python3 -c '" + script + "' '" + arg + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Follows one export from the HTTP reply through the archive to the scan of the import, with
// Python's zipfile as an independent reader of the zip.
TEST(LegacyExport, TheDownloadUnpacksIntoFoldersTheScanReadsBack) {
  Export s;
  const auto manifest_reply = s.api.get(api::preview_legacy_export, "/api/legacy/export/preview?from=2024-01-05&to=2024-01-07&year=2024");
  const auto first = s.api.get(api::download_legacy_export, "/api/legacy/export/download?from=2024-01-05&to=2024-01-07&year=2024");
  const auto second = s.api.get(api::download_legacy_export, "/api/legacy/export/download?from=2024-01-05&to=2024-01-07&year=2024");
  ASSERT_EQ(first.status, "200 OK");
  // The same data must give the same bytes, so nothing in the reply may depend on the time of the
  // call.
  EXPECT_EQ(first.body, second.body);
  auto doc = json::parse(first.body);
  ASSERT_EQ(doc["ok"], true) << first.body;
  EXPECT_TRUE(first.body.starts_with(R"({"b64":")"));
  EXPECT_EQ(doc["mime"], "application/zip");
  EXPECT_EQ(doc["name"], "匯出回701_20240105-20240107.zip");
  // One audit row for each of the two downloads and none for the preview. The seven files are the
  // five data files, the readme and the manifest.
  EXPECT_EQ(s.text("SELECT group_concat(target||'|'||outcome,';') FROM auth_audit WHERE action='legacy_701_export'"),
            "2024-01-05~2024-01-07 假日 2024|7 個檔案，事件 2 筆;2024-01-05~2024-01-07 假日 2024|7 個檔案，事件 2 筆");

  auto manifest = json::parse(manifest_reply.body);
  EXPECT_EQ(manifest["events"], 2);
  EXPECT_EQ(manifest["skipped"], 1);
  EXPECT_EQ(manifest["files"].size(), 5u);  // no member for the days without events
  EXPECT_EQ(manifest["files"][4], json({{"count", 2}, {"file", "701Server/20240105.msg"}}));
  EXPECT_EQ(manifest["files"][2]["count"], 2);  // only the year's holidays
  EXPECT_EQ(manifest["fingerprint"].get<std::string>().size(), 64u);

  auto archive = xlsx::decode_base64_lenient(doc["b64"].get<std::string>());
  ASSERT_TRUE(archive);
  testing_support::TempDir dir;
  // The script cuts the last ten characters, the length of "export.zip", off the path to find the
  // folder; another file name needs another number there.
  const std::string zip_path = dir.file("export.zip");
  legacy_test::write_file(zip_path, *archive);
  const std::string unpacked = (dir.path() / "out").string();
  const std::string listing = run_python(
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "z.extractall(sys.argv[1][:-10]+\"out\")\n"
      "print(\",\".join(z.namelist()))",
      zip_path);
  EXPECT_EQ(listing,
            "701Client/Default.usr,701Client/Default.grp,701Client/Default.hol,701Client/Default.zon,"
            "701Server/20240105.msg,README.txt,manifest.json\n");
  std::ifstream mf(unpacked + "/manifest.json", std::ios::binary);
  const std::string manifest_file((std::istreambuf_iterator<char>(mf)), std::istreambuf_iterator<char>());
  // The manifest in the archive is byte for byte what the preview showed.
  EXPECT_EQ(manifest_file, manifest_reply.body);

  legacy_migration::LegacyScanRequest request;
  request.client_dir = unpacked + "/701Client";
  request.server_dir = unpacked + "/701Server";
  // The lookup of an area's connection finds nothing here, and the scan must still succeed.
  auto plan = legacy_migration::scan_legacy_folders(request, [](std::uint8_t) { return std::nullopt; });
  ASSERT_TRUE(plan) << plan.error().text;
  // Position, name, work number, alias, card, PIN ... zone, door group, level, mode, validity.
  EXPECT_NE(plan->people_text.find(R"("1","王一","E001","","1:00002","1234","0","","","","","","","0","0","0","2","1","0",)"
                                   R"("1","2000-01-01","2079-12-31","0")"),
            std::string::npos)
      << plan->people_text;
  EXPECT_NE(plan->people_text.find(R"("12","陳十二","E012","","0:01000","0","0","","","","","","","0","0","0","0","0","0",)"
                                   R"("2","2000-01-01","2079-12-31","0")"),
            std::string::npos)
      << plan->people_text;
  std::vector<std::pair<int, std::uint16_t>> doors;
  for (const auto& g : plan->groups)
    for (const auto& d : g.doors) doors.emplace_back(g.number, d.number);
  // The site's group got number 1. The built-in group with all doors, number 0, is not listed with
  // any door.
  EXPECT_EQ(doors, (std::vector<std::pair<int, std::uint16_t>>{{1, 5}}));
  EXPECT_EQ(plan->holidays, (std::vector<legacy::MonthDay>{{1, 1}, {2, 10}}));
  ASSERT_EQ(plan->time_zones.size(), 1u);
  EXPECT_EQ(plan->time_zones[0].number, 2);
  EXPECT_TRUE(plan->time_zones[0].holiday_pass);
  // Index 1 is looked at because index 0 is the day the site left empty.
  EXPECT_EQ(plan->time_zones[0].periods[1], (std::pair<std::uint16_t, std::uint16_t>{480, 1020}));
  ASSERT_EQ(plan->events.size(), 2u);
  EXPECT_EQ(plan->events[0].card_tag, 65538u);
  EXPECT_EQ(plan->events[1].func_code, 16);
  EXPECT_EQ(plan->events[1].hour, 9);
}

// The form of the parameters is checked before their range: the third query has a malformed date
// and the year 1, and the reply is about the missing input. Refusals come with status 200 and ok
// set to false.
TEST(LegacyExport, MissingParametersAreRefusedBeforeAnythingIsRead) {
  Export s;
  for (const char* q : {"to=2024-01-05&year=2024", "from=2024-01-05&to=2024-01-05", "from=2024-1-5x&to=2024-01-05&year=1",
                        "from=2024-01-05&to=2024-01-05&year=20x4"}) {
    auto r = s.api.get(api::download_legacy_export, std::string("/api/legacy/export/download?") + q);
    EXPECT_EQ(r.status, "200 OK");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"請選擇進出紀錄的起訖日期與假日年度"})") << q;
  }
  // Well-formed but out of range, so it passes the first check and gets the text of the export
  // itself.
  auto refused = s.api.get(api::preview_legacy_export, "/api/legacy/export/preview?from=2024-01-05&to=2024-01-05&year=2100");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"假日年度必須介於 2000 到 2099 年"})");
  // Neither the refused downloads nor the refused preview may leave an audit row.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM auth_audit"), 0);
}

}  // namespace
