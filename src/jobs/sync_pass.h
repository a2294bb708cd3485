// The pass over everybody's card-machine sync state behind the sync tally and the people lists'
// reminders, and the pass kept per database file between changes. Inside the jobs module only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "jobs/item_fingerprint.h"
#include "jobs/sync_state.h"
#include "people/device_user_record.h"

namespace jobs {

struct PassMemory;

// Everybody's sync states in one snapshot: counted for the tally and listed for the people lists.
struct SyncPass {
  SyncTally tally;
  std::vector<people::PersonSyncStates> states;  // ascending position
  // What a later pass of the same file reads again only where it may differ; none when that pass
  // reads everything anew.
  std::shared_ptr<const PassMemory> memory;
  std::size_t people_read_again = 0;  // whose records and attempts this pass read (everybody afresh)
};

// The pass in the connection's snapshot (a read transaction of its own when it has none). With
// `before`, a pass of the same file in an earlier or later snapshot, the people whose rows and
// attempts are as they were there are taken from it and only the others worked out again; the
// pass is the same as one read afresh.
db::Result<SyncPass> read_sync_pass(db::Db& db, const SyncPass* before);

// The pass kept per database file for every connection of the process with the stamp of
// person_sync_watch it was read at, served while that stamp stands and otherwise read again from
// it. One pass is read at a time, so that reads asked at once wait for one pass instead of making
// several. Nothing is kept from a connection holding uncommitted writes.
db::Result<std::shared_ptr<const SyncPass>> kept_sync_pass(db::Db& db);

// The last upload attempt of a person's live identity on one card machine, as a state reads it.
enum class AttemptKind : std::uint8_t {
  none,
  failed,    // not verified
  pending,   // not verified yet: failed for now, and read again by a later pass
  verified,  // verified without a fingerprint any record can give: pending
  verified_fingerprint,
};
struct LastAttempt {
  AttemptKind kind = AttemptKind::none;
  ShortDigest fingerprint{};  // with verified_fingerprint
};
LastAttempt last_attempt_of(std::string_view state, std::optional<std::string_view> fingerprint);

// The state of an entry from its last attempt: `due` when the entry writes an access mode or lets
// the person pass; `today` the entry's fingerprint now. As device_sync_state.
SyncState state_from(const LastAttempt& last, bool due, const ShortDigest& today);

// The same for one entry of a plan, its fingerprint worked out only where a verified attempt has
// one to compare.
SyncState entry_state(const LastAttempt& last, const people::DeviceUserEntry& entry, std::string_view device_key,
                      PlanFingerprints& fingerprints);

// For each live identity of `people` (person numbers), its last attempt on each card machine of
// `device_keys`: people.size() × device_keys.size() entries, person by person. Read from the newest
// attempt back, stopping once every identity has one on every card machine.
db::Result<std::vector<LastAttempt>> read_last_attempts(db::Db& db, const std::vector<std::uint32_t>& people,
                                                        const std::vector<std::string>& device_keys);

// The same read by `readers` readers of their own beside the connection, one range of ids each
// (as a pass afresh over many attempts reads them); a range whose reader's snapshot does not hold
// what the connection's does is read on the connection.
db::Result<std::vector<LastAttempt>> read_last_attempts_beside(db::Db& db, const std::vector<std::uint32_t>& people,
                                                               const std::vector<std::string>& device_keys,
                                                               std::size_t readers);

}  // namespace jobs
