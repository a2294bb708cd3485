// The tray program's start-up and loop: states and their transitions, clicks and menu choices,
// the hand-over between two copies, refresh and redraw, and closing.
#include <gtest/gtest.h>

#include "tray/app.h"
#include "tray/menu.h"
#include "tray/service.h"
#include "tray_fakes.h"

namespace {

using namespace std::chrono_literals;
using tray_test::FakeWorld;

// Stands in for the real notification icon. It counts calls, keeps the last tooltip and menu it
// was given, and plays back events and choices that a test queued, so a test checks the loop by
// its effects on this object.
struct FakeIcon : platform::NotifyIcon {
  std::optional<std::string> fail;
  int creates = 0, updates = 0, hides = 0, shows = 0, removes = 0;
  std::string tooltip;
  std::vector<platform::MenuEntry> menu;
  std::vector<platform::IconEvent> events;
  std::vector<std::string> choices;

  std::expected<void, std::string> create(const platform::IconImage&, const std::string& t,
                                          const std::vector<platform::MenuEntry>& m) override {
    // Returns before anything is counted or stored, so creates counts successful creations and
    // tooltip and menu stay empty after a failure.
    if (fail) return std::unexpected(*fail);
    ++creates;
    tooltip = t;
    menu = m;
    return {};
  }
  void update(const platform::IconImage&, const std::string& t, const std::vector<platform::MenuEntry>& m) override {
    ++updates;
    tooltip = t;
    menu = m;
  }
  void hide() override { ++hides; }
  void show() override { ++shows; }
  void pump() override {}
  // The exchange empties the queue as it hands it over, so a queued event reaches one pass and is
  // not seen again by the next. Menu choices below work the same way.
  std::vector<platform::IconEvent> take_icon_events() override { return std::exchange(events, {}); }
  std::vector<std::string> take_menu_choices() override { return std::exchange(choices, {}); }
  void remove() override { ++removes; }
};

// Builds the set of callbacks through which the loop reaches the desktop, and records what it
// asked for. Tests set the answers before start and read the counters afterwards.
struct FakeDesk {
  std::deque<bool> instance_taken;  // answers of take_single_instance, then false
  bool acked = false;
  int kills = 0, registrations = 0, acks = 0;
  bool show_waiting = false;
  // Not owned: the loop gets the unique_ptr from make_icon and this pointer watches the same
  // object. It is null until make_icon has run and may be used only while the loop keeps the icon.
  FakeIcon* icon = nullptr;
  std::optional<std::string> icon_fails;

  tray::Desk desk() {
    // The callbacks capture this, so the FakeDesk must stay at its address and outlive the loop
    // that holds them.
    tray::Desk d;
    d.register_logon_start = [this] { ++registrations; };
    d.take_single_instance = [this] {
      // With no answer queued the instance is free. A test queues one true for each time start
      // should find another copy, for example {true, true} for two busy answers.
      if (instance_taken.empty()) return false;
      bool v = instance_taken.front();
      instance_taken.pop_front();
      return v;
    };
    d.request_show = [this](std::chrono::milliseconds wait) {
      // Checks the wait that start passes in, but returns at once. No real time passes and the
      // fake clock does not move here.
      EXPECT_EQ(wait, 3000ms);
      return acked;
    };
    d.kill_other_copies = [this] { ++kills; };
    // Reading a waiting Show clears it, so one request leads to one acknowledgement however many
    // passes follow.
    d.show_requested = [this] { return std::exchange(show_waiting, false); };
    d.send_ack = [this] { ++acks; };
    d.make_icon = [this] {
      auto made = std::make_unique<FakeIcon>();
      // The failure is copied when the icon is made, so icon_fails has to be set before start.
      made->fail = icon_fails;
      icon = made.get();
      return made;
    };
    d.small_icon_size = [] { return 16; };
    return d;
  }
};

// One simulated tray program. The loop is declared last and therefore destroyed first, while the
// world and desk its callbacks point into still exist.
struct Tray {
  FakeWorld world;
  FakeDesk desk;
  std::unique_ptr<tray::TrayLoop> loop;

  std::expected<tray::TrayLoop::Start, std::string> start(std::vector<std::string> args = {}) {
    // The loop is kept even when start fails or says Done, so a test can still look at the world
    // and desk after it.
    loop = std::make_unique<tray::TrayLoop>(world.shell(), desk.desk());
    return loop->start(args);
  }
  // Passes of the loop with the clock moving as the real loop's pause would.
  bool run_for(std::chrono::milliseconds span) {
    // The time is the fake clock's. Each pass runs before the clock moves by 100 ms, so the last
    // one sees end minus 100 ms: a span of 4800 ms gives 48 passes at offsets 0 to 4700.
    const auto end = world.clock + span;
    while (world.clock < end) {
      // A false from pass means that the program is ending. Stopping here keeps a test from
      // running the loop beyond its end and hands the result to the caller.
      if (!loop->pass()) return false;
      world.clock += 100ms;
      world.sync();
    }
    return true;
  }
  // Only queues the click, and the next pass acts on it. The icon must exist, so this and choose
  // may be called only after a successful start.
  void click() { desk.icon->events.push_back(platform::IconEvent::LeftUp); }
  void choose(const std::string& id) { desk.icon->choices.push_back(id); }
};

TEST(TrayLoop, StartStates) {
  struct Case {
    const char* name;
    bool running, answers, may_start;
    std::string start_error;
    // Position of the expected alternative in TrayState. Reordering the variant's alternatives
    // changes these numbers even if behaviour stays the same.
    std::size_t variant;
  };
  // A reason of two spaces counts as no reason: that case ends as Closed (2), not as Failed (4).
  for (const auto& c : {Case{"running", true, true, true, "", 0}, Case{"no response", true, false, true, "", 1},
                        Case{"closed", false, false, false, "", 2}, Case{"closed on a blank error", false, false, false, "  ", 2},
                        Case{"failed", false, false, false, "連接埠被占用", 4}}) {
    Tray t;
    t.world.running = c.running;
    t.world.answers_http = c.answers;
    t.world.may_start = c.may_start;
    // An empty start_error leaves the registry value out altogether, which is a different input
    // from the blank text of the fourth case.
    if (!c.start_error.empty()) t.world.registry_texts["StartError"] = c.start_error;
    t.world.sync();
    auto started = t.start();
    ASSERT_TRUE(started) << c.name;
    EXPECT_EQ(*started, tray::TrayLoop::Start::Loop);
    EXPECT_EQ(t.loop->state().index(), c.variant) << c.name;
    EXPECT_EQ(t.desk.registrations, 1);
    EXPECT_EQ(t.desk.icon->creates, 1);
    EXPECT_EQ(t.desk.icon->tooltip, tray::tray_tooltip(t.loop->state()));
    // A failed start is shown once, under its caption, before the loop.
    bool start_failed = !c.running || !c.answers;
    // A service that runs but does not answer counts as a failed start too, so the second case
    // also expects a message. The assertion stops the test before messages[0] is read from an
    // empty list.
    ASSERT_EQ(t.world.messages.size(), start_failed ? 1u : 0u) << c.name;
    if (start_failed) {
      EXPECT_EQ(t.world.messages[0].caption, "Orvi Access 無法啟動");
      // The flags are compared as one exact value, 0x50030, so an added or dropped bit fails the
      // test.
      EXPECT_EQ(t.world.messages[0].flags, 0x40000u | 0x10000u | 0x30u);
    }
  }
}

// Both cases end start with an error rather than with Start::Done, so the caller can tell a
// failure from a copy that had nothing more to do.
TEST(TrayLoop, StartErrorsEndTheProgram) {
  Tray nowhere;  // no service and no data folder to look in
  nowhere.world.installed = false;
  nowhere.world.command_line = "";
  auto got = nowhere.start();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "找不到 Orvi Access 服務，請重新安裝");

  Tray no_icon;
  no_icon.world.running = true;
  no_icon.world.sync();
  no_icon.desk.icon_fails = "shell busy";
  got = no_icon.start();
  ASSERT_FALSE(got);
  // The returned error is the icon's bare text, while the message box wraps it in a sentence and
  // points to the browser.
  EXPECT_EQ(got.error(), "shell busy");
  // The message about the icon is checked as the last one shown, so the check does not depend on
  // earlier messages.
  EXPECT_EQ(no_icon.world.messages.back().caption, "Orvi Access 系統列無法顯示");
  EXPECT_EQ(no_icon.world.messages.back().text, "系統列圖示建立失敗：shell busy\n\n可以直接用瀏覽器開管理網站。");
}

// Four start-ups with different answers to the question whether another copy runs. The first tray
// stays alive to the end, because the last block uses its loop.
TEST(TrayLoop, OpenOptionAndTheHandOver) {
  Tray first;
  first.world.running = true;
  first.world.sync();
  ASSERT_TRUE(first.start({"--open", "#system/backup"}));
  EXPECT_EQ(first.world.opened, std::vector<std::string>{first.world.base() + "/#system/backup"});

  Tray last;
  last.world.running = true;
  last.world.sync();
  // With no page after the option, the site's root is opened.
  ASSERT_TRUE(last.start({"--open"}));
  EXPECT_EQ(last.world.opened, std::vector<std::string>{last.world.base() + "/"});

  // A second copy answered by the running one: opens its page itself and ends.
  Tray second;
  second.world.running = true;
  second.world.sync();
  second.desk.instance_taken = {true};
  second.desk.acked = true;
  // Comparing the expected object with a plain value holds only if it has a value, so a start that
  // returned an error fails here as well.
  EXPECT_EQ(second.start({"--open", "#system/backup"}), tray::TrayLoop::Start::Done);
  EXPECT_EQ(second.world.opened.size(), 1u);
  EXPECT_EQ(second.desk.kills, 0);
  // Registration for logon happens even in a copy that hands over and ends.
  EXPECT_EQ(second.desk.registrations, 1);

  // ... but not when its own service check failed, and it shows no error of it.
  Tray unchecked;
  // The service cannot be started, so this copy has no checked address to open. It still hands
  // over and ends, leaving the running copy to show the error.
  unchecked.world.may_start = false;
  unchecked.desk.instance_taken = {true};
  unchecked.desk.acked = true;
  EXPECT_EQ(unchecked.start({"--open", "#x"}), tray::TrayLoop::Start::Done);
  EXPECT_TRUE(unchecked.world.opened.empty());
  EXPECT_TRUE(unchecked.world.messages.empty());

  // No answer within 3000 ms: the others are killed and this copy stays.
  Tray stuck;
  stuck.world.running = true;
  stuck.world.sync();
  // Two busy answers: one for the first attempt and one for an attempt after it. The final check
  // that the queue is empty proves that start asked again instead of going on after the first
  // refusal.
  stuck.desk.instance_taken = {true, true};
  const auto before = stuck.world.clock;
  EXPECT_EQ(stuck.start(), tray::TrayLoop::Start::Loop);
  EXPECT_EQ(stuck.desk.kills, 1);
  // Measured on the fake clock, so the pause given to the killed copies costs the test no real
  // time. It is a lower bound because other waits may add to it.
  EXPECT_GE(stuck.world.clock - before, 500ms);
  EXPECT_TRUE(stuck.desk.instance_taken.empty());

  // The running copy answers Show from its loop.
  first.desk.show_waiting = true;
  ASSERT_TRUE(first.loop->pass());
  // The icon is hidden and shown again once for the request, and the asking copy gets a single
  // acknowledgement, all in one pass.
  EXPECT_EQ(first.desk.icon->hides, 1);
  EXPECT_EQ(first.desk.icon->shows, 1);
  EXPECT_EQ(first.desk.acks, 1);
}

TEST(TrayLoop, RefreshRedrawsOnlyAChangedState) {
  Tray t;
  t.world.running = true;
  t.world.sync();
  ASSERT_TRUE(t.start());
  // Taken after start, so that requests made while starting do not count against the refresh
  // interval.
  const auto requests = t.world.server.count("/api/tray/status");
  // Just short of the five-second refresh. The next 15 s run from 4.8 s to 19.8 s and so contain
  // the refreshes at about 5, 10 and 15 s, which gives the three extra requests.
  ASSERT_TRUE(t.run_for(4800ms));
  EXPECT_EQ(t.world.server.count("/api/tray/status"), requests);
  ASSERT_TRUE(t.run_for(15s));
  EXPECT_EQ(t.world.server.count("/api/tray/status"), requests + 3);
  // Three refreshes brought the same status, and none of them touched the icon.
  EXPECT_EQ(t.desk.icon->updates, 0);

  t.world.status_body = testing_support::tray_status_json(3, 0, 1, 0);
  t.world.sync();
  // Any span of 5 s holds one refresh, so the changed status is picked up and drawn once.
  ASSERT_TRUE(t.run_for(5s));
  EXPECT_EQ(t.desk.icon->updates, 1);
  EXPECT_EQ(t.desk.icon->tooltip, "Orvi Access · 需要注意 · 3 台在線、待辦 1");

  // A refresh that finds the service gone: Closed, then Failed once it left a reason.
  t.world.running = false;
  t.world.sync();
  ASSERT_TRUE(t.run_for(5s));
  EXPECT_TRUE(std::holds_alternative<tray::Closed>(t.loop->state()));
  // The service is still stopped. The reason appearing in the registry is what turns Closed into
  // Failed at the next refresh.
  t.world.registry_texts["StartError"] = "憑證過期";
  ASSERT_TRUE(t.run_for(5s));
  EXPECT_EQ(t.loop->state(), tray::TrayState(tray::Failed{"憑證過期"}));
  // One redraw each for the new to-do, for Closed and for Failed.
  EXPECT_EQ(t.desk.icon->updates, 3);
}

TEST(TrayLoop, ClicksByState) {
  struct Case {
    const char* name;
    std::function<void(FakeWorld&)> setup;
    std::vector<bool> answers;
    std::string opened;  // after the base address; empty: nothing opened
    std::string caption;  // the question asked, if any
  };
  const std::vector<Case> cases = {
      {"running", [](FakeWorld& w) { w.running = true; }, {}, "/", ""},
      {"running with to-dos",
       [](FakeWorld& w) {
         w.running = true;
         w.status_body = testing_support::tray_status_json(3, 0, 3, 0);
       },
       {}, "/#overview/todo", ""},
      {"no response", [](FakeWorld& w) { w.running = true; w.answers_http = false; }, {}, "/", ""},
      {"closed, No", [](FakeWorld& w) { w.may_start = false; }, {false}, "", "Orvi Access 已關閉"},
      {"failed, No", [](FakeWorld& w) { w.may_start = false; w.registry_texts["StartError"] = "x"; }, {false}, "",
       "Orvi Access 無法啟動"},
  };
  for (const auto& c : cases) {
    Tray t;
    c.setup(t.world);
    t.world.sync();
    ASSERT_TRUE(t.start()) << c.name;
    // Drops the message that start itself showed for the unanswered, closed and failed cases, so
    // that only the click's question is left to check.
    t.world.messages.clear();
    t.world.answers = {c.answers.begin(), c.answers.end()};
    // Releasing the right button and a double click must open nothing. They get a pass of their
    // own, so the left click after it is the sole cause of what follows.
    t.desk.icon->events = {platform::IconEvent::RightUp, platform::IconEvent::DoubleClick};
    ASSERT_TRUE(t.loop->pass());
    EXPECT_TRUE(t.world.opened.empty()) << c.name;
    t.click();
    ASSERT_TRUE(t.loop->pass());
    if (c.opened.empty()) EXPECT_TRUE(t.world.opened.empty()) << c.name;
    else EXPECT_EQ(t.world.opened, std::vector<std::string>{t.world.base() + c.opened}) << c.name;
    if (c.caption.empty()) EXPECT_TRUE(t.world.messages.empty()) << c.name;
    else EXPECT_EQ(t.world.messages.at(0).caption, c.caption) << c.name;
  }

  // Closed, Yes: the service starts and the tray shows it running.
  Tray closed;
  closed.world.may_start = false;
  ASSERT_TRUE(closed.start());
  EXPECT_TRUE(std::holds_alternative<tray::Closed>(closed.loop->state()));
  // Changed after start: the attempt during start-up fails and leaves Closed, and the attempt made
  // by the click succeeds.
  closed.world.may_start = true;
  closed.world.answers = {true};
  closed.click();
  ASSERT_TRUE(closed.loop->pass());
  EXPECT_TRUE(std::holds_alternative<tray::Running>(closed.loop->state()));

  // Failed, Yes, failing again: a message and the state computed anew.
  Tray failed;
  failed.world.may_start = false;
  failed.world.registry_texts["StartError"] = "x";
  ASSERT_TRUE(failed.start());
  failed.world.messages.clear();
  failed.world.answers = {true};
  failed.click();
  ASSERT_TRUE(failed.loop->pass());
  // The question comes first, then the message about the failed second attempt.
  ASSERT_EQ(failed.world.messages.size(), 2u);
  EXPECT_EQ(failed.world.messages[0].text, tray::start_failure_text("x") + "\n\n要再試一次嗎？");
  EXPECT_EQ(failed.world.messages[1].text, "服務無法啟動，請確認 Windows 帳號具有啟停權限");
  // The registry still holds "x", so computing the state again gives the same failure and the tray
  // stays usable.
  EXPECT_EQ(failed.loop->state(), tray::TrayState(tray::Failed{"x"}));
}

TEST(TrayLoop, MenuChoices) {
  Tray t;
  t.world.running = true;
  t.world.sync();
  ASSERT_TRUE(t.start());
  // Nine choices wait for a single pass, and six of them open a page, in the order chosen.
  // "summary" and "version" do nothing, and "why" is ignored because the state is Running.
  for (const auto& id : {"home", "todos", "devices", "settings", "backup", "updates", "summary", "version", "why"})
    t.choose(id);
  ASSERT_TRUE(t.loop->pass());
  const std::string b = t.world.base();
  EXPECT_EQ(t.world.opened, (std::vector<std::string>{b + "/", b + "/#overview/todo", b + "/#access/settings",
                                                      b + "/#system/settings", b + "/#system/backup",
                                                      b + "/#system/updates"}));
  EXPECT_TRUE(t.world.messages.empty());

  // A left click and a choice in the same menu: the click's page first, then the question.
  t.world.opened.clear();
  // Both are queued before the same pass, which tests the order between the two queues, not the
  // order of calling.
  t.click();
  t.choose("close");
  ASSERT_TRUE(t.loop->pass());
  EXPECT_EQ(t.world.opened, std::vector<std::string>{b + "/"});
  EXPECT_EQ(t.world.messages.at(0).caption, "結束 Orvi Access");
  // No Yes was queued for the question, and the tray stays in Running.
  EXPECT_TRUE(std::holds_alternative<tray::Running>(t.loop->state()));

  // "why" only in Failed; "exit" ends at once and leaves the service alone.
  Tray failed;
  failed.world.may_start = false;
  failed.world.registry_texts["StartError"] = "磁碟已滿";
  ASSERT_TRUE(failed.start());
  failed.world.messages.clear();
  failed.choose("why");
  ASSERT_TRUE(failed.loop->pass());
  EXPECT_EQ(failed.world.messages.at(0).text, tray::start_failure_text("磁碟已滿"));
  // Snapshot of the service manager calls. Exit must add none, since it ends the tray and not the
  // service.
  const auto calls = failed.world.sc_calls.size();
  failed.choose("exit");
  EXPECT_FALSE(failed.loop->pass());
  EXPECT_EQ(failed.world.sc_calls.size(), calls);
  EXPECT_EQ(failed.desk.icon->removes, 1);
}

TEST(TrayLoop, ClosingAsksEveryTwoSecondsUntilCancelledOrAllowed) {
  Tray t;
  t.world.running = true;
  t.world.sync();
  ASSERT_TRUE(t.start());
  // The service refuses for now and gives a reason, so closing has to go on waiting.
  t.world.server.set_json("/api/tray/prepare-close", R"({"can_close":false,"reason":"卡機同步"})");
  t.world.answers = {true};
  t.choose("close");
  ASSERT_TRUE(t.loop->pass());
  // Agreeing to close only enters the state, with a placeholder reason. The service is asked in
  // the following pass, which replaces the placeholder by the service's own reason.
  EXPECT_EQ(t.loop->state(), tray::TrayState(tray::Closing{"工作完成"}));
  ASSERT_TRUE(t.loop->pass());  // the very next pass asks
  EXPECT_EQ(t.world.server.count("/api/tray/prepare-close"), 1u);
  EXPECT_EQ(t.desk.icon->tooltip, "Orvi Access · 正在關閉 · 等待卡機同步");
  // The first request was made at the current clock, so the next ones fall 2000, 4000 and 6000 ms
  // later: 1 + 3 = 4. The extra 100 ms matters, because a span of 6000 ms would have its last pass
  // at 5900 ms.
  ASSERT_TRUE(t.run_for(6100ms));
  EXPECT_EQ(t.world.server.count("/api/tray/prepare-close"), 4u);

  // A click while closing opens nothing.
  t.click();
  ASSERT_TRUE(t.loop->pass());
  EXPECT_TRUE(t.world.opened.empty());

  t.choose("cancel-close");
  ASSERT_TRUE(t.loop->pass());
  EXPECT_TRUE(std::holds_alternative<tray::Running>(t.loop->state()));
  // Long enough for three more requests if cancelling had left the timer active. The count stays
  // at 4.
  ASSERT_TRUE(t.run_for(6s));
  EXPECT_EQ(t.world.server.count("/api/tray/prepare-close"), 4u);

  // Allowed: backed up, stopped, the program ends after its message.
  t.world.server.set_json("/api/tray/prepare-close", R"({"can_close":true,"backup":"agent-close.sqlite"})");
  t.world.answers = {true};
  t.choose("close");
  // The first pass enters Closing. The second asks, is allowed, stops the service, shows its
  // message and returns false.
  EXPECT_TRUE(t.loop->pass());
  EXPECT_FALSE(t.loop->pass());
  EXPECT_FALSE(t.world.running);
  EXPECT_EQ(t.world.messages.back().caption, "Orvi Access 已結束");
  EXPECT_EQ(t.desk.icon->removes, 1);
}

TEST(TrayLoop, ClosingWhenTheStopFailsAndWhenTheServiceIsGone) {
  Tray t;
  t.world.running = true;
  t.world.sync();
  ASSERT_TRUE(t.start());
  t.world.server.set_json("/api/tray/prepare-close", R"({"can_close":true})");
  // The service allows closing but the stop itself fails, so the tray must not end. It reports the
  // failure and goes back to Running.
  t.world.may_stop = false;
  t.world.answers = {true};
  t.choose("close");
  ASSERT_TRUE(t.loop->pass());
  ASSERT_TRUE(t.loop->pass());
  EXPECT_EQ(t.world.messages.back().caption, "無法關閉 Orvi Access");
  EXPECT_TRUE(std::holds_alternative<tray::Running>(t.loop->state()));

  // The close request fails while the service still runs: waiting for its answer.
  t.world.server.set_reply("/api/tray/prepare-close", "HTTP/1.1 503 Busy\r\n\r\n{}");
  t.world.answers = {true};
  t.choose("close");
  ASSERT_TRUE(t.loop->pass());
  ASSERT_TRUE(t.loop->pass());
  // A failed request gives no reason to show, so the state names the service's answer as what it
  // waits for.
  EXPECT_EQ(t.loop->state(), tray::TrayState(tray::Closing{"服務回應"}));

  // ... and once it has gone, the tray ends without a message.
  const auto messages = t.world.messages.size();
  t.world.may_stop = true;
  t.world.running = false;
  t.world.sync();
  // The next request is due within 2 s. It finds the service gone, which completes the closing, so
  // the loop ends before the 3 s are over.
  EXPECT_FALSE(t.run_for(3s));
  EXPECT_EQ(t.world.messages.size(), messages);
}

TEST(TrayLoop, RestartFromTheMenu) {
  Tray t;
  t.world.running = true;
  t.world.sync();
  ASSERT_TRUE(t.start());
  t.world.server.set_json("/api/tray/restart-preflight", R"({"ok":true,"can_restart":true,"reason":""})");
  t.world.answers = {true};
  t.choose("restart");
  ASSERT_TRUE(t.loop->pass());
  // The stop, the start and the return to Running all happen within the one pass that handled the
  // choice.
  EXPECT_TRUE(t.world.running);
  EXPECT_TRUE(std::holds_alternative<tray::Running>(t.loop->state()));
  // Exactly one stop proves a real restart: a service still running would also satisfy the two
  // checks above.
  EXPECT_EQ(std::count(t.world.sc_calls.begin(), t.world.sc_calls.end(), "stop OrviAccess"), 1);
}

}  // namespace
