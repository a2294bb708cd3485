// Setting aside one stored record that a card machine reports as its oldest event and that
// collection cannot account for (another node's number, an impossible date): the machine's queue
// stays held behind it until a person decides. An administrator may remove exactly that record
// under the removal protocol; the approval and the result go to the audit log, the removal is
// proven first, and the receipt is kept, frame and all, as the evidence of what the machine held.
// The hold is then lifted by the collector's own check at its next visit, and collection goes on
// with the events behind the record.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace event {

inline constexpr std::string_view kIsolatedText =
    "已保存原始紀錄並擱置這筆事件（不列入通行紀錄）；卡機已核實移除這筆事件，接著會繼續收取後面的事件。";

// {"ok":true,"receipts":[...]}: the record each card machine held for a person waits behind, in
// receipt id order: id, device, node (asked), source_node, time, event, then what else the record
// says (user, card, door), why it waits (detail: source_mismatch or event_time_invalid) and the
// frame as sent, in hexadecimal.
db::Result<base::Document> list_held_receipts(db::Db& db);

// Whether the card machine `device_key` still reports the record its queue is held behind (the
// newest receipt of the machine, one that waits for a person) as its oldest event, by one read-only
// look under the endpoint's lock. True also when that cannot be told (the machine or its record is
// unknown, or it does not answer): the hold then stays for a person to look at the record.
bool still_held_behind_kept_record(db::Db& db, std::string_view device_key);

// Removes the receipt's event from its card machine with `approver_id` as the approving account;
// the refusal otherwise (its text what the person reads).
base::Outcome<void> isolate_event_receipt(db::Db& db, std::int64_t receipt_id, std::int64_t approver_id);

}  // namespace event
