// The month close: every person-day of a finished month evaluated, turned into the figures
// payroll needs, and stored with the month's leave usage, the rules and the shifts as one JSON
// document and its SHA-256, a new numbered version of the month. The stored text and its hash
// are what every later reader checks; how the text is written is fixed here once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/close/day_exceptions.h"
#include "attendance/day/day_texts.h"
#include "base/json.h"
#include "base/refusal.h"
#include "crypto/sha256.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr int kCloseSnapshotSchema = 4;
inline constexpr std::string_view kCloseRecordMode = "direction_or_first_last";
inline constexpr std::string_view kNotFinishedMonthText = "只能結算已結束的月份；當月資料仍會持續變動";
inline constexpr std::string_view kMonthAlreadyClosedText = "此月份已有有效月結；如需調整請先重開並填寫原因";
inline constexpr std::string_view kClosePendingFormat = "本月還有 {} 件待覆核申請；請先完成覆核再月結";
inline constexpr std::string_view kCloseShiftUnconfirmedFormat = "{} 仍有班別待確認，請處理後再月結";
inline constexpr std::string_view kCloseOvertimeUnreadFormat = "{} 有加班申請時間無效而未計入；請修正該申請後再月結";
inline constexpr std::string_view kCloseFractionFormat = "月結快照含小數欄位 {}，已停止月結；請回報此問題";

// The evaluated days of every day of a month, the first day first.
using MonthDayRows = std::vector<std::vector<EvaluatedDay>>;

crypto::Sha256Digest close_snapshot_digest(std::string_view text);
// The path (".daily_rows[0].late_minutes") of the first fractional number, depth first.
std::optional<std::string> find_fractional_number_path(const base::json::Value& value, std::string_view path);
// Compact, members sorted by byte order at every depth; control characters as \b \t \n \f \r
// or \u00xx, nothing else escaped.
std::string snapshot_json_text(const base::json::Value& value);

// The pieces of the close, for the console's close that evaluates before it takes the write lock.
// The close's own refusals before any evaluation (month, finished, pending, already closed).
base::Outcome<void> close_preconditions(db::Db& db, std::string_view month);
// The last of them: a closed version of the month exists.
base::Outcome<void> refuse_closed_month(db::Db& db, std::string_view month);
base::Outcome<MonthDayRows> evaluate_month_days(db::Db& db, std::string_view month);
// The first day row the close may not freeze (a shift still to confirm, overtime left out).
std::optional<std::string> close_row_refusal(const MonthDayRows& days);
// The snapshot text of the evaluated month (no checks of the days themselves): each day frozen
// as its row, written once into the document.
base::Outcome<std::string> build_close_snapshot(db::Db& db, std::string_view month, const MonthDayRows& days);
// The same document around rows already frozen, as given, with the same checks of what the
// document's readers will read.
base::Outcome<std::string> frozen_rows_snapshot(db::Db& db, std::string_view month,
                                                const std::vector<base::json::Value>& rows);
// Stores the snapshot with its hash text as the next version; stamps the month's change
// records up to `last_change_id` (all when none).
base::Outcome<std::int64_t> store_close_version(db::Db& db, std::string_view month,
                                                const std::string& snapshot, const std::string& sha256,
                                                std::int64_t actor,
                                                std::optional<std::int64_t> last_change_id);

}  // namespace attendance
