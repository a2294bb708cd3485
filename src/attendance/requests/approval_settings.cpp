/*
 * Keeps the approval flow's small decisions in one place: how many levels run, when a request
 * counts as overdue, what a pending request waits for, and the record of each decision. The
 * setting readers fall back to defaults on a missing, unreadable or unusable row, while the saver
 * refuses values out of range. Request state is loaded by first turning the kind into a table name
 * and then reading that table. Names for the waiting text come from a per-object cache filled from
 * the approver map. Nothing here opens a transaction, so the caller decides which writes belong
 * together.
 */
#include "attendance/requests/approval_settings.h"

#include <fmt/format.h>

#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"

namespace attendance {
namespace {

constexpr std::uint8_t kDefaultLevels = 1;
constexpr std::uint32_t kDefaultOverdueDays = 2;
// The reader and the saver share these bounds, so a value the saver accepts is read back
// unchanged.
constexpr std::uint32_t kMinOverdueDays = 1;
constexpr std::uint32_t kMaxOverdueDays = 30;

// Both views point at string literals, so a table name handed out from the list stays valid for
// the whole run.
struct RequestKind {
  std::string_view kind;
  std::string_view table;
};
// Table names reach SQL only from this list.
constexpr RequestKind kRequestKinds[] = {
    {"leave", "attendance_leave_requests"},
    {"overtime", "attendance_overtime_requests"},
    {"correction", "attendance_corrections"},
};

// A table name cannot be a bound parameter, so it is formatted in; the id stays bound.
constexpr std::string_view kRequestStateSql = "SELECT status,stage FROM {} WHERE id=?1";
// The left joins keep an account that has no linked person, and NULLIF turns an empty person name
// into NULL so that COALESCE moves on to the user name.
constexpr std::string_view kDisplayNameSql =
    "SELECT COALESCE(NULLIF(u.name,''),a.username) FROM auth_accounts a "
    "LEFT JOIN auth_account_people p ON p.account_id=a.id LEFT JOIN users u ON u.user_no=p.user_no WHERE a.id=?1";
constexpr std::string_view kInsertApprovalSql =
    "INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id,by_staff,note) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";

constexpr std::string_view kWaitingForStaffAfterManagerText = "主管已核准，待考勤人員最後審核";
constexpr std::string_view kWaitingForStaffText = "待考勤人員審核";
constexpr std::string_view kWaitingForManagersPrefix = "待主管審核（";
constexpr std::string_view kWaitingForManagersSuffix = "）";

}  // namespace

std::optional<std::string> read_setting_value(db::Db& db, std::string_view key) {
  auto v = db::read_app_setting(db, key);
  if (!v) return std::nullopt;
  return *v;
}

std::uint8_t read_approval_levels(db::Db& db) {
  // An empty optional compares unequal to any text, so a missing row or a failed read ends at one
  // level.
  return read_setting_value(db, kApprovalLevelsKey) == "2" ? 2 : kDefaultLevels;
}

std::uint32_t read_approval_overdue_days(db::Db& db) {
  const auto text = read_setting_value(db, kApprovalOverdueDaysKey);
  if (!text) return kDefaultOverdueDays;
  const auto days = base::parse_u32(*text);
  // Stored "0", "31" or text that does not parse all give the default; 1 and 30 are kept.
  if (!days || *days < kMinOverdueDays || *days > kMaxOverdueDays) return kDefaultOverdueDays;
  return *days;
}

base::Outcome<void> save_approval_settings(db::Db& db, std::uint8_t levels, std::uint32_t overdue_days) {
  if (levels != 1 && levels != 2) return base::refuse(base::RefusalKind::invalid_input, kBadApprovalLevelsText);
  if (overdue_days < kMinOverdueDays || overdue_days > kMaxOverdueDays)
    return base::refuse(base::RefusalKind::invalid_input, kBadOverdueDaysText);
  // The levels are written first. If the second write fails, the first has already run on this
  // connection, and only a rollback by the caller takes it back.
  for (const auto& [key, value] : {std::pair{kApprovalLevelsKey, std::to_string(levels)},
                                   std::pair{kApprovalOverdueDaysKey, std::to_string(overdue_days)}})
    if (auto s = db::upsert_app_setting(db, key, value); !s) return base::refuse(base::RefusalKind::storage, s.error());
  return {};
}

base::Outcome<std::string_view> request_table_of_kind(std::string_view kind) {
  for (const auto& k : kRequestKinds)
    if (k.kind == kind) return k.table;
  return base::refuse(base::RefusalKind::invalid_input, kBadRequestKindText);
}

base::Outcome<RequestState> load_request_state(db::Db& db, std::string_view kind, std::int64_t request_id) {
  auto table = request_table_of_kind(kind);
  if (!table) return std::unexpected(table.error());
  // Only a name from the fixed list reaches the format call; an unknown kind has already returned.
  auto rows = db.query_rows(fmt::format(kRequestStateSql, *table), request_id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kRequestGoneText);
  const db::Row& r = rows->front();
  // SQLite does not tie a column to one type by default, so both types are checked before the text
  // and integer members are read. A NULL status becomes an error instead of an empty string.
  if (r[0].type != db::Value::Type::Text || r[1].type != db::Value::Type::Integer)
    return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "status"});
  return RequestState{r[0].s, r[1].i};
}

// The stage is tested before the names, so at stage 2 the names are ignored. At stage 1, two names
// are joined inside the brackets, and an empty list means the request goes straight to staff.
std::string stage_waiting_text(std::int64_t stage, const std::vector<std::string>& approver_names) {
  if (stage > 1) return std::string(kWaitingForStaffAfterManagerText);
  if (approver_names.empty()) return std::string(kWaitingForStaffText);
  std::string out(kWaitingForManagersPrefix);
  for (std::size_t i = 0; i < approver_names.size(); ++i) {
    if (i) out += base::kListJoin;
    out += approver_names[i];
  }
  return out += kWaitingForManagersSuffix;
}

// Looks up the person's account list and uses the list itself as the cache key, so people with the
// same approvers share one entry. The returned pointer stays valid while this object lives,
// because later inserts into a std::map do not move its elements.
base::Outcome<const std::vector<std::string>*> ApproverNames::of(std::uint32_t user_no) {
  static const std::vector<std::int64_t> kNobody;
  auto found = approvers_.find(user_no);
  // A person missing from the map gets the empty list, which yields no names and runs no name
  // query.
  const std::vector<std::int64_t>& ids = found == approvers_.end() ? kNobody : found->second;
  auto cached = names_.find(ids);
  if (cached == names_.end()) {
    auto names = approver_display_names(db_, ids);
    // A failed read is not cached, so the next call for the same list queries again.
    if (!names) return db::refused(names.error());
    cached = names_.emplace(ids, std::move(*names)).first;
  }
  return &cached->second;
}

// Runs one query per id. The result can be shorter than the input, so positions in the two lists
// need not match.
db::Result<std::vector<std::string>> approver_display_names(db::Db& db, const std::vector<std::int64_t>& account_ids) {
  std::vector<std::string> names;
  for (std::int64_t id : account_ids) {
    auto name = db.query_text(kDisplayNameSql, id);
    if (!name) return std::unexpected(name.error());
    if (*name) names.push_back(std::move(**name));
  }
  return names;
}

// Adds the decision row only; the request's own status and stage are left for the caller to
// change.
base::Outcome<void> insert_request_approval(db::Db& db, std::string_view kind, std::int64_t request_id,
                                            std::int64_t stage, std::string_view decision,
                                            std::int64_t actor_id, bool by_staff, std::string_view note) {
  auto r = db.run(kInsertApprovalSql, kind, request_id, stage, decision, actor_id, by_staff ? 1 : 0,
                  base::trim_space(note));
  if (!r) return db::refused(r.error());
  return {};
}

}  // namespace attendance
