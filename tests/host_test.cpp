/*
 * Checks how the program starts, through the serve verb and as a service, by running the real
 * start code with its steps replaced by recorders. RecordedSteps hands out steps that append to
 * one log and run thread bodies inline, so a test can compare the whole order of a start with a
 * fixed list. The tests in which a service start runs to its end or fails with an exit code use a
 * death-test child, which prints its steps and status records to standard error for the parent to
 * match. The collection hold flag and the in-memory registry are process-wide, so a test that left
 * them switched on would change the ones after it.
 */
#include "host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <fmt/format.h>
#include <thread>

#include "cli/serve_verbs.h"
#include "schema/open.h"
#include "platform/registry_store.h"
#include "event/work_gate.h"
#include "support/captured_io.h"
#include "support/temp_dir.h"

namespace {

namespace sh = platform::service_host;
using testing_support::CapturedIo;
using testing_support::TempDir;

// A listener on 127.0.0.1 with a port of the system's choice.
server::Listener loopback_listener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 4);
  // The zeroed sin_port asks the system for a free port, so the number is known only after bind.
  // getsockname writes it back into the same struct, and the returned address text is built from
  // that.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, fmt::format("127.0.0.1:{}", ntohs(a.sin_port))};
}

// Steps that record what the start does, in order, and run every thread body inline.
struct RecordedSteps {
  std::vector<std::string> log;
  // The answer that collection_hold_active gives; the start is expected to copy it into the
  // process-wide hold flag.
  bool hold = false;
  // When set, the bind step fails with this text instead of handing out the listener.
  std::optional<std::string> bind_error;
  // A real socket, opened as soon as the struct is built. The recorded web server closes it, so a
  // test whose start ends before that step closes it itself.
  server::Listener listener = loopback_listener();
  bool hold_flag_at_first_worker = false;

  // The lambdas capture this object by address, so it must stay in place for as long as the
  // returned steps can run.
  host::StartSteps steps() {
    host::StartSteps s;
    s.open_db = [this](const std::string& path) {
      log.push_back("open_db " + path);
      // The database is really opened, so the steps that follow get a usable connection and a
      // failed open takes its real path.
      return schema::open_db(path);
    };
    s.collection_hold_active = [this](db::Db&) -> db::Result<bool> {
      log.push_back("collection_hold_active");
      return hold;
    };
    s.seed_configured_devices = [this](db::Db&, const std::vector<devices::StartDevice>& devices) -> db::Status {
      std::string line = "seed_configured_devices";
      for (const auto& d : devices) line += fmt::format(" {}@{}", d.endpoint, d.node);
      log.push_back(line);
      return {};
    };
    s.bind_local_listener = [this](db::Db&, const std::string&, const std::optional<std::string>& bind)
        -> std::expected<server::Listener, std::string> {
      // A dash in the log means the start was given no bind address.
      log.push_back("bind_local_listener " + bind.value_or("-"));
      if (bind_error) return std::unexpected(*bind_error);
      return listener;
    };
    s.recover_queue_at_start = [this](std::string path) {
      // Sampled inside the first thread body, because a check after the start could not tell
      // whether the flag was set before or after that worker began.
      hold_flag_at_first_worker = event::collection_hold_flag().load();
      log.push_back("recover_queue_at_start " + path);
    };
    s.housekeeping_loop = [this](std::string path) { log.push_back("housekeeping_loop " + path); };
    s.update_worker = [this](std::string) { log.push_back("update_worker"); };
    s.start_web_server = [this](server::Listener l, std::string, std::vector<devices::StartDevice> devices) {
      log.push_back(fmt::format("start_web_server devices={}", devices.size()));
      // The listener was passed by value but carries the same descriptor as the field, so this
      // closes the field's socket too.
      close(l.fd);
    };
    s.refresh_companions = [this] { log.push_back("refresh_companions"); };
    s.spawn = [this](std::string_view name, std::function<void()> body) {
      log.push_back("spawn " + std::string(name));
      // Running the body here puts its log line directly after its spawn line. With real threads
      // the order would vary from run to run.
      body();
    };
    return s;
  }
};

TEST(ServiceStatus, EveryReportIsACompleteRecordFollowingTheStateRule) {
  struct Case {
    std::uint32_t state, exit_code, accepted, hint;
  } cases[] = {
      {sh::kStateStartPending, 0, 0, 5000}, {sh::kStateStopped, 1, 0, 0}, {sh::kStateRunning, 0, 5, 0},
      {sh::kStateStopPending, 0, 0, 5000},  {sh::kStateStopped, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = host::service_status_record(c.state, c.exit_code);
    EXPECT_EQ(r.service_type, 0x10u);
    EXPECT_EQ(r.current_state, c.state);
    EXPECT_EQ(r.controls_accepted, c.accepted);
    EXPECT_EQ(r.wait_hint_ms, c.hint);
    EXPECT_EQ(r.win32_exit_code, c.exit_code);
    EXPECT_EQ(r.service_specific_exit_code, 0u);
    EXPECT_EQ(r.checkpoint, 0u);
  }
}

TEST(ServeVerb, SeedsTheGivenCardMachineAndStartsItsThreadsInOrder) {
  TempDir dir;
  const std::string path = dir.file("agent.sqlite");
  RecordedSteps rec;
  rec.hold = true;
  CapturedIo cap;
  auto r = cli::run_serve({path, "127.0.0.1:7020", "127.0.0.1:4001@1"}, cap.io(), rec.steps());
  ASSERT_FALSE(r);  // the recorded web server returns at once
  EXPECT_EQ(r.error(), "Web 介面未能啟動");
  // The listener is bound before the first spawn, so a port failure can end the start with no
  // thread running. The web server has no spawn line of its own because serve runs it on the
  // calling thread, and its return is what ends the verb.
  EXPECT_EQ(rec.log, (std::vector<std::string>{
                         "open_db " + path,
                         "collection_hold_active",
                         "seed_configured_devices 127.0.0.1:4001@1",
                         "bind_local_listener 127.0.0.1:7020",
                         "spawn recover_queue_at_start",
                         "recover_queue_at_start " + path,
                         "spawn housekeeping_loop",
                         "housekeeping_loop " + path,
                         "start_web_server devices=1",
                     }));
  EXPECT_TRUE(rec.hold_flag_at_first_worker);
  // The printed address is the one the listener really got, not the 7020 that was asked for.
  EXPECT_EQ(cap.out(), "背景輪詢控制器: [(\"127.0.0.1:4001\", 1)]\nWeb 介面啟動: http://" + rec.listener.address + "\n");
  // The flag belongs to the process and this start set it, so it is cleared for the tests that
  // follow.
  event::collection_hold_flag().store(false);
}

// Backups cut off by a crash leave their full-size temporary copies behind: the start removes them
// before anything can take a backup, whatever their age, and leaves every other file alone.
TEST(ServeVerb, AStartRemovesTheTemporaryCopiesOfBackupsACrashCutOff) {
  TempDir dir;
  const std::string path = dir.file("agent.sqlite");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path() / "backups" / "migration";
  std::filesystem::create_directories(folder / ".plain-77.sqlite-wal");  // a folder of that name is no copy
  // Both name patterns need a number after the prefix. The copies may also end in a side-file
  // suffix such as -journal or -wal, which has to go with them.
  const char* leftovers[] = {".plain-1735600000123456.sqlite", ".plain-1735600000123456.sqlite-journal",
                             ".plain-9.sqlite-wal", ".import-42.uploading", ".import-42.sqlite"};
  // Near misses that must survive: a finished backup, no digits, a letter after the digits, a
  // further suffix, and another prefix.
  const char* kept[] = {"migration-1735600000123456-restore_guard.sqlite", ".plain-.sqlite", ".plain-1x.sqlite",
                        ".plain-1.sqlite.bak", ".restore-5.sqlite", "notes.txt"};
  for (const char* name : leftovers) std::ofstream(folder / name) << "x";
  for (const char* name : kept) std::ofstream(folder / name) << "x";
  RecordedSteps rec;
  CapturedIo cap;
  (void)cli::run_serve({path, "127.0.0.1:7021"}, cap.io(), rec.steps());
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".plain-77.sqlite-wal"));
  event::collection_hold_flag().store(false);
}

TEST(ServeVerb, RefusesABroadcastStationBeforeOpeningAnything) {
  TempDir dir;
  RecordedSteps rec;
  CapturedIo cap;
  // The address stands in the second place but has an @, so it is read as a card machine. Its
  // station 255 is just past the accepted range of 1 to 254, and the empty log below shows that
  // the check comes before the database is opened.
  auto r = cli::run_serve({dir.file("agent.sqlite"), "10.0.0.5@255"}, cap.io(), rec.steps());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "啟動參數站號須為 1~254");
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(cap.out(), "");
  close(rec.listener.fd);
}

TEST(ServeVerb, AStartFailureEndsTheVerbBeforeAnyThread) {
  TempDir dir;
  RecordedSteps rec;
  rec.bind_error = "無法綁定任何連接埠";
  CapturedIo cap;
  auto r = cli::run_serve({dir.file("agent.sqlite")}, cap.io(), rec.steps());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "無法綁定任何連接埠");
  // The bind being the last entry shows that nothing ran after it failed.
  EXPECT_EQ(rec.log.back(), "bind_local_listener -");
  for (const auto& line : rec.log) EXPECT_FALSE(line.starts_with("spawn")) << line;
  close(rec.listener.fd);
}

TEST(ServiceStart, AFailedOpenIsReportedOnStandardErrorAndInStartError) {
  TempDir dir;
  const std::string path = dir.file("agent.sqlite");
  {
    // A version of 99 is above the 7 this program supports, so the later open refuses the file.
    // The block closes this connection before the start opens the same path.
    auto db = schema::open_plain(path, false);
    ASSERT_TRUE(db && db->exec("PRAGMA user_version=99"));
  }
  platform::registry::use_memory_for_tests(true);
  RecordedSteps rec;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(host::start_service(rec.steps(), {path, std::nullopt}));
  // Standard error gets the reason behind a prefix, while StartError below holds the bare reason.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "服務啟動失敗：資料庫版本 99 高於程式支援版本 7\n");
  EXPECT_EQ(platform::registry::get_text("StartError"), "資料庫版本 99 高於程式支援版本 7");
  for (const auto& line : rec.log) EXPECT_FALSE(line.starts_with("spawn")) << line;
  platform::registry::use_memory_for_tests(false);
  close(rec.listener.fd);
}

TEST(ServiceVerb, RunByHandFailsWithoutReportingOrRecordingAnything) {
  // These variables can make a process look as if a service manager launched it; run_service_child
  // sets the first for that purpose. They are cleared so that the environment of the test run
  // cannot change the result.
  for (const char* name : {"ORVI_ACCESS_SERVICE", "NOTIFY_SOCKET", "INVOCATION_ID"}) unsetenv(name);
  platform::registry::use_memory_for_tests(true);
  TempDir dir;
  CapturedIo cap;
  EXPECT_EQ(cli::run_command_line({"orvi-access", "service", dir.file("agent.sqlite")}, cap.io()), 1);
  // The refusal names how the service is registered where the program runs: a script that is here.
#ifdef _WIN32
  EXPECT_EQ(cap.err(),
            "錯誤: 無法連上 Windows 服務管理員；此命令只能由服務啟動，請改用 serve 或 tools/install_service.ps1\n");
#else
  EXPECT_EQ(cap.err(), "錯誤: 無法連上服務管理員；此命令只能由服務啟動，請改用 serve，或以 tools/install_service.sh 註冊服務\n");
#endif
  EXPECT_TRUE(sh::recorded_status_reports().empty());
  EXPECT_FALSE(platform::registry::get_text("StartError"));
  // The refusal comes before the database is opened, so no file appears at the given path.
  EXPECT_FALSE(std::filesystem::exists(dir.file("agent.sqlite")));
  platform::registry::use_memory_for_tests(false);
}

TEST(ServiceVerb, WaitForStateGivesUpAfterSixtyQueries) {
  int queries = 0;
  std::chrono::milliseconds slept{0};
  auto sleep = [&](std::chrono::milliseconds d) { slept += d; };
  // A query without an answer counts as not there yet and does not end the wait. The 60 queries
  // and 30000 ms of sleep asserted below come to 500 ms per query.
  EXPECT_FALSE(host::wait_for_service_state([&]() -> std::optional<std::uint32_t> { ++queries; return std::nullopt; },
                                            sh::kStateRunning, sleep));
  EXPECT_EQ(queries, 60);
  EXPECT_EQ(slept, std::chrono::milliseconds(30000));
  queries = 0;
  // Two answers of stop pending and then stopped make three queries: the wait ends at the first
  // match without using up the rest.
  EXPECT_TRUE(host::wait_for_service_state(
      [&]() -> std::optional<std::uint32_t> { return ++queries < 3 ? sh::kStateStopPending : sh::kStateStopped; },
      sh::kStateStopped, sleep));
  EXPECT_EQ(queries, 3);
}

// The service path runs in a child process, because the stop ends the process.
void print_report(const sh::StatusRecord& r) {
  // Kept between calls, because the stopped record is judged by the time since the earlier
  // stop-pending one.
  static std::chrono::steady_clock::time_point stop_pending_at;
  if (r.current_state == sh::kStateStopPending) stop_pending_at = std::chrono::steady_clock::now();
  std::string delay;
  // A stopped record with a failure code gets no suffix, as a failed start has no stop-pending
  // record to measure from.
  if (r.current_state == sh::kStateStopped && r.win32_exit_code == 0)
    delay = std::chrono::steady_clock::now() - stop_pending_at >= std::chrono::milliseconds(290) ? " after-pause"
                                                                                                 : " too-soon";
  fmt::print(stderr, "status {} accepted {} hint {} exit {}{}\n", r.current_state, r.controls_accepted,
             r.wait_hint_ms, r.win32_exit_code, delay);
}

void run_service_child(bool fail_bind) {
  const std::string path = ":memory:";
  setenv("ORVI_ACCESS_SERVICE", "1", 1);
  platform::registry::use_memory_for_tests(true);
  // Static storage keeps the object that the step lambdas point to alive while the child runs,
  // whichever thread calls them.
  static RecordedSteps rec;
  if (fail_bind) rec.bind_error = "console port taken";
  host::StartSteps steps = rec.steps();
  // The parent sees the child's standard error and not its log, so this spawn prints the name
  // instead of recording it.
  steps.spawn = [](std::string_view name, std::function<void()> body) {
    fmt::print(stderr, "spawn {}\n", name);
    body();
  };
  // This is the last step spawned, after the running report, so the handler is questioned and the
  // stop is sent while the service counts as running.
  steps.refresh_companions = [] {
    fmt::print(stderr, "interrogate={} pause={}\n", host::service_control_handler(sh::kControlInterrogate, 0, nullptr, nullptr),
               host::service_control_handler(sh::kControlPause, 0, nullptr, nullptr));
    kill(getpid(), SIGTERM);  // the service manager's stop
  };
  host::use_start_steps_for_tests(steps);
  sh::set_status_observer_for_tests(print_report);
  cli::Io io;
  // The parent expects 0 or 1, so 42 and 43 show up as a failure if the verb returns here instead
  // of ending the process itself.
  std::exit(cli::run_command_line({"orvi-access", "service", path, "127.0.0.1:7020"}, io) == 0 ? 42 : 43);
}

TEST(ServiceDeathTest, StopControlReportsStopPendingThenStoppedAndExitsZero) {
  // The threadsafe style runs the test binary again for the child, so it starts with fresh statics
  // and without threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike serve, the service spawns the web server too, and reports running only after that. The
  // after-pause suffix requires at least 290 ms between the stop-pending and stopped records.
  EXPECT_EXIT(run_service_child(false), ::testing::ExitedWithCode(0),
              "status 2 accepted 0 hint 5000 exit 0\n"
              "spawn recover_queue_at_start\n"
              "spawn housekeeping_loop\n"
              "spawn update_worker\n"
              "spawn start_web_server\n"
              "status 4 accepted 5 hint 0 exit 0\n"
              "spawn refresh_companions\n"
              "interrogate=0 pause=120\n"
              "status 3 accepted 0 hint 5000 exit 0\n"
              "status 1 accepted 0 hint 0 exit 0 after-pause\n");
}

TEST(ServiceDeathTest, StartFailureReportsStoppedWithExitCodeOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No spawn line stands between the start-pending record and the failure text, so a failed bind
  // leaves no worker behind.
  EXPECT_EXIT(run_service_child(true), ::testing::ExitedWithCode(1),
              "status 2 accepted 0 hint 5000 exit 0\n"
              "服務啟動失敗：console port taken\n"
              "status 1 accepted 0 hint 0 exit 1\n");
}

}  // namespace
