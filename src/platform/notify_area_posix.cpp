#include "platform/notify_area.h"

#include <cstdlib>
#include <utility>

#include "platform/headless_desk.h"

namespace platform {
namespace {

std::string menu_line(const std::vector<MenuEntry>& menu) {
  std::string line = "menu";
  for (const auto& e : menu) {
    if (e.separator) {
      line += " | -";
      continue;
    }
    line += " | " + e.id + "=" + e.text + (e.enabled ? "" : " (disabled)");
  }
  return line;
}

class HeadlessIcon final : public NotifyIcon {
 public:
  std::expected<void, std::string> create(const IconImage& image, const std::string& tooltip,
                                          const std::vector<MenuEntry>& menu) override {
    show_all(image, tooltip, menu);
    return {};
  }
  void update(const IconImage& image, const std::string& tooltip, const std::vector<MenuEntry>& menu) override {
    show_all(image, tooltip, menu);
  }
  void hide() override { headless::log_line("icon hidden"); }
  void show() override { headless::log_line("icon shown"); }
  void pump() override {
    for (const auto& line : headless::new_script_lines("ORVI_TRAY_SCRIPT")) {
      if (line == "click") events_.push_back(IconEvent::LeftUp);
      else if (line == "right") events_.push_back(IconEvent::RightUp);
      else if (line == "double") events_.push_back(IconEvent::DoubleClick);
      else if (line.starts_with("menu ")) choices_.push_back(line.substr(5));
    }
  }
  std::vector<IconEvent> take_icon_events() override { return std::exchange(events_, {}); }
  std::vector<std::string> take_menu_choices() override { return std::exchange(choices_, {}); }
  void remove() override { headless::log_line("icon removed"); }

 private:
  void show_all(const IconImage& image, const std::string& tooltip, const std::vector<MenuEntry>& menu) {
    headless::log_line("icon " + image.name);
    headless::log_line("tooltip " + tooltip);
    headless::log_line(menu_line(menu));
  }
  std::vector<IconEvent> events_;
  std::vector<std::string> choices_;
};

}  // namespace

std::unique_ptr<NotifyIcon> make_notify_icon() { return std::make_unique<HeadlessIcon>(); }

int small_icon_size() {
  const char* size = std::getenv("ORVI_TRAY_ICON_SIZE");
  int n = size ? std::atoi(size) : 0;
  return n > 0 ? n : 16;
}

}  // namespace platform
