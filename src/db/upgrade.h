// Upgrade work the schema sequence calls at its fixed places: one-shot data migrations guarded
// by markers, seeds, every-open data fixes, views and triggers. Each is a no-op on an
// up-to-date file.
#pragma once

#include "db/schema_steps.h"

namespace db {

Status ensure_builtin_access_group(Db& db, const OpenContext& ctx);  // step 7
Status fix_device_snapshots(Db& db);                                 // step 9
Status backfill_account_emails(Db& db);                              // step 11, when `email` is added
Status create_old_permission_tables(Db& db, const OpenContext& ctx); // step 13
Status seed_setup_wizard_state(Db& db, const OpenContext& ctx);      // step 14
Status run_account_migrations(Db& db, const OpenContext& ctx);       // step 15
Status migrate_single_factor_defaults(Db& db);                       // step 18
Status backfill_person_identities(Db& db);                           // step 19
Status run_approval_migrations(Db& db, const OpenContext& ctx);      // step 20
Status fix_bonus_withholding(Db& db);                                // step 24
Status migrate_leave_days_backfill(Db& db);                          // step 25
Status seed_attendance_settings(Db& db);                             // step 29
Status migrate_payroll_item_origin(Db& db);                          // step 31
Status bind_person_links(Db& db);                                    // step 33
Status end_due_employments(Db& db);                                  // step 35
Status offboard_departed_accounts(Db& db);                           // step 36

}  // namespace db
