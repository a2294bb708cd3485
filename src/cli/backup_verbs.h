// Verbs for installers, uninstallers and moves to another computer: uninstall-check,
// deployment-backup and restore-snapshot. None of them upgrades a database it is given; restore-snapshot
// brings the new file it writes up to date.
#pragma once

#include "cli/dispatcher.h"

namespace cli {

VerbResult uninstall_check_verb(const Args& rest, Io& io);
VerbResult deployment_backup_verb(const Args& rest, Io& io);
VerbResult restore_snapshot_verb(const Args& rest, Io& io);

}  // namespace cli
