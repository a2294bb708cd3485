// The vocabulary of the apply queue: item kinds and states, the summary job builders return, the
// configuration fingerprints of the shared tables (time zones, holidays) that record what a card
// machine verifiably holds, and the small lookups every item handler shares.
//
// An item is `verified` only when the card machine was read back and found equal to what was
// meant; an acknowledgement alone never is, and an unproven write is never sent again on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "protocol/device_clock.h"
#include "timezones/holidays.h"
#include "timezones/zones.h"

namespace jobs {

enum class ApplyItemKind { person, clear, purge, clock, timezones, holidays, lift };
enum class ApplyItemState { queued, running, verified, failed, review, skipped, paused, offline_wait, cancelled, resolved };

std::string_view kind_text(ApplyItemKind kind);
std::optional<ApplyItemKind> parse_item_kind(std::string_view text);
// What job views show for an item without a person name.
std::string_view kind_label(ApplyItemKind kind);
std::string_view state_text(ApplyItemState state);

// What an item handler decided: the state and the sentence the console shows.
struct ItemOutcome {
  ApplyItemState state = ApplyItemState::failed;
  std::string message;
  bool operator==(const ItemOutcome&) const = default;
};

// The result of every job builder: the new job and how its card machines were counted.
struct ApplyJobSummary {
  std::int64_t id = 0;
  std::int64_t queued = 0;   // at least one item created
  std::int64_t offline = 0;  // skipped: not reachable now
  std::int64_t nothing = 0;  // reachable, nothing to write
};

// The fingerprint of the computer-side content of a kind ("timezones", "holidays"); any other
// kind is its own name.
db::Result<std::string> config_fingerprint(db::Db& db, std::string_view kind);
// True when the card machine has no verified record of the kind or one of other content.
db::Result<bool> config_differs(db::Db& db, std::string_view device_key, std::string_view kind,
                                std::string_view fingerprint);
// The content read back equal on the card machine just now.
db::Result<int> record_config_applied(db::Db& db, std::string_view device_key, std::string_view kind,
                                      std::string_view fingerprint);

// The card machine of that key among those in service; none also when the list cannot be read.
std::optional<devices::ActiveDevice> find_live_device(db::Db& db, std::string_view device_key);

// The card machine's clock minus the host's local time, in whole seconds (positive: ahead); none
// for a record that is no valid date and time.
std::optional<std::int64_t> device_clock_offset(const protocol::ClockRecord& clock);

}  // namespace jobs
