// The upgrade work is not built yet: each place in the sequence is kept, doing nothing.
#include "db/upgrade.h"

namespace db {

// Parameters stay unnamed because no body here reads them; `{}` value-initializes the returned
// Status, so the answer is the same whatever the database holds.
Status ensure_builtin_access_group(Db&, const OpenContext&) { return {}; }
Status fix_device_snapshots(Db&) { return {}; }
Status backfill_account_emails(Db&) { return {}; }
Status create_old_permission_tables(Db&, const OpenContext&) { return {}; }
Status seed_setup_wizard_state(Db&, const OpenContext&) { return {}; }
// Nothing is written, so this call leaves no marker behind: a file that has passed through it
// carries no record from here of these migrations having run.
Status run_account_migrations(Db&, const OpenContext&) { return {}; }
Status migrate_single_factor_defaults(Db&) { return {}; }
Status backfill_person_identities(Db&) { return {}; }
Status run_approval_migrations(Db&, const OpenContext&) { return {}; }
Status fix_bonus_withholding(Db&) { return {}; }
Status migrate_leave_days_backfill(Db&) { return {}; }
Status seed_attendance_settings(Db&) { return {}; }
Status migrate_payroll_item_origin(Db&) { return {}; }
Status bind_person_links(Db&) { return {}; }
Status end_due_employments(Db&) { return {}; }
Status offboard_departed_accounts(Db&) { return {}; }

}  // namespace db
