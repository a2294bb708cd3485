// Service control from the tray: start type, start and its wait, stop, the start failure, and the
// restart and close sequences, against a fake service manager and clock.
#include <gtest/gtest.h>

#include "support/nlohmann_json.h"
#include "tray/client.h"
#include "tray/service.h"
#include "tray_fakes.h"

namespace {

using namespace std::chrono_literals;
using tray_test::FakeWorld;

// Covers the four ways of changing an "auto" service to "demand". The change comes before the
// start, so when it is refused the service must still be stopped.
TEST(TrayServiceControl, StartTypeIsSetBackToManualBeforeStarting) {
  // An elevated_exit of 0 means the prompted change worked and any other value that it failed;
  // nullopt stands for a prompt that gave no exit code at all.
  struct Case {
    const char* name;
    bool may_configure;
    std::optional<int> elevated_exit;
    bool started;
    int elevated_calls;
  };
  // The first case carries exit code 1 on purpose: it would fail if a prompt were used, so a start
  // with zero elevated calls shows that the direct change was enough.
  for (const auto& c : {Case{"without a prompt", true, 1, true, 0}, Case{"with consent", false, 0, true, 1},
                        Case{"declined", false, 1, false, 1}, Case{"no elevation", false, std::nullopt, false, 1}}) {
    FakeWorld world;
    world.start_type = "auto";
    world.may_configure = c.may_configure;
    world.elevated_exit = c.elevated_exit;
    auto got = tray::ensure_service_running(world.shell());
    EXPECT_EQ(got.has_value(), c.started) << c.name;
    EXPECT_EQ(world.running, c.started) << c.name;
    EXPECT_EQ(world.elevated_calls, c.elevated_calls) << c.name;
    if (c.started) {
      EXPECT_EQ(world.start_type, "demand") << c.name;
      // The address handed back must lead to the fake server, since callers send their next
      // requests there.
      EXPECT_EQ(got->port, world.server.port());
    } else {
      EXPECT_EQ(got.error(), tray::kStartTypeRefused) << c.name;
    }
  }
}

// Each obstacle has its own error text: a service that is not installed is told apart from one
// that refuses to start.
TEST(TrayServiceControl, MissingServiceAndRefusedStart) {
  FakeWorld missing;
  missing.installed = false;
  auto got = tray::ensure_service_running(missing.shell());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), tray::kServiceMissing);
  EXPECT_TRUE(got.error().starts_with("找不到 Orvi Access 服務，安裝沒有完成。"));

  FakeWorld refused;
  refused.may_start = false;
  got = tray::ensure_service_running(refused.shell());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), tray::kStartRefused);

  // A service that already runs is not started again.
  FakeWorld running;
  running.running = true;
  running.sync();
  ASSERT_TRUE(tray::ensure_service_running(running.shell()));
  // Queries to the service manager are allowed here; a start command is not.
  for (const auto& call : running.sc_calls) EXPECT_NE(call, "start OrviAccess");
}

// Both waits run on the fake clock, so the bounds measure simulated seconds and the test itself
// finishes quickly.
TEST(TrayServiceControl, TheStartWaitEndsEarlyOnAStopAndAtThirtySeconds) {
  FakeWorld stopping;
  // With no HTTP answer the wait cannot end in success, which leaves the stop after 5 s as its way
  // out.
  stopping.answers_http = false;
  stopping.stops_after_start = 5s;
  stopping.start_error_on_stop = "資料庫無法開啟";
  const auto begin = stopping.clock;
  auto got = tray::ensure_service_running(stopping.shell());
  ASSERT_FALSE(got);
  // The reason recorded when the service stopped is carried into the message shown to the user.
  EXPECT_EQ(got.error(), tray::start_failure_text("資料庫無法開啟"));
  EXPECT_GE(stopping.clock - begin, 5s);
  // The upper bound is the real check: a wait that missed the stop would run on to 30 s.
  EXPECT_LT(stopping.clock - begin, 6s);

  FakeWorld silent;
  silent.answers_http = false;
  const auto start = silent.clock;
  got = tray::ensure_service_running(silent.shell());
  ASSERT_FALSE(got);
  // This service keeps running and records no error, so the text falls back to the general
  // no-answer reason.
  EXPECT_EQ(got.error(), tray::start_failure_text(tray::kNoAnswerAfterStart));
  EXPECT_GE(silent.clock - start, 30s);
  EXPECT_LT(silent.clock - start, 31s);
  EXPECT_NE(got.error().find("原因：服務啟動後 30 秒內沒有回應"), std::string::npos);
}

// A large site's first start after an upgrade opens its database for minutes before it answers:
// while the service manager reports the start pending, the tray waits past its 30 s, up to the
// slow-start limit; a service that runs and never answers still fails at 30 s.
TEST(TrayServiceControl, AStartStillOpeningIsWaitedForUpToTheSlowStartLimit) {
  struct Case {
    const char* name;
    std::chrono::seconds opening;
    bool started;
    std::chrono::seconds waited;  // at least, and less than one more second
  } cases[] = {
      {"opens for four minutes", 4min, true, 4min},
      {"still opening past the limit", 40min, false, 30min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.opening_for = c.opening;
    const auto begin = world.clock;
    auto got = tray::ensure_service_running(world.shell());
    EXPECT_EQ(got.has_value(), c.started);
    if (!c.started) {
      EXPECT_EQ(got.error(), tray::start_failure_text(tray::kStillOpeningAfterLimit));
    }
    EXPECT_GE(world.clock - begin, c.waited);
    // With the lower bound this pins the wait to within one second: from 4:00 to under 4:01 for
    // the first case.
    EXPECT_LT(world.clock - begin, c.waited + 1s);
  }
  // The restart waits for the answer the same way before it says the service is back.
  FakeWorld restarting;
  restarting.running = true;
  restarting.opening_for = 3min;
  // Yes to the restart question. No preflight answer is set up, and the restart goes on to ask
  // regardless.
  restarting.answers = {true};
  restarting.sync();
  const auto begin = restarting.clock;
  EXPECT_TRUE(tray::restart_service(restarting.shell(), tray::ServiceAddress{restarting.server.port()}));
  EXPECT_GE(restarting.clock - begin, 3min);
  EXPECT_LT(restarting.clock - begin, 3min + 1s);
}

// Blank text counts as no error, and that includes tabs and the full-width space U+3000. Usable
// text comes back untouched, with its outer spaces kept, and a 3000-character value is rejected
// whole rather than cut.
TEST(TrayServiceControl, StartErrorReading) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> read;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {"\t\u3000 ", std::nullopt},
                                         {" 連接埠 7010 已被占用 ", " 連接埠 7010 已被占用 "},
                                         {std::string(3000, 'x'), std::nullopt}}) {
    FakeWorld world;
    // A nullopt case leaves the registry value absent, which differs from storing an empty string
    // although both read as no error.
    if (c.value) world.registry_texts["StartError"] = *c.value;
    EXPECT_EQ(tray::read_start_error(world.shell()), c.read) << c.value.value_or("(none)");
  }
}

// Stopping also sets the start type to manual; otherwise an "auto" service would come back at the
// next boot. A refused stop and one that never completes have separate errors.
TEST(TrayServiceControl, StopSequence) {
  FakeWorld world;
  world.running = true;
  world.start_type = "auto";
  ASSERT_TRUE(tray::stop_service(world.shell()));
  EXPECT_FALSE(world.running);
  EXPECT_EQ(world.start_type, "demand");

  FakeWorld refused;
  refused.running = true;
  refused.may_stop = false;
  EXPECT_EQ(tray::stop_service(refused.shell()).error(), tray::kStopRefused);

  FakeWorld slow;
  slow.running = true;
  slow.stop_takes_forever = true;
  const auto start = slow.clock;
  EXPECT_EQ(tray::stop_service(slow.shell()).error(), tray::kStopTimedOut);
  // The stop is given its full 30 s on the fake clock before it is reported as timed out.
  EXPECT_GE(slow.clock - start, 30s);
}

// The restart runs in order: preflight, question to the user, stop, start, wait for an answer.
// Each block ends it at a different point, and the recorded messages show how far it got.
TEST(TrayServiceControl, RestartAsksThePreflightAndTheUser) {
  auto address_of = [](FakeWorld& w) { return tray::ServiceAddress{w.server.port()}; };
  {
    FakeWorld world;  // refused with no reason: the default reason
    world.running = true;
    world.sync();
    world.server.set_json("/api/tray/restart-preflight", R"({"ok":true,"can_restart":false})");
    EXPECT_FALSE(tray::restart_service(world.shell(), address_of(world)));
    // One message means that the refusal was shown and the restart question was not asked after
    // it.
    ASSERT_EQ(world.messages.size(), 1u);
    EXPECT_EQ(world.messages[0].caption, "暫時不能重新啟動");
    EXPECT_EQ(world.messages[0].text, "有工作正在進行，請稍後再試。");
  }
  {
    FakeWorld world;  // "can_restart": "yes" is not the JSON value true
    world.running = true;
    world.sync();
    world.server.set_json("/api/tray/restart-preflight", R"({"can_restart":"yes","reason":"正在備份"})");
    EXPECT_FALSE(tray::restart_service(world.shell(), address_of(world)));
    // The service's own reason is completed with the same request to try again later: "正在備份"
    // becomes "正在備份，請稍後再試。".
    EXPECT_EQ(world.messages.at(0).text, "正在備份，請稍後再試。");
  }
  {
    FakeWorld world;  // preflight unreachable (404): the restart still asks; No stops it
    world.running = true;
    world.sync();
    // No answer has been scripted, and the fake's question then counts as No.
    EXPECT_FALSE(tray::restart_service(world.shell(), address_of(world)));
    ASSERT_EQ(world.messages.size(), 1u);
    EXPECT_EQ(world.messages[0].caption, "重新啟動 Orvi Access");
    EXPECT_TRUE(world.running);
  }
  {
    FakeWorld world;  // Yes: stopped, started and answering again
    world.running = true;
    world.sync();
    world.server.set_json("/api/tray/restart-preflight", R"({"ok":true,"can_restart":true,"reason":""})");
    // Scripts a Yes to the one question the restart asks.
    world.answers = {true};
    EXPECT_TRUE(tray::restart_service(world.shell(), address_of(world)));
    EXPECT_TRUE(world.running);
    EXPECT_NE(std::find(world.sc_calls.begin(), world.sc_calls.end(), "stop OrviAccess"), world.sc_calls.end());
    // The start must be the last command: together with the stop found above, this shows the
    // order.
    EXPECT_EQ(world.sc_calls.back(), "start OrviAccess");
    // The restart leaves the start type alone.
    EXPECT_EQ(std::count(world.sc_calls.begin(), world.sc_calls.end(), "qc OrviAccess"), 0);
  }
  {
    FakeWorld world;  // a failing step
    world.running = true;
    world.may_stop = false;
    world.sync();
    world.answers = {true};
    EXPECT_FALSE(tray::restart_service(world.shell(), address_of(world)));
    // The question is recorded as a message too, so the failure is looked for at the end of the
    // list, not at the front.
    EXPECT_EQ(world.messages.back().caption, "重新啟動失敗");
  }
}

// A close step has three outcomes: StayClosing keeps the close pending and says what it waits for,
// EndProgram lets the tray exit, and LeaveClosing gives up the close. The service may be stopped
// only after it has answered that it can close.
TEST(TrayServiceControl, CloseStepOutcomes) {
  const std::string path = "/api/tray/prepare-close";
  {
    FakeWorld world;
    world.running = true;
    world.sync();
    world.server.set_json(path, R"({"can_close":false,"reason":"卡機寫入中"})");
    auto outcome = tray::close_step(world.shell(), {world.server.port()});
    ASSERT_TRUE(std::holds_alternative<tray::StayClosing>(outcome));
    EXPECT_EQ(std::get<tray::StayClosing>(outcome).waiting, "卡機寫入中");
    // The number 1 is not the JSON value true, so the close keeps waiting. With no reason given,
    // the default text is used.
    world.server.set_json(path, R"({"can_close":1})");
    EXPECT_EQ(std::get<tray::StayClosing>(tray::close_step(world.shell(), {world.server.port()})).waiting, "工作完成");
    // A plain 503 is treated as a service that may still answer, so the step waits instead of
    // giving up.
    world.server.set_reply(path, "HTTP/1.1 503 Busy\r\n\r\n{}");
    EXPECT_EQ(std::get<tray::StayClosing>(tray::close_step(world.shell(), {world.server.port()})).waiting, "服務回應");
  }
  {
    FakeWorld world;  // allowed: stopped, the backup named, program ends
    world.running = true;
    world.sync();
    // The doubled backslashes are JSON escapes inside a raw string; the parsed path has single
    // ones, as the expected message shows.
    world.server.set_json(path, R"({"can_close":true,"backup":"D:\\backup\\agent-0101.sqlite"})");
    EXPECT_TRUE(std::holds_alternative<tray::EndProgram>(tray::close_step(world.shell(), {world.server.port()})));
    EXPECT_FALSE(world.running);
    ASSERT_EQ(world.messages.size(), 1u);
    EXPECT_EQ(world.messages[0].caption, "Orvi Access 已結束");
    EXPECT_EQ(world.messages[0].text,
              "網站與事件收取已停止，下次開機登入或開啟程式時恢復。\n\n關閉前備份：\nD:\\backup\\agent-0101.sqlite");
  }
  {
    FakeWorld world;  // allowed but the stop fails
    world.running = true;
    world.may_stop = false;
    world.sync();
    world.server.set_json(path, R"({"can_close":true})");
    // Waiting would not help once the stop is refused, so the close is abandoned and the stop
    // error itself becomes the message.
    EXPECT_TRUE(std::holds_alternative<tray::LeaveClosing>(tray::close_step(world.shell(), {world.server.port()})));
    EXPECT_EQ(world.messages.at(0).caption, "無法關閉 Orvi Access");
    EXPECT_EQ(world.messages.at(0).text, tray::kStopRefused);
  }
  {
    // The database file found damaged: the close is refused before its backup, and the tray says
    // so and what to do instead of waiting for an answer that will not come.
    FakeWorld world;
    world.running = true;
    world.sync();
    const std::string words = "資料庫檔案已損壞，系統已停止寫入這個檔案";
    // The status is the same 503 that is waited out in the first block. Here the health answer
    // also reports the damage, and the outcome becomes LeaveClosing.
    world.server.set_reply(path, "HTTP/1.1 503 Service Unavailable\r\n\r\n{\"ok\":false,\"msg\":\"" + words + "\"}");
    world.server.set_json("/api/health", "{\"database_damaged\":\"" + words + "\",\"ok\":true}");
    EXPECT_TRUE(std::holds_alternative<tray::LeaveClosing>(tray::close_step(world.shell(), {world.server.port()})));
    EXPECT_TRUE(world.running) << "the service was stopped without its backup";
    ASSERT_EQ(world.messages.size(), 1u);
    EXPECT_EQ(world.messages[0].caption, "資料庫檔案需要處理");
    EXPECT_TRUE(world.messages[0].text.starts_with(words + "\n\n")) << world.messages[0].text;
    EXPECT_NE(world.messages[0].text.find("「系統 → 備份與還原」還原"), std::string::npos) << world.messages[0].text;
  }
  {
    FakeWorld world;  // the service has already gone: ends without a message
    // The service is not running, so there is nothing to prepare or stop and the tray may end at
    // once.
    auto outcome = tray::close_step(world.shell(), {world.server.port()});
    EXPECT_TRUE(std::holds_alternative<tray::EndProgram>(outcome));
    EXPECT_TRUE(world.messages.empty());
  }
}

}  // namespace
