// The text layout of the punch files and the spreadsheet file, from punches built in memory.
#include "punch_export/row_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "punch_export/formatting.h"
#include "punch_export/punch_builder.h"
#include "text/big5.h"
#include "text/csv_cell.h"

namespace {

using namespace punch_export;
using punch_export_test::phone_punch;
using punch_export_test::punch;

// An index past the last file gives a marker text instead of reading out of range, so an
// expectation on a missing file fails with a readable difference.
std::string rows_of(const PunchFiles& out, std::size_t file = 0) {
  return file < out.files.size() ? out.files[file].bytes : std::string("(no file)");
}

std::string one_row(const ExportSettings& s, const ExportPunch& p) {
  const PunchFiles out = write_punch_rows(s, std::vector{p});
  std::string row = rows_of(out);
  // The last line end alone is cut, so a second row would still show up in the comparison as an
  // inner line break.
  if (row.ends_with("\r\n")) row.resize(row.size() - 2);
  return row;
}

// Replaces the column ids and leaves the separator, the formats and the zones at their factory
// values, which the expected cells below depend on.
ExportSettings with_order(std::vector<std::uint8_t> order) {
  ExportSettings s = factory_export_settings();
  s.order = std::move(order);
  return s;
}

TEST(PunchRowWriter, FactoryLayoutWritesTheOlderClientsRow) {
  const PunchFiles out = write_punch_rows(factory_export_settings(), std::vector{punch()});
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].name, "20260115.txt");
  EXPECT_EQ(out.files[0].bytes, "20260115,083015,01,大門,A001,王小明\r\n");
  EXPECT_EQ(out.files[0].rows, 1u);
  EXPECT_EQ(out.replaced_chars, 0u);
}

// The ROC year is the Gregorian year minus 1911, so 2026 becomes 115, written in full by layout 3
// and as its last two digits, 15, by layouts 8 and 13. Dropping the year also drops the separator
// beside it: layout 6 gives 01/15, with no slash left over. Layouts 12 and 13 carry hour and
// minute inside the date cell.
TEST(PunchRowWriter, DateCellsFollowLayoutCalendarAndYearRules) {
  struct Case {
    std::uint8_t layout;
    bool roc, no_year;
    const char* cell;
  } cases[] = {
      {3, true, false, "1150115"},   {6, false, true, "01/15"},    {17, false, true, "01-15"},
      {7, false, true, "01/15"},     {0, false, true, "0115"},     {5, false, true, "1501"},
      {20, false, true, "01,15"},    {12, false, false, "202601150830"}, {13, true, false, "1501150830"},
      {10, false, false, "01/15/2026"}, {8, true, false, "15/01/15"},
  };
  for (const auto& c : cases) {
    ExportSettings s = with_order({0});
    s.date_format = c.layout, s.roc_calendar = c.roc, s.no_year = c.no_year;
    // The layout is a uint8_t, which a stream would print as a character, hence the int in the
    // failure message.
    EXPECT_EQ(one_row(s, punch()), c.cell) << int(c.layout) << " roc " << c.roc << " no_year " << c.no_year;
  }
}

TEST(PunchRowWriter, TimeLayoutsAndSeparators) {
  const char* times[] = {"0830", "083015", "08:30", "08:30:15", "08,30,15"};
  for (std::uint8_t t = 0; t < 5; ++t) {
    ExportSettings s = with_order({1});
    s.time_format = t;
    EXPECT_EQ(one_row(s, punch()), times[t]);
  }
  ExportSettings s = with_order({0, 1});
  // Separator 3 joins the cells with nothing between them, 4 puts a tab and 2 a semicolon.
  s.separator = 3;
  EXPECT_EQ(one_row(s, punch()), "20260115083015");
  s.separator = 4;
  EXPECT_EQ(one_row(s, punch()), "20260115\t083015");
  s.separator = 2, s.symbol = "'";
  // Column 4 is the card, which this punch lacks. The symbol still goes round the empty cell, so
  // the row keeps its number of columns.
  s.order = {0, 1, 4};
  EXPECT_EQ(one_row(s, punch()), "'20260115';'083015';''");
  // Id 6 adds neither a cell nor a separator, unlike a column whose value is empty: two of them
  // between date and time leave a single comma.
  s = with_order({0, 6, 6, 1});
  EXPECT_EQ(one_row(s, punch()), "20260115,083015");
  s.leading = "<", s.trailing = ">";
  // The leading and trailing texts belong to the row, not to its cells, so they are written even
  // when no column is chosen.
  s.order = {};
  EXPECT_EQ(one_row(s, punch()), "<>");
}

// Each id is written as the one column of its row, so a wrong cell points at its id. Columns 17
// and 18 are padded with spaces to six characters, not bytes: 研發部 has three and gets three spaces,
// 第一研發處 has five and gets one. 2026-01-15 is a Thursday, hence 4 in column 16, and 08:30 lies in
// no segment, hence the question mark in column 21.
TEST(PunchRowWriter, CellsOfEveryColumn) {
  ExportPunch p = punch();
  p.user_no = 7;
  p.national_id = "A123456789";
  p.alias = "小明";
  p.department1 = "研發部";
  p.department2 = "第一研發處";
  p.address = "台北市";
  p.car_no = "ABC-1234";
  p.attendance_group = "日班";
  p.received_date = *base::parse_iso_date("2026-01-16");
  ExportSettings s = factory_export_settings();
  s.user_strings = {"s1", "s2", "s3", "s4", "s5"};
  s.node_digits = 3;
  struct Case {
    std::uint8_t id;
    const char* cell;
  } cases[] = {
      {2, "1"},          {3, "001"},       {5, "A001"},      {7, "000007"},      {8, "A123456789"},
      {9, "小明"},       {10, "王小明"},   {11, "s1"},       {15, "s5"},         {16, "4"},
      {17, "研發部   "}, {18, "第一研發處 "}, {19, "(M)11"}, {20, "台北市"},     {21, "?"},
      {22, "26/01/16"},  {23, "00"},       {24, "ABC-1234"}, {25, "日班"},       {26, "001"},
      {27, "大門"},      {28, ""},
  };
  for (const auto& c : cases) {
    s.order = {c.id};
    EXPECT_EQ(one_row(s, p), c.cell) << "id " << int(c.id);
  }
  // Seven characters exceed the padding width of six, and the name is kept whole rather than cut.
  p.department1 = "七個字的部門名";
  s.order = {17};
  EXPECT_EQ(one_row(s, p), "七個字的部門名");
  // The digit setting is a minimum width: 900 needs three digits and keeps them although two are
  // set.
  p.node = 900;
  s.node_digits = 2;
  s.order = {3};
  EXPECT_EQ(one_row(s, p), "900");
  // Sunday is the first character of the week table.
  s.order = {16};
  EXPECT_EQ(one_row(s, punch("2026-01-18 09:00:00")), "7");
  // The table's character replaces the digit, so the same Sunday that gave 7 now gives 日.
  s.week_table = "日一二三四五六";
  EXPECT_EQ(one_row(s, punch("2026-01-18 09:00:00")), "日");
}

TEST(PunchRowWriter, DutyCodesByKindAndFunctionCodes) {
  ExportSettings s = with_order({2, 19});
  ExportPunch p = punch();
  EXPECT_EQ(one_row(s, p), "1,(M)11");
  // Changing the kind moves column 2 from 1 to 2 and leaves column 19 alone, because that cell is
  // built from func_code.
  p.kind = PunchKind::out;
  EXPECT_EQ(one_row(s, p), "2,(M)11");
  p.kind = PunchKind::saver_start, p.func_code = 49;
  // ON is filled with a space to the length of OFF, so both saver codes take three characters.
  EXPECT_EQ(one_row(s, p), "ON ,(M)49");
  p.kind = PunchKind::saver_other;
  EXPECT_EQ(one_row(s, p), "OFF,(M)49");
  // A phone punch has an empty function cell but still carries the duty code for coming in.
  EXPECT_EQ(one_row(s, phone_punch("2026-01-15 08:30:00")), "1,");
}

TEST(PunchRowWriter, CardForms) {
  struct Case {
    CardFormat form;
    const char* cell;
  } cases[] = {{CardFormat::wg34, "0001843981"},
               {CardFormat::wg26, "01843981"},
               {CardFormat::aba10, "0001223629"},
               {CardFormat::aba8, "01223629"},
               {CardFormat::aba6, "223629"}};
  ExportPunch p = punch();
  // The wg forms write the upper and lower 16 bits as separate decimals: 0x12 is 18 and 0xABCD is
  // 43981, giving 00018 43981 in wg34 and 018 43981 in wg26. The aba forms write the whole number
  // in decimal, and aba6 keeps the last six digits, so the leading 1 of 1223629 is lost.
  p.card = 1223629;  // 0x12ABCD
  for (const auto& c : cases) {
    ExportSettings s = with_order({4});
    s.card_format = c.form;
    EXPECT_EQ(one_row(s, p), c.cell) << spelling(c.form);
  }
  // Without a card the cell is empty, not a row of zeros.
  EXPECT_EQ(one_row(with_order({4}), punch()), "");
}

// Times are compared by the minute: 13:00:59 still counts as 13:00, the end of segment B, while
// 13:01 is outside it.
TEST(PunchRowWriter, SegmentsIncludeBothEndsAndSkipEmptyEntries) {
  struct Case {
    const char* when;
    const char* segment;
  } cases[] = {{"2026-01-15 12:00:00", "B"}, {"2026-01-15 13:00:59", "B"}, {"2026-01-15 13:01:00", "?"},
               {"2026-01-15 20:50:00", "E"}, {"2026-01-15 06:00:00", "A"}, {"2026-01-15 05:59:00", "?"}};
  for (const auto& c : cases) EXPECT_EQ(one_row(with_order({21}), punch(c.when)), c.segment) << c.when;
  ExportSettings s = with_order({21});
  // Zones are minutes since midnight. 360 to 360 is 06:00 at both ends and counts as unused, even
  // though the ends are otherwise included.
  s.zones[0] = {360, 360};
  // A zone whose start lies after its end matches nothing: 12:00 is minute 720, between 660 and
  // 780, yet it gets no segment.
  s.zones[1] = {780, 660};
  EXPECT_EQ(one_row(s, punch("2026-01-15 06:00:00")), "?");
  EXPECT_EQ(one_row(s, punch("2026-01-15 12:00:00")), "?");
}

// Having column 21 in the order is what switches this reduction on. The rows come out by person
// and then by segment, not by time: 23:45 has no segment and stands before the 06:10 row of
// segment A. Person 7's three punches in A shrink to the one at 06:10.
TEST(PunchRowWriter, SegmentColumnKeepsTheEarliestPunchOfEachPersonCardAndSegment) {
  ExportSettings s = with_order({7, 1, 21});
  const std::vector<ExportPunch> punches = {punch("2026-01-15 06:30:00", 12), punch("2026-01-15 06:30:00", 7),
                                            punch("2026-01-15 06:10:00", 7),  punch("2026-01-15 06:10:00", 7),
                                            punch("2026-01-15 23:45:00", 7),  punch("2026-01-15 12:00:00", 7)};
  EXPECT_EQ(rows_of(write_punch_rows(s, punches)),
            "000007,234500,?\r\n000007,061000,A\r\n000007,120000,B\r\n000012,063000,A\r\n");
  // A later punch of the same moment does not replace the kept one.
  std::vector<ExportPunch> same = {punch("2026-01-15 06:10:00", 7), punch("2026-01-15 06:10:00", 7)};
  // The door name is the one difference between the two punches, so the output shows which of them
  // was kept.
  same[1].door_name = "後門";
  s.order = {27, 21};
  EXPECT_EQ(rows_of(write_punch_rows(s, same)), "大門,A\r\n");
  // first_last is not applied beside the segment column.
  s.first_last = true;
  // Four rows show that the segment rule ran alone. First and last by itself would leave three:
  // 06:10 and 23:45 for person 7 and the single punch of person 12.
  EXPECT_EQ(write_punch_rows(s, punches).files[0].rows, 4u);
}

// Person 7 has one punch, which is both first and last and is written once. Person 12's punch at
// noon lies between the two kept ones and is dropped.
TEST(PunchRowWriter, FirstLastKeepsTheEarliestAndLatestOfEachPersonAndCard) {
  ExportSettings s = with_order({7, 1, 27});
  s.first_last = true;
  std::vector<ExportPunch> punches = {punch("2026-01-15 12:00:00", 12), punch("2026-01-15 17:59:00", 12),
                                      punch("2026-01-15 08:01:00", 12), punch("2026-01-15 09:00:00", 7),
                                      punch("2026-01-15 17:59:00", 12)};
  punches[4].door_name = "後門";  // same time as the latest, but later in the list: it is the last
  EXPECT_EQ(rows_of(write_punch_rows(s, punches)),
            "000007,090000,大門\r\n000012,080100,大門\r\n000012,175900,後門\r\n");
  // Without either mode the rows keep the query's order.
  s.first_last = false;
  EXPECT_TRUE(write_punch_rows(s, punches).files[0].bytes.starts_with("000012,120000,大門\r\n"));
}

TEST(PunchRowWriter, DaysGoToTheirFilesInDateOrder) {
  // The punches are listed newest first, so files in ascending order can't simply follow the
  // input.
  const std::vector<ExportPunch> punches = {punch("2026-02-01 08:00:00"), punch("2026-01-31 08:00:00"),
                                            punch("2026-01-15 08:00:00")};
  ExportSettings s = with_order({0});
  s.file_prefix = "P_";
  PunchFiles out = write_punch_rows(s, punches);
  ASSERT_EQ(out.files.size(), 3u);
  EXPECT_EQ(out.files[0].name, "P_20260115.txt");
  EXPECT_EQ(out.files[2].name, "P_20260201.txt");

  s.month_file = true;
  out = write_punch_rows(s, punches);
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0].name, "P_202601.txt");
  // Days inside a month file are ordered as well: the 15th comes before the 31st although the list
  // has them the other way round.
  EXPECT_EQ(out.files[0].bytes, "20260115\r\n20260131\r\n");
  EXPECT_EQ(out.files[0].rows, 2u);

  s.roc_calendar = true;
  // 2025 is ROC year 114. A month file pads it to four digits, 0114 and then 12, while a day file
  // uses three, 1141215.
  EXPECT_EQ(write_punch_rows(s, std::vector{punch("2025-12-15 08:00:00")}).files[0].name, "P_011412.txt");
  s.month_file = false;
  EXPECT_EQ(write_punch_rows(s, std::vector{punch("2025-12-15 08:00:00")}).files[0].name, "P_1141215.txt");

  // A fixed name is trimmed and used as it is, without the prefix or a date, and the punches of
  // all three days share the one file.
  s.fixed_file_name = " PUNCH.TXT ";
  out = write_punch_rows(s, punches);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].name, "PUNCH.TXT");
  EXPECT_EQ(out.files[0].rows, 3u);
  // No punches means no file at all, even when a fixed name is set.
  EXPECT_TRUE(write_punch_rows(s, {}).files.empty());
}

// Reduction and numbering work day by day, even where several days share a file. On the 15th,
// 06:10 replaces 06:20 in segment A. The 16th starts again at 001 and keeps one punch in A and one
// in C.
TEST(PunchRowWriter, MonthAndFixedFilesNumberAndReduceEachDayOnItsOwn) {
  const std::vector<ExportPunch> punches = {punch("2026-01-15 06:20:00"), punch("2026-01-15 06:10:00"),
                                            punch("2026-01-16 06:40:00"), punch("2026-01-16 17:00:00")};
  ExportSettings s = with_order({0, 1, 21});
  s.month_file = true;
  s.row_number = true;
  // One punch per person, card and segment per day: the second day's clock-in is kept.
  EXPECT_EQ(rows_of(write_punch_rows(s, punches)),
            "001,20260115,061000,A\r\n001,20260116,064000,A\r\n002,20260116,170000,C\r\n");
  // Without column 21 nothing is reduced and the query's order stands, so 06:20 is numbered before
  // 06:10. The fixed name takes over from month_file, which is still on.
  s.order = {1};
  s.fixed_file_name = "ALL.TXT";
  EXPECT_EQ(rows_of(write_punch_rows(s, punches)), "001,062000\r\n002,061000\r\n001,064000\r\n002,170000\r\n");
}

TEST(PunchRowWriter, EncodingsAndTheReplacedCount) {
  ExportSettings s = with_order({10});
  s.encoding = TextEncoding::ansi;
  PunchFiles out = write_punch_rows(s, std::vector{punch()});
  EXPECT_EQ(out.files[0].bytes, "\xA4\xFD\xA4\x70\xA9\xFA\r\n");  // 王小明 in Big5
  EXPECT_EQ(out.replaced_chars, 0u);
  ExportPunch odd = punch();
  odd.name = "王😀明";
  out = write_punch_rows(s, std::vector{odd, odd});
  EXPECT_EQ(out.files[0].bytes, "\xA4\xFD?\xA9\xFA\r\n\xA4\xFD?\xA9\xFA\r\n");
  // The count runs over the whole export and counts characters, not bytes: each of the two rows
  // loses one emoji, and each emoji leaves one question mark.
  EXPECT_EQ(out.replaced_chars, 2u);

  s.encoding = TextEncoding::utf8;
  out = write_punch_rows(s, std::vector{odd});
  EXPECT_EQ(out.files[0].bytes, "王😀明\r\n");
  EXPECT_EQ(out.replaced_chars, 0u);

  s.encoding = TextEncoding::utf8_bom;
  s.month_file = true;
  // The byte order mark opens each file once, not each row: January has two rows behind one mark
  // and February gets its own.
  out = write_punch_rows(s, std::vector{punch("2026-01-15 08:00:00"), punch("2026-01-16 08:00:00"),
                                        punch("2026-02-01 08:00:00")});
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0].bytes, "\xEF\xBB\xBF王小明\r\n王小明\r\n");
  EXPECT_EQ(out.files[1].bytes, "\xEF\xBB\xBF王小明\r\n");
}

TEST(PunchRowWriter, FiltersByDeviceAndDepartment) {
  ExportPunch ours = punch(), other = punch(), phone = phone_punch("2026-01-15 09:00:00");
  // The spaces here and the one in the department setting below differ on purpose: the two names
  // match because surrounding blanks are ignored on both sides.
  ours.department1 = " 研發部 ";
  other.source_device = "10.0.0.9:1621@2";
  other.department1 = "研發部";
  phone.department1 = "業務部";
  ExportSettings s = with_order({27});
  s.devices = {"10.0.0.5:1621@1"};
  // The phone punch passes although the list names a single machine, so the device list holds back
  // punches of other machines but not those from phones.
  EXPECT_EQ(rows_of(write_punch_rows(s, std::vector{ours, other, phone})), "大門\r\n手機打卡\r\n");
  s.devices.clear();
  s.departments = {"研發部 "};
  // Phone punches have no such exception for departments: this one belongs to 業務部 and is left out.
  EXPECT_EQ(write_punch_rows(s, std::vector{ours, other, phone}).files[0].rows, 2u);
  EXPECT_TRUE(export_punch_included(s, other));
  EXPECT_FALSE(export_punch_included(s, phone));
}

// Rows are ordered by time and then by user number, so the punch of user 1 precedes that of user 2
// although it is passed in later. The two punches of user 4 share a moment and keep their order in
// the list.
TEST(SpreadsheetPunchFile, HeaderDirectionsQuotingAndName) {
  ExportPunch in = punch("2026-03-02 08:00:05", 2), out = punch("2026-03-02 08:00:05", 1), unknown = punch("2024-03-31 18:00:00", 3);
  in.name = "=SUM(A1)";
  out.kind = PunchKind::out;
  out.name = "王,小明";
  out.door_name = "大\"門";
  // When the direction isn't known the cell stays empty, whatever the kind says.
  unknown.direction_known = false;
  ExportPunch saver = punch("2024-03-01 07:00:00", 4), phone = phone_punch("2024-03-01 07:00:00", 4);
  saver.kind = PunchKind::saver_start;
  const auto first = *base::parse_iso_date("2024-03-01"), last = *base::parse_iso_date("2024-03-31");
  const PunchFiles f = build_spreadsheet_punch_file(factory_export_settings(),
                                                    std::vector{in, out, unknown, saver, phone}, first, last);
  ASSERT_EQ(f.files.size(), 1u);
  // The name comes from the two dates passed in, not from the punches. The function doesn't filter
  // by them either: the rows of 2026 are written to this file too.
  EXPECT_EQ(f.files[0].name, "刷卡紀錄_20240301-20240331.csv");
  EXPECT_EQ(f.files[0].rows, 5u);
  // The byte order mark is there although the factory encoding writes none in the text files.
  EXPECT_EQ(f.files[0].bytes,
            "\xEF\xBB\xBF工號,姓名,日期,時間,門名,方向,來源\r\n"
            "A001,王小明,2024-03-01,07:00:00,大門,節電器啟動,卡機\r\n"
            "A001,王小明,2024-03-01,07:00:00,手機打卡,進,手機打卡\r\n"
            "A001,王小明,2024-03-31,18:00:00,大門,,卡機\r\n"
            "A001,\"王,小明\",2026-03-02,08:00:05,\"大\"\"門\",出,卡機\r\n"
            "A001,'=SUM(A1),2026-03-02,08:00:05,大門,進,卡機\r\n");
  EXPECT_EQ(f.replaced_chars, 0u);

  ExportSettings only_other = factory_export_settings();
  // The device filter applies to this file as well, and when it leaves nothing there is no file,
  // not one with a bare header.
  only_other.devices = {"10.0.0.9:1621@2"};
  EXPECT_TRUE(build_spreadsheet_punch_file(only_other, std::vector{in}, first, last).files.empty());
}

TEST(PunchFormatting, YearsNumbersCardsAndDepartments) {
  EXPECT_EQ(format_export_year(1999, false, 2), "99");
  EXPECT_EQ(format_export_year(2005, true, 3), "094");
  EXPECT_EQ(format_export_year(2024, false, 4), "2024");
  // The ROC year is padded for a width of three, 094 above, but not for four: 2024 gives 113.
  EXPECT_EQ(format_export_year(2024, true, 4), "113");
  EXPECT_EQ(format_export_year(1905, true, 2), "94");  // ROC year -6: remainder -6 + 100
  EXPECT_EQ(format_zero_padded(std::uint32_t{1000}, 3), "1000");
  struct Card {
    CardFormat form;
    const char* text;
  } cards[] = {{CardFormat::wg34, "0000157920"},
               {CardFormat::wg26, "00157920"},
               {CardFormat::aba10, "0000123456"},
               {CardFormat::aba8, "00123456"},
               {CardFormat::aba6, "123456"}};
  // 123456 is 0x1E240, so its upper half is 1 and its lower half 0xE240, which is 57920.
  for (const auto& c : cards) EXPECT_EQ(format_card_number(c.form, 123456), c.text) << spelling(c.form);
  // wg26 takes just eight bits of the upper half, so the largest 32-bit number gives 255 and 65535
  // and still fits eight digits.
  EXPECT_EQ(format_card_number(CardFormat::wg26, 0xFFFFFFFFu), "25565535");
  EXPECT_EQ(pad_text_6("研發部"), "研發部   ");
  EXPECT_EQ(pad_text_6("ABCDEFG"), "ABCDEFG");
  // The length is passed because the text holds zero bytes, where a plain literal would end.
  // Decoding stops at the first zero unit, so the C behind it is not read.
  EXPECT_EQ(decode_utf16_field(std::string("A\0B\0\0\0C\0", 8)), "AB");
  // The leading blank is trimmed, 0x738B is 王, and the lone surrogate 0xD800 with the odd byte
  // after it leaves a single replacement character.
  EXPECT_EQ(decode_utf16_field(std::string(" \0\x8B\x73\0\xD8\x41", 7)), "王\xEF\xBF\xBD");
}

// The first function quotes when a comma, quote or line break requires it, and puts an apostrophe
// before a cell that a spreadsheet could read as a formula. It looks past leading blanks, the wide
// U+3000 included, so "  -3" is marked, while a-b is not because its minus isn't in front. The
// second quotes every cell and adds no apostrophe.
TEST(CsvCell, QuotesAndFormulaGuard) {
  struct Case {
    const char* cell;
    const char* cell_text;
    const char* always;
  } cases[] = {
      {"plain", "plain", "\"plain\""},
      {"=1+1", "'=1+1", "\"=1+1\""},
      {"  -3", "'  -3", "\"  -3\""},
      {"+1,2", "\"'+1,2\"", "\"+1,2\""},
      {"a\"b", "\"a\"\"b\"", "\"a\"\"b\""},
      {"\tx", "'\tx", "\"\tx\""},
      {"\rx", "\"'\rx\"", "\"\rx\""},
      {"line\nbreak", "\"line\nbreak\"", "\"line\nbreak\""},
      {"a-b", "a-b", "\"a-b\""},
      {"", "", "\"\""},
      {"\xE3\x80\x80@x", "'\xE3\x80\x80@x", "\"\xE3\x80\x80@x\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::quote_csv_cell(c.cell), c.cell_text) << c.cell;
    EXPECT_EQ(text::quote_csv_always(c.cell), c.always) << c.cell;
  }
}

TEST(Big5Replacing, CountsEachCharacterBig5Lacks) {
  // The emoji and the cut-off lead byte at the end become one question mark each, which makes two.
  // The euro sign has a Big5 code and isn't counted.
  const text::Big5Replaced r = text::big5_encode_replacing("A王\xF0\x9F\x98\x80€\xC3");
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "A\xA4\xFD?\xA3\xE1?");
  EXPECT_EQ(r.replaced, 2u);
}

}  // namespace
