// The request record of the roster import, its hash, and the lookups the import and its
// template share: the month, the staff list and the shift codes.
#include <fmt/format.h>

#include "attendance/workbench/roster_import.h"
#include "attendance/workbench/workbench_config.h"
#include "base/strings.h"
#include "crypto/sha256.h"

namespace attendance {
namespace {

using base::json::Value;

// The order of the entries is the index order that import_input_from_json uses: 0 the month, 1 the
// workbook, 2 the review. Reorder them only together with those indices.
constexpr std::array<JsonField, 3> kInputFields = {{{"month", true, true}, {"workbook", true, true}, {"review", false, false}}};
constexpr std::array<JsonField, 4> kReviewFields = {
    {{"skip", false, true}, {"replace", false, true}, {"user_no", false, true}, {"shifts", false, true}}};
constexpr JsonRecord kInputRecord{"struct Input with 3 elements", kInputFields};
constexpr JsonRecord kReviewRecord{"struct Review with 4 elements", kReviewFields};

// The column order is the one list_import_people reads by position. Null text fields come back as
// empty strings, so an employment without an end date has an empty employment_end. Retired
// identities are left out, so a row carries the person id in use now.
constexpr std::string_view kImportPeopleSql =
    "SELECT p.id,u.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),COALESCE(u.employment_start,''),"
    "COALESCE(u.employment_end,''),u.employment_status FROM person_identity p JOIN users u ON u.user_no=p.user_no "
    "WHERE p.retired_at IS NULL AND u.person_kind='staff' ORDER BY u.user_no";
constexpr std::string_view kNoShiftListText = "無法讀取班別";
constexpr std::string_view kBadShiftCodeText = "班別代碼無效";
constexpr std::string_view kNoArrangementLabel = "未安排";
constexpr std::string_view kShiftJoiner = "＋";
constexpr std::string_view kAutoShiftsLabel = "自動判班 · {}";

// A member that is absent and one sent as an explicit null count the same.
bool is_null(const Value* v) { return !v || v->is_null(); }

// Absent or null reads as false. Nothing is coerced: 0, 1 or "true" is refused as an invalid type.
base::Outcome<bool> read_flag(const Value* v, std::string_view at) {
  if (is_null(v)) return false;
  if (v->kind != Value::Kind::Bool) return base::refuse(base::RefusalKind::invalid_input, json_fault(at, "invalid type: " + describe_json(*v) + ", expected a boolean"));
  return v->boolean;
}

// The members are read in field order and the first one at fault ends the reading, so a refusal
// names one place even when several are wrong.
base::Outcome<ImportReview> review_from_json(const Value& v, std::string_view at) {
  auto m = record_members(v, at, kReviewRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  ImportReview r;
  auto skip = read_flag((*m)[0], json_member_at(at, "skip"));
  if (!skip) return std::unexpected(std::move(skip.error()));
  auto replace = read_flag((*m)[1], json_member_at(at, "replace"));
  if (!replace) return std::unexpected(std::move(replace.error()));
  r.skip = *skip;
  r.replace = *replace;
  // Without a number the field stays empty, which keeps "no person given" apart from every real
  // user number.
  if (!is_null((*m)[2])) {
    auto user = read_json_u32(*(*m)[2], json_member_at(at, "user_no"));
    if (!user) return std::unexpected(std::move(user.error()));
    r.user_no = *user;
  }
  if (!is_null((*m)[3])) {
    const std::string where = json_member_at(at, "shifts");
    auto list = read_json_list<std::string>(*(*m)[3], where, read_json_text);
    if (!list) return std::unexpected(std::move(list.error()));
    // The length is checked before the four elements are indexed below. A list of three gives
    // "invalid length 3, expected 4"; unused places still have to be sent.
    if (list->size() != 4) return base::refuse(base::RefusalKind::invalid_input, json_fault(where, fmt::format("invalid length {}, expected 4", list->size())));
    r.shifts = std::array<std::string, 4>{(*list)[0], (*list)[1], (*list)[2], (*list)[3]};
  }
  return r;
}

// Hashes what was read and not what was sent: all four members are written even when unset, so
// "skip": null and "skip": false give the same text.
Value review_hash_json(const ImportReview& r) {
  Value shifts;
  if (r.shifts) shifts = base::json::Array(r.shifts->begin(), r.shifts->end());
  return base::json::ordered({{"skip", r.skip}, {"replace", r.replace}, {"user_no", r.user_no}, {"shifts", shifts}});
}

}  // namespace

base::Outcome<ImportInput> import_input_from_json(const Value& v, std::string_view at) {
  auto m = record_members(v, at, kInputRecord);
  if (!m) return std::unexpected(std::move(m.error()));
  ImportInput input;
  // Both are required in either form, so the reader has found them.
  auto month = read_json_text(*(*m)[0], json_member_at(at, "month"));
  if (!month) return std::unexpected(std::move(month.error()));
  auto workbook = read_json_text(*(*m)[1], json_member_at(at, "workbook"));
  if (!workbook) return std::unexpected(std::move(workbook.error()));
  input.month = std::move(*month);
  input.workbook = std::move(*workbook);
  // A request without a review leaves the map empty. Unlike the members inside an entry, a review
  // that is present but null is not taken as absent: it fails the object test and is refused.
  if (const Value* review = (*m)[2]) {
    const std::string where = json_member_at(at, "review");
    if (!review->is_object())
      return base::refuse(base::RefusalKind::invalid_input, json_fault(where, "invalid type: " + describe_json(*review) + ", expected a map"));
    for (const auto& [name, entry] : review->object) {
      // Object names are text, so the row number is parsed from it; a name such as "abc" refuses
      // the whole request instead of being passed over.
      auto row = base::parse_u64(name);
      if (!row) return base::refuse(base::RefusalKind::invalid_input, json_fault(where, "invalid row number \"" + name + "\""));
      auto r = review_from_json(entry, json_member_at(where, name));
      if (!r) return std::unexpected(std::move(r.error()));
      // The first entry for a row number stays. A later name that parses to the same number is
      // still checked for faults, but its content is dropped.
      input.review.emplace(*row, std::move(*r));
    }
  }
  return input;
}

// The map walks the rows by number, so row 2 is written before row 10 although "10" sorts before
// "2" as text; the order in which the client sent them has no effect. The workbook goes in as its
// Base64 text and the reason as the second array element, so a change to either gives another
// hash.
std::string import_request_hash(const ImportInput& input, std::string_view reason) {
  base::json::Members review;
  for (const auto& [row, r] : input.review) review.emplace_back(std::to_string(row), review_hash_json(r));
  const Value request = base::json::ordered(
      {{"month", input.month}, {"workbook", input.workbook}, {"review", base::json::ordered(std::move(review))}});
  return crypto::sha256_hex(base::json::dump(base::json::Array{request, Value(reason)}));
}

base::Outcome<std::pair<base::Date, base::Date>> import_month_range(std::string_view month) {
  // Adding the day lets parse_ymd do all the checking, so a bad month is refused with that
  // function's own text.
  auto first = parse_ymd(std::string(month) + "-01");
  if (!first) return std::unexpected(std::move(first.error()));
  // Calendar arithmetic carries the year: 2024-12 gives 2024-12-01 and 2025-01-01. The second date
  // is an exclusive end; a caller that needs the last day of the month has to step back one.
  const auto next = std::chrono::year_month{first->year(), first->month()} + std::chrono::months{1};
  return std::pair{*first, base::Date{next / std::chrono::day{1}}};
}

base::Outcome<std::vector<ImportPerson>> list_import_people(db::Db& db) {
  auto st = db.prepare(kImportPeopleSql);
  if (!st) return db::refused(st.error());
  std::vector<ImportPerson> out;
  for (;;) {
    auto more = st->step();
    // A step that fails midway gives up the rows gathered so far, so a caller gets the full list
    // or a refusal.
    if (!more) return db::refused(more.error());
    if (!*more) break;
    out.push_back({st->int64(0), static_cast<std::uint32_t>(st->int64(1)), st->text(2), st->text(3), st->text(4),
                   st->text(5), st->text(6)});
  }
  return out;
}

base::Outcome<std::map<std::string, Shift>> import_shift_codes(db::Db& db) {
  auto config = workbench_config(db);
  if (!config) return std::unexpected(std::move(config.error()));
  // A configuration without a shift array is refused, while an empty array is accepted and gives
  // an empty map.
  const Value* list = config->body.find("shifts");
  if (!list || list->kind != Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, kNoShiftListText);
  std::map<std::string, Shift> out;
  for (const Value& entry : list->array) {
    const Value* id_value = entry.find("id");
    const auto id = id_value ? id_value->as_int64() : std::nullopt;
    if (!id) return base::refuse(base::RefusalKind::invalid_input, kBadShiftCodeText);
    const Value* data = entry.find("data");
    // An entry without data is passed on as an empty value, which leaves the verdict and its
    // wording to shift_from_json. One unreadable shift refuses the whole lookup.
    auto shift = shift_from_json(data ? *data : Value());
    if (!shift) return std::unexpected(std::move(shift.error()));
    // The sign of the id tells the two sources apart and is dropped from the code: 12 becomes
    // "S12", -7 becomes "L7" and 0 becomes "S0". The letter keeps 7 and -7 from sharing a key.
    std::string code = *id >= 0 ? "S" + std::to_string(*id) : "L" + std::to_string(-*id);
    out.insert_or_assign(std::move(code), std::move(*shift));
  }
  return out;
}

std::string arrangement_label(const std::optional<Arrangement>& a) {
  if (!a) return std::string(kNoArrangementLabel);
  if (a->shifts.empty()) {
    // The option with the empty day type is passed over, so an arrangement whose own day type is
    // empty is not labelled as a return to the plan. A day type that no option carries is shown as
    // its raw code.
    for (const auto& option : kImportOptions)
      if (!option.day_type.empty() && option.day_type == a->day_type) return std::string(option.label);
    return a->day_type;
  }
  std::string names;
  for (const auto& s : a->shifts) {
    if (!names.empty()) names += kShiftJoiner;
    names += s.name;
  }
  // With shifts present, the day type shows only for automatic matching: shifts A and B read
  // "A＋B", or "自動判班 · A＋B" when the day is kDayAuto.
  return a->day_type == kDayAuto ? fmt::format(kAutoShiftsLabel, names) : names;
}

}  // namespace attendance
