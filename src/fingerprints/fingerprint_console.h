// The fingerprint page's operations: the vault, the job and item lists, capture, dispatch
// preflight and creation, cancel, reconcile, vault delete and the direct copy. Each answers the
// JSON text the console reads, or the refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "base/answer.h"
#include "base/refusal.h"

namespace fingerprints {

// A job number that is missing or not a number.
inline constexpr std::string_view kBadJobId = "批次編號無效";

db::Result<base::Document> list_fingerprint_vault(db::Db& db);
// One job with its items counted by state; `active` are queued, running or waiting to reconcile.
struct FingerprintJob {
  std::int64_t id = 0;
  std::string mode, source, label, created_at;
  std::int64_t total = 0, success = 0, skipped = 0, failed = 0, review = 0, paused = 0, active = 0;
};

// Every job with an item not verified, skipped or cancelled, and the 50 newest; newest first.
db::Result<std::vector<FingerprintJob>> fingerprint_jobs(db::Db& db);
// The same as {"ok":true,"jobs":[…]}.
db::Result<base::Document> fingerprint_job_list(db::Db& db);
// limit clamped to 1-500, offset to 0 and above.
db::Result<base::Document> list_fingerprint_job_items(db::Db& db, std::int64_t job_id, std::int64_t offset, std::int64_t limit);
db::Result<bool> fingerprint_job_exists(db::Db& db, std::int64_t job_id);

base::Outcome<base::Document> capture_fingerprint(db::Db& db, const std::string& source, const std::vector<std::uint32_t>& people,
                                          std::optional<std::int64_t> actor);
// The people and target card machines a dispatch is for.
struct BatchChoice {
  std::vector<std::uint32_t> people;
  std::vector<std::string> targets;
};
base::Outcome<base::Document> handle_fingerprint_batch_preflight(db::Db& db, const BatchChoice& choice);
base::Outcome<base::Document> create_fingerprint_batch(db::Db& db, const BatchChoice& choice, std::optional<std::int64_t> actor);
// `id` none when the form's job number is missing or not a number.
base::Outcome<base::Document> cancel_fingerprint_batch(db::Db& db, std::optional<std::int64_t> id, std::optional<std::int64_t> actor);
base::Outcome<base::Document> reconcile_fingerprint_batch(db::Db& db, std::optional<std::int64_t> id,
                                                  std::optional<std::int64_t> actor);
base::Outcome<base::Document> delete_vault_template(db::Db& db, std::string_view user_no, std::optional<std::int64_t> actor);
// The direct copy's positions, read (none when missing or not a number), and card machines as sent
// (empty when not given).
struct DirectCopy {
  std::optional<std::uint32_t> source_user, target_user;
  std::string source_device, target_device;
};
// Straight from one card machine to the same position of another, without the vault.
base::Outcome<base::Document> copy_fingerprint(const std::vector<devices::ActiveDevice>& active, const DirectCopy& form);

}  // namespace fingerprints
