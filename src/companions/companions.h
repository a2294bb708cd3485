// The companion files of the install folder: the tray program and the uninstall script, carried
// inside the main program and put in place at each service start.
#pragma once

namespace companions {

// Thread body: writes the tray program and the uninstall script into the install folder named by
// the installer's uninstall entry, and the program's version into that entry. Never fails; what
// it cannot do is reported on standard error.
void refresh_companions();

}  // namespace companions
