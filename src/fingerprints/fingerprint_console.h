// The fingerprint page's operations: the vault, the job and item lists, capture, dispatch
// preflight and creation, cancel, reconcile, vault delete and the direct copy. Each answers the
// JSON text the console reads; refusals are {"ok":false,"msg":…}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "devices/device_records.h"
#include "http/params.h"

namespace fingerprints {

db::Result<std::string> list_fingerprint_vault(db::Db& db);
// One job with its items counted by state; `active` are queued, running or waiting to reconcile.
struct FingerprintJob {
  std::int64_t id = 0;
  std::string mode, source, label, created_at;
  std::int64_t total = 0, success = 0, skipped = 0, failed = 0, review = 0, paused = 0, active = 0;
};

// Every job with an item not verified, skipped or cancelled, and the 50 newest; newest first.
db::Result<std::vector<FingerprintJob>> fingerprint_jobs(db::Db& db);
// The same as {"ok":true,"jobs":[…]}.
db::Result<std::string> fingerprint_job_list(db::Db& db);
// limit clamped to 1-500, offset to 0 and above.
db::Result<std::string> list_fingerprint_job_items(db::Db& db, std::int64_t job_id, std::int64_t offset, std::int64_t limit);
db::Result<bool> fingerprint_job_exists(db::Db& db, std::int64_t job_id);

std::string capture_fingerprint(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);
std::string handle_fingerprint_batch_preflight(db::Db& db, const http::ParamMap& form);
std::string create_fingerprint_batch(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);
std::string cancel_fingerprint_batch(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);
std::string reconcile_fingerprint_batch(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);
std::string delete_vault_template(db::Db& db, const http::ParamMap& form, std::optional<std::int64_t> actor);
// Straight from one card machine to the same position of another, without the vault.
std::string copy_fingerprint(const std::vector<devices::ActiveDevice>& active, const http::ParamMap& form);

}  // namespace fingerprints
