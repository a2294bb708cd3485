#include "host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "access_log/log_tables.h"
#include "attendance/notify/webhook_sender.h"
#include "backup_restore/backups.h"
#include "backup_restore/restore_mark.h"
#include "db/damaged_file.h"
#include "event/work_gate.h"
#include "auth/mailer.h"
#include "cloud/mail_codes.h"
#include "schema/deferred_indexes.h"
#include "schema/open.h"
#include "schema/open_pool.h"
#include "companions/companions.h"
#include "devices/device_register.h"
#include "event/supervisor.h"
#include "fingerprints/fingerprint_jobs.h"
#include "jobs/apply_queue.h"
#include "punch_export/punch_export.h"
#include "scheduler/scheduler.h"
#include "home/start_reads.h"
#include "housekeeping/housekeeping.h"
#include "update/install.h"
#include "update/update.h"
#include "server/local_http.h"
#include "server/tunnel_port.h"
#include "remote/remote_url_worker.h"
#include "base/net_address.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "platform/write_signals.h"
#include "base/once_cell.h"

namespace host {
namespace sh = platform::service_host;

namespace {

constexpr const char* kStartFailed = "服務啟動失敗：{}\n";
#ifdef _WIN32
constexpr const char* kNoServiceManager =
    "無法連上 Windows 服務管理員；此命令只能由服務啟動，請改用 serve 或 tools/install_service.ps1";
#else
constexpr const char* kNoServiceManager =
    "無法連上服務管理員；此命令只能由服務啟動，請改用 serve，或以 tools/install_service.sh 註冊服務";
#endif
constexpr const char* kStartDevicesLine = "背景輪詢控制器: [{}]\n";
constexpr const char* kWebStarted = "Web 介面啟動: http://{}\n";
constexpr const char* kWebServerEnded = "Web 介面未能啟動";
constexpr const char* kThreadStartFailed = "執行緒啟動失敗（{}）：{}\n";
constexpr const char* kStartErrorValue = "StartError";

constexpr std::uint32_t kWaitHintMs = 5000;
constexpr auto kStopDelay = std::chrono::milliseconds(300);
constexpr auto kIdleStep = std::chrono::seconds(3600);
constexpr int kStateQueries = 60;

base::OnceCell<ServiceStartArgs> service_start_args;
constexpr auto kStateQueryPause = std::chrono::milliseconds(500);

std::mutex steps_mutex;
std::optional<StartSteps> test_steps;

StartSteps current_steps() {
  std::lock_guard lock(steps_mutex);
  return test_steps ? *test_steps : default_start_steps();
}

// What both modes hold after the common start: the start connection and the bound listener.
struct HostStart {
  db::Db db;
  server::Listener listener;
};

// Open, hold check, seeding and binding; the failure's display text.
std::expected<HostStart, std::string> open_and_bind(const StartSteps& steps, const std::string& path,
                                                    const std::optional<std::string>& bind,
                                                    const std::vector<devices::StartDevice>& devices) {
  // Before the first write: a write past a file-size limit fails like a full disk.
  platform::ignore_write_signals();
  auto db = steps.open_db(path);
  if (!db) return std::unexpected(db.error().display());
  // The file found at the path is the one served: another one put there later stops its writes.
  db::serve_database_file(db->main_file_name().value_or(path));
  // A file an earlier run found damaged stays marked unless its integrity check passes now.
  db::check_damage_mark_at_start(*db);
  // No backup runs before the workers and the listener start, so what lies there is a crashed run's.
  backup_restore::remove_backup_leftovers(*db);
  // A restore that ended between its copy and its hold holds collection before the hold is read.
  if (auto h = backup_restore::hold_after_unfinished_restore(*db); !h) return std::unexpected(h.error().text);
  auto hold = steps.collection_hold_active(*db);
  if (!hold) return std::unexpected(hold.error().display());
  event::collection_hold_flag().exchange(*hold);
  if (auto s = steps.seed_configured_devices(*db, devices); !s) return std::unexpected(s.error().display());
  auto listener = steps.bind_local_listener(*db, path, bind);
  if (!listener) return std::unexpected(listener.error());
  auth::set_mailer(cloud::cloud_mailer(path));
  return HostStart{std::move(*db), *listener};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string start_devices_text(const std::vector<devices::StartDevice>& devices) {
  std::string out;
  for (const auto& d : devices) {
    if (!out.empty()) out += ", ";
    out += fmt::format("({}, {})", host::quoted(d.endpoint), d.node);
  }
  return out;
}

std::expected<std::string, std::string> local_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(std::system_category().message(errno));
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(a->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(a->sin6_port));
  }
  return std::unexpected(std::system_category().message(EAFNOSUPPORT));
}

void spawn_detached(std::string_view name, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, kThreadStartFailed, name, e.what());
  }
}

}  // namespace

StartSteps default_start_steps() {
  StartSteps s;
  s.open_db = schema::open_db;
  s.collection_hold_active = event::collection_hold_active;
  s.seed_configured_devices = devices::seed_configured_devices;
  s.bind_local_listener = server::bind_local_listener;
  s.recover_queue_at_start = [](std::string path) {
    event::recover_queue_at_start(schema::pooled_connector(std::move(path)),
                                  {jobs::apply_queue_supervisor, fingerprints::fingerprint_job_supervisor,
                                   scheduler::schedule_loop, punch_export::auto_punch_export_worker});
  };
  s.housekeeping_loop = [](std::string path) {
    remote::set_tunnel_connection_server(server::serve_tunnel_connection);
    housekeeping::housekeeping_loop(path, schema::pooled_connector(path));
  };
  s.update_worker = [](std::string path) {
    update::set_console_address_source([]() -> std::optional<std::string> {
      if (auto a = server::local_http_state_snapshot()) return base::socket_address_text(*a);
      return std::nullopt;
    });
    update::update_worker(schema::pooled_connector(path), path);
  };
  s.start_web_server = [](server::Listener listener, std::string path, std::vector<devices::StartDevice> devices) {
    // What the first pages read is made beside the server's start, as its compressed page is;
    // then the indexes the open left out of a large file.
    spawn_detached("make_start_reads", [path] {
      auto db = schema::connection_pool(path)->checkout();
      if (!db) return;
      home::make_start_reads(*db);
      (void)schema::build_deferred_indexes(*db);
    });
    // The access log's keys of an older file's events are filled beside it, in short steps, so
    // that the start never waits for them.
    spawn_detached("keep_access_log_filled", [path] { access_log::keep_filling(schema::pooled_connector(path)); });
    server::start_web_server(listener, path, devices);
  };
  s.refresh_companions = companions::refresh_companions;
  s.spawn = spawn_detached;
  return s;
}

void use_start_steps_for_tests(StartSteps steps) {
  std::lock_guard lock(steps_mutex);
  test_steps = std::move(steps);
}

sh::StatusRecord service_status_record(std::uint32_t state, std::uint32_t win32_exit_code) {
  sh::StatusRecord r;
  r.current_state = state;
  r.win32_exit_code = win32_exit_code;
  if (state == sh::kStateRunning) {
    r.controls_accepted = sh::kAcceptStop | sh::kAcceptShutdown;
  } else if (state != sh::kStateStopped) {
    r.wait_hint_ms = kWaitHintMs;
  }
  return r;
}

void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code) {
  auto handle = sh::running_status_handle();
  if (!handle) return;
  (void)sh::set_service_status(*handle, service_status_record(state, win32_exit_code));
}

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t, void*, void*) {
  switch (control) {
    case sh::kControlStop:
    case sh::kControlShutdown:
      report_service_status(sh::kStateStopPending, 0);
      spawn_detached("finish_service_stop", [] { finish_service_stop(); });
      return sh::kNoError;
    case sh::kControlInterrogate:
      return sh::kNoError;
    default:
      return sh::kErrorCallNotImplemented;
  }
}

void finish_service_stop() {
  attendance::stop_attendance_webhook_sender();
  std::this_thread::sleep_for(kStopDelay);
  report_service_status(sh::kStateStopped, 0);
  platform::end_process(0);
}

void record_start_error(std::string_view text) { (void)platform::registry::set_text(kStartErrorValue, text); }

bool wait_for_service_state(const std::function<std::optional<std::uint32_t>()>& query_state, std::uint32_t wanted,
                            const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int i = 0; i < kStateQueries; ++i) {
    auto state = query_state();
    if (state && *state == wanted) return true;
    sleep(kStateQueryPause);
  }
  return false;
}

bool start_service(const StartSteps& steps, const ServiceStartArgs& args) {
  report_service_status(sh::kStateStartPending, 0);
  const std::string path = args.db_path;
  auto started = open_and_bind(steps, path, args.bind_address, {});
  if (!started) {
    fmt::print(stderr, kStartFailed, started.error());
    std::fflush(stderr);
    record_start_error(started.error());
    report_service_status(sh::kStateStopped, 1);
    return false;
  }
  steps.spawn("recover_queue_at_start", [f = steps.recover_queue_at_start, path] { f(path); });
  steps.spawn("housekeeping_loop", [f = steps.housekeeping_loop, path] { f(path); });
  steps.spawn("update_worker", [f = steps.update_worker, path] { f(path); });
  steps.spawn("start_web_server",
              [f = steps.start_web_server, listener = started->listener, path] { f(listener, path, {}); });
  started->db = db::Db();  // the start connection ends here
  report_service_status(sh::kStateRunning, 0);
  steps.spawn("refresh_companions", [f = steps.refresh_companions] { f(); });
  return true;
}

void service_main(int, char**) {
  auto handle = sh::register_control_handler(kServiceName, service_control_handler);
  if (!handle) return;
  sh::set_running_status_handle(*handle);
  // Never set when the entry was not reached through the verb: an empty path, no bind address.
  const auto* args = service_start_args.get();
  if (!start_service(current_steps(), args ? *args : ServiceStartArgs{})) return;
  for (;;) std::this_thread::sleep_for(kIdleStep);
}

std::expected<void, std::string> run_as_service(const ServiceStartArgs& args) {
  (void)service_start_args.set(args);
  if (!sh::start_service_dispatcher(kServiceName, service_main)) return std::unexpected(std::string(kNoServiceManager));
  return {};
}

std::expected<void, std::string> serve(const ServeArgs& args, std::FILE* out, const StartSteps& steps) {
  const std::string& path = args.db_path;
  if (!args.devices.empty()) {
    fmt::print(out, kStartDevicesLine, start_devices_text(args.devices));
    std::fflush(out);
  }

  auto started = open_and_bind(steps, path, args.bind_address, args.devices);
  if (!started) return std::unexpected(started.error());
  steps.spawn("recover_queue_at_start", [f = steps.recover_queue_at_start, path] { f(path); });
  steps.spawn("housekeeping_loop", [f = steps.housekeeping_loop, path] { f(path); });
  if (sh::running_status_handle())
    steps.spawn("update_worker", [f = steps.update_worker, path] { f(path); });
  started->db = db::Db();

  const server::Listener listener = started->listener;
  auto address = local_address(listener.fd);
  if (!address) {
    close(listener.fd);
    return std::unexpected(address.error());
  }
  fmt::print(out, kWebStarted, *address);
  std::fflush(out);
  steps.start_web_server(listener, path, args.devices);
  // The web server returns only when its own start check failed (it has said why).
  return std::unexpected(std::string(kWebServerEnded));
}

}  // namespace host
