/*
 * Runs the data seeds and fixes wanted on every open, in the order of their step numbers. The
 * first failure stops the chain, so each step runs only after all the earlier ones have succeeded.
 */
#include "schema/upgrade.h"

namespace schema {

db::Status every_open_data_steps(db::Db& db, const OpenContext& ctx) {
  if (auto s = fix_device_snapshots(db); !s) return s;                // step 9
  if (auto s = fix_power_saver_event_names(db); !s) return s;         // step 9
  if (auto s = seed_setup_wizard_state(db, ctx); !s) return s;        // step 14
  if (auto s = backfill_flagged_person_identities(db); !s) return s;  // step 19
  if (auto s = seed_workbench_revision(db); !s) return s;             // step 22
  if (auto s = fix_bonus_withholding(db); !s) return s;               // step 24
  if (auto s = seed_attendance_settings(db); !s) return s;            // step 29
  return backfill_account_people(db);                                 // step 33
}

}  // namespace schema
