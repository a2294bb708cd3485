// The older client's Default.usr and its name tables turned into a people import table, from
// records made here byte by byte, and the route that reads the file from the client's folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/people_import_routes.h"
#include "people_import/default_usr.h"
#include "people_import/people_table.h"
#include "people_import/stored_people.h"
#include "people_import/usr_records.h"
#include "people_import/usr_fixture.h"
#include "support/api_call.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using people_import::import_default_usr;
using people_import::kUsrRecordBytes;

using namespace usr_test;

// A name table of the names, one 64-byte entry each.
std::string name_table(std::initializer_list<std::u16string_view> names) {
  // An entry's place in the table is the code that picks it: with two names the table is 128
  // bytes, and code 1 reads the entry at byte 64. The zero fill pads every entry to its full 64
  // bytes, so the next one starts where the reader looks for it.
  std::string b;
  for (auto n : names) {
    std::string entry(64, '\0');
    put_text(entry, 0, n);
    b += entry;
  }
  return b;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps the bytes as given, and opening truncates, so a test can write the same path
  // again with other contents. The stream closes on return, so the file is complete before the
  // import opens it.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The data lines of a table, without the header line and the line ends.
std::vector<std::string> lines_of(const std::string& table) {
  // The table must end in a line end, which convert expects before it calls this: each step skips
  // the two bytes of a line end it has found.
  std::vector<std::string> out;
  std::size_t at = table.find("\r\n") + 2;
  while (at < table.size()) {
    const std::size_t end = table.find("\r\n", at);
    out.push_back(table.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The cells of a line whose cells hold no comma.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  // `at` stands on the opening quote of a cell. For "1","","x" it goes 0, 4, 7: the separator
  // found at 2 gives the text 1, the one at 5 gives an empty cell, and the last cell runs up to
  // the closing quote. Doubled quotes inside a cell stay doubled.
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = line.find("\",\"", at + 1);
    out.push_back(line.substr(at + 1, (end == std::string::npos ? line.size() - 1 : end) - at - 1));
    at = end == std::string::npos ? line.size() : end + 2;
  }
  return out;
}

// The tests below pick cells by their place in this list, counted from 0: card is 4, pin 5,
// birthday 7, access_mode 19, expiry_enabled 22. A column added or moved here shifts those numbers
// too.
constexpr const char* kHeaderLine =
    "user_no,name,emp_id,alias,card,pin,gender,birthday,national_id,phone,email,address,car_no,department1,"
    "department2,attendance_group,time_zone,door_group,access_level,access_mode,valid_from,valid_to,expiry_enabled,"
    "department1_name,department2_name,attendance_group_name\r\n";

// The folder stands in for the client's own: a test puts name tables into it and the import looks
// them up there. GoogleTest builds a new fixture for every test, so no table is left over from
// another one.
class DefaultUsr : public ::testing::Test {
 protected:
  // A refusal is reported as a failure and gives no lines. ASSERT macros can't be used in a
  // function that returns a value, so the callers check the number of lines before they index into
  // them.
  std::vector<std::string> convert(const std::string& bytes) {
    auto table = import_default_usr(bytes, dir.path());
    EXPECT_TRUE(table) << table.error().text;
    if (!table) return {};
    EXPECT_EQ(table->rfind(kHeaderLine, 0), 0u);
    EXPECT_TRUE(table->ends_with("\r\n"));
    return lines_of(*table);
  }
  // A conversion that succeeds comes back as a text unlike the messages, so an unexpected success
  // shows up as a plain mismatch.
  std::string refusal(const std::string& bytes) {
    auto table = import_default_usr(bytes, dir.path());
    return table ? "<converted>" : table.error().text;
  }
  testing_support::TempDir dir;
};

// The whole line is compared because the address holds a comma and the name holds quotes, which
// come out doubled. Flags 0x84 give access mode 2 from the top two bits and expiry 1 from bit
// 0x04. Department codes 1 and 0 pick the second and the first name of their tables; attendance
// group 9 has no table here, so its name is empty. The spaces around the employee number are
// dropped.
TEST_F(DefaultUsr, EveryFieldOfARecordBecomesItsCell) {
  write_file(dir.path() / "Default.usrdep", name_table({u"總務", u"業務"}));
  write_file(dir.path() / "Default.usrdep2", name_table({u"A 棟"}));
  const auto lines = convert(usr({{.pin = 1234, .card_low = 345, .card_high = 12, .flags = 0x84, .door_group = 7,
                                   .time_zone = 2, .access_level = 5, .attendance_group = 9, .dept1 = 1, .dept2 = 0,
                                   .gender = 1, .valid_from = {2024, 1, 2}, .valid_to = {2030, 12, 31},
                                   .birthday = {1990, 2, 30}, .emp = u" E01 ", .name = u"王\"小\"明",
                                   .national_id = u"A123456789", .alias = u"小明", .phone = u"0912",
                                   .email = u"a@b.tw", .address = u"台北市, 1 號", .car_no = u"ABC-1234"}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"("1","王""小""明","E01","小明","12:00345","1234","1","1990-02-30","A123456789","0912","a@b.tw",)"
            R"("台北市, 1 號","ABC-1234","1","0","9","2","7","5","2","2024-01-02","2030-12-31","1","業務","A 棟","")");
}

// The number of a person is the record's position in the file, so skipped records leave gaps: the
// four people kept are 1, 2, 4 and 7. A person without a name gets that number as the name.
TEST_F(DefaultUsr, RecordsAreKeptByCardNameOrPinInUse) {
  const auto lines = convert(usr({
      {.card_low = 7},                      // 1: a card of high part 0
      {.pin = 55, .flags = 0x80},           // 2: a PIN in use, no name
      {.pin = 55, .flags = 0x40},           // 3: a PIN not in use: skipped
      {.pin = 55, .flags = 0xC4},           // 4: mode 3, expiry in force
      {.flags = 0x80},                      // 5: mode 2 without a PIN: skipped
      {.name = u"  "},                      // 6: a blank name: skipped
      {.card_high = 3},                     // 7: only the high part
  }));
  ASSERT_EQ(lines.size(), 4u);
  // user_no, name, card, pin, access_mode, expiry_enabled
  const auto picked = [&](std::size_t i) {
    const auto c = cells_of(lines[i]);
    return std::vector<std::string>{c.at(0), c.at(1), c.at(4), c.at(5), c.at(19), c.at(22)};
  };
  // A missing card is an empty cell, while a missing PIN is written as 0. Record 7 has a low part
  // of 0 and still counts as having a card, because its high part is 3.
  EXPECT_EQ(picked(0), (std::vector<std::string>{"1", "1", "0:00007", "0", "0", "0"}));
  EXPECT_EQ(picked(1), (std::vector<std::string>{"2", "2", "", "55", "2", "0"}));
  EXPECT_EQ(picked(2), (std::vector<std::string>{"4", "4", "", "55", "3", "1"}));
  EXPECT_EQ(picked(3), (std::vector<std::string>{"7", "7", "3:00000", "0", "0", "0"}));
}

// The year and the month are checked, the day not against its month: 2200 is still accepted, 2201,
// 1899 and month 0 give an empty cell, and 31 February passes as written. A date out of range
// empties its cell and keeps the person.
TEST_F(DefaultUsr, DatesOutsideTheirRangeAreEmpty) {
  const auto lines = convert(usr({
      {.card_low = 1, .birthday = {2200, 12, 31}},
      {.card_low = 2, .birthday = {2201, 1, 1}},
      {.card_low = 3, .birthday = {2024, 0, 5}},
      {.card_low = 4, .birthday = {1899, 12, 31}},
      {.card_low = 5, .birthday = {2024, 2, 31}},
  }));
  const char* birthdays[] = {"2200-12-31", "", "", "", "2024-02-31"};
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(cells_of(lines[i]).at(7), birthdays[i]) << lines[i];
}

TEST_F(DefaultUsr, ANameWithoutItsEndReadsOverTheCodes) {
  // 38 units fill the name's area: the codes at 121 and 129 to 131 are both name and codes.
  Rec r{.card_low = 1, .name = std::u16string(38, u'A')};
  std::string file = usr({r});
  // The first record given to usr() is at position 1, so its bytes start one record length into
  // the file.
  const std::size_t at = kUsrRecordBytes;
  // Text is stored as two-byte units, low byte first, so the odd offsets are the high bytes of
  // units. The name starts at byte 56 and its 38 units end at 132, with no zero unit to stop at;
  // reading has to stop at the end of the area.
  file[at + 121] = 'B';
  file[at + 129] = 'C';
  file[at + 130] = 'D';
  file[at + 131] = 'E';
  const auto lines = convert(file);
  ASSERT_EQ(lines.size(), 1u);
  // Units at 120, 128 and 130 are "AB" → U+4241, "AC" → U+4341 and "DE" → U+4544.
  const std::string name = std::string(32, 'A') + "\xE4\x89\x81" + std::string(3, 'A') + "\xE4\x8D\x81\xE4\x95\x84";
  const auto cells = cells_of(lines[0]);
  // The codes are the patched bytes as numbers: E is 69, C is 67, D is 68 and B is 66.
  EXPECT_EQ(cells.at(1), name);
  // gender, department1, department2, attendance_group
  EXPECT_EQ((std::vector<std::string>{cells.at(6), cells.at(13), cells.at(14), cells.at(15)}),
            (std::vector<std::string>{"69", "67", "68", "66"}));
}

// The order of the checks shows in the messages. 33554880 is the first multiple of 576 above 32 MB
// and also more than 50,000 positions, yet the size is what is named. An empty file is refused as
// a wrong length although 0 divides evenly.
TEST_F(DefaultUsr, LengthsDecideBeforeAnyRecordIsRead) {
  const std::string one = record({.card_low = 1});
  const struct {
    std::size_t size;
    const char* msg;  // empty: converted
  } cases[] = {
      {0, "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"},
      {577, "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"},
      {576, "Default.usr 沒有找到可匯入的人員"},
      {28800000, ""},
      {28800576, "Default.usr 超過 50,000 個位置，無法匯入"},
      {33554880, "Default.usr 超過 32 MB，無法匯入"},
  };
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    // The one person goes into the last record. At 28800000 bytes that is position 49999, the
    // highest allowed, so finding that number proves the file was read to its end. A file of a
    // single record stays blank.
    if (c.size >= 2 * kUsrRecordBytes) bytes.replace(c.size - kUsrRecordBytes, kUsrRecordBytes, one);
    auto table = import_default_usr(bytes, dir.path());
    if (*c.msg == 0) {
      ASSERT_TRUE(table) << c.size << ": " << table.error().text;
      EXPECT_TRUE(table->find("\r\n\"49999\",\"49999\",") != std::string::npos) << c.size;
    } else {
      EXPECT_EQ(table ? "<converted>" : table.error().text, c.msg) << c.size;
    }
  }
  // From the folder, a file above the limit is refused by its length alone.
  const auto path = dir.path() / "Default.usr";
  // 40000001 breaks two rules, and the uneven length is named before the size.
  for (const auto& [size, msg] : {std::pair<std::uintmax_t, const char*>{33554880, "Default.usr 超過 32 MB，無法匯入"},
                                  {40000001, "Default.usr 格式不符（檔案長度不是 576 位元組紀錄的整數倍）"},
                                  {28800576, "Default.usr 超過 50,000 個位置，無法匯入"}}) {
    // resize_file needs an existing file; it then grows it with zeros to the length wanted.
    write_file(path, "");
    std::filesystem::resize_file(path, size);
    auto table = people_import::import_default_usr_file(dir.path());
    EXPECT_EQ(table ? "<converted>" : table.error().text, msg) << size;
  }
}

// Department code 3 lies past the two entries of its table, so the name is empty instead of an
// error. Attendance code 1 picks the second entry, and the spaces around names are trimmed.
TEST_F(DefaultUsr, NameTablesAreReadByTheirOwnRules) {
  const std::string file = usr({{.card_low = 1, .attendance_group = 1, .dept1 = 3, .dept2 = 0}});
  write_file(dir.path() / "Default.usrdep", name_table({u"零", u"一"}));
  std::filesystem::create_directory(dir.path() / "Default.usrdep2");  // a folder counts as missing
  write_file(dir.path() / "Default.wrkName", name_table({u" 早班 ", u"晚班"}));
  auto lines = convert(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(R"("","","晚班")")) << lines[0];

  const auto bad = dir.path() / "Default.usrdep";
  const std::string msg = bad.string() + " 的 701 代碼名稱表長度不符；未套用不明對照";
  write_file(bad, std::string(100, 'x'));
  EXPECT_EQ(refusal(file), msg);
  EXPECT_EQ(refusal(""), msg);  // before the file's own length is looked at
  // 32064 bytes are 501 entries, one too many; 32000 are exactly 500 and pass. An empty table
  // passes as well, while 100 bytes are no whole number of entries.
  write_file(bad, std::string(32064, '\0'));
  EXPECT_EQ(refusal(file), msg);
  write_file(bad, std::string(32000, '\0'));
  EXPECT_EQ(refusal(file), "<converted>");
  write_file(bad, "");
  EXPECT_EQ(refusal(file), "<converted>");
}

// The numeric codes all differ and every text is a different letter, so two swapped fields can't
// go unnoticed. The card tag is high part times 65536 plus low part: 1 and 2 make 65538. The
// position comes from the caller, not from the record's bytes.
TEST(UsrRecords, TheDecoderReadsEveryField) {
  const std::string b = record({.pin = 9, .card_low = 2, .card_high = 1, .flags = 0xC4, .door_group = 3, .time_zone = 4,
                                .access_level = 5, .attendance_group = 6, .dept1 = 7, .dept2 = 8, .gender = 1,
                                .valid_from = {2020, 1, 2}, .valid_to = {2021, 3, 4}, .birthday = {1999, 5, 6},
                                .emp = u"E", .name = u"N", .national_id = u"I", .alias = u"A", .phone = u"P",
                                .email = u"M", .address = u"D", .car_no = u"C"});
  const auto u = people_import::decode_usr_record(b, 5);
  EXPECT_EQ(u.position, 5u);
  EXPECT_EQ(u.card_tag(), 65538u);
  EXPECT_EQ(u.card_text(), "1:00002");
  EXPECT_EQ(u.access_mode(), 3);
  EXPECT_TRUE(u.expiry_enabled());
  EXPECT_EQ(std::vector<int>({u.pin, u.door_group, u.time_zone, u.access_level, u.attendance_group, u.department1,
                              u.department2, u.gender}),
            std::vector<int>({9, 3, 4, 5, 6, 7, 8, 1}));
  EXPECT_EQ(std::vector<int>({u.valid_from.year, u.valid_from.month, u.valid_from.day, u.valid_to.year,
                              u.valid_to.month, u.valid_to.day, u.birthday.year, u.birthday.month, u.birthday.day}),
            std::vector<int>({2020, 1, 2, 2021, 3, 4, 1999, 5, 6}));
  EXPECT_EQ(u.emp_id + u.name + u.national_id + u.alias + u.phone + u.email + u.address + u.car_no, "ENIAPMDC");
}

class DefaultUsrRoute : public DefaultUsr {
 protected:
  // The environment belongs to the whole process, so TearDown removes the variable again;
  // otherwise later tests would see a folder that was this test's own.
  void SetUp() override { setenv("ORVI_ACCESS_LEGACY_CLIENT_DIR", dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("ORVI_ACCESS_LEGACY_CLIENT_DIR"); }
  testing_support::ApiReply get() const {
    testing_support::ApiCaller c(db.path());
    // The request is made with the people permission alone.
    c.permissions = {"people"};
    return c.get(api::read_default_usr, "/api/people/import/default-usr");
  }
  testing_support::TempDb db;
};

// The older client stores a birthday without checking the day; the import keeps such a
// birthday as written instead of refusing the whole file for it.
TEST_F(DefaultUsrRoute, ImpossibleBirthdaysImportAsWritten) {
  // This goes past the converter: its table is handed to the parser of people tables, together
  // with the people stored in the same database, and the rows must come back in record order with
  // the birthdays unchanged.
  const auto table = import_default_usr(usr({{.card_low = 1, .birthday = {1990, 2, 30}, .name = u"甲"},
                                             {.card_low = 2, .birthday = {2024, 2, 31}, .name = u"乙"},
                                             {.card_low = 3, .birthday = {1985, 12, 31}, .name = u"丙"}}),
                                        dir.path());
  ASSERT_TRUE(table) << table.error().text;
  auto opened = schema::open_db(db.path());
  ASSERT_TRUE(opened);
  auto stored = people_import::StoredPeople::load(*opened);
  ASSERT_TRUE(stored);
  auto rows = people_import::parse_people_table(*opened, *stored, *table);
  ASSERT_TRUE(rows) << rows.error().refusal.text;
  std::vector<std::optional<std::string>> birthdays;
  for (const auto& row : *rows) birthdays.push_back(row.birthday);
  EXPECT_EQ(birthdays, (std::vector<std::optional<std::string>>{"1990-02-30", "2024-02-31", "1985-12-31"}));
}

// The steps build on each other in one folder: no file yet, a file with one person, a file with
// nobody, then no folder configured. The variable is looked up on every request, so removing it in
// the middle of the test changes the next answer.
TEST_F(DefaultUsrRoute, AnswersTheTableAsCsvTextOrTheMessage) {
  auto reply = get();
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.content_type, "application/json");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"無法讀取 )" + (dir.path() / "Default.usr").string() +
                            "：No such file or directory\"}");

  write_file(dir.path() / "Default.usr", usr({{.card_low = 1, .name = u"王"}}));
  reply = get();
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.content_type, "text/csv; charset=utf-8");
  // Codes that are not set come out as 0, while unset texts and dates come out empty.
  EXPECT_EQ(reply.body, std::string(kHeaderLine) +
                            R"("1","王","","","0:00001","0","0","","","","","","","0","0","0","0","0","0","0","","","0","","","")"
                            "\r\n");

  write_file(dir.path() / "Default.usr", usr({}));
  reply = get();
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"Default.usr 沒有找到可匯入的人員"})");

  unsetenv("ORVI_ACCESS_LEGACY_CLIENT_DIR");
  reply = get();
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"未設定 ORVI_ACCESS_LEGACY_CLIENT_DIR，找不到 701Client 的資料夾"})");
}

}  // namespace
