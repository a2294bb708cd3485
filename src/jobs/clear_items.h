// Items that remove people from a card machine: a clear empties one position a deleted person
// left behind; a purge scans a range and empties every occupied position the database does not
// have. Both look the card machine up themselves, since their refusals speak of removing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "jobs/apply_model.h"

namespace jobs {

// The position is checked in a short transaction, read and emptied outside any transaction, and
// the proven clear recorded in one more; other writers never wait on the card machine.
ItemOutcome run_clear_item(db::Db& db, std::int64_t item_id, std::string_view device_key, std::uint32_t user_no);

// The outcome, or the error text when the item's range cannot be read.
base::Outcome<ItemOutcome> run_purge_item(db::Db& db, std::int64_t item_id, std::string_view device_key,
                                          std::uint32_t first);

// "1、2、3"; past 20 positions the first 20 and " 等 N 位".
std::string position_list_text(const std::vector<std::uint32_t>& positions);

}  // namespace jobs
