// The supervisor's rounds on a stepped clock: the waits it takes after each kind of ending, the
// phase it shows meanwhile, and the wake that cuts a wait short.
#include "remote/branch_host_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

struct ScriptedRound {
  remote::LinkEnd end;
  std::chrono::seconds lasts{0};
};

// Runs the loop over scripted link ends; it stops at the first wait once the script is done.
struct Rounds {
  std::vector<std::uint64_t> waits;
  std::vector<std::string> phases;  // phase and detail shown while each wait began
  int runs = 0;

  void run(const std::string& db_path, std::deque<ScriptedRound> script, int unpaired_waits = 0) {
    std::chrono::steady_clock::time_point clock{};
    remote::SupervisorSteps steps;
    steps.now = [&] { return clock; };
    steps.run_link = [&](const remote::HostState&, const std::string&) {
      ++runs;
      ScriptedRound round = std::move(script.front());
      script.pop_front();
      clock += round.lasts;
      return round.end;
    };
    steps.wait = [&](std::chrono::seconds s) {
      waits.push_back(static_cast<std::uint64_t>(s.count()));
      const auto status = remote::link_status();
      phases.push_back(status.phase + " " + status.detail);
      clock += s;
      return !script.empty() || unpaired_waits-- > 0;
    };
    remote::supervise_branch_host(db_path, steps);
  }
};

class BranchHostSupervisor : public ::testing::Test {
 protected:
  void pair() {
    remote::HostState state;
    state.hq = "https://hq.example.com";
    state.token = std::string(64, 'a');
    state.branch_id = 3;
    state.branch_name = "台中店";
    state.paired_at = 1767000000;
    ASSERT_TRUE(remote::save_host_state(temp.path(), state));
  }
  void TearDown() override {
    remote::link_wake_flag().store(false);
    remote::set_link_phase("off");
  }
  testing_support::TempDb temp;
};

TEST_F(BranchHostSupervisor, BacksOffDoublingToAMinuteAndStartsOverAfterALongRun) {
  pair();
  std::deque<ScriptedRound> script;
  for (int i = 0; i < 8; ++i) script.push_back({remote::LinkRetry{"連不上總公司"}});
  script.push_back({remote::LinkRetry{"連線中斷"}, 60s});  // ran a minute: the series starts again
  script.push_back({remote::LinkRetry{"連線中斷"}, 59s});
  script.push_back({remote::LinkRetry{"連線中斷"}});
  Rounds rounds;
  rounds.run(temp.path(), script);
  EXPECT_EQ(rounds.waits, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 60, 60, 1, 2, 4}));
  EXPECT_EQ(rounds.phases.front(), "retry 連不上總公司；1 秒後重新連線");
  EXPECT_EQ(rounds.phases.back(), "retry 連線中斷；4 秒後重新連線");
}

TEST_F(BranchHostSupervisor, ARefusalWaitsAMinuteAndAStopDoesNotWait) {
  pair();
  Rounds rounds;
  rounds.run(temp.path(), {{remote::LinkRefused{"總公司不接受這台"}},
                           {remote::LinkRetry{"連線中斷"}},
                           {remote::LinkStopped{}},
                           {remote::LinkRetry{"連線中斷"}}});
  // After a refusal the back-off stands at 60, so a quick failure waits the minute again; a
  // stop resets it.
  EXPECT_EQ(rounds.waits, (std::vector<std::uint64_t>{60, 60, 1}));
  EXPECT_EQ(rounds.phases.front(), "refused 總公司不接受這台（60 秒後再試）");
  EXPECT_EQ(rounds.runs, 4);
}

TEST_F(BranchHostSupervisor, AnUnpairedPcLooksAtItsPairingEveryFiveSeconds) {
  Rounds rounds;
  rounds.run(temp.path(), {}, 2);
  EXPECT_EQ(rounds.waits, (std::vector<std::uint64_t>{5, 5, 5}));
  EXPECT_EQ(rounds.phases.front(), "off ");
  EXPECT_EQ(rounds.runs, 0);
}

TEST(BranchHostLinkWait, TheWakeFlagEndsALongWaitAtOnce) {
  remote::link_wake_flag().store(false);
  std::thread waker([] {
    std::this_thread::sleep_for(100ms);
    remote::link_wake_flag().store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  remote::link_wait(60s);
  const auto waited = std::chrono::steady_clock::now() - started;
  waker.join();
  // Looked at every 200 ms; a generous margin for a loaded machine, far below the minute.
  EXPECT_LT(waited, 20s);
  EXPECT_FALSE(remote::link_wake_flag().load());  // taken, so the next wait is a full one
}

}  // namespace
