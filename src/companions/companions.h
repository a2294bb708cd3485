// The companion files of the install folder: the tray program and the uninstall script.
#pragma once

namespace companions {

// Thread body: writes the tray program and the uninstall script into the install folder.
void refresh_companions();

}  // namespace companions
