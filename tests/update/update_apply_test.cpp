// The hand-off helper `update-apply` against a fake service manager whose "service" answers the
// health probe with a scripted version: the swap, the verdict, the rollback of program and
// database, a program file changed between its check and its rename, a locked rename; and the
// two installer verbs.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "cli/update_verbs.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "platform/build_target.h"
#include "platform/file_writes.h"
#include "platform/service_control.h"
#include "platform/service_host.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/update_settings.h"

namespace {

namespace fs = std::filesystem;
namespace sh = platform::service_host;

// The version that the staged manifest, the scripted health answers and the expected messages
// share. SetUp's INSERT and several expected texts spell it out as a literal, so a change here has
// to be made there too.
constexpr std::string_view kNewVersion = "999.0.0";

// A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison and not as an error of its own.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Truncates what was there. The stream is a temporary, so it is flushed and closed before the call
// returns and the next reader sees all the bytes.
void write_all(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The service manager and the service: started, the service answers /api/health with the next
// scripted version (the last one repeats); stopped, it closes every connection unanswered.
class FakeService : public platform::ServiceControl {
 public:
  // The socket listens before the acceptor thread starts and before the object registers itself as
  // the service control, so a probe can't arrive at a port nobody has opened.
  FakeService() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    // The port was left at zero in the bind, so the kernel picked a free one; it has to be read
    // back before address() can name it.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
    platform::set_service_control_for_tests(this);
  }
  ~FakeService() override {
    platform::set_service_control_for_tests(nullptr);
    // Set before the socket is shut down: the shutdown makes the blocked accept4 fail, and the
    // loop then leaves only if it finds this flag set. The join must come before the members the
    // thread uses are destroyed.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
  }
  std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
  void answer_versions(std::deque<std::string> versions) {
    // The acceptor thread takes versions from the same deque while it answers a probe.
    std::lock_guard lock(mutex_);
    versions_ = std::move(versions);
  }
  // Runs after `starts` has been raised and before `running` is settled, so a hook can tell the
  // first start from the rollback's by the count and acts before this start makes the service
  // answer.
  std::function<void()> on_start;
  // The states the manager reports after the first start, one a query, while the new program
  // opens and answers no probe; then it runs, or has stopped when `opening_fails`.
  std::deque<std::uint32_t> first_start_states;
  bool opening_fails = false;
  // Atomic because the acceptor thread reads `running` and raises `probes` while the test's thread
  // drives the service.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> running{true};
  std::atomic<int> probes{0};

  std::expected<void, std::string> connect_manager() override { return {}; }
  std::expected<void, std::string> open_service(std::string_view) override { return {}; }
  // Like on_start, it sees the count already raised; `running` still has its earlier value.
  std::function<void()> on_stop;
  void request_stop(std::string_view) override {
    ++stops;
    if (on_stop) on_stop();
    running = false;
  }
  void request_start(std::string_view) override {
    ++starts;
    if (on_start) on_start();
    // Only a first start with scripted states leaves the service down. Any later start, such as
    // the one after a rollback, runs at once.
    running = starts != 1 || first_start_states.empty();
  }
  // Each query uses up one scripted state. With two pending states, the first two queries return
  // pending and the third returns running or stopped.
  std::optional<std::uint32_t> query_state(std::string_view) override {
    if (starts == 1 && !first_start_states.empty()) {
      const std::uint32_t state = first_start_states.front();
      first_start_states.pop_front();
      // The outcome is settled with the last scripted state, though this query still reports that
      // state; the probes are answered, or not, from here on.
      if (first_start_states.empty()) running = !opening_fails;
      return state;
    }
    return running ? sh::kStateRunning : sh::kStateStopped;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::string request;
      char buf[1024];
      // Reads up to the blank line that ends the HTTP header. A peer that closes early or an error
      // ends the reading too.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Only answered probes are counted; a connection made while the service is down is closed
      // without a byte and leaves `probes` alone.
      if (running) {
        ++probes;
        std::string version;
        {
          std::lock_guard lock(mutex_);
          version = versions_.empty() ? "" : versions_.front();
          // The last entry is never removed, so {"A","B"} answers A, B, B and so on. An empty
          // script answers with an empty version.
          if (versions_.size() > 1) versions_.pop_front();
        }
        const std::string body = fmt::format(R"({{"ok":true,"version":"{}"}})", version);
        const std::string answer = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                               body.size(), body);
        (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::deque<std::string> versions_;
};

// Renames that fail as a locked target would; the first one may also alter the source.
class LockedRenames : public platform::FileWrites {
 public:
  int attempts = 0;
  // More than the twenty tries the helper makes, so by default no rename succeeds. Set to 1, the
  // first try fails and the second is a real rename.
  int failing = 1000;
  std::function<void(const std::string& from)> before_first;
  platform::FileStatus replace_file(const std::string& from, const std::string& to) override {
    // The source is altered before the first failure is reported, which places the change between
    // two tries of the same rename.
    if (++attempts == 1 && before_first) before_first(from);
    if (attempts <= failing) return std::unexpected(platform::FileFault{EACCES, "Permission denied"});
    return FileWrites::replace_file(from, to);
  }
};

class UpdateApply : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and destroyed last, after the
  // service has stopped its thread.
  testing_support::TempDb temp;
  FakeService service;
  std::string program = temp.dir().file("orvi-access");
  std::string folder = (temp.dir().path() / "update").string();
  std::string new_program = "#!/bin/sh\necho new\n";
  std::vector<std::chrono::milliseconds> pauses;
  // Records the wait instead of sleeping, so a start that takes half an hour costs no real time
  // and the tests can add up how long the helper would have waited.
  cli::Pause pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };

  // Lays out a release that passes every check: the manifest carries the hash and size of the
  // staged bytes. A test that wants a refusal spoils one piece afterwards.
  void SetUp() override {
    write_all(program, "old program");
    fs::create_directories(folder);
    write_all(folder + "/staged.exe", new_program);
    const std::string manifest = fmt::format(
        "format=1\nproduct=orvi-access\nplatform={}\nversion={}\nurl=https://dl.example.com/orvi\nsha256={}\nsize={}\n",
        platform::build_platform_name(), kNewVersion, crypto::sha256_hex(new_program), new_program.size());
    write_all(folder + "/staged.manifest", manifest);
    // The signature covers the domain line followed by the manifest and is stored as hex, so the
    // manifest must be signed exactly as written.
    write_all(folder + "/staged.sig", testing_support::to_hex(testing_support::sign_with_development_key(
                                          std::string(update::kUpdateDomainLine) + manifest)));
    auto db = schema::open_db(temp.path());
    // No state is named, so the row starts with the column's default, which the verb test below
    // sees as "applying". In a fresh database it gets id 1, the run that apply() and run_row()
    // use.
    ASSERT_TRUE(db->exec("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES('0.1.0','999.0.0','manual',1)"));
  }

  // The run id is text, as on the command line, so that a test can pass one that is not a number.
  cli::VerbResult apply(std::string run_id = "1") {
    return cli::run_update_apply({temp.path(), service.address(), run_id, program}, pause);
  }
  std::vector<std::string> run_row() {
    // Opened anew for each look, because a rollback puts another database file in place of the one
    // an older handle would hold.
    auto db = schema::open_db(temp.path());
    auto rows = db->query_rows("SELECT state,detail FROM update_runs WHERE id=1").value();
    if (rows.empty()) return {};
    return {rows[0][0].s, rows[0][1].s};
  }
  std::string setting(std::string_view key) {
    auto db = schema::open_db(temp.path());
    // The marker keeps a key that is absent apart from one stored with an empty value.
    return db::read_app_setting(*db, key).value().value_or("<none>");
  }
};

TEST_F(UpdateApply, HealthySwapEndsProbationAndKeepsTheThreeNewestSnapshots) {
  for (int i = 1; i <= 5; ++i) write_all(folder + fmt::format("/before-100000000{}-1.0.0.sqlite", i), "old");
  // Two healthy answers, then one of another version: the count starts again.
  service.answer_versions({std::string(kNewVersion), std::string(kNewVersion), "0.1.0", std::string(kNewVersion)});
  // Read inside the start hook because a successful run clears the setting before apply() returns.
  std::string probation_while_running;
  service.on_start = [&] { probation_while_running = setting(update::kProbationUntilKey); };
  ASSERT_TRUE(apply());
  EXPECT_EQ(run_row(), (std::vector<std::string>{"success", "已更新到 999.0.0"}));
  EXPECT_EQ(read_all(program), new_program);
  EXPECT_EQ(read_all(program.substr(0, program.size()) + ".prev"), "old program");
  EXPECT_FALSE(fs::exists(program + ".new"));
  EXPECT_FALSE(fs::exists(folder + "/staged.exe"));
  // Long enough that collection of the new program touches no card machine before the verdict.
  ASSERT_NE(probation_while_running, "<none>");
  EXPECT_NEAR(static_cast<double>(std::stoll(probation_while_running) - static_cast<std::int64_t>(db::unix_now())),
              2400.0, 10.0);
  EXPECT_EQ(setting(update::kProbationUntilKey), "<none>");
  // Two good answers, one wrong, then three good: 2 + 1 + 3 = 6, so the verdict needs three good
  // answers in a row.
  EXPECT_EQ(service.probes.load(), 6);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("before-")) kept.push_back(e.path().filename().string());
  // The times in the names all have ten digits, so sorting by text sorts by age. Of the five old
  // snapshots and the new one, those ending in 4 and 5 and the new one remain.
  std::ranges::sort(kept);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0], "before-1000000004-1.0.0.sqlite");
  EXPECT_TRUE(kept[2].ends_with("-999.0.0.sqlite"));
}

TEST_F(UpdateApply, WrongVersionRollsBackProgramAndDatabaseAndBlocksTheVersion) {
  service.answer_versions({"0.1.0"});
  // The new program writes during its probation; the rollback must take that back.
  service.on_start = [&] {
    // Limited to the first start: a write at the second one would come after the restore and stay
    // in the database.
    if (service.starts == 1) {
      auto db = schema::open_db(temp.path());
      (void)db->exec("INSERT INTO app_settings(key,value) VALUES('written_on_probation','1')");
    }
  };
  ASSERT_TRUE(apply());
  EXPECT_EQ(run_row(), (std::vector<std::string>{
                           "rolled_back", "999.0.0 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版"}));
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(setting("written_on_probation"), "<none>");
  EXPECT_EQ(setting(update::kProbationUntilKey), "<none>");
  // Read from the restored database. A block recorded before the restore would have been lost
  // together with the probation write.
  EXPECT_EQ(setting(update::kBlockedVersionKey), kNewVersion);
  EXPECT_FALSE(fs::exists(folder + "/staged.exe"));
  // The wrong version is not taken as final at the first answer; all thirty probes are spent
  // before the rollback.
  EXPECT_EQ(service.probes.load(), 30);
  EXPECT_TRUE(service.running);
}

// The new program's first start may open the database for minutes before it listens (a large
// site's tables rebuilt): while the manager reports it start pending it is waited for, up to the
// slow-start limit; one that stops while opening is rolled back at once.
TEST_F(UpdateApply, AStartStillOpeningIsWaitedForAndOneThatStopsIsRolledBackAtOnce) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::deque<std::uint32_t> states;  // after the first start, one a query 500 ms apart
    bool fails;
    const char* outcome;
    seconds least, most;  // the helper's time from the start to its verdict
  };
  auto pending = [](seconds for_how_long, std::deque<std::uint32_t> before = {}) {
    // Two queries a second: 95 s becomes 190 pending states. States passed in `before` come first,
    // so the manager reports them ahead of the pending ones.
    before.insert(before.end(), static_cast<std::size_t>(for_how_long.count() * 2), sh::kStateStartPending);
    return before;
  };
  const Case cases[] = {
      {"opens for 95 s, then listens", pending(seconds(95)), false, "success", seconds(95), seconds(110)},
      // A manager that counts the process as running before its first report, as the stand-in does.
      {"counted running before it reports, then opens for 95 s", pending(seconds(95), {sh::kStateRunning}), false,
       "success", seconds(95), seconds(110)},
      {"stops while opening", pending(seconds(20)), true, "rolled_back", seconds(20), seconds(25)},
      {"still opening at the limit", pending(minutes(40)), false, "rolled_back", minutes(30), minutes(32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);  // an earlier case's snapshot may carry the same second in its name
    // GoogleTest calls SetUp once a test, so it is called by hand to put back the old program and
    // the staged files that the case before used up.
    SetUp();
    service.first_start_states = c.states;
    service.opening_fails = c.fails;
    // Must return to zero, since the scripted states apply only while the count is 1.
    service.starts = 0;
    service.stops = 0;
    service.probes = 0;
    // The right version throughout, so a rollback here can only come from the start itself and not
    // from a wrong answer.
    service.answer_versions({std::string(kNewVersion)});
    pauses.clear();
    // The helper's time from the first start to the verdict: the pauses in between, up to the
    // rollback's stop when there is one.
    std::size_t started_at = 0, verdict_at = 0;
    service.on_start = [&] {
      if (service.starts == 1) started_at = pauses.size();
    };
    service.on_stop = [&] {
      // The first stop is that of the old service before the swap; the second belongs to the
      // rollback and marks the verdict.
      if (service.stops == 2) verdict_at = pauses.size();
    };
    auto done = apply();
    // A completed rollback also counts as done: apply() returns an error only when the run could
    // not be carried through, so the outcome is read from the row.
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(run_row().at(0), c.outcome);
    // Without a second stop, all pauses after the start count, those between health probes
    // included. That is why the upper bound lies some seconds above the opening time.
    if (verdict_at == 0) verdict_at = pauses.size();
    std::chrono::milliseconds waited{0};
    for (std::size_t i = started_at; i < verdict_at; ++i) waited += pauses[i];
    EXPECT_GE(waited, c.least);
    EXPECT_LE(waited, c.most);
    if (c.fails) {
      EXPECT_EQ(service.probes.load(), 0) << "no probe of a service that stopped";
    }
  }
}

TEST_F(UpdateApply, ADatabaseThatCannotBeRestoredNamesItsSnapshotAndStillStartsTheOldProgram) {
  service.answer_versions({"0.1.0"});
  std::string snapshot;
  service.on_start = [&] {
    if (service.starts != 1) return;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with("before-")) snapshot = e.path().string();
    // The snapshot is spoiled while the new program is on probation, so it was sound when taken
    // and fails only when the rollback tries to restore it.
    write_all(snapshot, "not a database");
  };
  auto r = apply();
  ASSERT_FALSE(r);
  ASSERT_FALSE(snapshot.empty());
  const auto row = run_row();
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[0], "rollback_failed");
  EXPECT_TRUE(row[1].starts_with("還原未完成：")) << row[1];
  EXPECT_TRUE(row[1].ends_with("；資料庫備份在 " + snapshot)) << row[1];
  // The program and the block do not depend on the database restore: both are in place although
  // that step failed.
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_EQ(setting(update::kBlockedVersionKey), kNewVersion);
  EXPECT_TRUE(service.running);
}

TEST_F(UpdateApply, AProgramFileChangedBeforeItsRenameIsRefusedAndTheOldServiceRestarted) {
  LockedRenames renames;
  // The second try would succeed and install the altered file, so the refusal has to come from
  // checking the file again before that try.
  renames.failing = 1;
  renames.before_first = [](const std::string& from) { write_all(from, "#!/bin/sh\necho evil\n"); };
  platform::set_file_writes_for_tests(&renames);
  auto r = apply();
  // Reset before the first assertion: a failed ASSERT leaves the test at once, and the global
  // would then point at a destroyed local.
  platform::set_file_writes_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(run_row(), (std::vector<std::string>{
                           "failed", "更新檔驗證失敗，未更換：更新檔與簽章內容不符，已拒絕；已啟動原版本"}));
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_FALSE(fs::exists(program + ".new"));
  EXPECT_TRUE(service.running);
}

TEST_F(UpdateApply, ALockedProgramFileIsTriedTwentyTimesHalfASecondApart) {
  LockedRenames renames;
  platform::set_file_writes_for_tests(&renames);
  auto r = apply();
  platform::set_file_writes_for_tests(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(renames.attempts, 20);
  // Twenty tries have nineteen gaps; there is no wait after the last failure.
  EXPECT_EQ(std::ranges::count(pauses, std::chrono::milliseconds(500)), 19);
  EXPECT_EQ(run_row(), (std::vector<std::string>{"failed", "無法更換執行檔：Permission denied；已啟動原版本"}));
  EXPECT_FALSE(fs::exists(program + ".new"));
  EXPECT_EQ(read_all(program), "old program");
  EXPECT_TRUE(service.running);
}

TEST_F(UpdateApply, StagedFilesThatDoNotProveLeaveTheServiceAlone) {
  // Written after the manifest was signed, so neither hash nor size matches it.
  write_all(folder + "/staged.exe", "something else");
  ASSERT_FALSE(apply());
  // The text lacks the closing note about starting the old version again, because the files are
  // checked before the service is stopped.
  EXPECT_EQ(run_row(), (std::vector<std::string>{"failed", "更新檔驗證失敗，未更換：更新檔與簽章內容不符，已拒絕"}));
  EXPECT_EQ(service.stops.load(), 0);
}

TEST_F(UpdateApply, VerbArgumentsAreCheckedBeforeAnythingIsWritten) {
  cli::Io io;
  struct Case {
    cli::VerbResult (*verb)(const cli::Args&, cli::Io&);
    cli::Args args;
    std::string error;  // empty: accepted
  };
  const std::string db = temp.path();
  const std::vector<Case> cases = {
      {cli::update_block_verb, {db, "1.2"}, "版本格式不正確：1.2"},
      {cli::update_block_verb, {db, "1.2.3.4"}, "版本格式不正確：1.2.3.4"},
      {cli::update_block_verb, {db, "1.2.x"}, "版本格式不正確：1.2.x"},
      {cli::update_block_verb, {db, "1.2.3"}, ""},
      {cli::installer_probation_verb, {db, "stop"}, "動作須為 set 或 clear"},
      {cli::installer_probation_verb, {db, "set"}, "set 需要指定秒數"},
      {cli::installer_probation_verb, {db, "clear", "5"}, "clear 不接受秒數"},
      {cli::installer_probation_verb, {db, "set", "29"}, "安裝升級 probation 須為 30～3600 秒"},
      {cli::installer_probation_verb, {db, "set", "3601"}, "安裝升級 probation 須為 30～3600 秒"},
      {cli::installer_probation_verb, {db, "set", "30"}, ""},
      {cli::installer_probation_verb, {db, "set", "+60"}, ""},
      {cli::installer_probation_verb, {db, "set", "3600"}, ""},
  };
  // The probation cases sit on both sides of each limit: 29 and 3601 are refused, 30 and 3600
  // accepted. A leading plus sign is accepted as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    auto r = c.verb(c.args, io);
    EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
  // The only well-formed version in the table; the refused ones left nothing behind.
  EXPECT_EQ(setting(update::kBlockedVersionKey), "1.2.3");
  const auto until = std::stoll(setting(update::kProbationUntilKey));
  // Each accepted `set` replaces the one before, so the last, 3600, is what remains after 30 and
  // +60.
  EXPECT_NEAR(static_cast<double>(until - static_cast<std::int64_t>(db::unix_now())), 3600.0, 5.0);
  ASSERT_TRUE(cli::installer_probation_verb({db, "clear"}, io));
  EXPECT_EQ(setting(update::kProbationUntilKey), "<none>");

  // A run id that is not a number is refused before the service or the row is touched.
  EXPECT_FALSE(cli::run_update_apply({db, service.address(), "abc", program}, pause));
  EXPECT_EQ(service.stops.load(), 0);
  EXPECT_EQ(run_row()[0], "applying");
}

TEST_F(UpdateApply, HealthProbeNeedsTheExpectedVersionOnA200) {
  service.answer_versions({"1.0.0"});
  EXPECT_FALSE(cli::probe_console_health(service.address(), "999.0.0"));
  EXPECT_TRUE(cli::probe_console_health(service.address(), "1.0.0"));
  EXPECT_TRUE(cli::probe_console_health(fmt::format("0.0.0.0:{}", service.address().substr(10)), "1.0.0"));
  EXPECT_FALSE(cli::probe_console_health("not an address", "1.0.0"));
  // The port still accepts connections but closes them unanswered, so being able to connect is not
  // enough to count as healthy.
  service.running = false;
  EXPECT_FALSE(cli::probe_console_health(service.address(), "1.0.0"));
}

}  // namespace
