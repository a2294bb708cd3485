// The older installation of the takeover tests as files on disk, without the test framework, so
// that the folder writer of the browser flow lays down the very same files.
#pragma once

#include <filesystem>
#include <string>

#include "legacy/legacy_files_fixture.h"
#include "people_import/usr_fixture.h"

namespace migration_test {

// An event of the history: node 5, port 1, card 0:1000 unless given.
inline legacy::HistoryEvent history(std::uint8_t func, std::uint16_t user, std::uint8_t hour, std::uint8_t minute,
                                    std::uint32_t card = 1000) {
  legacy::HistoryEvent e = legacy_test::sample_event();
  e.func_code = func;
  e.user_no = user;
  e.hour = hour;
  e.minute = minute;
  e.second = 0;
  e.card = card;
  return e;
}

// Positions 1 and 2 share a work number and a PIN, position 3 holds only an alias, position 1's
// card 1:2 is the card 65538 of a stored person in the tests that add one. Mode 1 is flags 64.
inline std::string fixture_user_file() {
  std::string b(people_import::kUsrRecordBytes * 13, '\0');
  auto put = [&b](std::size_t at, const usr_test::Rec& r) {
    b.replace(at * people_import::kUsrRecordBytes, people_import::kUsrRecordBytes, usr_test::record(r));
  };
  put(1, {.pin = 1111, .card_low = 2, .card_high = 1, .flags = 64, .door_group = 1, .emp = u"E001", .name = u"王一"});
  put(2, {.pin = 1111, .card_low = 300, .flags = 64, .door_group = 1, .emp = u"E001", .name = u"李二"});
  put(3, {.card_low = 400, .flags = 64, .door_group = 1, .emp = u"E003", .alias = u"阿三"});
  put(12, {.card_low = 1000, .flags = 64, .emp = u"E012", .name = u"陳十二"});
  return b;
}

// Client folder: two zones, holidays, a door group on node 5, door names, the user file. Server
// folder: areas 0 (node 5) and 1 (node 7), machine names, one day of events and punches.
inline void write_install_folders(const std::filesystem::path& client, const std::filesystem::path& server) {
  using legacy_test::write_file;
  legacy_test::ZoneRecord z1{.number = 1, .byte0 = 0x80, .level = 2, .times = {}};
  for (std::size_t k = 0; k < 14; k += 2) z1.times[k] = 480, z1.times[k + 1] = 1020;
  legacy_test::ZoneRecord z2{.number = 2, .byte0 = 1, .level = 0, .times = {}};
  z2.times[0] = 600;
  z2.times[1] = 700;
  write_file(client / "Default.zon", legacy_test::zone_file({z1, z2}));
  write_file(client / "Default.hol", legacy_test::holiday_file({{1, 1}, {5, 1}, {12, 25}, {2, 29}}));
  write_file(client / "SpecialHoliday.hol", legacy_test::holiday_file({{10, 10}, {10, 11}}));
  write_file(client / "Default.grp", legacy_test::door_group_file({{1, {5}}}));
  write_file(client / "Default.dgn", legacy_test::name_records(256, {u"", u"正門組"}));
  write_file(client / "Default.dor", legacy_test::name_records(44, {u"", u"", u"", u"", u"", u"前門"}));
  write_file(client / "Default.usr", fixture_user_file());

  write_file(server / "PollingNode.txt", "0000011\r\nType:\r\n\r\n00000001\r\nType:\r\n\r\n");
  write_file(server / "Default.IDName", legacy_test::name_records(72, {u"", u"", u"", u"", u"", u"大門"}));
  // Node 5: three punches and one refusal; the punch of #12 at 08:03 is also in the punch file.
  write_file(server / "20240105.msg", legacy_test::history_record(history(11, 12, 8, 3), {24, 1, 5, 8, 3, 9}) +
                                          legacy_test::history_record(history(11, 1, 9, 0, 65538)) +
                                          legacy_test::history_record(history(3, 0, 9, 30, 777)) +
                                          legacy_test::history_record(history(11, 3, 10, 0, 400)));
  write_file(server / "20240105.dut",
             legacy_test::punch_file(100, {{12, 0, 8 * 60 + 3}, {1, 0, 18 * 60}, {99, 0, 12 * 60}}));
}

}  // namespace migration_test
