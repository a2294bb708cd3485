// The notification-area icon: an image, a tooltip and a context menu, with the clicks on the
// icon and the menu choices queued for the program's loop to take.
//
// POSIX has only the headless backend: it logs what it shows ("icon ...", "tooltip ...",
// "menu ...") and takes scripted events from $ORVI_TRAY_SCRIPT, one a line: "click" (left button
// released), "right", "double", "menu <identifier>".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  std::string name;                // what the headless log shows of the image
  bool operator==(const IconImage&) const = default;
};

struct MenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<IconImage> image;
  bool operator==(const MenuEntry&) const = default;
};

enum class IconEvent { LeftUp, RightUp, DoubleClick, Other };

class NotifyIcon {
 public:
  virtual ~NotifyIcon() = default;
  // Shows the icon; the error is the system's text.
  virtual std::expected<void, std::string> create(const IconImage& image, const std::string& tooltip,
                                                  const std::vector<MenuEntry>& menu) = 0;
  virtual void update(const IconImage& image, const std::string& tooltip, const std::vector<MenuEntry>& menu) = 0;
  virtual void hide() = 0;
  virtual void show() = 0;
  // Handles waiting window messages, queueing clicks and choices.
  virtual void pump() = 0;
  virtual std::vector<IconEvent> take_icon_events() = 0;
  virtual std::vector<std::string> take_menu_choices() = 0;
  virtual void remove() = 0;
};

// The backend of this system.
std::unique_ptr<NotifyIcon> make_notify_icon();

// The system's small-icon width in pixels.
int small_icon_size();

}  // namespace platform
