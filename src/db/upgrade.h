// Upgrade work the schema sequence calls at its fixed places: one-shot data migrations guarded
// by markers, seeds, every-open data fixes, views and triggers. Each reads before it writes, so
// on an up-to-date file none of them writes (and the open takes no write lock).
#pragma once

#include "db/schema_steps.h"

namespace db {

Status ensure_builtin_access_group(Db& db);                          // step 7
Status fix_device_snapshots(Db& db);                                 // step 9
Status fix_power_saver_event_names(Db& db);                          // step 9
Status backfill_account_emails(Db& db);                              // step 11, when `email` is added
Status create_power_saver_indexes(Db& db);                           // step 16, once receipts exist
Status create_old_permission_tables(Db& db);                         // step 13
Status seed_setup_wizard_state(Db& db, const OpenContext& ctx);      // step 14
Status run_account_migrations(Db& db, const OpenContext& ctx);       // step 15
Status migrate_single_factor_defaults(Db& db);                       // step 18
Status backfill_person_identities(Db& db);                           // step 19
Status backfill_flagged_person_identities(Db& db);                   // step 19, data part
Status create_people_fix_indexes(Db& db);                            // step 19
Status run_approval_migrations(Db& db);                              // step 20
Status seed_workbench_revision(Db& db);                              // step 22
Status fix_bonus_withholding(Db& db);                                // step 24
Status migrate_leave_days_backfill(Db& db);                          // step 25
Status seed_attendance_settings(Db& db);                             // step 29
Status create_payroll_fix_indexes(Db& db);                           // step 31, after the rebuilds
Status migrate_payroll_item_origin(Db& db);                          // step 31
Status migrate_person_link_backfill(Db& db);                         // step 33
Status create_person_bind_triggers(Db& db);                          // step 33
Status refresh_live_views(Db& db);                                   // step 33
Status create_account_people_binding(Db& db);                        // step 33: index, backfill, trigger
Status backfill_account_people(Db& db);                              // step 33: the backfill alone
Status end_due_employments(Db& db);                                  // step 35
Status offboard_departed_accounts(Db& db);                           // step 36

// The data work of steps 9 to 33 that runs on every open (seeds and fixes), in sequence order.
// On a file whose tables, columns, indexes, triggers and views are already current and whose
// one-shot markers all exist, this is all that steps 9 to 33 do.
Status every_open_data_steps(Db& db, const OpenContext& ctx);

}  // namespace db
