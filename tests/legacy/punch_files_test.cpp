/*
 * Checks the way from daily punch files to punches: files are chosen by name and date, their
 * binary slots become text lines, and such text is parsed into records. The converter gives lines
 * without a header, while the parser refuses text that does not start with one, so the header has
 * to be put in front between the two steps. A fault in the file or the text as a whole refuses all
 * of it; a bad line costs that line alone and is counted in one summary warning.
 */
#include "legacy/punch_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "legacy/legacy_files_fixture.h"
#include "support/temp_dir.h"

namespace {

using legacy::convert_punch_file;
using legacy::parse_punch_text;
using legacy_test::punch_file;

TEST(LegacyPunchFile, LengthsAndSlots) {
  struct Case {
    std::size_t bytes;
    bool accepted;
  };
  // 48 x 65536 is 3145728, one record for each 16-bit position. One record more is refused, as are
  // an empty file and a length that is no multiple of 48.
  for (const Case& c : std::vector<Case>{{48, true}, {3145728, true}, {3145776, false}, {100, false}, {0, false}}) {
    auto r = convert_punch_file("20240105.dut", std::string(c.bytes, '\0'));
    EXPECT_EQ(r.has_value(), c.accepted) << c.bytes;
    // A zero slot means no punch, so zero-filled records are accepted and give no lines.
    if (r) EXPECT_EQ(r->lines, "") << c.bytes;
    else EXPECT_EQ(r.error().text, "打卡檔 20240105.dut 的記錄長度不符；這個檔略過") << c.bytes;
  }
  // Slots hold minutes of the day: 1439 becomes 23:59 and 61 becomes 01:01. Zero and 1440 are left
  // out, and so is position 0, whose 600 would be 10:00.
  std::string b = punch_file(9, {{7, 1, 1439}, {7, 2, 0}, {7, 3, 1440}, {8, 7, 61}, {0, 0, 600}});
  // Set byte by byte, so the byte order is not checked against the helper alone.
  b[48 * 7 + 28] = '\xE0';  // 480 as E0 01 in slot 0
  b[48 * 7 + 29] = '\x01';
  auto r = convert_punch_file("20240105.dut", b);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->day, "2024-01-05");
  EXPECT_EQ(r->lines, "2024-01-05,7,08:00\r\n2024-01-05,7,23:59\r\n2024-01-05,8,01:01\r\n");
}

TEST(LegacyPunchFile, NamesAreCheckedAgain) {
  EXPECT_EQ(convert_punch_file("2024010.dut", std::string(48, '\0')).error().text,
            "打卡檔 2024010.dut 名稱須為 YYYYMMDD.dut；這個檔略過");
  // Eight digits but no such day, which has its own text apart from that of a malformed name.
  EXPECT_EQ(convert_punch_file("20230229.dut", std::string(48, '\0')).error().text, "打卡檔 20230229.dut 日期無效；這個檔略過");
}

TEST(LegacyDailyFiles, Selection) {
  testing_support::TempDir dir;
  // One byte is no valid punch file, so the choice rests on the name and not on the content. The
  // extension matches in either case, but nothing may follow it.
  for (const char* name : {"20230229.dut", "2024010.dut", "20240105.DUT", "20240131.dut", "20240201.dut",
                           "20240105.dut.bak", "20240105.txt", ".dut", "20240106.msg"})
    legacy_test::write_file(dir.path() / name, "x");
  std::filesystem::create_directories(dir.path() / "20240110.dut");          // a folder, not a file
  legacy_test::write_file(dir.path() / "sub" / "20240111.dut", "x");       // never in subfolders
  auto names = [&](std::optional<std::string> from, std::optional<std::string> to) {
    std::vector<std::string> out;
    // Kept in a variable because, before C++23, calling value() on a temporary in the loop header
    // would leave the loop reading a destroyed list.
    const auto chosen = legacy::select_daily_files(dir.path(), "dut", from, to);
    for (const auto& p : chosen.value())
      out.push_back(p.filename().string());
    return out;
  };
  // In date order, which a folder listing does not promise.
  EXPECT_EQ(names({}, {}), (std::vector<std::string>{"20240105.DUT", "20240131.dut", "20240201.dut"}));
  // The bounds are included: the file of 31 January is still chosen.
  EXPECT_EQ(names("2024-01-01", "2024-01-31"), (std::vector<std::string>{"20240105.DUT", "20240131.dut"}));
  EXPECT_EQ(names("2024-01-06", {}), (std::vector<std::string>{"20240131.dut", "20240201.dut"}));
  EXPECT_FALSE(legacy::select_daily_files(dir.path() / "missing", "dut", {}, {}));
}

TEST(LegacyDateText, Validity) {
  // Years run from 1900 to 2100. 2000 is a leap year, being divisible by 400, and 1900 is not.
  for (const char* good : {"2024-02-29", "1900-01-01", "2100-12-31", "2000-02-29"}) EXPECT_TRUE(legacy::is_valid_date_text(good)) << good;
  // The text +024-01-01 has the right width, so each place must be checked for a digit; a number
  // parser might accept the sign.
  for (const char* bad : {"2023-02-29", "1899-12-31", "2101-01-01", "2024-2-01", "2024-01-1", "2024/01/01", "2024-13-01",
                          "2024-01-00", "+024-01-01", "1900-02-29", ""})
    EXPECT_FALSE(legacy::is_valid_date_text(bad)) << bad;
}

TEST(LegacyPunchText, Parses) {
  std::vector<std::string> w;
  // CRLF, LF and a last line without an ending are mixed, and the repeated punch is dropped
  // without a warning.
  auto p = parse_punch_text("date,user_no,time\r\n2024-01-05,12,08:03\r\n2024-01-05,12,08:03\n2024-01-06,1,23:59", w);
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(p, (std::vector<legacy::LegacyPunch>{{"2024-01-05", "08:03", 12}, {"2024-01-06", "23:59", 1}}));

  // A byte-order mark from a spreadsheet does not hide the header.
  w.clear();
  // The literal is split because the d of date is a hex digit and would join the escape.
  EXPECT_EQ(parse_punch_text("\xEF\xBB\xBF" "date,user_no,time\n2024-01-05,12,08:03\n", w).size(), 1u);
  EXPECT_TRUE(w.empty());

  w.clear();
  // Blank text counts as no data and brings no warning, unlike text that lacks the header.
  EXPECT_TRUE(parse_punch_text("  \r\n ", w).empty());
  EXPECT_TRUE(w.empty());
}

TEST(LegacyPunchText, RefusedWhole) {
  for (const std::string& text : {std::string("Date,User_No,Time\n2024-01-05,12,08:03"), std::string("2024-01-05,12,08:03")}) {
    std::vector<std::string> w;
    EXPECT_TRUE(parse_punch_text(text, w).empty());
    EXPECT_EQ(w, std::vector<std::string>{"考勤資料格式不符，每日打卡略過"});
  }
  std::vector<std::string> w;
  // 25165824 is 24 x 1024 x 1024, so the 18 bytes of the header push the text over the limit.
  std::string big = "date,user_no,time\n" + std::string(25165824, ' ');
  EXPECT_TRUE(parse_punch_text(big, w).empty());
  EXPECT_EQ(w, std::vector<std::string>{"考勤資料超過 24 MB，每日打卡略過（可設日期範圍分次匯入）"});
}

TEST(LegacyPunchText, MillionPunchCap) {
  // The loops add 16 x 65535 = 1,048,560 different punches, 48,560 over the cap. At 23 bytes or
  // less a line they stay under the 24 MB limit, which would refuse the text whole.
  std::string text = "date,user_no,time\nbad\n";
  // Built by appending, without a string per line: a million allocations under the sanitizers
  // cost seconds.
  for (int minute = 0; minute < 16; ++minute) {
    const std::string tail = fmt::format(",08:{:02}\n", minute);
    for (int user = 1; user <= 65535; ++user) {
      text += "2024-01-05,";
      text += std::to_string(user);
      text += tail;
    }
  }
  std::vector<std::string> w;
  EXPECT_EQ(parse_punch_text(text, w).size(), 1000000u);
  EXPECT_EQ(w, (std::vector<std::string>{"打卡紀錄超過單次 1,000,000 筆上限，之後的略過（可設日期範圍分次匯入）",
                                         "每日打卡略過 1 列不符合的資料（例如第 2 列格式錯誤），其餘照常匯入"}));
}

TEST(LegacyPunchText, RejectedLines) {
  struct Case {
    const char* line;
    const char* reason;
  };
  // Each line stands third, after the header and a good punch that must survive. Positions run
  // from 1 to 65535, and a blank before the number is a fault.
  for (const Case& c : std::vector<Case>{{"2024-01-05,12,8:03", "時間無效"},
                                         {"2024-01-05,12,08:60", "時間無效"},
                                         {"2024-01-05,12,0803", "時間無效"},
                                         {"2024-01-05,0,08:03", "人員位置無效"},
                                         {"2024-01-05,65536,08:03", "人員位置無效"},
                                         {"2024-01-05, 12,08:03", "人員位置無效"},
                                         {"2024-13-05,12,08:03", "日期無效"},
                                         {"2024-01-05,12", "格式錯誤"},
                                         {"2024-01-05,12,08:03,x", "格式錯誤"}}) {
    std::vector<std::string> w;
    auto p = parse_punch_text(std::string("date,user_no,time\n2024-01-05,1,07:00\n") + c.line, w);
    EXPECT_EQ(p.size(), 1u) << c.line;
    EXPECT_EQ(w, std::vector<std::string>{std::string("每日打卡略過 1 列不符合的資料（例如第 3 列") + c.reason + "），其餘照常匯入"})
        << c.line;
  }
  std::vector<std::string> w;
  parse_punch_text("date,user_no,time\n\n2024-01-05,12\nbad\n", w);
  // The blank line is no fault but counts in the numbering, so the first bad line is 3.
  EXPECT_EQ(w, std::vector<std::string>{"每日打卡略過 2 列不符合的資料（例如第 3 列格式錯誤），其餘照常匯入"});
}

}  // namespace
