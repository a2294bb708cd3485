// Every state an item takes after its claim is recorded here. A verified item settles the older
// unfinished items of its subject on the same card machine (they become `resolved`), and held-back
// items of a card machine with nothing left in review are released. Nothing here talks to a card
// machine; each call runs statement by statement on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "jobs/apply_model.h"
#include "protocol/persons.h"

namespace jobs {

inline constexpr std::string_view kReadFailureStopText =
    "讀不到這台卡機，這次同步已停止，尚未傳送；確認卡機連線後再按「同步卡機」，會重新讀卡機比對。";

// An item never written because the card machine could not be read first: failed with a message
// that the read before writing failed and nothing was written (a time-zone table or lift floors
// stopped at the zone or block whose read failed, with what was written before it proven), or
// stopped unsent after such a read. It waits for the machine; it is no mismatch. Over the columns
// state and msg of apply_items.
inline constexpr std::string_view kNeverWrittenSql =
    "((state='failed' AND ((substr(msg,1,3)='寫入前' AND instr(msg,'未寫入')>0) OR "
    "(substr(msg,1,3)='時段 ' AND instr(msg,' 寫入前讀取失敗；此筆與之後未寫入')>0) OR "
    "(substr(msg,1,3)='讀取第' AND instr(msg,'位樓層失敗；這段起未寫入')>0))) OR "
    "(state='skipped' AND substr(msg,1,7)='讀不到這台卡機'))";
static_assert(kReadFailureStopText.starts_with("讀不到這台卡機"));

// A person write the card machine refused: it answered that it did not carry the record out, so
// nothing was written. It waits for someone to look at the machine; it is no mismatch. Over the
// columns state and msg of apply_items.
inline constexpr std::string_view kRefusedWriteSql = "(state='failed' AND substr(msg,1,12)='卡機回覆拒絕這筆人員資料')";
static_assert(protocol::kPersonRefusedText.starts_with("卡機回覆拒絕這筆人員資料"));

// Sets the state and message; a verified item is then reconciled.
db::Status set_apply_item_state(db::Db& db, std::int64_t item_id, ApplyItemState state, std::string_view message);
db::Status set_apply_item_state(db::Db& db, std::int64_t item_id, const ItemOutcome& outcome);

// Every queued item of the card machine becomes skipped with the message.
db::Result<int> skip_queued_items_of_device(db::Db& db, std::string_view device_key, std::string_view message);
// The same after a read before writing failed.
db::Result<int> stop_device_after_read_failure(db::Db& db, std::string_view device_key);

// For that verified item, or for every verified item: older failed, skipped, review and paused
// items of the same card machine and subject become resolved, then the card machine's paused
// items are released when nothing of it waits in review.
db::Status reconcile_verified_items(db::Db& db, std::optional<std::int64_t> item_id);

// Paused items of the card machine back to queued, unless one of its items is in review.
db::Result<int> resume_paused_items(db::Db& db, std::string_view device_key);

// An item the machine already held as asked, read back before anything was written.
inline constexpr std::string_view kEqualBeforeText = "寫入前讀回已相符";

}  // namespace jobs
