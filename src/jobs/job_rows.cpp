/*
 * Inserts the job row and the run rows that refer to it, so insert_job comes first and its id is
 * passed on to insert_run_row.
 */
#include "jobs/job_rows.h"

#include "db/settings.h"

namespace jobs {

db::Result<std::int64_t> insert_job(db::Db& db, std::string_view label, std::optional<std::int64_t> actor) {
  auto inserted = db.run("INSERT INTO apply_jobs(label,actor_id,created_at) VALUES(?1,?2,?3)", label, actor,
                         db::utc_now_text());
  if (!inserted) return std::unexpected(inserted.error());
  // Read at once on the same connection, since a further insert there would replace the value.
  return db.last_insert_rowid();
}

db::Status insert_run_row(db::Db& db, std::int64_t job, std::string_view device_key, std::string_view status,
                          std::int64_t pending, std::string_view message) {
  auto inserted = db.run("INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,?4,?5)",
                         job, device_key, status, pending, message);
  if (!inserted) return std::unexpected(inserted.error());
  return {};
}

}  // namespace jobs
