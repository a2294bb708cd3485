#include "attendance/close/day_exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/leave/leave_usage.h"
#include "timezones/dates.h"
#include "auth/accounts.h"
#include "base/parse.h"
#include "crypto/sha256.h"
#include "people/identity.h"

namespace attendance {
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view kUnreadableBoardText = "每日判讀解析失敗: {}";
constexpr std::string_view kPendingDetail = "{} 件申請待覆核";
constexpr std::string_view kLatePiece = "遲到 {} 分";
constexpr std::string_view kEarlyPiece = "早退 {} 分";
constexpr std::string_view kPieceJoin = "、";
constexpr std::string_view kRestOvertimeDetail = "休息日有核准加班，但打卡不完整或未落在加班時段";
constexpr std::string_view kUnscheduledDetail = "沒有排班，卻有打卡";
constexpr std::string_view kLeaveWorkedDetail = "已請整天假，卻有打卡";
constexpr std::string_view kRestPunchedDetail = "休息日有打卡";
constexpr std::string_view kMonthDayRangeText = "月份日期超出範圍";

constexpr std::string_view kAckSql =
    "SELECT a.fingerprint,a.reason,COALESCE(u.username,'#'||a.acked_by),a.acked_at FROM attendance_exception_acks a "
    "LEFT JOIN auth_accounts u ON u.id=a.acked_by WHERE a.person_id=?1 AND a.work_date=?2 AND a.kind=?3";
constexpr std::string_view kRangeAcksSql =
    "SELECT a.person_id,a.work_date,a.kind,a.fingerprint,a.reason,COALESCE(u.username,'#'||a.acked_by),a.acked_at "
    "FROM attendance_exception_acks a LEFT JOIN auth_accounts u ON u.id=a.acked_by WHERE a.work_date BETWEEN ?1 AND ?2";

// Status words that give their flag whatever else the row holds.
struct StatusFlag {
  std::string_view status;
  std::string_view kind;
  std::string_view detail;
};
constexpr std::array<StatusFlag, 9> kPlainStatusFlags{{
    {kStatusShiftUnconfirmed, kKindPending, "班別待確認，要選實際班別"},
    {"未打卡", kKindAbsent, "排班日整天沒有打卡"},
    {"部分請假", kKindAbsent, "部分請假，其餘時段沒有打卡"},
    {"部分未打卡", kKindAbsent, "多段班部分時段未打卡"},
    {"缺上班卡", kKindMissing, "缺上班卡"},
    {"缺下班卡", kKindMissing, "缺下班卡"},
    {"多段打卡待覆核", kKindMissing, "多段班打卡筆數不符"},
    {"請假日有打卡", kKindUnscheduled, kLeaveWorkedDetail},
    {"未排班有打卡", kKindUnscheduled, kUnscheduledDetail},
}};

const Value* member(const Value& row, std::string_view name) { return row.find(name); }

std::vector<std::string> text_items(const Value* list) {
  std::vector<std::string> out;
  if (!list || list->kind != Value::Kind::Array) return out;
  for (const Value& v : list->array)
    if (v.is_string()) out.push_back(v.text);
  return out;
}

bool has_text(const std::vector<std::string>& items, std::string_view text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

std::optional<ExceptionFlag> status_flag(const Value& row) {
  const std::string status = row_text(row, "status");
  for (const StatusFlag& f : kPlainStatusFlags)
    if (status == f.status) return ExceptionFlag{std::string(f.kind), std::string(f.detail)};
  const std::int64_t approved = row_int(row, "overtime_approved");
  const bool uncovered_overtime = approved > 0 && row_int(row, "overtime_approved_observed_overlap_minutes") == 0;
  const bool punched = row_int(row, "punch_count") != 0;
  if (status == "請假" && has_text(text_items(member(row, "flags")), kLeavePunchedFlag))
    return ExceptionFlag{std::string(kKindUnscheduled), std::string(kLeaveWorkedDetail)};
  if (status == "休息日有打卡" || status == "休息日") {
    if (uncovered_overtime) return ExceptionFlag{std::string(kKindMissing), std::string(kRestOvertimeDetail)};
    if (approved == 0 && (status == "休息日有打卡" || punched))
      return ExceptionFlag{std::string(kKindUnscheduled), std::string(kRestPunchedDetail)};
    return std::nullopt;
  }
  if (status == "未排班" && punched) return ExceptionFlag{std::string(kKindUnscheduled), std::string(kUnscheduledDetail)};
  return std::nullopt;
}

std::optional<std::uint32_t> row_user_no(const Value& row) {
  const Value* v = member(row, "user_no");
  if (!v) return std::nullopt;
  const auto n = v->as_uint64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::int64_t> row_person_id(const Value& row) {
  const Value* v = member(row, "person_id");
  return v ? v->as_int64() : std::nullopt;
}

Value ack_value(const std::optional<ExceptionAck>& ack, const std::string& fingerprint) {
  if (!ack) return Value();
  return Value(Object{{"at", ack->at}, {"by", ack->by}, {"reason", ack->reason}, {"valid", ack->fingerprint == fingerprint}});
}

}  // namespace

std::string row_text(const Value& row, std::string_view name) {
  const Value* v = member(row, name);
  return v && v->is_string() ? v->text : std::string();
}

std::int64_t row_int(const Value& row, std::string_view name) {
  const Value* v = member(row, name);
  return v ? v->as_int64().value_or(0) : 0;
}

bool is_exception_kind(std::string_view kind) {
  return std::any_of(kExceptionKinds.begin(), kExceptionKinds.end(), [&](const ExceptionKind& k) { return k.kind == kind; });
}

bool exception_kind_ackable(std::string_view kind) { return kind != kKindPending && kind != kKindLatePunch; }

std::string_view exception_kind_label(std::string_view kind) {
  for (const ExceptionKind& k : kExceptionKinds)
    if (k.kind == kind) return k.label;
  return kOtherKindLabel;
}

base::Outcome<std::vector<Value>> load_evaluated_days(db::Db& db, std::string_view date,
                                                      std::string_view search) {
  // All rows on one page: the engine evaluates the whole day for every page it serves, so pages
  // of 100 would evaluate a day of 1,000 people ten times over for the same rows.
  auto board = whole_day_board(db, date, search);
  if (!board) return std::unexpected(std::move(board.error()));
  std::vector<Value> rows;
  rows.reserve(board->rows.size());
  for (const DayBoardRow& row : board->rows) {
    if (row.outcome->kind == DayRowKind::workbench) {
      rows.push_back(day_record_value(*row.outcome->workbench));
      continue;
    }
    auto parsed = base::json::parse(*row.text);
    if (!parsed) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kUnreadableBoardText, parsed.error()));
    rows.push_back(std::move(*parsed));
  }
  return rows;
}

base::Outcome<std::vector<Value>> collect_month_rows(db::Db& db, std::string_view date) {
  auto range = timezones::parse_month_range(date.substr(0, std::min<std::size_t>(date.size(), 7)));
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  std::vector<Value> rows;
  for (auto d = std::chrono::sys_days{range->first}; d <= std::chrono::sys_days{range->last}; d += std::chrono::days{1}) {
    const base::Date day{d};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthDayRangeText);
    auto got = load_evaluated_days(db, base::format_date(day), "");
    if (!got) return std::unexpected(got.error());
    std::move(got->begin(), got->end(), std::back_inserter(rows));
  }
  return rows;
}

std::vector<ExceptionFlag> day_exception_flags(const Value& row) {
  std::vector<ExceptionFlag> flags;
  const std::int64_t waiting =
      row_int(row, "pending_corrections") + row_int(row, "overtime_pending") + row_int(row, "leave_pending");
  if (waiting > 0) flags.push_back({std::string(kKindPending), fmt::format(kPendingDetail, waiting)});
  if (auto f = status_flag(row)) flags.push_back(std::move(*f));
  std::string pieces;
  if (const std::int64_t late = row_int(row, "late_minutes"); late > 0) pieces = fmt::format(kLatePiece, late);
  if (const std::int64_t early = row_int(row, "early_minutes"); early > 0) {
    if (!pieces.empty()) pieces += kPieceJoin;
    pieces += fmt::format(kEarlyPiece, early);
  }
  if (!pieces.empty()) flags.push_back({std::string(kKindLateEarly), std::move(pieces)});
  return flags;
}

std::string exception_canonical_text(std::string_view kind, const Value& row) {
  std::string punches;
  if (const Value* list = member(row, "punches"); list && list->kind == Value::Kind::Array)
    for (std::size_t i = 0; i < list->array.size(); ++i) {
      const Value& p = list->array[i];
      if (i > 0) punches += ';';
      punches += row_text(p, "date") + ' ' + row_text(p, "time") + ' ' + row_text(p, "direction") + ' ' +
                 row_text(p, "source");
    }
  std::string flags;
  for (const std::string& f : text_items(member(row, "flags"))) {
    if (!flags.empty()) flags += ',';
    flags += f;
  }
  const Value none;
  const Value* shift = member(row, "shift");
  const Value& s = shift ? *shift : none;
  const std::string shift_text = row_text(s, "name") + "@" + row_text(s, "start") + "-" + row_text(s, "end");
  const Value* units = member(row, "leave_approved_units");
  const std::int64_t leave = units ? round_saturated(units->as_double().value_or(0) * 1000) : 0;
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", kind, row_text(row, "status"), shift_text,
                     row_text(row, "leave_label"), leave, row_int(row, "late_minutes"), row_int(row, "early_minutes"),
                     row_int(row, "pending_corrections"), row_int(row, "overtime_pending"),
                     row_int(row, "leave_pending"), row_int(row, "overtime_approved"), flags, punches);
}

std::string exception_fingerprint(std::string_view kind, const Value& row) {
  return crypto::sha256_hex(exception_canonical_text(kind, row)).substr(0, 16);
}

base::Outcome<std::optional<ExceptionAck>> load_exception_acks(db::Db& db, std::int64_t person_id,
                                                               std::string_view date,
                                                               std::string_view kind) {
  auto st = db.prepare_cached(kAckSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(person_id, date, kind); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::optional<ExceptionAck>{};
  return std::optional<ExceptionAck>{ExceptionAck{(*st)->text(0), (*st)->text(1), (*st)->text(2), (*st)->text(3)}};
}

base::Outcome<RangeAcks> load_range_acks(db::Db& db, std::string_view from, std::string_view to) {
  RangeAcks range{std::string(from), std::string(to), {}};
  auto st = db.prepare_cached(kRangeAcksSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(from, to); !b) return db::refused(b.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) return range;
    range.acks.insert_or_assign({(*st)->int64(0), (*st)->text(1), (*st)->text(2)},
                                ExceptionAck{(*st)->text(3), (*st)->text(4), (*st)->text(5), (*st)->text(6)});
  }
}

base::Outcome<std::optional<ExceptionAck>> find_exception_ack(db::Db& db, const RangeAcks* range,
                                                              std::int64_t person_id,
                                                              std::string_view date,
                                                              std::string_view kind) {
  if (!range || date < range->from || date > range->to) return load_exception_acks(db, person_id, date, kind);
  const auto found = range->acks.find(std::tuple{person_id, std::string(date), std::string(kind)});
  if (found == range->acks.end()) return std::optional<ExceptionAck>{};
  return std::optional<ExceptionAck>{found->second};
}

namespace {

// The row's person: the id it carries, else whoever holds its number now.
base::Outcome<std::optional<std::int64_t>> row_person(db::Db& db, const Value& row, std::uint32_t user_no) {
  if (auto person = row_person_id(row)) return person;
  auto found = people::find_current_person_id(db, user_no);
  if (!found) return db::refused(found.error());
  return *found;
}

}  // namespace

base::Outcome<std::vector<Value>> classify_month_exceptions(db::Db& db, const std::vector<Value>& rows,
                                                            const RangeAcks* acks) {
  std::vector<Value> out;
  for (const Value& row : rows) {
    const auto user_no = row_user_no(row);
    if (!user_no) continue;
    const std::vector<ExceptionFlag> flags = day_exception_flags(row);
    if (flags.empty()) continue;
    auto found = row_person(db, row, *user_no);
    if (!found) return std::unexpected(found.error());
    const std::optional<std::int64_t> person = *found;
    const std::string date = row_text(row, "date");
    for (const ExceptionFlag& f : flags) {
      const std::string fingerprint = exception_fingerprint(f.kind, row);
      const bool ackable = exception_kind_ackable(f.kind) && person.has_value();
      std::optional<ExceptionAck> ack;
      if (ackable) {
        auto got = find_exception_ack(db, acks, *person, date, f.kind);
        if (!got) return std::unexpected(got.error());
        ack = std::move(*got);
      }
      const bool open = !(ack && ack->fingerprint == fingerprint);
      out.push_back(Value(Object{{"ack", ack_value(ack, fingerprint)},
                                 {"ackable", ackable},
                                 {"date", date},
                                 {"fingerprint", fingerprint},
                                 {"first", row_text(row, "first")},
                                 {"kind", f.kind},
                                 {"kind_label", exception_kind_label(f.kind)},
                                 {"last", row_text(row, "last")},
                                 {"name", row_text(row, "name")},
                                 {"open", open},
                                 {"person_id", person},
                                 {"reason", f.detail},
                                 {"status", row_text(row, "status")},
                                 {"user_no", *user_no}}));
    }
  }
  return out;
}

base::Outcome<std::map<std::string, long long, std::less<>>> count_open_exceptions(
    db::Db& db, const std::vector<Value>& rows, const RangeAcks* acks,
    bool (*listed)(std::string_view kind, std::string_view status)) {
  std::map<std::string, long long, std::less<>> counts;
  for (const Value& row : rows) {
    const auto user_no = row_user_no(row);
    if (!user_no) continue;
    const std::vector<ExceptionFlag> flags = day_exception_flags(row);
    if (flags.empty()) continue;
    auto found = row_person(db, row, *user_no);
    if (!found) return std::unexpected(found.error());
    const std::optional<std::int64_t> person = *found;
    const std::string date = row_text(row, "date");
    const std::string status = row_text(row, "status");
    for (const ExceptionFlag& f : flags) {
      if (!listed(f.kind, status)) continue;
      bool open = true;
      if (exception_kind_ackable(f.kind) && person) {
        auto ack = find_exception_ack(db, acks, *person, date, f.kind);
        if (!ack) return std::unexpected(ack.error());
        open = !(*ack && (*ack)->fingerprint == exception_fingerprint(f.kind, row));
      }
      if (open) ++counts[f.kind];
    }
  }
  return counts;
}

base::Outcome<std::vector<std::string>> acknowledged_kinds(db::Db& db, const Value& row,
                                                           std::int64_t person_id, const RangeAcks* acks) {
  std::vector<std::string> kinds;
  const std::string date = row_text(row, "date");
  for (const ExceptionFlag& f : day_exception_flags(row)) {
    if (!exception_kind_ackable(f.kind) || has_text(kinds, f.kind)) continue;
    auto ack = find_exception_ack(db, acks, person_id, date, f.kind);
    if (!ack) return std::unexpected(ack.error());
    if (*ack && (*ack)->fingerprint == exception_fingerprint(f.kind, row)) kinds.push_back(f.kind);
  }
  return kinds;
}

}  // namespace attendance
