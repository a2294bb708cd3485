// The tray program: start-up (logon registration, the service check, the hand-over between two
// copies, the icon) and the loop that refreshes the state and acts on clicks and menu choices.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify_area.h"
#include "shell.h"
#include "status.h"

namespace tray {

inline constexpr std::string_view kInstanceStem = "Orvi-Access-Tray";
inline constexpr std::string_view kTrayImageName = "orvi-access-tray";

// The desktop side of the program, beside the shell.
struct Desk {
  std::function<void()> register_logon_start;
  std::function<bool()> take_single_instance;
  // The new copy's Show and its wait for Ack; false without an answer in time.
  std::function<bool(std::chrono::milliseconds)> request_show;
  std::function<void()> kill_other_copies;
  // The running copy's side: whether Show came (never blocks), and the answer.
  std::function<bool()> show_requested;
  std::function<void()> send_ack;
  std::function<std::unique_ptr<platform::NotifyIcon>()> make_icon;
  std::function<int()> small_icon_size;
};

Desk system_desk();

TrayState compute_tray_state(const Shell& shell, const ServiceAddress& address);

// The page of "--open" (an empty text when it is the last argument), none without the option.
std::optional<std::string> open_page_argument(const std::vector<std::string>& args);

// One running tray: its state and what it shows.
class TrayLoop {
 public:
  TrayLoop(Shell shell, Desk desk) : shell_(std::move(shell)), desk_(std::move(desk)) {}

  // Start-up up to the loop. Done: this copy has nothing more to do (handed over); an error
  // text: the program ends with it.
  enum class Start { Loop, Done };
  std::expected<Start, std::string> start(const std::vector<std::string>& args);

  // One pass of the loop; false when the program ends.
  bool pass();

  const TrayState& state() const { return state_; }
  const ServiceAddress& address() const { return address_; }

 private:
  void open_page(std::string_view path_template);
  void refresh();
  void show_if_changed();
  void handle_click();
  bool handle_choice(const std::string& id);
  void start_service_and_recompute(bool keep_state_on_error, std::string_view error_caption);

  Shell shell_;
  Desk desk_;
  TrayState state_ = NoResponse{};
  TrayState shown_ = NoResponse{};
  ServiceAddress address_;
  std::chrono::steady_clock::time_point last_refresh_{};
  std::unique_ptr<platform::NotifyIcon> icon_;
  bool closing_ended_ = false;
  bool pending_show_ = false;
};

// The whole program; an error text only when it cannot run at all.
std::expected<void, std::string> run_tray_app(const std::vector<std::string>& args);

}  // namespace tray
