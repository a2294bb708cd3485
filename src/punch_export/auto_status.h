// The stored outcome of the automatic export and of the manual folder write
// (`punch_export_auto_status_v1`): read leniently, written compactly in member order. Every
// writer changes only its own members over a fresh read inside one immediate transaction, so a
// manual write never erases what a failed pass left to catch up.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "punch_export/export_settings.h"

namespace punch_export {

inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusSaveFailedPrefix = "無法儲存自動轉存狀態：";

inline constexpr std::size_t kMaxDetailChars = 300;
inline constexpr std::size_t kMaxPendingDays = 64;

// The stored record; the default record when nothing is stored, the read fails or the text is no
// such document. Missing members take their default, other members are ignored.
AutoExportStatus load_auto_export_status(db::Db& db);

// The compact JSON text, members in record order.
std::string write_auto_export_status(const AutoExportStatus& status);

// Stores the record on the caller's connection (inside its transaction, if any).
base::Outcome<void> save_auto_export_status(db::Db& db, const AutoExportStatus& status);

// Reads, changes and stores the record on the caller's connection, in the caller's transaction;
// a failed read stores nothing.
base::Outcome<AutoExportStatus> change_auto_export_status(
    db::Db& db, const std::function<void(AutoExportStatus&)>& change);

// The same in an immediate transaction of its own.
base::Outcome<AutoExportStatus> update_auto_export_status(
    db::Db& db, const std::function<void(AutoExportStatus&)>& change);

}  // namespace punch_export
