/*
 * Runs the tray icon from start-up to exit. start() makes sure the service runs, settles which
 * copy of the program stays, and creates the icon; run_tray_app then calls pass() about every 100
 * ms until it returns false. A pass refreshes state_ from the service, redraws the icon when
 * state_ differs from shown_, and then turns clicks and menu choices into pages, messages or
 * service actions. Shell and Desk hold the outside calls as functions, so the loop itself keeps
 * only state, address and timing.
 */
#include "app.h"

#include <fmt/format.h>

#include <memory>
#include <thread>
#include <utility>

#include "client.h"
#include "menu.h"
#include "platform/logon_start.h"
#include "platform/message_box.h"
#include "platform/program_path.h"
#include "platform/single_instance.h"
#include "service.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kOpenOption = "--open";
constexpr auto kOpenPage = FMT_STRING("http://{}/{}");
constexpr std::string_view kHomePage = "http://{}/";
constexpr std::string_view kTodoPage = "http://{}/#overview/todo";
constexpr std::string_view kDevicesPage = "http://{}/#access/settings";
constexpr std::string_view kSettingsPage = "http://{}/#system/settings";
constexpr std::string_view kBackupPage = "http://{}/#system/backup";
constexpr std::string_view kUpdatesPage = "http://{}/#system/updates";

constexpr std::string_view kCannotStartCaption = "Orvi Access 無法啟動";
constexpr std::string_view kNoTrayCaption = "Orvi Access 系統列無法顯示";
constexpr auto kNoTrayTemplate = FMT_STRING("系統列圖示建立失敗：{}\n\n可以直接用瀏覽器開管理網站。");
constexpr std::string_view kClosedCaption = "Orvi Access 已關閉";
constexpr std::string_view kOpenQuestion = "要開啟 Orvi Access 嗎？";
constexpr std::string_view kCannotOpenCaption = "無法開啟 Orvi Access";
constexpr auto kRetryQuestion = FMT_STRING("{}\n\n要再試一次嗎？");
constexpr std::string_view kCloseCaption = "結束 Orvi Access";
constexpr std::string_view kCloseQuestion =
    "結束後不收刷卡事件、網站無法使用；卡機照常開門。\n下次開機登入或開啟程式時恢復。\n\n確定結束 Orvi Access？";
constexpr std::string_view kFirstWaiting = "工作完成";

constexpr auto kAckWait = 3000ms;
constexpr auto kAfterKill = 500ms;
constexpr auto kRefresh = 5s;
constexpr auto kClosingRefresh = 2s;
constexpr auto kPassPause = 100ms;

// The page constants are plain string_views, so their {} is filled by hand at run time. A template
// without {} would make find return npos and replace throw std::out_of_range.
std::string page_url(std::string_view page_template, const ServiceAddress& address) {
  std::string url(page_template);
  url.replace(url.find("{}"), 2, address_text(address));
  return url;
}

}  // namespace

Desk system_desk() {
  Desk d;
  const std::string stem(kInstanceStem);
  d.register_logon_start = [stem] {
    if (auto path = platform::running_program_path()) (void)platform::register_logon_start(stem, *path);
  };
  d.take_single_instance = [stem] { return platform::take_single_instance(stem); };
  d.request_show = [stem](std::chrono::milliseconds wait) { return platform::request_show(stem, wait); };
  d.kill_other_copies = [] { platform::kill_other_copies(std::string(kTrayImageName)); };
  // show_requested and send_ack must work on the same channel, hence the shared pointer, which
  // also keeps both lambdas copyable as std::function requires. Until the first show_requested
  // call the inner pointer is null and send_ack does nothing.
  auto channel = std::make_shared<std::unique_ptr<platform::InstanceChannel>>();
  // The channel exists from the loop on: a copy still starting up does not answer.
  d.show_requested = [channel, stem] {
    if (!*channel) *channel = std::make_unique<platform::InstanceChannel>(stem);
    return (*channel)->show_requested();
  };
  d.send_ack = [channel] {
    if (*channel) (*channel)->send_ack();
  };
  d.make_icon = platform::make_notify_icon;
  d.small_icon_size = platform::small_icon_size;
  return d;
}

// The order of the questions decides: a readable status means Running, a service that gives none
// but is not stopped is NoResponse, and the start error is read only for a stopped service. An old
// start error therefore cannot hide a service that answers.
TrayState compute_tray_state(const Shell& shell, const ServiceAddress& address) {
  if (auto status = fetch_status(shell, address)) return Running{std::move(*status)};
  if (!service_is_stopped(shell)) return NoResponse{};
  if (auto reason = read_start_error(shell)) return Failed{std::move(*reason)};
  return Closed{};
}

// The first --open decides and the word after it is taken as it stands: "--open a/b" gives "a/b",
// while a final "--open" gives "", which start() turns into the site's root address.
std::optional<std::string> open_page_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kOpenOption) return i + 1 < args.size() ? args[i + 1] : std::string();
  }
  return std::nullopt;
}

std::expected<TrayLoop::Start, std::string> TrayLoop::start(const std::vector<std::string>& args) {
  const auto page = open_page_argument(args);
  desk_.register_logon_start();
  // Comes before the hand-over check because a copy that hands over still needs the address to
  // open its page.
  auto running = ensure_service_running(shell_);

  // True is handled as another copy holding the instance. If that copy answers within kAckWait,
  // this one opens the requested page and ends; if not, the other copies are killed and, after a
  // short pause, the instance is taken again.
  if (desk_.take_single_instance()) {
    if (desk_.request_show(kAckWait)) {
      if (page && running) shell_.open_url(fmt::format(kOpenPage, address_text(*running), *page));
      return Start::Done;
    }
    desk_.kill_other_copies();
    shell_.sleep(kAfterKill);
    (void)desk_.take_single_instance();
  }

  if (!running) {
    // A service that does not start does not end the tray: the user is told, and the loop goes on
    // with the discovered address. Only a failed discovery ends the program here.
    shell_.show_message(std::string(kCannotStartCaption), running.error(),
                        platform::kMbTopmost | platform::kMbSetForeground | platform::kMbIconWarning);
    auto found = discover_service_port(shell_);
    if (!found) return std::unexpected(found.error());
    address_ = *found;
  } else {
    address_ = *running;
    if (page) shell_.open_url(fmt::format(kOpenPage, address_text(address_), *page));
  }

  state_ = compute_tray_state(shell_, address_);
  icon_ = desk_.make_icon();
  auto created = icon_->create(tray_icon_for_state(state_, desk_.small_icon_size()), tray_tooltip(state_),
                               build_tray_menu(state_));
  if (!created) {
    shell_.show_message(std::string(kNoTrayCaption), fmt::format(kNoTrayTemplate, created.error()),
                        platform::kMbTopmost | platform::kMbIconWarning);
    return std::unexpected(created.error());
  }
  // The result is kept for the first pass() to answer; dropping it could leave another copy
  // waiting for its Ack until the time-out.
  pending_show_ = desk_.show_requested();  // opens the channel

  last_refresh_ = shell_.now();
  shown_ = state_;
  return Start::Loop;
}

void TrayLoop::open_page(std::string_view page_template) { shell_.open_url(page_url(page_template, address_)); }

// Called on every pass, but works only once the interval is over: 2 s while closing, 5 s
// otherwise. The time is noted before the service is asked, so a slow or failed attempt also waits
// for the next interval.
void TrayLoop::refresh() {
  const auto interval = std::holds_alternative<Closing>(state_) ? kClosingRefresh : kRefresh;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(shell_.now() - last_refresh_);
  if (elapsed < interval) return;
  last_refresh_ = shell_.now();
  // A failed discovery keeps the last known address.
  if (auto found = discover_service_port(shell_)) address_ = *found;
  if (std::holds_alternative<Closing>(state_)) {
    // EndProgram makes pass() remove the icon and stop, StayClosing keeps the state with a new
    // waiting text, and any other outcome leaves Closing and falls through to a fresh state.
    auto outcome = close_step(shell_, address_);
    if (std::holds_alternative<EndProgram>(outcome)) {
      state_ = Closed{};
      closing_ended_ = true;
      return;
    }
    if (auto* stay = std::get_if<StayClosing>(&outcome)) {
      state_ = Closing{stay->waiting};
      return;
    }
  }
  state_ = compute_tray_state(shell_, address_);
}

void TrayLoop::show_if_changed() {
  if (state_ == shown_) return;
  icon_->update(tray_icon_for_state(state_, desk_.small_icon_size()), tray_tooltip(state_), build_tray_menu(state_));
  shown_ = state_;
}

// With keep_state_on_error a failed start leaves state_ as it was until the next refresh; without
// it the state is computed again even after the failure, so a new start error can show at once.
void TrayLoop::start_service_and_recompute(bool keep_state_on_error, std::string_view error_caption) {
  auto running = ensure_service_running(shell_);
  if (!running) {
    shell_.show_message(std::string(error_caption), running.error(), platform::kMbIconWarning);
    if (keep_state_on_error) return;
  } else {
    address_ = *running;
  }
  state_ = compute_tray_state(shell_, address_);
}

// Closing has no branch, so a click does nothing during shutdown. The pointers into state_ are
// used only before start_service_and_recompute replaces it.
void TrayLoop::handle_click() {
  if (const auto* running = std::get_if<Running>(&state_)) {
    open_page(running->status.counts.todos > 0 ? kTodoPage : kHomePage);
  } else if (std::holds_alternative<NoResponse>(state_)) {
    open_page(kHomePage);
  } else if (std::holds_alternative<Closed>(state_)) {
    if (shell_.show_message(std::string(kClosedCaption), std::string(kOpenQuestion),
                            platform::kMbIconQuestion | platform::kMbYesNo) == platform::kIdYes)
      start_service_and_recompute(true, kCannotOpenCaption);
  } else if (const auto* failed = std::get_if<Failed>(&state_)) {
    if (shell_.show_message(std::string(kCannotStartCaption), fmt::format(kRetryQuestion, start_failure_text(failed->reason)),
                            platform::kMbIconWarning | platform::kMbYesNo) == platform::kIdYes)
      start_service_and_recompute(false, kCannotStartCaption);
  }
}

// The ids are those set by build_tray_menu, and both sides must change together. Only "exit"
// returns false; an id without a branch is ignored.
bool TrayLoop::handle_choice(const std::string& id) {
  if (id == "home") open_page(kHomePage);
  else if (id == "todos") open_page(kTodoPage);
  else if (id == "devices") open_page(kDevicesPage);
  else if (id == "settings") open_page(kSettingsPage);
  else if (id == "backup") open_page(kBackupPage);
  else if (id == "updates") open_page(kUpdatesPage);
  else if (id == "share") copy_share_url(shell_, address_);
  else if (id == "hw-code") copy_hardware_code(shell_, address_, shown_);
  else if (id == "restart") {
    if (restart_service(shell_, address_)) state_ = compute_tray_state(shell_, address_);
  } else if (id == "close") {
    if (shell_.show_message(std::string(kCloseCaption), std::string(kCloseQuestion),
                            platform::kMbIconQuestion | platform::kMbYesNo) == platform::kIdYes) {
      state_ = Closing{std::string(kFirstWaiting)};
      // Dates the last refresh 5 s back, which exceeds the 2 s closing interval, so the next pass
      // takes the first close step without waiting.
      last_refresh_ = shell_.now() - kRefresh;
    }
  } else if (id == "cancel-close") {
    state_ = compute_tray_state(shell_, address_);
  } else if (id == "open") {
    start_service_and_recompute(false, kCannotOpenCaption);
  } else if (id == "why") {
    if (const auto* failed = std::get_if<Failed>(&state_))
      shell_.show_message(std::string(kCannotStartCaption), start_failure_text(failed->reason), platform::kMbIconWarning);
  } else if (id == "exit") {
    return false;
  }
  return true;
}

bool TrayLoop::pass() {
  icon_->pump();
  // A request kept from start() is answered first, without asking the channel in that pass. The
  // Ack follows the icon calls, so the other copy ends only after they have run.
  if (std::exchange(pending_show_, false) || desk_.show_requested()) {
    icon_->hide();
    icon_->show();
    desk_.send_ack();
  }
  refresh();
  if (closing_ended_) {
    icon_->remove();
    return false;
  }
  // Stands before the events so that choices are handled after shown_ has caught up with the
  // refreshed state.
  show_if_changed();
  for (auto event : icon_->take_icon_events()) {
    if (event == platform::IconEvent::LeftUp) handle_click();
  }
  for (const auto& id : icon_->take_menu_choices()) {
    if (!handle_choice(id)) {
      icon_->remove();
      return false;
    }
  }
  return true;
}

std::expected<void, std::string> run_tray_app(const std::vector<std::string>& args) {
  TrayLoop loop(system_shell(), system_desk());
  auto started = loop.start(args);
  if (!started) return std::unexpected(started.error());
  if (*started == TrayLoop::Start::Done) return {};
  while (loop.pass()) std::this_thread::sleep_for(kPassPause);
  return {};
}

}  // namespace tray
