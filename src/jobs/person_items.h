// Person items on their card machine: the item must still describe the database (its
// fingerprint), the card machine's position is read first and written only when it differs, every
// write is read back field by field, and each attempt leaves an evidence row. The H series takes
// one person per step; the E series up to nine in one write command, read before and after in
// blocks of neighbouring positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "jobs/apply_executor.h"
#include "jobs/apply_model.h"
#include "people/device_user_record.h"
#include "protocol/persons.h"

namespace jobs {

inline constexpr std::string_view kPersonChangedText = "建立工作後人員或門組設定已變更，未傳送；請重新建立工作";
inline constexpr std::string_view kReviewSuffix = "；結果不明，下次「同步卡機」會先讀卡機比對再決定要不要寫";

// A queued person item as the batch selection reads it.
struct PersonRow {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::string device_key;
  std::string fingerprint;
};

// The outcome of one person write: the record's check, both acknowledgements, the name state.
using PersonWriteOutcome = protocol::PersonUploadResult;

// What the E series read ahead for one position: its record and its 16-byte name.
struct ReadAhead {
  protocol::DeviceUserE record;
  protocol::NameField name{};
};

enum class BeforeWrite { equal, differs };

// The oldest queued person item of the endpoint, alone.
base::Outcome<bool> apply_person_item(db::Db& db, std::string_view endpoint);
// Two to nine queued person items of one E-series card machine, in id order.
base::Outcome<bool> apply_person_batch(db::Db& db, const std::string& device_key, const std::vector<PersonRow>& rows);

// Whether the card machine already holds the entry (H: the 8-byte record; E: record and name).
base::Outcome<BeforeWrite> read_before_write(std::string_view name, const people::DeviceUserEntry& entry, bool h_series,
                                             const std::optional<ReadAhead>& read_ahead);

// Found equal without writing: the verified read-back evidence, the stale zone references, the
// item verified. The text when the evidence cannot be kept.
base::Outcome<void> record_readback_match(db::Db& db, std::int64_t item_id,
                                          const people::DeviceUserPlan& plan,
                                          const people::DeviceUserEntry& entry);

// One person written and read back with its attempt row opened before and finished after.
base::Outcome<PersonWriteOutcome> write_person_item(db::Db& db, const people::DeviceUserPlan& plan,
                                                    const people::DeviceUserEntry& entry, bool h_series);

// A person written now, outside any job (the console's upload): the same write, read-back and
// attempt row, the model taken from the card machine's record.
base::Outcome<PersonWriteOutcome> direct_person_upload(db::Db& db, const people::DeviceUserPlan& plan,
                                                       const people::DeviceUserEntry& entry);

// Verified only with the record proven and the name proven (or absent on the card machine).
bool person_write_verified(const PersonWriteOutcome& outcome);
ApplyItemState person_outcome_state(const PersonWriteOutcome& outcome);
// The item message: the outcome text, with the review suffix when unproven.
std::string person_outcome_message(const PersonWriteOutcome& outcome);

// The H-series record of an entry: card, PIN, mode (access mode, anti-passback in bit 7), zone.
protocol::DeviceUserH h_record_of(const protocol::CtrlUser& user);

}  // namespace jobs
