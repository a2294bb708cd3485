// Fingerprint jobs: templates captured from a source card machine into the template vault, and
// saved templates dispatched to target card machines, one item per person and target, carried
// out by one worker per endpoint. An item whose outcome is not proven waits in review; only a
// reconcile (a read-back) moves it on, and only an empty target is written again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusal.h"
#include "db/connect.h"
#include "db/sqlite.h"
#include "devices/endpoints.h"
#include "protocol/fingerprint_templates.h"
#include "workers/workers.h"

namespace fingerprints {

inline constexpr std::string_view kModeCapture = "capture";
inline constexpr std::string_view kModeCopy = "copy";
// The source of a dispatch job: the vault of this server.
inline constexpr std::string_view kVaultSource = "本機保存範本";

// Item states.
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kReconcileQueued = "reconcile_queued";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kReview = "review";
inline constexpr std::string_view kCancelled = "cancelled";
// The states other subsystems look for before they delete a person, a card machine or restore.
inline constexpr std::string_view kUnfinishedStatesSql = "('queued','running','reconcile_queued','review','paused')";

inline constexpr std::size_t kMaxPeople = 10000;
inline constexpr std::size_t kMaxTargets = 32;


// 0 and 0xFFFFFFFF mean "no card".
bool valid_card(std::int64_t card);

// --- Vault and item helpers ------------------------------------------------------------------

// Endpoint and node of a device key, split at its last "@"; the node 0 to 255, "+" accepted.
std::optional<devices::Endpoint> split_device_key(std::string_view key);
// The person's card_tag (0 for a NULL one); none when there is no such person.
db::Result<std::optional<std::int64_t>> person_card_tag(db::Db& db, std::uint32_t user_no);

struct VaultRow {
  std::int64_t card_tag = 0;
  std::string source_device;
  std::vector<std::uint64_t> record_lengths;
  protocol::WipedBytes template_blob;
};
// "尚未保存指紋範本" when the person has no saved templates; "保存的範本長度格式無效" for a
// record_lengths text that is not decimal numbers joined by ",".
base::Outcome<VaultRow> load_vault_templates(db::Db& db, std::uint32_t user_no);
// "296,310" into its numbers; none when a piece is not an unsigned decimal number.
std::optional<std::vector<std::uint64_t>> parse_record_lengths(std::string_view text);

// The card of the person record at the position of a card machine (one record read).
base::IoResult<std::uint32_t> read_device_card_at(std::string_view endpoint, std::uint8_t node, std::uint32_t position);

db::Status set_job_item_state(db::Db& db, std::int64_t item_id, std::string_view state, std::string_view msg);

// --- Selections, preflight and jobs ------------------------------------------------------------

base::Outcome<void> check_people_selection(const std::vector<std::uint32_t>& people);
// A configured card machine in service with a Fingerprint 9000 module (its options read over the
// wire).
base::Outcome<devices::Endpoint> resolve_fingerprint_device(db::Db& db, std::string_view key);

struct Preflight {
  std::size_t people = 0, targets = 0, ready = 0, skipped = 0;
  std::vector<std::string> issues;  // at most the first 30
};
base::Outcome<Preflight> fingerprint_dispatch_preflight(db::Db& db, const std::vector<std::uint32_t>& people,
                                                                     const std::vector<std::string>& targets);

struct JobRequest {
  std::string_view mode;
  std::string source_device;
  std::vector<std::string> targets;
  std::vector<std::uint32_t> people;
  std::optional<std::int64_t> actor;
};
// Refuses a (person, target) pair that already has an unfinished item, before anything is
// written; then inserts the job and its items. The caller holds an immediate transaction, so the
// check and the inserts see one state and the caller's audit row commits with them.
base::Outcome<std::int64_t> create_fingerprint_job(db::Db& db, const JobRequest& request);

// --- Worker side ---------------------------------------------------------------------------------

struct JobItem {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::uint32_t user_no = 0;
  std::string mode;
  std::string source_device;
  std::string target_device;
  std::string state;
  std::optional<std::int64_t> actor;
};

// Reads the person's templates from the source into the vault and sets the item's state; an
// error text when the step failed (the worker records it as failed, safe to repeat).
base::Outcome<void> run_capture_item(db::Db& db, std::int64_t item_id, std::string_view source_key, std::uint32_t user_no,
                      std::optional<std::int64_t> actor);

// Puts every running item into review: a write that may have reached a card machine is never
// repeated without a read-back. The number of items changed.
db::Result<int> recover_running_items(db::Db& db);
// The endpoints that have queued or reconcile_queued items (capture items by their job's source).
db::Result<std::vector<std::string>> endpoints_with_waiting_items(db::Db& db);

// Thread body for one endpoint: its items one at a time, oldest first, until none is left; then
// it leaves the running set.
void fingerprint_job_worker(db::Connect connect, std::string endpoint, workers::RunningSet& running);

// One round of the supervisor: every endpoint with waiting items that has no worker is added to
// the running set and handed to `start_worker`. A database that cannot be opened skips the round.
void supervise_fingerprint_jobs_once(const db::Connect& connect, workers::RunningSet& running,
                                     const std::function<void(const std::string& endpoint)>& start_worker);

// Thread body, started by event collection: puts interrupted fingerprint items into review, then
// serves fingerprint jobs, a round every half second.
void fingerprint_job_supervisor(db::Connect connect);

// Why a person is left out of a copy of fingerprints, and a position past the last one.
inline constexpr const char* kNoSourceTemplateText = "尚未保存來源範本";
inline constexpr const char* kCardChangedText = "卡號已變更，請重新讀取來源範本";
inline constexpr const char* kPositionOutOfRange = "用戶位置超出範圍";

}  // namespace fingerprints
