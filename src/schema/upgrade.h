// Upgrade work the schema sequence calls at its fixed places: one-shot data migrations guarded
// by markers, seeds, every-open data fixes, views and triggers. Each reads before it writes, so
// on an up-to-date file none of them writes (and the open takes no write lock).
#pragma once

#include "schema/open_steps.h"

namespace schema {

db::Status ensure_builtin_access_group(db::Db& db);                          // step 7
db::Status fix_device_snapshots(db::Db& db);                                 // step 9
db::Status fix_power_saver_event_names(db::Db& db);                          // step 9
db::Status backfill_account_emails(db::Db& db);                              // step 11, when `email` is added
db::Status create_power_saver_indexes(db::Db& db);                           // step 16, once receipts exist
db::Status create_old_permission_tables(db::Db& db);                         // step 13
db::Status seed_setup_wizard_state(db::Db& db, const OpenContext& ctx);      // step 14
db::Status run_account_migrations(db::Db& db, const OpenContext& ctx);       // step 15
db::Status migrate_single_factor_defaults(db::Db& db);                       // step 18
db::Status backfill_person_identities(db::Db& db);                           // step 19
db::Status backfill_flagged_person_identities(db::Db& db);                   // step 19, data part
db::Status create_people_fix_indexes(db::Db& db);                            // step 19
db::Status run_approval_migrations(db::Db& db);                              // step 20
db::Status seed_workbench_revision(db::Db& db);                              // step 22
db::Status fix_bonus_withholding(db::Db& db);                                // step 24
db::Status migrate_leave_days_backfill(db::Db& db);                          // step 25
db::Status seed_attendance_settings(db::Db& db);                             // step 29
db::Status create_payroll_fix_indexes(db::Db& db);                           // step 31, after the rebuilds
db::Status migrate_payroll_item_origin(db::Db& db);                          // step 31
db::Status migrate_person_link_backfill(db::Db& db);                         // step 33
db::Status create_person_bind_triggers(db::Db& db);                          // step 33
db::Status refresh_live_views(db::Db& db);                                   // step 33
db::Status create_account_people_binding(db::Db& db);                        // step 33: index, backfill, trigger
db::Status backfill_account_people(db::Db& db);                              // step 33: the backfill alone
db::Status end_due_employments(db::Db& db);                                  // step 35
db::Status offboard_departed_accounts(db::Db& db);                           // step 36

// The data work of steps 9 to 33 that runs on every open (seeds and fixes), in sequence order.
// On a file whose tables, columns, indexes, triggers and views are already current and whose
// one-shot markers all exist, this is all that steps 9 to 33 do.
db::Status every_open_data_steps(db::Db& db, const OpenContext& ctx);

}  // namespace schema
