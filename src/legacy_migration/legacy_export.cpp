/*
 * Builds a ZIP package that writes the stored groups, people, holidays, zones and events back in
 * the fixed binary layouts of the older programs. legacy_events_transfer reads everything in one
 * transaction: group numbers come first, because both the group file and the people file use them,
 * and then one history file per day. What the old layout cannot express is refused with a message
 * naming it, except events of other kinds, which are skipped and counted. The finished members are
 * hashed into the manifest, and export_download then wraps the package for the answer whose counts
 * audit_export records.
 */
#include "legacy_migration/legacy_export.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "access/door_groups.h"
#include "auth/audit.h"
#include "base/json.h"
#include "base/strings.h"
#include "crypto/sha256_stream.h"
#include "legacy/history_records.h"
#include "legacy/zone_files.h"
#include "timezones/editor.h"
#include "timezones/holidays.h"
#include "timezones/zon_file.h"
#include "xlsx/base64.h"

namespace legacy_migration {
namespace {

namespace json = base::json;
using std::chrono::sys_days;

constexpr std::string_view kDateRange = "事件日期須介於 2000 至 2099 年，單次最多 366 天";
constexpr auto kTooManyGroups = "有 {} 個一般門組，701 最多可保存 255 個";
constexpr auto kGroupsUnreadable = "無法讀取門組：{}";
constexpr auto kGroupMapConflict = "門組 {} 的 701 編號對應有衝突";
constexpr std::string_view kGroupNumbersUsedUp = "701 門組編號已用完";
constexpr auto kStationNotUnique = "站號 {} 無法唯一對應到 701 的門位";
constexpr auto kGroupDeviceGone = "門組 {} 有已停用或不存在的卡機";
constexpr auto kGroupPartialDoors = "門組 {} 在站號 {} 只開放部分門位，701 無法等效表示";
constexpr auto kPositionOutOfRange = "用戶位置 {} 超出 701 可用範圍 1～49999";
constexpr auto kNoEquivalentMode = "用戶位置 {} 的管制模式或通行選項尚無等效的 701 匯出格式";
constexpr auto kNoName = "用戶位置 {} 缺少姓名";
constexpr auto kFieldTooLong = "用戶位置 {} 的{}無法完整寫入 701";
constexpr auto kGroupUnmapped = "用戶位置 {} 的門組沒有對應 701 編號";
constexpr auto kExpiryInvalid = "用戶位置 {} 的通行期限日期無效";
constexpr auto kPeopleUnreadable = "無法讀取人員匯出資料：{}";
constexpr auto kValueOutOfWidth = "用戶位置 {} 的{}超出 701 欄位範圍";
constexpr std::string_view kHolidayYear = "假日年度必須介於 2000 到 2099 年";
constexpr auto kHolidaysUnreadable = "無法讀取門禁假日：{}";
constexpr auto kHolidayInvalid = "{} 年的門禁假日含有無效日期";
constexpr auto kTooManyHolidays = "{} 年有 {} 天假日，701 最多可保存 {} 天，超出 {} 天";
constexpr auto kEventsUnreadable = "無法讀取進出紀錄：{}";
constexpr auto kTwoSources = "{} 的站號 {} 有多個來源，701 無法區分";
constexpr auto kDayTooLarge = "{} 的 701 訊息超過單檔 1,000,000 筆上限";
constexpr std::string_view kTooManyEvents = "匯出事件超過 120,000 筆，請縮小日期範圍";

constexpr std::string_view kUsrName = "701Client/Default.usr";
constexpr std::string_view kGrpName = "701Client/Default.grp";
constexpr std::string_view kHolName = "701Client/Default.hol";
constexpr std::string_view kZonName = "701Client/Default.zon";
constexpr auto kHistoryName = "701Server/{:%Y%m%d}.msg";
constexpr std::string_view kReadmeName = "README.txt";
constexpr std::string_view kManifestName = "manifest.json";
constexpr auto kDownloadName = "匯出回701_{:%Y%m%d}-{:%Y%m%d}.zip";
constexpr std::string_view kZipMime = "application/zip";
constexpr std::string_view kExportAudit = "legacy_701_export";
constexpr auto kExportAuditTarget = "{}~{} 假日 {}";
constexpr auto kExportAuditOutcome = "{} 個檔案，事件 {} 筆";

constexpr std::string_view kReadmeTitle = "匯出回 701";
constexpr std::string_view kReadmeSteps =
    "先備份並停止目標 701 程式。將 ZIP 解開到暫存資料夾，以原 701 資料夾副本為底，再依目錄放入檔案。相同日期的事件檔請先保留原件。";
constexpr std::array<std::string_view, 3> kNotes = {
    "每日事件支援正常刷卡通行與出門按鈕。其他類型或欄位不足的事件列入略過筆數。",
    "部門、考勤、薪資、名稱表及生物辨識資料請保留原 701 資料夾備份。",
    "先在 701 測試副本核對門組、時段、期限及停卡。確認後再依現場流程切回。",
};

constexpr int kFirstYear = 2000, kLastYear = 2099;
// The difference between the last and the first day, so both ends together make at most 366 days:
// 2024-01-01 to 2024-12-31 differ by 365 and pass.
constexpr int kMaxSpanDays = 365;
constexpr std::size_t kMaxGeneralGroups = 255;
// The user position is the record index, so the file always has 50,000 x 576 = 28,800,000 bytes,
// and positions without a user stay zero.
constexpr std::size_t kUsrRecords = 50000, kUsrRecordBytes = 576;
constexpr std::size_t kGrpRecords = 256, kGrpRecordBytes = 514;
// Two bytes per holiday in a file of 240 bytes; a larger limit would write past the end of the
// buffer in holiday_file.
constexpr std::size_t kHolidayLimit = 120;
constexpr std::uint32_t kLastPosition = 49999;
// All sixteen door bits set; a membership with fewer bits counts as partial.
constexpr std::int64_t kAllDoors = 0xFFFF;
constexpr std::size_t kMaxDayBytes = 99'999'999;
constexpr std::int64_t kMaxEvents = 120'000;
constexpr std::uint8_t kGrantedSwipe = 11, kExitButton = 16;

// What the older format cannot hold of the stored data.
void put16(std::string& b, std::size_t at, std::uint32_t v) {
  // Low byte first: 2079 is 0x081F and is written as 1F 08. The caller has to make sure that both
  // bytes lie inside the buffer.
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// UTF-16 code units of UTF-8 text; a malformed sequence stands as U+FFFD.
std::u16string utf16_units(std::string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The defaults for a sequence that fails: one replacement character, and only one byte
    // consumed, so decoding picks up again at the next byte.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      const std::size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (need && i + need <= s.size()) {
        std::uint32_t v = need == 2 ? c & 0x1F : need == 3 ? c & 0x0F : c & 0x07;
        bool good = true;
        for (std::size_t k = 1; k < need; ++k) {
          const auto cc = static_cast<unsigned char>(s[i + k]);
          if ((cc & 0xC0) != 0x80) good = false;
          v = (v << 6) | (cc & 0x3F);
        }
        // Refuses longer forms than needed, such as E0 80 80 for zero. Two-byte sequences need no
        // test because their lead bytes start at C2.
        const bool shortest = (need == 3 && v >= 0x800) || (need == 4 && v >= 0x10000) || need == 2;
        if (good && shortest && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    // Values above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, whose upper
    // bits give D83D and whose lower ten bits give DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Writes the text only if it fits whole; it is never cut. `width` is in bytes, and the strict
// comparison keeps at least one zero unit at the end, so a field of 40 bytes takes 19 units. A
// zero unit inside the text is refused because it would end the text early. The terminator itself
// is not written: the buffer must already be zero there.
bool put_text(std::string& b, std::size_t at, std::size_t width, std::string_view text) {
  const std::u16string units = utf16_units(text);
  if (units.size() * 2 >= width || units.find(u'\0') != std::u16string::npos) return false;
  for (std::size_t k = 0; k < units.size(); ++k) put16(b, at + 2 * k, units[k]);
  return true;
}

struct GroupNumbers {
  std::int64_t all_id = 0;
  std::map<std::int64_t, std::uint8_t> by_id;  // ascending group id
};

// Gives each group its number in the old files. Numbers saved in the map table are kept, and the
// remaining groups then take the lowest free numbers in order of id. With groups 3, 5 and 8 and a
// saved 5 -> 1, group 3 gets 2 and group 8 gets 3.
base::Outcome<GroupNumbers> number_groups(db::Db& db) {
  auto all = access_rights::all_access_group_id(db);
  if (!all) return base::refuse(base::RefusalKind::storage, fmt::format(kGroupsUnreadable, all.error().display()));
  auto others = db.query_rows("SELECT id FROM access_groups WHERE id<>?1 ORDER BY id", *all);
  if (!others)
    return base::refuse(base::RefusalKind::storage, fmt::format(kGroupsUnreadable, others.error().display()));
  // Checked before any number is handed out, since each number must fit in one byte.
  if (others->size() > kMaxGeneralGroups) return base::refuse(base::RefusalKind::conflict, fmt::format(kTooManyGroups, others->size()));
  GroupNumbers g;
  g.all_id = *all;
  // The all-access group takes number 0; the numbers handed out further down start at 1.
  g.by_id[*all] = 0;
  std::set<std::int64_t> used;
  // The join leaves out saved numbers whose group no longer exists, so these become free again.
  auto mapped = db.query_rows(
      "SELECT m.group_id,m.source_group FROM legacy_access_group_map m JOIN access_groups g ON g.id=m.group_id "
      "WHERE g.id<>?1",
      *all);
  if (!mapped)
    return base::refuse(base::RefusalKind::storage, fmt::format(kGroupsUnreadable, mapped.error().display()));
  for (const auto& r : *mapped) {
    const std::int64_t id = r[0].i, number = r[1].i;
    // Besides the range, a number saved for two groups or a group saved with two numbers is a
    // conflict, because the export could not tell which one holds.
    if (number < 0 || number > 255 || used.contains(number) || g.by_id.contains(id))
      return base::refuse(base::RefusalKind::conflict, fmt::format(kGroupMapConflict, id));
    used.insert(number);
    g.by_id[id] = static_cast<std::uint8_t>(number);
  }
  std::int64_t next = 1;  // numbers handed out here are never offered twice
  for (const auto& r : *others) {
    if (g.by_id.contains(r[0].i)) continue;
    while (next <= 255 && used.contains(next)) ++next;
    if (next > 255) return base::refuse(base::RefusalKind::conflict, kGroupNumbersUsedUp);
    g.by_id[r[0].i] = static_cast<std::uint8_t>(next++);
  }
  return g;
}

// Each group record holds a bitmap of stations that starts at its third byte. Station 10 of group
// number 3 sets bit 2 of byte 3 x 514 + 2 + 1 = 1545. Only whole stations can be expressed this
// way, so partial door rights are refused.
base::Outcome<std::string> group_file(db::Db& db, const GroupNumbers& groups) {
  auto nodes = db.query_rows("SELECT node FROM configured_devices WHERE retired_at IS NULL ORDER BY node");
  if (!nodes) return base::refuse(base::RefusalKind::storage, fmt::format(kGroupsUnreadable, nodes.error().display()));
  std::set<std::int64_t> seen;
  for (const auto& r : *nodes) {
    const std::int64_t node = r[0].i;
    // The bitmap knows a station only by its number, so two active devices with the same number
    // could not be told apart. The upper bound of 254 also keeps node / 8 at 31 or less.
    if (node < 1 || node > 254 || !seen.insert(node).second) return base::refuse(base::RefusalKind::conflict, fmt::format(kStationNotUnique, node));
  }
  std::string file(kGrpRecords * kGrpRecordBytes, '\0');
  for (const auto& [id, number] : groups.by_id) {
    // The left join keeps memberships whose device is retired or gone; they come back with a null
    // node and are refused below instead of vanishing from the export. Memberships without any
    // door are left out.
    auto rows = db.query_rows(
        "SELECT d.node,m.door_bits FROM access_group_devices m\n"
        "                  LEFT JOIN configured_devices d ON d.device_key=m.device_key AND d.retired_at IS NULL\n"
        "                  WHERE m.group_id=?1 AND m.door_bits<>0",
        id);
    if (!rows) return base::refuse(base::RefusalKind::storage, fmt::format(kGroupsUnreadable, rows.error().display()));
    for (const auto& r : *rows) {
      if (r[0].is_null()) return base::refuse(base::RefusalKind::conflict, fmt::format(kGroupDeviceGone, id));
      const std::int64_t node = r[0].i;
      if (r[1].i != kAllDoors) return base::refuse(base::RefusalKind::conflict, fmt::format(kGroupPartialDoors, id, node));
      const std::size_t at = number * kGrpRecordBytes + 2 + static_cast<std::size_t>(node / 8);
      file[at] = static_cast<char>(static_cast<unsigned char>(file[at]) | (1u << (node % 8)));
    }
  }
  return file;
}

// One person row read in the widths of the people file.
struct PersonRow {
  std::int64_t user_no = 0;
  std::string name, emp_id, alias, status;
  std::uint32_t card = 0;
  std::uint16_t pin = 0;
  std::uint8_t mode = 0, zone = 0;
  std::optional<std::int64_t> group;
  bool options = false, expiry = false;
  std::uint8_t expire_y = 0, expire_m = 0, expire_d = 0;
};

// Reads the columns by position, in the order of kPeopleQuery, so the two have to change together.
// The user position is taken as it is; write_person checks its range.
base::Outcome<PersonRow> read_person(const db::Row& r) {
  PersonRow p;
  p.user_no = r[0].i;
  // Refuses values that are not integers or do not fit the target width, so the narrowing casts
  // further down cannot alter a number. The label names the field in the message.
  auto fits = [&](int col, std::int64_t max, std::string_view label) -> base::Outcome<std::int64_t> {
    if (r[col].type != db::Value::Type::Integer || r[col].i < 0 || r[col].i > max)
      return base::refuse(base::RefusalKind::conflict, fmt::format(kPeopleUnreadable, fmt::format(kValueOutOfWidth, p.user_no, label)));
    return r[col].i;
  };
  p.name = r[1].s, p.emp_id = r[2].s, p.alias = r[3].s, p.status = r[6].s;
  auto card = fits(4, std::numeric_limits<std::uint32_t>::max(), "卡號");
  if (!card) return std::unexpected(card.error());
  auto pin = fits(5, 0xFFFF, "密碼");
  if (!pin) return std::unexpected(pin.error());
  auto mode = fits(7, 255, "管制模式");
  if (!mode) return std::unexpected(mode.error());
  auto zone = fits(8, 255, "時段");
  if (!zone) return std::unexpected(zone.error());
  // The three date parts are checked for width even when the expiry is switched off; whether they
  // form a real date is tested in write_person.
  auto y = fits(12, 255, "期限年");
  if (!y) return std::unexpected(y.error());
  auto m = fits(13, 255, "期限月");
  if (!m) return std::unexpected(m.error());
  auto d = fits(14, 255, "期限日");
  if (!d) return std::unexpected(d.error());
  p.card = static_cast<std::uint32_t>(*card);
  p.pin = static_cast<std::uint16_t>(*pin);
  p.mode = static_cast<std::uint8_t>(*mode), p.zone = static_cast<std::uint8_t>(*zone);
  if (!r[9].is_null()) p.group = r[9].i;
  p.options = r[10].i != 0;
  p.expiry = r[11].i != 0;
  p.expire_y = static_cast<std::uint8_t>(*y), p.expire_m = static_cast<std::uint8_t>(*m);
  p.expire_d = static_cast<std::uint8_t>(*d);
  return p;
}

// Fills one record of a buffer that must already be zero, since fields that are not set are left
// alone. A refusal can come after some fields were written, so the caller has to discard the
// buffer then.
base::Outcome<void> write_person(std::string& file, const PersonRow& p, const GroupNumbers& groups) {
  if (p.user_no < 1 || p.user_no > kLastPosition) return base::refuse(base::RefusalKind::conflict, fmt::format(kPositionOutOfRange, p.user_no));
  std::uint8_t flags = 0;
  // An inactive person keeps the mode bits at zero and is exported whatever mode or options are
  // stored. For others a mode above 2 is refused, and the options stand in the way only of modes 1
  // and 2.
  if (p.status != "inactive") {
    if (p.mode > 2) return base::refuse(base::RefusalKind::conflict, fmt::format(kNoEquivalentMode, p.user_no));
    if (p.mode != 0) {
      if (p.options) return base::refuse(base::RefusalKind::conflict, fmt::format(kNoEquivalentMode, p.user_no));
      // Mode 1 becomes 64 and mode 2 becomes 128, the two top bits of the flag byte.
      flags = static_cast<std::uint8_t>(p.mode * 64);
    }
  }
  if (base::trim_ascii(p.name).empty()) return base::refuse(base::RefusalKind::conflict, fmt::format(kNoName, p.user_no));
  const std::size_t base = static_cast<std::size_t>(p.user_no) * kUsrRecordBytes;
  // Offset and width of each text field, in bytes from the start of the record; the label goes
  // into the message when a text does not fit.
  for (const auto& [at, width, text, label] : {std::tuple{16, 40, &p.emp_id, "工號"}, std::tuple{56, 64, &p.name, "姓名"},
                                               std::tuple{204, 40, &p.alias, "別名"}}) {
    if (!put_text(file, base + at, width, *text)) return base::refuse(base::RefusalKind::conflict, fmt::format(kFieldTooLong, p.user_no, label));
  }
  put16(file, base + 0, p.pin);
  put16(file, base + 524, p.pin);
  // The card number is split: 12345678 is 0xBC614E, so 0x614E goes to byte 2 and 0x00BC to byte
  // 12.
  put16(file, base + 2, p.card & 0xFFFF);
  put16(file, base + 12, p.card >> 16);
  if (p.group) {
    auto it = groups.by_id.find(*p.group);
    if (it == groups.by_id.end()) return base::refuse(base::RefusalKind::conflict, fmt::format(kGroupUnmapped, p.user_no));
    file[base + 6] = static_cast<char>(it->second);
  }
  file[base + 10] = static_cast<char>(p.zone);
  file[base + 140] = static_cast<char>(0xD0);
  file[base + 141] = 0x07;
  file[base + 142] = 0x01;
  file[base + 143] = 0x01;
  // Without an expiry the date fields still get 2079-12-31, and flag 0x04 stays off.
  int year = 2079;
  unsigned month = 12, day = 31;
  if (p.expiry) {
    const base::Date date{std::chrono::year{2000 + p.expire_y}, std::chrono::month{p.expire_m},
                          std::chrono::day{p.expire_d}};
    // The stored year counts from 2000, so 30 means 2030. A date such as 2030-02-30 is refused
    // instead of being moved to a neighbouring day.
    if (p.expire_y > 200 || !date.ok()) return base::refuse(base::RefusalKind::conflict, fmt::format(kExpiryInvalid, p.user_no));
    year = 2000 + p.expire_y, month = p.expire_m, day = p.expire_d;
    flags |= 0x04;
  }
  put16(file, base + 14, static_cast<std::uint32_t>(year));
  file[base + 8] = static_cast<char>(month);
  file[base + 9] = static_cast<char>(day);
  // Written last because the mode and the expiry both add to it: mode 1 with an expiry gives 64 +
  // 4 = 0x44.
  file[base + 5] = static_cast<char>(flags);
  return {};
}

// Yields 15 columns. The options column is true as soon as one of seven settings differs from its
// default, which is 1 for the two omit settings and 0 for the others. The left join keeps users
// without an access row, who come out with mode 0 and no group.
constexpr std::string_view kPeopleQuery =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.emp_id,''),COALESCE(u.alias,''),\n"
    "                    COALESCE(u.card_tag,0),COALESCE(u.pin,0),u.employment_status,\n"
    "                    COALESCE(a.mode,0),COALESCE(a.zone,0),a.group_id,\n"
    "                    COALESCE(a.zone2,0)<>0 OR COALESCE(a.patrol,0)<>0\n"
    "                      OR COALESCE(a.fp_card_omit,1)<>1 OR COALESCE(a.card_fp_omit,1)<>1\n"
    "                      OR COALESCE(a.guest,0)<>0 OR COALESCE(a.pwd_change,0)<>0\n"
    "                      OR COALESCE(a.antipassback,0)<>0,\n"
    "                    COALESCE(a.expire_enable,0),COALESCE(a.expire_y,0),\n"
    "                    COALESCE(a.expire_m,0),COALESCE(a.expire_d,0)\n"
    "             FROM users u LEFT JOIN user_access a USING(user_no) ORDER BY u.user_no";

// Steps through the users one row at a time, so that only the output buffer is large. The first
// person who cannot be expressed ends the export.
base::Outcome<std::string> people_file(db::Db& db, const GroupNumbers& groups) {
  std::string file(kUsrRecords * kUsrRecordBytes, '\0');
  auto st = db.prepare(kPeopleQuery);
  if (!st) return base::refuse(base::RefusalKind::storage, fmt::format(kPeopleUnreadable, st.error().display()));
  // Must equal the number of columns in kPeopleQuery, because read_person indexes up to column 14.
  const int columns = 15;
  for (;;) {
    auto more = st->step();
    if (!more) return base::refuse(base::RefusalKind::storage, fmt::format(kPeopleUnreadable, more.error().display()));
    if (!*more) break;
    db::Row row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.push_back(st->value(c));
    auto person = read_person(row);
    if (!person) return std::unexpected(person.error());
    if (auto w = write_person(file, *person, groups); !w) return std::unexpected(w.error());
  }
  return file;
}

// Returns the file and the number of holidays in it. More than 120 are refused, never cut, and the
// message says by how many the year exceeds the limit.
base::Outcome<std::pair<std::string, std::size_t>> holiday_file(db::Db& db, int year) {
  if (year < kFirstYear || year > kLastYear) return base::refuse(base::RefusalKind::invalid_input, kHolidayYear);
  auto rows = db.query_rows("SELECT date FROM holiday_dates WHERE date >= ?1 AND date <= ?2 ORDER BY date",
                            fmt::format("{}-01-01", year), fmt::format("{}-12-31", year));
  if (!rows) return base::refuse(base::RefusalKind::storage, fmt::format(kHolidaysUnreadable, rows.error().display()));
  std::vector<std::chrono::year_month_day> dates;
  for (const auto& r : *rows) {
    auto d = timezones::parse_holiday_date(r[0].s);
    if (!d) return base::refuse(base::RefusalKind::conflict, fmt::format(kHolidayInvalid, year));
    dates.push_back(*d);
  }
  if (dates.size() > kHolidayLimit)
    return base::refuse(base::RefusalKind::conflict, fmt::format(kTooManyHolidays, year, dates.size(), kHolidayLimit, dates.size() - kHolidayLimit));
  std::string file(legacy::kHolidayFileBytes, '\0');
  // Entries are packed from the start in date order; the rest stays 0/0, which decode_holiday_file
  // takes as empty slots. The year is lost in this format, which is why one export holds one year.
  for (std::size_t k = 0; k < dates.size(); ++k) {
    file[2 * k] = static_cast<char>(static_cast<unsigned>(dates[k].month()));
    file[2 * k + 1] = static_cast<char>(static_cast<unsigned>(dates[k].day()));
  }
  return std::pair{std::move(file), dates.size()};
}

// Lets the zone encoder produce hexadecimal text in little byte order and turns it back into
// bytes, so the layout is kept in one place. The count is the number of zones in the loaded state.
base::Outcome<std::pair<std::string, std::size_t>> zone_file(db::Db& db) {
  auto state = timezones::load_timezone_state(db);
  if (!state) return base::refuse(base::RefusalKind::storage, state.error().text);
  auto hex = timezones::encode_zon_hex(state->zones, "little");
  if (!hex) return base::refuse(base::RefusalKind::conflict, hex.error().text);
  auto bytes = legacy::decode_hex_bytes(*hex);
  if (!bytes) return base::refuse(base::RefusalKind::conflict, bytes.error().text);
  return std::pair{std::move(*bytes), state->zones.size()};
}

// "YYYY-MM-DD HH:MM:SS" exactly, as the history record carries it.
std::optional<legacy::HistoryEvent> event_time(std::string_view t) {
  if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) { return base::parse_u32(t.substr(at, n)); };
  // Tests the first character of each number itself, so a sign or blank there is refused whatever
  // the number parser would accept.
  for (std::size_t at : {0u, 5u, 8u, 11u, 14u, 17u})
    if (t[at] < '0' || t[at] > '9') return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const base::Date date{std::chrono::year{static_cast<int>(*y)}, std::chrono::month{*mo}, std::chrono::day{*d}};
  // Second 60 is let through, as a leap second can have it.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  legacy::HistoryEvent e;
  e.year = static_cast<int>(*y);
  e.month = static_cast<std::uint8_t>(*mo), e.day = static_cast<std::uint8_t>(*d);
  e.hour = static_cast<std::uint8_t>(*h), e.minute = static_cast<std::uint8_t>(*mi), e.second = static_cast<std::uint8_t>(*s);
  return e;
}

// Carried from day to day, so the event limit applies to the whole range and not to one file.
struct EventTotals {
  std::int64_t events = 0, skipped = 0;
};

// The history file of one day (empty when no event is written), with its counts added.
base::Outcome<std::string> history_file(db::Db& db, sys_days day, EventTotals& totals) {
  const std::string day_text = base::format_date(base::Date{day});
  auto st = db.prepare_cached(
      "SELECT node,event_time,func_code,user_no,card_tag,port,source_device\n"
      "         FROM access_events WHERE event_time>=?1 AND event_time<?2 ORDER BY event_time,id");
  if (!st) return base::refuse(base::RefusalKind::storage, fmt::format(kEventsUnreadable, st.error().display()));
  // The range is half open, from midnight to the next midnight, so an event at 00:00:00 belongs to
  // exactly one day. Comparing as text works because the fixed-width form sorts by time.
  if (auto b = (*st)->bind_all(day_text + " 00:00:00", base::format_date(base::Date{day + std::chrono::days{1}}) + " 00:00:00");
      !b)
    return base::refuse(base::RefusalKind::storage, fmt::format(kEventsUnreadable, b.error().display()));
  std::string file;
  // Station to source for this day only. It is filled from events that are written, so a skipped
  // row cannot cause a conflict, and rows without a source are not compared.
  std::map<std::int64_t, std::string> sources;
  std::int64_t skipped = 0, written = 0;
  auto in = [](const db::Value& v, std::int64_t lo, std::int64_t hi) {
    return v.type == db::Value::Type::Integer && v.i >= lo && v.i <= hi;
  };
  for (;;) {
    auto more = (*st)->step();
    if (!more) return base::refuse(base::RefusalKind::storage, fmt::format(kEventsUnreadable, more.error().display()));
    if (!*more) break;
    const db::Value node = (*st)->value(0), func = (*st)->value(2), user = (*st)->value(3), card = (*st)->value(4),
                    port = (*st)->value(5);
    const std::optional<legacy::HistoryEvent> when = event_time((*st)->text(1));
    // Skips a row unless each value has integer type and fits its field in the record, which makes
    // the casts below lossless. An event without a port has a null there and is skipped as well.
    if (!in(user, 0, 0xFFFF) || !in(card, 0, std::numeric_limits<std::uint32_t>::max()) || !in(port, 0, 255) ||
        !in(node, 1, 254) || !(in(func, kGrantedSwipe, kGrantedSwipe) || in(func, kExitButton, kExitButton)) || !when) {
      ++skipped;
      continue;
    }
    const std::string source = (*st)->text(6);
    if (!source.empty()) {
      auto [it, first] = sources.emplace(node.i, source);
      if (!first && it->second != source) return base::refuse(base::RefusalKind::conflict, fmt::format(kTwoSources, day_text, node.i));
    }
    // Tested before the append, so a file is refused only when one more event would follow a full
    // one.
    if (file.size() > kMaxDayBytes) return base::refuse(base::RefusalKind::conflict, fmt::format(kDayTooLarge, day_text));
    legacy::HistoryEvent e = *when;
    e.node = static_cast<std::uint8_t>(node.i);
    e.func_code = static_cast<std::uint8_t>(func.i);
    e.port = static_cast<std::uint8_t>(port.i);
    e.user_no = static_cast<std::uint16_t>(user.i);
    e.card = static_cast<std::uint32_t>(card.i);
    const auto record = legacy::encode_history_record(e);
    file.append(reinterpret_cast<const char*>(record.data()), record.size());
    ++written;
  }
  totals.skipped += skipped;
  totals.events += written;
  // Tested after a whole day has been added; exactly 120,000 events still pass.
  if (totals.events > kMaxEvents) return base::refuse(base::RefusalKind::conflict, kTooManyEvents);
  return file;
}

std::string readme_text() {
  // Starts with the UTF-8 byte order mark, so that Windows editors recognise the encoding of the
  // Chinese text.
  std::string t = "\xEF\xBB\xBF";
  t += fmt::format("{}\r\n\r\n{}\r\n\r\n", kReadmeTitle, kReadmeSteps);
  for (auto note : kNotes) t += fmt::format("{}\r\n", note);
  return t;
}

// The name is copied into the manifest list before it is moved into the member; the other order
// would list an empty name.
void add_member(LegacyExport& out, json::Array& files, std::string name, std::string data, std::size_t count) {
  files.push_back(json::Object{{"count", static_cast<unsigned long long>(count)}, {"file", name}});
  out.members.push_back(zip::ZipEntry{std::move(name), std::move(data)});
}

}  // namespace

// Gives nothing when any of the three texts is unreadable. The year is only held to what fits an
// int here; holiday_file decides whether it is a year the format can carry.
std::optional<ExportRequest> read_export_request(std::string_view from, std::string_view to, std::string_view year) {
  auto f = base::parse_ymd(from);
  auto t = base::parse_ymd(to);
  auto y = base::parse_i64(year);
  if (!f || !t || !y || *y < std::numeric_limits<std::int32_t>::min() || *y > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return ExportRequest{*f, *t, static_cast<int>(*y)};
}

// The range is checked before the database is touched, and every reader below runs inside the one
// transaction. The holiday year is independent of the event dates and may lie outside them.
base::Outcome<LegacyExport> legacy_events_transfer(db::Db& db, base::Date from, base::Date to, int year) {
  const sys_days first{from}, last{to};
  auto in_years = [](base::Date d) { return int(d.year()) >= kFirstYear && int(d.year()) <= kLastYear; };
  if (last < first || (last - first).count() > kMaxSpanDays || !in_years(from) || !in_years(to))
    return base::refuse(base::RefusalKind::invalid_input, kDateRange);

  // One read of the database: every member describes the same state.
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  auto groups = number_groups(db);
  if (!groups) return std::unexpected(groups.error());
  auto grp = group_file(db, *groups);
  if (!grp) return std::unexpected(grp.error());
  auto usr = people_file(db, *groups);
  if (!usr) return std::unexpected(usr.error());
  // Counted in the same transaction as the people file, so a user added meanwhile cannot make the
  // count differ from the content.
  auto people = db.query_int("SELECT COUNT(*) FROM users");
  if (!people) return db::refused(people.error());
  auto hol = holiday_file(db, year);
  if (!hol) return std::unexpected(hol.error());
  auto zon = zone_file(db);
  if (!zon) return std::unexpected(zon.error());

  LegacyExport out;
  json::Array files;
  add_member(out, files, std::string(kUsrName), std::move(*usr), static_cast<std::size_t>(people->value_or(0)));
  add_member(out, files, std::string(kGrpName), std::move(*grp), groups->by_id.size());
  add_member(out, files, std::string(kHolName), std::move(hol->first), hol->second);
  add_member(out, files, std::string(kZonName), std::move(zon->first), zon->second);

  EventTotals totals;
  for (sys_days day = first; day <= last; day += std::chrono::days{1}) {
    // The totals run over all days, so the difference around the call is the count of this day.
    const std::int64_t before = totals.events;
    auto file = history_file(db, day, totals);
    if (!file) return std::unexpected(file.error());
    // A day without a written event gets no member, but its skipped events are already in the
    // totals.
    if (file->empty()) continue;
    add_member(out, files, fmt::format(kHistoryName, day), std::move(*file),
               static_cast<std::size_t>(totals.events - before));
  }
  if (auto s = tx->commit(); !s) return db::refused(s.error());

  json::Array notes;
  for (auto n : kNotes) notes.emplace_back(n);
  json::Object manifest{{"ok", true},
                        {"from", base::format_date(from)},
                        {"to", base::format_date(to)},
                        {"year", year},
                        {"files", std::move(files)},
                        {"events", totals.events},
                        {"skipped", totals.skipped},
                        {"notes", std::move(notes)}};
  // Hashes the manifest without its fingerprint, then the name, length and data of each member, so
  // a change in any of them changes the fingerprint. The README and the manifest join the package
  // only afterwards, as the manifest has to carry the result.
  crypto::Sha256Stream digest;
  digest.add(json::dump(json::Value(manifest)));
  for (const auto& m : out.members) {
    std::array<char, 8> length{};
    std::uint64_t n = m.data.size();
    // Eight bytes, lowest first, whatever the machine's own order: 300 becomes 2C 01 and six
    // zeros.
    for (auto& b : length) b = static_cast<char>(n & 0xFF), n >>= 8;
    digest.add(m.name);
    digest.add(std::string_view(length.data(), length.size()));
    digest.add(m.data);
  }
  manifest["fingerprint"] = digest.finish_hex();
  out.manifest = json::dump(json::Value(std::move(manifest)));
  out.events = totals.events;
  out.members.push_back(zip::ZipEntry{std::string(kReadmeName), readme_text()});
  // Copied, not moved, because the caller still gets the manifest text in the result.
  out.members.push_back(zip::ZipEntry{std::string(kManifestName), out.manifest});
  return out;
}

// Packs the members into one archive and puts it into the JSON answer as base64, since JSON cannot
// carry raw bytes. The member count includes the README and the manifest: three days with events
// give 4 + 3 + 2 = 9.
base::Outcome<ExportDownload> export_download(const LegacyExport& package, const ExportRequest& request) {
  auto archive = zip::write_zip_archive(package.members);
  if (!archive) return base::refuse(base::RefusalKind::unavailable, archive.error());
  ExportDownload d;
  d.members = package.members.size();
  d.events = package.events;
  d.body = base::answer_with_ok(true, json::Object{{"b64", xlsx::base64_encode(*archive)},
                                                   {"mime", kZipMime},
                                                   {"name", fmt::format(kDownloadName, sys_days{request.from},
                                                                        sys_days{request.to})}});
  return d;
}

// Takes its counts from the finished download, so it can only follow a successful export_download.
db::Status audit_export(db::Db& db, std::optional<std::int64_t> actor, const ExportRequest& request,
                        const ExportDownload& download) {
  return auth::write_audit(
      db, actor, kExportAudit,
      fmt::format(kExportAuditTarget, base::format_date(request.from), base::format_date(request.to), request.year),
      auth::AuditOutcome::detail(fmt::format(kExportAuditOutcome, download.members, download.events)));
}

}  // namespace legacy_migration
