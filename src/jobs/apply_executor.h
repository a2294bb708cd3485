// One step of an endpoint's apply worker: take the oldest queued item of the endpoint's card
// machines, check that the card machine may be talked to, hand person items to the person writer
// and run every other kind's handler after claiming it, then record the outcome. Nothing that was
// sent is ever sent again by the step: an unproven outcome waits in review for a person.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace jobs {

// Go on (true: an item was taken up), none left (false), or a database failure outside an item's
// own outcome, which ends the worker.
inline constexpr bool kGoOn = true;
inline constexpr bool kNoneLeft = false;

inline constexpr std::string_view kDeviceGoneNotSentText = "卡機已停用或不在設定內，未傳送";
inline constexpr std::string_view kUnknownItemText = "不明的套用項目，未傳送";

base::Outcome<bool> apply_next_item(db::Db& db, const std::string& endpoint);

// Forgets the person records read ahead on the endpoint.
void clear_endpoint_read_cache(std::string_view endpoint);

// Shows the message on the item (a failed update is ignored) and answers whether to go on: false
// once the item's job was asked to stop.
bool report_item_progress(db::Db& db, std::int64_t item_id, std::string_view message);

// A progress text that does not look for a cancellation; failures are ignored.
void set_apply_item_message(db::Db& db, std::int64_t item_id, std::string_view message);

// The jobs asked to stop since the service started; a restart forgets them.
void note_job_cancelled(std::int64_t job_id);
bool job_cancel_requested(std::int64_t job_id);

}  // namespace jobs
