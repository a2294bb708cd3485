/*
 * Turns the employment-history rows written under the `kEmploymentEndedBy` marker into one person
 * job, then moves a stored row id forward so that the next call starts after them. That id, kept
 * as a setting, carries the progress between calls.
 */
#include "jobs/leaver_jobs.h"

#include <fmt/format.h>

#include <set>

#include "base/parse.h"
#include "db/settings.h"
#include "jobs/sync_jobs.h"
#include "people/person_register.h"

namespace jobs {

base::Outcome<std::optional<std::int64_t>> queue_leaver_jobs(db::Db& db) {
  auto handled = db::read_app_setting(db, kLeaversHandledSetting);
  if (!handled) return db::refused(handled.error());
  // A missing or unreadable setting counts as 0, so every marked row is taken again.
  const std::int64_t after = *handled ? base::parse_i64(**handled).value_or(0) : 0;
  auto rows = db.query_rows(
      "SELECT h.id,h.user_no FROM employment_history h JOIN users u ON u.user_no=h.user_no "
      "WHERE h.id>?1 AND h.changed_by=?2 AND h.new_status='inactive' ORDER BY h.id",
      after, people::kEmploymentEndedBy);
  if (!rows) return db::refused(rows.error());
  // Taken over every marked row, also those the query above drops because the person is gone or
  // the status differs, so they are not looked at again. With mark 10, rows 11 and 12 for person 5
  // and row 13 for a removed person, the job covers one person and the mark becomes 13.
  auto newest = db.query_int("SELECT MAX(id) FROM employment_history WHERE id>?1 AND changed_by=?2", after,
                             people::kEmploymentEndedBy);
  if (!newest) return db::refused(newest.error());
  if (!*newest) return std::optional<std::int64_t>{};
  std::set<std::uint32_t> people;
  for (const auto& r : *rows) people.insert(static_cast<std::uint32_t>(r[1].i));
  std::optional<std::int64_t> job;
  if (!people.empty()) {
    // Without allowed pairs the job covers every card machine in use, whatever the targets ticked.
    auto made = create_person_sync_job(db, {fmt::format(kLeaversJobLabel, people.size()), std::nullopt,
                                            std::vector<std::uint32_t>(people.begin(), people.end()), std::nullopt,
                                            std::nullopt});
    if (!made) return std::unexpected(made.error());
    job = *made;
  }
  // Written after the job: a stop in between queues the job once more, never not at all.
  if (auto s = db::upsert_app_setting(db, kLeaversHandledSetting, std::to_string(**newest)); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  return job;
}

}  // namespace jobs
