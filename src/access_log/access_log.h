// The access log: every stored access event and every remote door command of the console in one
// list with one running number, its filter options and its spreadsheet export. Reads only; names,
// departments and doors are shown as they were stored, only the card owner is looked up live.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/parse.h"
#include "db/sqlite.h"

namespace access_log {

// A comma list of positions or department ids as sent, all but digits and commas dropped: its
// numbers in order (pieces of more than 18 digits left out), each with whether it was written
// plainly, without a leading zero. The log's own query matches only the plainly written ones; its
// reading through the people and departments takes "012" as 12 too.
struct NumberList {
  struct Number {
    std::int64_t value = 0;
    bool plain = false;
  };
  bool sent = false;  // a digit or a comma was sent: a list of commas alone matches nobody
  std::vector<Number> numbers;
};
NumberList read_number_list(std::string_view text);

// The filter as the query string gave it: the date bounds and lists read (none when not given),
// texts untrimmed, numbers 0 when missing or invalid. What each field selects, and how it is normalised
// first, is this module's business.
struct AccessLogFilter {
  std::optional<base::Date> from, to;
  std::string device, devices, q, origin;
  std::int64_t user_no = 0;
  std::string area, result;
  std::int64_t dept = 0;
  std::string direction, exclude, card, sort, order;
  NumberList users;
  std::int64_t user_from = 0, user_to = 0;
  NumberList depts;
};

// One record of the log, from an access event or a door command.
struct AccessLogRow {
  std::int64_t seq = 0;
  std::string time;
  std::int64_t node = 0;
  std::int64_t user_no = 0;
  std::string card;
  std::string name, alias, emp_id, dept, title;
  std::int64_t dept_id = 0;
  std::string event;
  std::string source_device;
  std::string device_name;
  bool source_known = false;
  std::int64_t func_code = -1;
  std::int64_t card_owner = 0;
  std::string card_owner_name;
  // The card owner's department now, and whether the owner may not pass at all (no access set,
  // or set to no passage), which no card machine write cures.
  std::string card_owner_dept;
  bool card_owner_blocked = false;
  std::string origin;  // "card" or "system"
  std::int64_t id = 0;
  std::string area, direction, door_name;
  std::string reason;
  std::string kind;  // "pass", "remote", "device" or "system"
  bool orphan = false;
};

inline constexpr std::int64_t kPageSize = 100;
inline constexpr std::int64_t kExportLimit = 100000;
inline constexpr std::size_t kDescMaxChars = 500;

inline constexpr std::string_view kNoCardText = "—";
inline constexpr std::string_view kAllowPrefix = "允許｜";
inline constexpr std::string_view kDenyPrefix = "拒絕｜";
inline constexpr std::string_view kNoDoorReason = "no_door";
inline constexpr std::string_view kNoDoorEventText = "拒絕｜沒有此門權限（卡機回報卡片無效）";
inline constexpr std::string_view kNoRecordsForAccountText = "這個帳號沒有可查看的進出紀錄";
inline constexpr std::string_view kExportAuditAction = "access_log_export";

// The number of matching records.
db::Result<std::int64_t> count_access_log(db::Db& db, const AccessLogFilter& filter);

// The matching records in the requested order, numbered, from `offset`.
db::Result<std::vector<AccessLogRow>> fetch_access_log_rows(db::Db& db, const AccessLogFilter& filter,
                                                            std::int64_t limit, std::int64_t offset);

// {"ok":true,"page":…,"page_size":100,"rows":[…],"total":…}; a page beyond the last serves the
// last, page 0 serves page 1.
db::Result<base::Document> access_log_page(db::Db& db, const AccessLogFilter& filter, std::uint64_t page);

// The page with only the basic report's keys set, in `seq` order; `user_no` other than 0 keeps
// that person's records only (the account scope of the caller).
db::Result<base::Document> access_log_page_basic(db::Db& db, std::optional<base::Date> from,
                                                 std::optional<base::Date> to, std::string_view device,
                                                 std::string_view q, std::string_view origin, std::uint64_t page,
                                                 std::int64_t user_no = 0);

// {"departments":[…],"devices":[…],"ok":true,"people":[…]}; a limited account gets no departments
// and only its own person.
db::Result<base::Document> access_log_options(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no);

// What the options carry of the people: each of them, or, for a picker that searches them on the
// server, only "people_count" (the entries the list would have) and "people_without_department"
// (whether any of them has no department).
enum class OptionsPeople { listed, counted };

struct OptionsAnswer {
  std::string tag;                  // the entity tag, empty when the answer can have none
  std::optional<base::Document> body;  // none when the tag is one the browser already holds
};

// Whether the browser already holds the answer of this entity tag.
using HeldTag = std::function<bool(std::string_view tag)>;

// The options with their entity tag, read from one snapshot: the tag changes whenever the answer
// may (people, departments, card machines, the file, the scope, the form or the program), so a
// tag the browser holds is answered with no body.
db::Result<OptionsAnswer> access_log_options_answer(db::Db& db, bool limited, std::optional<std::uint32_t> own_user_no,
                                                    OptionsPeople people, const HeldTag& held);

inline constexpr std::size_t kPeopleSearchLimit = 50;
inline constexpr std::size_t kPeopleSearchMaxLimit = 200;

// The people picker's search: {"ok":true,"people":[…],"total":n}, the entries of the options'
// people list whose "#<position> <position> <name> <department>" contains `q` (trimmed; both
// lower-cased), by position, at most `limit` of them (0 gives kPeopleSearchLimit, more than
// kPeopleSearchMaxLimit gives that), and `total` how many match. An empty `q` matches everybody;
// a limited account finds only its own person.
db::Result<base::Document> search_access_log_people(db::Db& db, std::string_view q, std::size_t limit, bool limited,
                                                    std::optional<std::uint32_t> own_user_no);

// The known column keys of `cols` in the order given, each once; the default list when none.
std::vector<std::string> parse_export_columns(std::string_view cols);

struct ExportedLog {
  std::string workbook;
  std::int64_t count = 0;
};

// The workbook of the matching records; more than kExportLimit of them is refused as invalid input.
base::Outcome<ExportedLog> access_log_export(db::Db& db, const AccessLogFilter& filter,
                                             const std::vector<std::string>& columns, std::string_view scenario,
                                             std::string_view caption);

// The first `max_chars` characters of a UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// "進出紀錄　查詢條件：" + (desc, or "全部") + "　匯出：" + now + " " + account name.
std::string export_caption(std::string_view desc, std::string_view now_minutes, std::string_view account_name);

// "進出紀錄_YYYYMMDD.xlsx", "進出紀錄_YYYYMMDD-YYYYMMDD.xlsx" or "進出紀錄.xlsx" from the trimmed dates.
std::string export_file_name(std::string_view from, std::string_view to);

}  // namespace access_log
