// The position ledger: a scan copies a card machine's user positions into `device_scans` and
// `device_slots`, ten positions per step, so that each console request stays short and shows its
// progress. Only a "reading" scan takes steps; every other state is final. The card-machine reads
// take the endpoint's lock per call, so a step never holds it while it writes the database.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/answer.h"
#include "base/refusal.h"
#include "db/sqlite.h"
#include "devices/endpoints.h"

namespace devices {

// Positions read by one step at most.
inline constexpr std::uint32_t kScanStepPositions = 10;

// User positions of a capacity mode (0, 1, 2), or 0 for a mode the system does not know.
std::uint32_t capacity_of_mode(std::uint8_t mode);

// Starts a scan of the active card machine `device_key`: reads its capacity, supersedes its
// reading scans and inserts the new one. Answer {"ok":true,"id":N,"capacity":N}, or the refusal.
base::Outcome<base::Document> start_slot_scan(db::Db& db, const std::vector<Endpoint>& active,
                                           std::string_view device_key);

// Reads the next positions of scan `id` (1 or more) and stores them; "failed" on a read error.
// Answer: the ledger status after the step, or the refusal.
base::Outcome<base::Document> step_slot_scan(db::Db& db, const std::vector<Endpoint>& active,
                                          std::int64_t id);

// Stops scan `id` when it is reading (also answered ok when it was not): the sentence saying so.
base::Outcome<base::Sentence> stop_slot_scan(db::Db& db, std::int64_t id);

// The refusal of a scan number that is missing, not a number or below 1.
inline constexpr std::string_view kBadScanIdText = "掃描編號無效";

}  // namespace devices
