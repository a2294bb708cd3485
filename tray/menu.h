// What the user sees of the tray: the icon's colour and image, the summary, the tooltip and the
// context menu built from the state, and the copy actions of two menu items.
#pragma once

#include <string>
#include <vector>

#include "platform/notify_area.h"
#include "shell.h"
#include "status.h"

namespace tray {

enum class IconKind { Normal, Attention, Problem, Stopped };

IconKind icon_kind(const TrayState& state);

// The built-in image at the first of 16, 20, 24, 32 pixels that is at least `wanted` (32 above).
platform::IconImage tray_icon_image(IconKind kind, int wanted);
platform::IconImage tray_icon_for_state(const TrayState& state, int small_icon_size);

std::string status_summary(const TrayState& state);
// At most 128 UTF-16 units, as the shell shows.
std::string tray_tooltip(const TrayState& state);
std::vector<platform::MenuEntry> build_tray_menu(const TrayState& state);

// Menu item "share".
void copy_share_url(const Shell& shell, const ServiceAddress& address);
// Menu item "hw-code": `shown` is the state on screen.
void copy_hardware_code(const Shell& shell, const ServiceAddress& address, const TrayState& shown);

}  // namespace tray
