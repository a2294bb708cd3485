/*
 * Checks how the client and server folders of the older installation are read into a plan, without
 * any register involved. Each test writes small files into a temporary folder, sets the connection
 * texts the reader should return, and scans. The request can narrow the dates or replace a file's
 * data with supplied text. Problems in single files become lines in skipped while the rest is
 * still read; an invalid date range refuses the whole scan. The fingerprint tests pin which inputs
 * change the digest.
 */
#include "legacy_migration/legacy_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "crypto/sha256.h"
#include "legacy/legacy_files_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using legacy_migration::LegacyImportPlan;
using legacy_migration::LegacyScanRequest;
using legacy_test::history_record;
using legacy_test::sample_event;
using legacy_test::write_file;

class LegacyScan : public ::testing::Test {
 protected:
  fs::path client() const { return dir.path() / "701Client"; }
  fs::path server() const { return dir.path() / "701Server"; }

  void SetUp() override {
    fs::create_directories(client());
    fs::create_directories(server());
  }

  void put_client(const std::string& name, std::string_view bytes) const { write_file(client() / name, bytes); }
  void put_server(const std::string& name, std::string_view bytes) const { write_file(server() / name, bytes); }

  LegacyScanRequest request() const {
    LegacyScanRequest r;
    // The blanks around the path are deliberate: the plan must return it trimmed.
    r.client_dir = "  " + client().string() + " ";
    r.server_dir = server().string();
    return r;
  }

  // The server folder's data alone: people come from an empty table.
  LegacyScanRequest server_only() const {
    LegacyScanRequest r = request();
    // An empty override differs from an absent one. It says that people were supplied and there
    // are none, so Default.usr is not opened and its absence is not reported.
    r.users_override = "";
    return r;
  }

  // Every connection text comes from `areas`; each read is counted.
  LegacyImportPlan scan(const LegacyScanRequest& r) {
    // The reader captures the fixture, so a test can change areas between two scans and see the
    // effect. An area without an entry has no connection text.
    legacy::AreaConnectionReader reader = [this](std::uint8_t area) -> std::optional<std::string> {
      ++area_reads;
      auto it = areas.find(area);
      if (it == areas.end()) return std::nullopt;
      return it->second;
    };
    auto plan = legacy_migration::scan_legacy_folders(r, reader);
    EXPECT_TRUE(plan) << plan.error().text;
    return plan ? std::move(*plan) : LegacyImportPlan{};
  }
  LegacyImportPlan scan() { return scan(request()); }

  // Compares whole lines, so a message that merely contains the text does not count.
  bool skipped_has(const LegacyImportPlan& p, std::string_view text) const {
    return std::find(p.skipped.begin(), p.skipped.end(), text) != p.skipped.end();
  }

  testing_support::TempDir dir;
  std::map<std::uint8_t, std::string> areas;
  // Adds up over all scans of a test; a test that scans repeatedly resets it before checking one
  // scan.
  int area_reads = 0;
};

TEST_F(LegacyScan, DateRangeErrors) {
  struct Case {
    std::optional<std::string> from, to;
    const char* error;
  };
  // The first case has two valid days in the wrong order. The others fail on format: 2024-2-1
  // lacks the leading zeros and 2024-01-32 is no day. The bad text survives read_scan_day and is
  // refused by the scan.
  for (const Case& c : std::vector<Case>{{"2024-02-01", "2024-01-31", "開始日期不能晚於結束日期"},
                                         {"2024-2-1", {}, "開始日期格式無效"},
                                         {{}, "2024-01-32", "結束日期格式無效"}}) {
    LegacyScanRequest r = request();
    r.date_from = legacy_migration::read_scan_day(c.from);
    r.date_to = legacy_migration::read_scan_day(c.to);
    auto plan = legacy_migration::scan_legacy_folders(r, [](std::uint8_t) { return std::nullopt; });
    ASSERT_FALSE(plan) << c.error;
    EXPECT_EQ(plan.error().text, c.error);
  }
}

TEST_F(LegacyScan, EmptyFoldersGiveAnEmptyPlan) {
  LegacyScanRequest r = request();
  const LegacyImportPlan p = scan(r);
  EXPECT_EQ(p.client_dir, client().string());
  EXPECT_EQ(p.server_dir, server().string());
  // Default.usr is the one file whose absence is reported; the other files may be missing without
  // a word.
  EXPECT_EQ(p.skipped, std::vector<std::string>{"無法讀取 " + (client() / "Default.usr").string() +
                                                 "：No such file or directory；人員略過"});
  EXPECT_EQ(p.fingerprint.size(), 64u);
  EXPECT_TRUE(p.punch_text.empty());

  r.client_dir = (dir.path() / "gone").string();
  r.server_dir = (dir.path() / "gone2").string();
  const LegacyImportPlan missing = scan(r);
  // A missing folder gives one line for everything it would have supplied, not one per file.
  EXPECT_EQ(missing.skipped, (std::vector<std::string>{
                                 "找不到 701Client 資料夾：" + r.client_dir + "，人員與門禁設定略過",
                                 "找不到 701Server 資料夾：" + r.server_dir + "，打卡與歷史事件略過"}));

  // The catch-up scans without a client folder and hears nothing about it.
  r.client_dir = "";
  r.server_dir = server().string();
  EXPECT_TRUE(scan(r).skipped.empty());
}

TEST_F(LegacyScan, PeopleOverrideLimitAndWhatItLeavesOut) {
  put_client("Default.grp", legacy_test::door_group_file({}));
  put_client("Default.acc", "acc");
  put_client("Default.zon", std::string(1920, '\0'));
  // Two records of 576 bytes. Position 0 stays blank, and the alias goes to offset 204 of record
  // 1, so it comes back under position 1.
  std::string usr(576 * 2, '\0');
  legacy_test::put_utf16(usr, 576 + 204, u"訪客");
  usr[576 + 2] = 1;
  put_client("Default.usr", usr);

  LegacyScanRequest r = request();
  // 33554432 is 32 * 1024 * 1024, the largest people text accepted. The extra character added
  // further down takes it over the limit.
  r.users_override = std::string(33554432, 'a');
  LegacyImportPlan p = scan(r);
  EXPECT_EQ(p.people_text.size(), 33554432u);
  // Groups, aliases and the lists of leftover files come from the client folder, which is not
  // consulted for people when the override is given.
  EXPECT_TRUE(p.groups.empty());
  EXPECT_TRUE(p.alias_by_position.empty());
  EXPECT_TRUE(p.empty_settings.empty());
  EXPECT_TRUE(p.other_files.empty());
  EXPECT_TRUE(p.skipped.empty());
  const std::string fingerprint = p.fingerprint;

  put_client("Default.acc", "changed");  // a setting file, not read with the override
  EXPECT_EQ(scan(r).fingerprint, fingerprint);

  r.users_override->push_back('a');
  p = scan(r);
  EXPECT_TRUE(p.people_text.empty());
  EXPECT_EQ(p.skipped, std::vector<std::string>{"人員資料超過 32 MB，人員略過"});
  // The refused text still leads to a different fingerprint, so it cannot be mistaken for the
  // accepted one.
  EXPECT_NE(p.fingerprint, fingerprint);

  // Without the override the folder's files fill the same fields.
  p = scan();
  EXPECT_EQ(p.groups.size(), 255u);
  EXPECT_TRUE(std::all_of(p.groups.begin(), p.groups.end(), [](const auto& g) { return g.doors.empty(); }));
  EXPECT_EQ(p.alias_by_position, (std::map<std::uint16_t, std::string>{{1, "訪客"}}));
  // The zone file has the right length but holds nothing, so it is named as an empty setting and
  // not as an error.
  EXPECT_EQ(p.empty_settings, std::vector<std::string>{"701Client\\Default.zon"});
  EXPECT_EQ(p.other_files, std::vector<std::string>{"701Client\\Default.acc"});
}

TEST_F(LegacyScan, OverridesOfZonesAndHolidays) {
  put_client("Default.hol", legacy_test::holiday_file({{1, 1}}));
  LegacyScanRequest r = request();
  r.users_override = "";
  // Overrides of binary files travel as hexadecimal text and are decoded before the usual file
  // parser sees them.
  r.zones_override = legacy_test::hex_of(legacy_test::zone_file({{.number = 4, .times = {480, 1020}}}));
  r.holidays_override = "zz";  // replaces the file even though it does not decode
  r.special_holidays_override = legacy_test::hex_of(legacy_test::holiday_file({{13, 1}}));
  const LegacyImportPlan p = scan(r);
  ASSERT_EQ(p.time_zones.size(), 1u);
  EXPECT_EQ(p.time_zones[0].number, 4);
  // The folder's 01/01 must not come back as a fallback: a supplied override that cannot be
  // decoded leaves the holidays empty.
  EXPECT_TRUE(p.holidays.empty());
  EXPECT_EQ(p.skipped, (std::vector<std::string>{
                           "Default.hol 資料無效，略過",
                           "SpecialHoliday.hol 含有無效日期 13/01；未套用假日（特殊假日略過）"}));

  // One byte short of 1920. The zones are dropped as a whole and the file is listed as not
  // imported, while the holidays next to it are still read.
  put_client("Default.zon", std::string(1919, '\0'));
  const LegacyImportPlan files = scan(request());
  EXPECT_TRUE(skipped_has(files, "Default.zon 長度應為 1920 位元組，實際為 1919；沒有套用時段（通行時段略過，其他資料照常匯入）"));
  EXPECT_EQ(files.holidays, (std::vector<legacy::MonthDay>{{1, 1}}));
  EXPECT_TRUE(std::find(files.other_files.begin(), files.other_files.end(), "701Client\\Default.zon") !=
              files.other_files.end());
}

TEST_F(LegacyScan, HistoryFromTheFolder) {
  auto later = sample_event();
  later.day = 6;
  put_server("20240105.msg", history_record(sample_event(), {24, 1, 5, 8, 3, 9}));
  // Repeats the event of the day before with a later receipt time, followed by a new one. The
  // repeat is merged, and the receipt time of the first file wins.
  put_server("20240106.msg", history_record(sample_event(), {24, 1, 6, 0, 0, 1}) + history_record(later));
  put_server("20240107.MSG", "");
  // Seven digits are no day, so this file is passed over. Reading it would raise the record count
  // from 3 to 4.
  put_server("2024010.msg", history_record(later));
  LegacyImportPlan p = scan();
  ASSERT_EQ(p.events.size(), 2u);  // the event of two files once
  EXPECT_EQ(protocol::event_datetime_text(p.events[1]), "2024-01-06 08:03:07");
  // Counts records as read, 1 + 2, before repeats are merged into two events.
  EXPECT_EQ(p.message_records, 3u);
  EXPECT_EQ(p.event_receipt_times.at(legacy::event_key(p.events[0])), "2024-01-05 08:03:09");

  LegacyScanRequest r = request();
  r.date_from = legacy_migration::read_scan_day("2024-01-06");
  p = scan(r);
  // The range selects files by the day in their name, not events by their own time. The event of 5
  // January is still found because the file of the 6th repeats it.
  EXPECT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.message_records, 2u);
}

TEST_F(LegacyScan, HistorySizeCap) {
  // 41943000 bytes are 419430 records of 100 bytes. Two files make 83886000 bytes; a third would
  // make 125829000, above 100 * 1024 * 1024 = 104857600, so it is left out whole and not cut.
  const std::string forty_mib(41943000, '\0');  // whole records
  for (const char* name : {"20240101.msg", "20240102.msg", "20240103.msg"}) put_server(name, forty_mib);
  const LegacyImportPlan p = scan(server_only());
  EXPECT_EQ(p.message_records, 2u * 419430);
  EXPECT_EQ(p.skipped, std::vector<std::string>{
                           "歷史事件檔總量超過 100 MB，從 20240103.msg 起略過（可設日期範圍分次匯入）"});
}

TEST_F(LegacyScan, DailyFileCounts) {
  const std::string dut = legacy_test::punch_file(2, {{1, 0, 480}});
  // 371 days run from 2023-01-01 to 2024-01-06, one more than the limit. The oldest is dropped, so
  // the plan starts at 2023-01-02. Empty .msg files count towards their limit as well.
  for (int d = 0; d < 371; ++d) {
    const auto day = std::chrono::sys_days(std::chrono::year(2023) / 1 / 1) + std::chrono::days(d);
    const std::chrono::year_month_day ymd(day);
    const std::string stem = fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()),
                                         static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    put_server(stem + ".msg", "");
    put_server(stem + ".dut", dut);
  }
  const LegacyImportPlan p = scan(server_only());
  EXPECT_EQ(p.skipped, (std::vector<std::string>{
                           "歷史事件檔超過 370 個，只匯入最近 370 個，較舊的 1 個檔略過（可設日期範圍分次匯入）",
                           "每日打卡檔超過 370 個，只匯入最近 370 個，較舊的 1 個檔略過（可設日期範圍分次匯入）"}));
  ASSERT_EQ(p.days.size(), 370u);
  EXPECT_EQ(p.days.front(), "2023-01-02");
  EXPECT_TRUE(p.punch_text.starts_with("date,user_no,time\r\n2023-01-02,1,08:00\r\n"));
}

TEST_F(LegacyScan, MessagesOverride) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t events;
    std::uint64_t records;
    std::vector<std::string> skipped;
  };
  // One record of 100 bytes becomes 200 hexadecimal characters. The cases below vary that length.
  const std::string one = legacy_test::hex_of(history_record(sample_event()));
  const std::vector<Case> cases = {
      {"empty", "", 0, 0, {}},
      {"one record", one, 1, 1, {}},
      {"201 characters", one + "0", 0, 1, {"選取的 701Server 歷史事件資料超出上限或格式無效，歷史事件略過"}},
      {"not hexadecimal", one + "zz", 0, 1, {"選取的 701Server 歷史事件資料無效，歷史事件略過"}},
      {"partial record", one + "00", 1, 1,
       {"選取的 .msg 檔案：長度不是 100-byte 的整數倍，只讀完整的記錄，結尾不完整的部分略過"}},
  };
  // The folder holds a history file and a controller list that would show up in the plan if the
  // override did not keep the scan from reading them.
  put_server("20240105.msg", history_record(sample_event()));
  put_server("PollingNode.txt", "01\nType:\n\n");
  for (const auto& c : cases) {
    LegacyScanRequest r = request();
    r.users_override = "";
    r.messages_override = c.text;
    area_reads = 0;
    const LegacyImportPlan p = scan(r);
    EXPECT_EQ(p.events.size(), c.events) << c.what;
    EXPECT_EQ(p.message_records, c.records) << c.what;
    EXPECT_EQ(p.skipped, c.skipped) << c.what;
    EXPECT_TRUE(p.controllers.empty() && p.unbound_controllers.empty()) << c.what;
    EXPECT_EQ(area_reads, 0) << c.what;
  }
}

TEST_F(LegacyScan, PunchesOverride) {
  put_server("PollingNode.txt", "01\nType:\n\n");
  put_server("20240105.dut", legacy_test::punch_file(2, {{1, 0, 480}}));
  LegacyScanRequest r = request();
  r.users_override = "";
  r.punches_override = "date,user_no,time\r\n2024-01-05,1,08:00\r\n2024-01-05,2,09:00\nnot,a,date\n";
  LegacyImportPlan p = scan(r);
  // There is one day per readable row, repeats included, and the unreadable row adds none. The
  // text itself is passed on unchanged, mixed line ends and bad row included.
  EXPECT_EQ(p.days, (std::vector<std::string>{"2024-01-05", "2024-01-05"}));
  EXPECT_EQ(p.punch_text, *r.punches_override);
  EXPECT_TRUE(p.controllers.empty() && p.unbound_controllers.empty());
  EXPECT_EQ(area_reads, 0);

  r.punches_override = "date,user_no,time\nx,1,08:00\n";
  p = scan(r);
  // With no readable punch the text is cleared without a message.
  EXPECT_TRUE(p.punch_text.empty());
  EXPECT_TRUE(p.skipped.empty());
}

TEST_F(LegacyScan, PunchFilesOfTheFolder) {
  put_server("20240105.dut", legacy_test::punch_file(3, {{2, 0, 483}, {1, 7, 1020}}));
  put_server("20240106.dut", std::string(100, '\0'));
  put_server("20240107.dut", legacy_test::punch_file(1, {}));
  const LegacyImportPlan p = scan();
  // Times are minutes of the day: 1020 / 60 is 17:00 and 483 is 08:03. The rows come out by user
  // position, not in the order given to the helper.
  EXPECT_EQ(p.punch_text, "date,user_no,time\r\n2024-01-05,1,17:00\r\n2024-01-05,2,08:03\r\n");
  // The day of the 7th is kept although its file has no punches; the 6th is missing because its
  // length fits no punch file.
  EXPECT_EQ(p.days, (std::vector<std::string>{"2024-01-05", "2024-01-07"}));
  EXPECT_TRUE(skipped_has(p, "打卡檔 20240106.dut 的記錄長度不符；這個檔略過"));
}

TEST_F(LegacyScan, Controllers) {
  // A block's place in the file is its area, and the place of a 1 in its digit line is a node. So
  // 011 gives nodes 1 and 2 of area 0, 0001 gives node 3 of area 1, the blank line leaves area 2
  // without nodes, and 0000001 gives node 6 of area 3.
  put_server("PollingNode.txt", "011\r\nType:\r\n\r\n0001\r\nType:\r\n\r\n\r\nType:\r\n\r\n0000001\r\nType:\r\n");
  std::string id_names(72 * (3 * 256 + 7) + 72, '\0');
  // Record 1, at byte 72, names node 1 of area 0. The blank records make the other nodes fall back
  // to the general name.
  legacy_test::put_utf16(id_names, 72 * 1, u"前門");
  put_server("Default.IDName", id_names);
  // Area 0 has a usable port. The text of area 1 ends at the colon, so its port is missing and the
  // node is skipped. Area 3 has no text at all, so its node is kept as unbound.
  areas = {{0, "COM3"}, {1, "192.168.1.20:"}};
  const LegacyImportPlan p = scan(server_only());
  EXPECT_EQ(p.controllers, (std::vector<legacy::LegacyController>{{"COM3", "1-前門", 0, 1}, {"COM3", "2-701 卡機", 0, 2}}));
  EXPECT_EQ(p.unbound_controllers, (std::vector<legacy::LegacyController>{{"", "6-701 卡機", 3, 6}}));
  EXPECT_EQ(p.skipped, (std::vector<std::string>{
                           "701 區域 01 站號 3：連線設定「192.168.1.20:」無法使用（連接埠須為 1~65535），這台卡機略過",
                           "701 區域 03 站號 6：這台電腦找不到連線設定（PortArea03），匯入後可在「切換到 Orvi」頁補上 IP 或 COM"}));
  // One scan asks for 16 areas, although the file above describes four.
  EXPECT_EQ(area_reads, 16);
  EXPECT_EQ(p.other_files, std::vector<std::string>{"701Server\\Default.IDName"});

  // A PollingNode.txt that cannot be read adds nothing, not even the controllers line of the digest.
  fs::remove(server() / "PollingNode.txt");
  const std::string without = scan(server_only()).fingerprint;
  // A directory under that name exists but cannot be read as text, which separates this case from
  // a missing file.
  fs::create_directories(server() / "PollingNode.txt");
  const LegacyImportPlan unreadable = scan(server_only());
  EXPECT_TRUE(unreadable.controllers.empty() && unreadable.unbound_controllers.empty());
  EXPECT_TRUE(unreadable.skipped.empty());
  EXPECT_EQ(unreadable.fingerprint, without);
}

TEST_F(LegacyScan, FilesFoundButNotImported) {
  std::vector<std::string> expected;
  auto client_file = [&](const std::string& name) {
    put_client(name, name);
    expected.push_back("701Client\\" + name);
  };
  for (const char* n : {"Default.acc", "Default.email", "Default.sly", "Default.usrSite", "Default.wrk", "Leave.set",
                        "default.usrdoormap"})
    client_file(n);
  for (int m = 1; m <= 12; ++m) client_file(fmt::format("Default.wrk{:02}", m));
  // The spelling alternates between years because names must match whatever their case.
  for (int y = 2000; y < 2022; ++y) client_file(y % 2 ? fmt::format("{}duty.WTH", y) : fmt::format("{}Duty.wth", y));
  for (const char* n : {"Default.IDName", "default.areaname", "default.addr", "DEFAULT.ACC"}) {
    put_server(n, n);
    expected.push_back(std::string("701Server\\") + n);
  }
  // Near misses of the accepted names: three digits for the year, text after the ending, and
  // numbers outside 01 to 12. None may be listed.
  for (const char* n : {"201Duty.wth", "2019Duty.wth.bak", "Leave.set2", "Default.wrk13", "Default.wrk1"}) put_client(n, n);
  put_server("Other.txt", "x");
  std::sort(expected.begin(), expected.end());
  const LegacyImportPlan p = scan();
  // 7 + 12 + 22 client files and 4 server files make 45.
  EXPECT_EQ(p.other_files.size(), 45u);
  EXPECT_EQ(p.other_files, expected);
}

// The digest's layout is what a preview and a later apply compare, so it is pinned byte by byte.
TEST_F(LegacyScan, FingerprintLayout) {
  using namespace std::string_literals;
  LegacyScanRequest r = server_only();
  r.users_override = "csv";
  r.date_to = legacy_migration::read_scan_day("2024-01-31");
  r.zones_override = "";
  // Decodes to the two bytes 01 01, and these go into the digest, not the four characters.
  r.holidays_override = "0101";
  put_server("20240105.msg", "");
  put_server("20240105.dut", legacy_test::punch_file(2, {{1, 0, 480}}));
  put_server("PollingNode.txt", "01\nType:\n\n");
  areas = {{0, "COM3"}};
  const std::string dut = legacy_test::punch_file(2, {{1, 0, 480}});
  // The s suffix keeps the embedded zero bytes, which would otherwise end the text. Literals that
  // start with a digit are split from the zero before them, because \0 followed by 20 would be
  // read as one octal escape. A section opens with its tag even when it has no content, as the
  // zones and special holidays show.
  const std::string expected = "701-legacy-import-v1\0browser-Default.usr\0csv"s +
                               "\0attendance-event-date-range\0/2024-01-31"s + "\0client-time-zones\0"s +
                               "\0client-holidays\0\x01\x01"s + "\0client-special-holidays\0"s +
                               "\0server-msg\0" "20240105.msg"s + "\0server-controllers\0" "0|COM3|1|1-701 卡機\n"s +
                               "\0" "20240105.dut\0"s + dut;
  EXPECT_EQ(scan(r).fingerprint, crypto::sha256_hex(expected));

  // Without people the marker still opens the digest.
  r.users_override.reset();
  r.client_dir = "";
  // The search text needs its s suffix too: as a plain literal it would end at its leading zero,
  // match at position 0 and leave the people section in place.
  const std::string without_people = "701-legacy-import-v1"s + expected.substr(expected.find("\0attendance"s));
  EXPECT_EQ(scan(r).fingerprint, crypto::sha256_hex(without_people));
}

TEST_F(LegacyScan, Fingerprint) {
  std::string usr(576 * 2, '\0');
  legacy_test::put_utf16(usr, 576 + 56, u"王小明");
  put_client("Default.usr", usr);
  put_client("Default.zon", legacy_test::zone_file({{.number = 1, .times = {480, 1020}}}));
  put_client("Default.hol", legacy_test::holiday_file({{1, 1}}));
  put_client("SpecialHoliday.hol", legacy_test::holiday_file({{2, 2}}));
  put_client("Default.dor", legacy_test::name_records(44, {u"", u"大門"}));
  put_client("Default.acc", "acc");
  put_client("Leave.set", "leave");
  put_client("Default.wrk05", "wrk");
  put_client("Default.usrDoorMap", "map");
  put_server("20240105.msg", history_record(sample_event()));
  put_server("20240105.dut", legacy_test::punch_file(2, {{1, 0, 480}}));
  put_server("20230105.dut", legacy_test::punch_file(2, {{1, 0, 480}}));
  put_server("20230105.msg", history_record(sample_event()));
  put_server("PollingNode.txt", "01\nType:\n\n");
  areas = {{0, "COM3"}};
  LegacyScanRequest r = request();
  // Puts the two files named 20230105 outside the range while those named 20240105 stay inside.
  r.date_from = legacy_migration::read_scan_day("2024-01-01");
  const std::string base = scan(r).fingerprint;
  EXPECT_EQ(scan(r).fingerprint, base);

  struct Change {
    const char* what;
    std::function<void()> apply;
    bool changes;
  };
  // Returns an action that flips the lowest bit of a file's last byte. The length stays the same,
  // so a changed digest can come only from the content. The file must not be empty, and the path
  // is captured by value because the action runs after this call has returned.
  auto flip_last = [this](fs::path path) {
    return [path] {
      std::string b;
      {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
      }
      b.back() = static_cast<char>(b.back() ^ 1);
      write_file(path, b);
    };
  };
  // Files that are merely listed, such as Default.acc and Leave.set, still count towards the
  // digest. Default.usrDoorMap, files outside the range and files in subfolders do not.
  const std::vector<Change> changes = {
      {"Default.usr", flip_last(client() / "Default.usr"), true},
      {"Default.zon", flip_last(client() / "Default.zon"), true},
      {"Default.hol", flip_last(client() / "Default.hol"), true},
      {"SpecialHoliday.hol", flip_last(client() / "SpecialHoliday.hol"), true},
      {"Default.dor", flip_last(client() / "Default.dor"), true},
      {"Default.acc", flip_last(client() / "Default.acc"), true},
      {"Leave.set", flip_last(client() / "Leave.set"), true},
      {"Default.wrk05", flip_last(client() / "Default.wrk05"), true},
      {".msg in range", flip_last(server() / "20240105.msg"), true},
      {".dut in range", flip_last(server() / "20240105.dut"), true},
      {"PollingNode.txt", [this] { put_server("PollingNode.txt", "011\nType:\n\n"); }, true},
      {"connection text", [this] { areas[0] = "COM4"; }, true},
      {"Default.usrDoorMap", flip_last(client() / "Default.usrDoorMap"), false},
      {".msg out of range", flip_last(server() / "20230105.msg"), false},
      {".dut out of range", flip_last(server() / "20230105.dut"), false},
      {"a file in a subfolder", [this] { put_server("old/20240106.msg", history_record(sample_event())); }, false},
  };
  // Changes add up, so each scan is compared with the one before it and not with the first.
  std::string before = base;
  for (const auto& c : changes) {
    c.apply();
    const std::string after = scan(r).fingerprint;
    if (c.changes)
      EXPECT_NE(after, before) << c.what;
    else
      EXPECT_EQ(after, before) << c.what;
    before = after;
  }
  r.date_to = legacy_migration::read_scan_day("2024-12-31");
  // No file changed and the daily files in range are the same; the end date alone must alter the
  // digest.
  EXPECT_NE(scan(r).fingerprint, before);
}

}  // namespace
