// The tray's desktop layers on this system: one copy per user with Show and Ack, ending stuck
// copies, outside programs run without the current folder, and the stand-in service manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/logon_start.h"
#include "platform/process.h"
#include "platform/run_hidden.h"
#include "platform/service_manager.h"
#include "platform/url_opener.h"
#include "platform/single_instance.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// The process id keeps locks, channels and program names of test runs at the same time apart.
std::string unique_stem(const char* what) { return std::string("orvi-test-") + what + "-" + std::to_string(getpid()); }

template <class F>
bool poll_until(F done, std::chrono::seconds limit = 30s) {
  // Uses the steady clock, so a change of the system time neither shortens nor stretches the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Returns on the first true without calling done again. Callers rely on this, because some
    // conditions use up what they report, such as a waiting Show or a child's exit status.
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the limit, for a condition that became true during the final sleep.
  return done();
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream is closed at the end of the statement. The script must not still be open
  // for writing when it is run, or Linux refuses to execute it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Reads an Exec value back as a desktop-entry reader does: the string escapes first, then the
// one double-quoted argument, then the doubled per-cent signs.
std::optional<std::string> read_exec_argument(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    // A backslash at the very end escapes nothing, so the value is malformed.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': unescaped += '\\'; break;
      case 'n': unescaped += '\n'; break;
      case 't': unescaped += '\t'; break;
      case 'r': unescaped += '\r'; break;
      case 's': unescaped += ' '; break;
      default: return std::nullopt;
    }
  }
  // The length check comes first, since a lone quote would otherwise count as both the opening and
  // the closing one.
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return std::nullopt;
  std::string argument;
  // Runs between the two outer quotes. The condition keeps at least the closing quote after i, so
  // reading one character ahead stays inside the string.
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '"' || c == '`' || c == '$') return std::nullopt;  // must have been escaped
    if (c == '\\') {
      c = unescaped[++i];
      // If the backslash stood right before the closing quote, i now points at that quote and the
      // argument was never closed, so the value is rejected.
      if (i + 1 >= unescaped.size() || (c != '"' && c != '`' && c != '$' && c != '\\')) return std::nullopt;
    } else if (c == '%') {
      // A single per-cent sign would be a field code to a desktop-entry reader. At the end of the
      // argument, the character read here is the closing quote, which is rejected too.
      if (unescaped[++i] != '%') return std::nullopt;
    }
    argument += c;
  }
  return argument;
}

TEST(TrayLogonStart, TheAutostartEntryStartsExactlyTheProgramPath) {
  // The paths cover spaces, backslashes, quotes, dollar signs, backticks, per-cent signs and a
  // tab. Writing and reading back must return each one unchanged.
  for (const std::string path : {"/opt/orvi/orvi-access-tray", "/opt/Orvi Access/tray", R"(/opt/a\b/tray)",
                                 R"(/opt/x\\n"y"/$HOME/`id`/100%/tray)", "/opt/tab\there/tray"})
    EXPECT_EQ(read_exec_argument(platform::desktop_exec_argument(path)), path) << path;

  testing_support::TempDir dir;
  // Points the configuration folder at the temporary one, so the test does not write to the user's
  // own autostart folder.
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const std::string program = R"(/opt/C:\Orvi "Access"/tray)";
  ASSERT_TRUE(platform::register_logon_start("orvi-access-tray", program));
  std::ifstream in(dir.path() / "autostart" / "orvi-access-tray.desktop");
  std::string line, exec;
  while (std::getline(in, line))
    if (line.starts_with("Exec=")) exec = line.substr(5);
  // Two layers of escaping add up. The one backslash of the path is doubled for the quoted
  // argument and doubled again as a string escape, which makes four. A quote becomes \" and then
  // \\".
  EXPECT_EQ(exec, R"("/opt/C:\\\\Orvi \\"Access\\"/tray")");
  EXPECT_EQ(read_exec_argument(exec), program);
}

TEST(TrayInstance, OneCopyAndTheShowAckHandOver) {
  testing_support::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const auto stem = unique_stem("instance");
  // The first call returns false because nobody held the instance, and it takes the lock. The
  // second finds it held, even though the holder is this same process.
  EXPECT_FALSE(platform::take_single_instance(stem));
  EXPECT_TRUE(platform::take_single_instance(stem));

  // Nobody listens yet: no answer, at once.
  EXPECT_FALSE(platform::request_show(stem, 3000ms));

  platform::InstanceChannel channel(stem);
  EXPECT_FALSE(channel.show_requested());
  bool acked = false;
  // request_show blocks until it is answered, so it needs its own thread while this one plays the
  // running copy.
  std::thread second([&] { acked = platform::request_show(stem, 30000ms); });
  ASSERT_TRUE(poll_until([&] { return channel.show_requested(); }));
  channel.send_ack();
  // The join comes before acked is read, so the two threads do not touch it at the same time.
  second.join();
  EXPECT_TRUE(acked);

  // A running copy that does not answer (stuck in a message box): the wait ends unanswered.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::request_show(stem, 300ms));
  // Shows that the call really waited. The bound is 50 ms below the limit to leave room for timing
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  // A copy of another session (another runtime folder) neither holds this one's lock nor hears
  // its Show.
  (void)channel.show_requested();  // the unanswered Show above
  // Settles the Show left over from the unanswered request. Otherwise the channel could report it
  // below and look as if it had heard the other session.
  channel.send_ack();
  testing_support::TempDir other_session;
  setenv("XDG_RUNTIME_DIR", other_session.path().c_str(), 1);
  EXPECT_FALSE(platform::take_single_instance(stem));
  EXPECT_FALSE(platform::request_show(stem, 300ms));
  EXPECT_FALSE(channel.show_requested());
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

TEST(TrayInstance, OtherCopiesOfTheSameProgramAreKilled) {
  testing_support::TempDir dir;
  const auto image = unique_stem("copy");
  const auto copy = dir.path() / image;
  // A renamed copy of sleep gives a program whose file name is unique to this run, so killing by
  // that name reaches no other process on the machine.
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  testing_support::TempDir session, other_session;
  setenv("XDG_RUNTIME_DIR", session.path().c_str(), 1);
  // Three children: a copy in this session, an unrelated program, and the same copy in another
  // session. Only the first may be killed.
  auto other = platform::start_child_process({copy.string(), "300"}, nullptr);
  auto bystander = platform::start_child_process({"/bin/sleep", "300"}, nullptr);
  platform::ChildOptions elsewhere;
  elsewhere.environment = {{"XDG_RUNTIME_DIR", other_session.path().string()}};
  auto other_sessions_copy = platform::start_child_process({copy.string(), "300"}, nullptr, elsewhere);
  ASSERT_TRUE(other && bystander && other_sessions_copy);
  // The copy's program file is known once it has started. The other session's copy is told
  // apart by its environment, which a process half through starting does not show yet.
  ASSERT_TRUE(poll_until([&] {
    // Until the child has executed its program, the link still names the test's own program. An
    // error gives an empty path, which does not match, and the poll goes on.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(other->pid) + "/exe", ec).filename() == image;
  }));
  ASSERT_TRUE(poll_until([&] {
    std::ifstream in("/proc/" + std::to_string(other_sessions_copy->pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The variables in environ are separated by null bytes. Searching a std::string of the whole
    // file works across them, where a C string would end after the first.
    return environment.find("XDG_RUNTIME_DIR=" + other_session.path().string()) != std::string::npos;
  }));
  platform::kill_other_copies(image);
  std::optional<int> ended;
  // The status is stored inside the condition, because a child that has been reaped cannot be
  // waited for a second time.
  ASSERT_TRUE(poll_until([&] { return (ended = platform::try_wait_child(*other)).has_value(); }));
  // A child ended by a signal reports 128 plus its number. SIGKILL is 9, hence 137.
  EXPECT_EQ(*ended, 128 + 9);
  EXPECT_FALSE(platform::try_wait_child(*bystander));
  EXPECT_FALSE(platform::try_wait_child(*other_sessions_copy));
  for (auto* child : {&*bystander, &*other_sessions_copy}) {
    // The survivors would sleep for 300 seconds. Each is killed and then waited for, so that no
    // zombie is left behind.
    platform::kill_child(*child);
    platform::wait_child(*child);
  }
}

TEST(TrayRunHidden, OwnFolderThenPathNeverTheCurrentFolder) {
  testing_support::TempDir dir;
  const auto here = dir.path() / "here";
  const auto own = dir.path() / "own";
  std::filesystem::create_directories(here);
  std::filesystem::create_directories(own);
  const std::string name = unique_stem("probe");
  write_script(here / name, "echo from-current-folder");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(here);
  // The current folder is placed first in PATH on purpose, so the program would be found there if
  // such an entry were followed.
  setenv("PATH", (std::string(".:") + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_FALSE(platform::find_hidden_program(name));
  EXPECT_FALSE(platform::run_hidden_capture(name, {}));

  // The script prints each argument followed by "|", saves its input to a file and exits with 3,
  // so one run shows arguments, input and exit code.
  write_script(own / name, "printf '%s|' \"$@\"; cat > \"$OUT_FILE\"; exit 3");
  platform::set_hidden_program_folder_for_tests(own.string());
  setenv("OUT_FILE", (dir.path() / "input").c_str(), 1);
  auto run = platform::run_hidden_capture(name, {"a b", "", "c\"d"});
  ASSERT_TRUE(run);
  // The empty argument survives as nothing between two bars, and the quote reaches the program
  // unchanged.
  EXPECT_EQ(run->output, "a b||c\"d|");
  EXPECT_EQ(run->exit_code, 3);
  auto fed = platform::run_hidden_wait(name, {}, std::string("本機編號 AB12"));
  ASSERT_TRUE(fed);
  EXPECT_EQ(*fed, 3);
  std::ifstream in(dir.path() / "input");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "本機編號 AB12");

  // A program that does not read its input: an error, not the end of this process.
  write_script(own / name, "exit 0");
  // 1 MiB is more than a pipe holds by default, so the write is still going on when the script
  // exits. Writing to a pipe without a reader raises SIGPIPE, which by default would end the test
  // process.
  EXPECT_FALSE(platform::run_hidden_wait(name, {}, std::string(1 << 20, 'x')));
  platform::set_hidden_program_folder_for_tests("");
  // The current folder belongs to the whole process, so later tests would inherit it.
  std::filesystem::current_path(old_cwd);
}

TEST(TrayRunHidden, AnAddressReachesTheOpenerAsOneArgumentWithoutAShell) {
  testing_support::TempDir dir;
  const auto own = dir.path() / "own";
  std::filesystem::create_directories(own);
  const auto seen = dir.path() / "seen";
  // The result is written under another name and then moved, so once the file exists it is
  // complete. The argument count comes first in it.
  write_script(own / "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > \"" + seen.string() + ".tmp\"; mv \"" + seen.string() +
                                     ".tmp\" \"" + seen.string() + "\"");
  platform::set_hidden_program_folder_for_tests(own.string());
  // If a shell read this address, the quote and semicolon would end the command and create the
  // file "ran". The exact comparison below also shows that the rest arrived unexpanded.
  const std::string page = "http://127.0.0.1:7010/#system/backup\"; touch " + (dir.path() / "ran").string() + " & $(id) `id`";
  ASSERT_TRUE(platform::open_url(page));
  // The opener runs on its own, so its result is waited for rather than expected as soon as
  // open_url returns.
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(seen); }));
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1|" + page);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
  platform::set_hidden_program_folder_for_tests("");
}

TEST(TrayServiceManager, StandInAnswersInTheServiceManagersWords) {
  testing_support::TempDir dir;
  // Keeps the registry values in a temporary file that belongs to this test.
  setenv("ORVI_ACCESS_REGISTRY_FILE", (dir.path() / "registry.json").c_str(), 1);
  const std::string name = "OrviAccessTest";
  // An unknown service gives an empty result, as do the refused commands below.
  EXPECT_FALSE(platform::run_sc({"query", name}));
  EXPECT_FALSE(platform::service_command_line(name));

  // The "service" records the variable that marks a service start, then runs until stopped.
  const auto program = dir.path() / "svc";
  // exec puts sleep in the place of the shell, so the started process is itself the long-running
  // one and stopping it leaves no child behind.
  write_script(program, "echo \"$ORVI_ACCESS_SERVICE $1\" > \"$(dirname \"$0\")/started\"; exec sleep 300");
  ASSERT_TRUE(platform::install_standin_service(name, "\"" + program.string() + "\" service \"/x/agent.sqlite\"", "auto"));
  EXPECT_EQ(platform::service_command_line(name), "\"" + program.string() + "\" service \"/x/agent.sqlite\"");
  EXPECT_NE(platform::run_sc({"qc", name})->find("AUTO_START"), std::string::npos);
  // "start=" and its value are separate arguments, as sc expects. A start type it does not know is
  // refused below.
  ASSERT_TRUE(platform::run_sc({"config", name, "start=", "demand"}));
  EXPECT_NE(platform::run_sc({"qc", name})->find("DEMAND_START"), std::string::npos);
  EXPECT_FALSE(platform::run_sc({"config", name, "start=", "sometimes"}));

  EXPECT_NE(platform::run_sc({"query", name})->find("STOPPED"), std::string::npos);
  // Stopping a stopped service fails, and so does starting a running one further down. Callers can
  // tell these from a change that took place.
  EXPECT_FALSE(platform::run_sc({"stop", name}));
  ASSERT_TRUE(platform::run_sc({"start", name}));
  EXPECT_NE(platform::run_sc({"query", name})->find("RUNNING"), std::string::npos);
  EXPECT_FALSE(platform::run_sc({"start", name}));
  ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(dir.path() / "started"); }));
  // The shell creates the file before echo writes to it, so its existence is not enough. This
  // waits for the full line: 1 from the marking variable, then the first argument.
  ASSERT_TRUE(poll_until([&] {
    std::ifstream in(dir.path() / "started");
    std::string line;
    return std::getline(in, line) && line == "1 service";
  }));
  ASSERT_TRUE(platform::run_sc({"stop", name}));
  // The process may take a moment to end after the stop was accepted, so the state is polled.
  EXPECT_TRUE(poll_until([&] { return platform::run_sc({"query", name})->find("STOPPED") != std::string::npos; }));
  platform::remove_standin_service(name);
  EXPECT_FALSE(platform::run_sc({"query", name}));
}

}  // namespace
