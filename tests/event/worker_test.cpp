// The collection worker: it drains every card machine of its endpoint into access events and
// punches, one event per machine per pass, and pauses only after a pass without progress.
#include <gtest/gtest.h>
#include "support/nlohmann_json.h"

#include "db/settings.h"
#include "event/collection_fixture.h"
#include "event/collection_status.h"
#include "event/transport_health.h"
#include "event/work_gate.h"
#include "protocol/poll_settings.h"
#include "support/answer_text.h"

namespace {

using namespace collection_test;

bool drained(Site& site, sim::Simulator& s, std::initializer_list<int> nodes, std::size_t stored) {
  for (int n : nodes) {
    if (queue_length(s, static_cast<std::uint8_t>(n)) != 0) return false;
  }
  return site.count("SELECT COUNT(*) FROM access_events") == static_cast<std::int64_t>(stored);
}

TEST(CollectionWorker, DrainsEveryMachineOfTheEndpointIntoEventsAndPunches) {
  Site site;
  RemovalWatch watch(site.path);
  auto options = sim::options_with({{2, sim::Series::E}, {10, sim::Series::E}, {5, sim::Series::H}});
  watch.attach(options);
  sim::Simulator s(options);
  const std::string ep = s.tcp_endpoint();
  watch.set_endpoint(ep);
  site.add_device(ep, 2);
  site.add_device(ep, 10);
  site.add_device(ep, 5, "H");
  for (int i = 0; i < 12; ++i) s.queue_event(static_cast<std::uint8_t>(i % 3 == 0 ? 2 : i % 3 == 1 ? 10 : 5),
                                              sim::make_event(nth_event(i, i % 4 == 0 ? 4 : 11)));
  {
    WorkerThread w(site.path, ep);
    ASSERT_TRUE(eventually([&] { return drained(site, s, {2, 10, 5}, 12); }));
    // Idle afterwards: the idle setting decides the pause.
    ASSERT_TRUE(eventually([&] {
      auto p = w.pauses();
      return !p.empty() && p.back() == std::chrono::milliseconds(1500);
    }));
  }
  expect_exactly_once(site, s, ep);
  EXPECT_EQ(watch.removals_seen(), 12);
  EXPECT_EQ(watch.violations(), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM punches WHERE source='live'"), 9);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'"), 12);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_transport_health WHERE state='response'"), 3);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_clock WHERE drift IS NOT NULL"), 3);
  // Node 10 comes before node 2 (device-key text order); the H machine never gets the status request.
  auto first = sim::requests_of(s.ledger(), 0x25);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().destination(), 10);
  for (const auto& r : first) {
    if (r.destination() == 5) {
      EXPECT_TRUE(r.data.empty());
    }
  }
  EXPECT_EQ(site.count("SELECT COUNT(DISTINCT epoch) FROM queue_sessions WHERE epoch LIKE 'H-local-%'"), 1);
}

// On a clean line the read that proves one removal is the next event's first look, and the
// observation that opens a session is its first: an E event costs the read before its removal
// (status, head, status), the removal and the read after it; an H event two head reads each way.
TEST(CollectionWorker, AnEventCostsAtMostNineExchangesOnAnEMachineAndSixOnAnH) {
  constexpr int kEvents = 20;
  for (const auto series : {sim::Series::E, sim::Series::H}) {
    SCOPED_TRACE(series == sim::Series::E ? "E" : "H");
    Site site;
    sim::Simulator s(sim::options_with({{2, series}}));
    const std::string ep = s.tcp_endpoint();
    site.add_device(ep, 2, series == sim::Series::E ? "E" : "H");
    for (int i = 0; i < kEvents; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
    {
      WorkerThread w(site.path, ep);
      ASSERT_TRUE(eventually([&] { return drained(site, s, {2}, kEvents); }));
    }
    expect_exactly_once(site, s, ep);
    // Every request up to the last removal, and the read that proved it.
    const auto ledger = s.ledger();
    std::size_t requests = 0, to_last_removal = 0;
    for (const auto& e : ledger) {
      if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
      ++requests;
      auto f = protocol::decode_frame(e.bytes);
      if (f && f->code() == 0x37) to_last_removal = requests;
    }
    const std::size_t read_after = series == sim::Series::E ? 3 : 2;
    const double per_event = static_cast<double>(to_last_removal + read_after) / kEvents;
    EXPECT_LE(per_event, series == sim::Series::E ? 9.0 : 6.0);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions"), 1);
  }
}

// A fault that sent nothing does not stop the machine: a read that fails before a removal, or the
// first read of a pass, is simply taken again, with no hold and no back-off of the endpoint as if
// it were offline; a removal whose reply was lost, but which the machine carried out, is proven by
// the next look at once, not after the pause that an unmoved queue waits for.
TEST(CollectionWorker, AFaultThatSentNothingDoesNotStopTheMachine) {
  struct Case {
    const char* name;
    std::function<bool(const protocol::DeviceFrame&, int reads, int removals)> when;
    sim::Faults f;
    bool sent;  // the removal was sent: its doubt is settled by a look, within the session
  } cases[] = {
      {"the first read of the pass unanswered", [](const auto& r, int reads, int) { return r.code() == 0x25 && reads == 1; },
       {.silent = true}, false},
      {"the read before the removal spoilt", [](const auto& r, int reads, int) { return r.code() == 0x25 && reads == 5; },
       {.corrupt_checksum = true}, false},
      {"the reply to a carried-out removal lost", [](const auto& r, int, int removals) { return r.code() == 0x37 && removals == 1; },
       {.lose_reply = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Site site;
    sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
    const std::string ep = s.tcp_endpoint();
    site.add_device(ep, 2);
    for (int i = 0; i < 3; ++i) s.queue_event(2, sim::make_event(nth_event(i)));
    s.set_fault_plan([when = c.when, f = c.f, reads = 0, removals = 0](const protocol::DeviceFrame& r, std::uint64_t) mutable
                     -> std::optional<sim::Faults> {
      reads += r.code() == 0x25;
      removals += r.code() == 0x37;
      if (when(r, reads, removals)) return f;
      return std::nullopt;
    });
    const auto began = std::chrono::steady_clock::now();
    {
      // The pauses of the service itself: a removal in doubt waits 5 s before an unmoved queue
      // counts, and a pass that reaches no machine backs off 3 s.
      WorkerThread w(site.path, ep, [](event::WorkerTiming& t) { t.held = event::HeldQueueTiming{}; });
      ASSERT_TRUE(eventually([&] { return drained(site, s, {2}, 3); }));
      for (auto p : w.pauses()) EXPECT_LT(p, std::chrono::milliseconds(3000)) << "backed off as if offline";
    }
    if (c.sent) {
      EXPECT_LT(std::chrono::steady_clock::now() - began, 4500ms) << "the look waited for the pause";
    }
    expect_exactly_once(site, s, ep);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE state<>'confirmed'"), 0);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances WHERE reason<>''"), c.sent ? 1 : 0)
        << "only a sent removal needs a look to prove it";
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions"), 1) << "never broken off";
    EXPECT_EQ(sim::requests_of(s.ledger(), 0x37).size(), 3u);
  }
}

TEST(CollectionWorker, DrainsASerialLine) {
  Site site;
  auto options = sim::options_with({{1, sim::Series::E}, {3, sim::Series::H}});
  options.tcp = false;
  options.pty = true;
  sim::Simulator s(options);
  sim::map_serial_port(17, s.pty_path());
  site.add_device("COM17", 1);
  site.add_device("COM17", 3, "H");
  for (int i = 0; i < 6; ++i) s.queue_event(i % 2 ? 3 : 1, sim::make_event(nth_event(i)));
  {
    WorkerThread w(site.path, "COM17");
    ASSERT_TRUE(eventually([&] { return drained(site, s, {1, 3}, 6); }));
  }
  expect_exactly_once(site, s, "COM17");
}

TEST(CollectionWorker, RetiringTheLastMachineEndsTheWorker) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}, {3, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  site.add_device(ep, 3);
  // Retired before the worker starts, so no pass can have read it as live.
  site.retire(ep, 2);
  WorkerThread w(site.path, ep);
  s.queue_event(2, sim::make_event(nth_event(1)));
  s.queue_event(3, sim::make_event(nth_event(2)));
  ASSERT_TRUE(eventually([&] { return queue_length(s, 3) == 0; }));
  EXPECT_FALSE(w.done());
  site.retire(ep, 3);
  ASSERT_TRUE(eventually([&] { return w.done(); }));
  EXPECT_EQ(queue_length(s, 2), 1u) << "a retired machine is left alone";
}

TEST(CollectionWorker, AnEmptyQueueRecordsAnAnswerAndStoresNothing) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  WorkerThread w(site.path, ep);
  ASSERT_TRUE(eventually([&] { return w.pauses().size() >= 2; }));
  w.stop();
  EXPECT_EQ(site.text("SELECT state FROM event_transport_health"), "response");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_receipts"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_advances"), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions WHERE state='active'"), 1);
}

TEST(CollectionWorker, AFrameThatCannotBeStoredIsNeverRemovedAndLeavesOneNotice) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  const std::string long_text(200, 'x');
  ASSERT_TRUE(site.db.exec("CREATE TRIGGER no_receipts BEFORE INSERT ON event_receipts BEGIN SELECT RAISE(ABORT,'" +
                           std::string("磁碟已滿") + long_text + "'); END"));
  s.queue_event(2, sim::make_event(nth_event(1)));
  ::testing::internal::CaptureStderr();
  {
    WorkerThread w(site.path, ep);
    ASSERT_TRUE(eventually([&] {
      return site.count("SELECT COALESCE(MAX(seen_count),0) FROM event_collection_notices") >= 3;
    }));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("事件收取未完成（" + ep + "@2；如資料庫未保存成功，不會送出移除命令，下一輪會重試）："
                     "事件尚未保存，沒有移除卡機紀錄；系統會重試：磁碟已滿"),
            std::string::npos)
      << err;
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_collection_notices WHERE kind='save_failed'"), 1);
  const std::string detail = site.text("SELECT detail FROM event_collection_notices");
  EXPECT_EQ(detail, "磁碟已滿" + long_text.substr(0, 176));
  EXPECT_EQ(queue_length(s, 2), 1u);
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x37).empty());
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);

  ASSERT_TRUE(site.db.exec("DROP TRIGGER no_receipts"));
  WorkerThread w(site.path, ep);
  ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
  w.stop();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM event_collection_notices"), 0) << "the next save clears it";
}

TEST(CollectionWorker, AnEndpointThatNeverAnswersBacksOffToAMinute) {
  sim::map_serial_port(31, "/nonexistent/ttyUSB9");
  // Nothing listens on the discard port; the serial adapter is unplugged.
  for (const std::string ep : {"127.0.0.1:9", "COM31"}) {
    SCOPED_TRACE(ep);
    Site site;
    site.add_device(ep, 2);
    ::testing::internal::CaptureStderr();
    std::vector<std::chrono::milliseconds> seen;
    {
      WorkerThread w(site.path, ep);
      ASSERT_TRUE(eventually([&] {
        seen = w.pauses();
        return seen.size() >= 7;
      }));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    using std::chrono::milliseconds;
    const std::vector<milliseconds> want{milliseconds(3000),  milliseconds(6000),  milliseconds(12000),
                                         milliseconds(24000), milliseconds(48000), milliseconds(60000),
                                         milliseconds(60000)};
    EXPECT_EQ(std::vector<milliseconds>(seen.begin(), seen.begin() + 7), want);
    EXPECT_NE(err.find("os error"), std::string::npos) << err;
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions"), 0) << "nothing written to the queue tables";
    EXPECT_EQ(site.text("SELECT state FROM event_transport_health"), "transport_error");
  }
}

TEST(CollectionWorker, AMachineThatStaysSilentIsBackedOffLikeOneThatRefuses) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  s.queue_event(2, sim::make_event(nth_event(1)));
  s.set_faults({.silent = true});
  ::testing::internal::CaptureStderr();
  std::vector<std::chrono::milliseconds> seen;
  {
    WorkerThread w(site.path, ep);
    // Every pass waits out one reply time-out.
    ASSERT_TRUE(eventually(
        [&] {
          seen = w.pauses();
          return seen.size() >= 2;
        },
        30s));
  }
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(seen[0], 3000ms);
  EXPECT_EQ(seen[1], 6000ms);
  EXPECT_EQ(site.text("SELECT state FROM event_transport_health"), "transport_error");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  EXPECT_EQ(queue_length(s, 2), 1u);
}

TEST(CollectionWorker, AMachineThatFailsTheSameWayOnEveryPassIsAnOutageNotAHold) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  s.queue_event(2, sim::make_event(nth_event(1)));
  // Once the first event is removed and proven, every queue reply comes back spoilt.
  auto spoilt = std::make_shared<std::atomic<bool>>(false);
  event::set_crash_hook_for_tests([spoilt](std::string_view at) {
    if (at == "reconcile.confirm_before_commit") spoilt->store(true);
  });
  s.set_fault_plan([spoilt](const protocol::DeviceFrame& r, std::uint64_t) -> std::optional<sim::Faults> {
    if (r.code() == 0x25 && spoilt->load()) return sim::Faults{.corrupt_checksum = true};
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  {
    WorkerThread w(site.path, ep);
    std::vector<std::chrono::milliseconds> seen;
    ASSERT_TRUE(eventually([&] {
      seen = w.pauses();
      return seen.size() >= 4;
    }));
    // Two lost replies are not yet a drop; from the third the link log has the machine offline.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(seen.begin(), seen.begin() + 4),
              (std::vector<std::chrono::milliseconds>{1500ms, 1500ms, 3000ms, 6000ms}));
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0) << "an outage, not a hold";
    auto status = nlohmann::json::parse(*testing_support::answer_text(event::collection_status(site.db)));
    EXPECT_EQ(status["transport"][0]["state"], "transport_error");
    EXPECT_GE(status["transport"][0]["failures"].get<int>(), 3);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_link_log WHERE state='offline'"), 1);

    event::set_crash_hook_for_tests({});
    spoilt->store(false);
    s.queue_event(2, sim::make_event(nth_event(2)));
    ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
  }
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM access_events"), 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_link_log WHERE state='online'"), 1);
}

TEST(CollectionWorker, AnUnavailableDatabaseIsRetriedEveryTwoSecondsForever) {
  testing_support::TempDir dir;
  WorkerThread w(dir.file("missing/agent.sqlite"), "127.0.0.1:9");
  ASSERT_TRUE(eventually([&] { return w.pauses().size() >= 3; }));
  EXPECT_FALSE(w.done());
  for (auto p : w.pauses()) EXPECT_EQ(p, std::chrono::milliseconds(2000));
}

TEST(CollectionWorker, IdlePauseComesFromTheSettingOfItsKindOfEndpoint) {
  Site site;
  struct Case {
    const char* value;
    const char* endpoint;
    int ms;
  } cases[] = {
      {"499", "10.0.0.1:1621", 1500}, {"30001", "10.0.0.1:1621", 1500}, {"abc", "10.0.0.1:1621", 1500},
      {"+2000", "10.0.0.1:1621", 2000}, {nullptr, "b3/10.0.0.1:1621", 3000},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_TRUE(db::upsert_app_setting(site.db, protocol::kEventIdlePollKey, c.value));
    }
    EXPECT_EQ(event::idle_pause(site.db, c.endpoint, 0).count(), c.ms) << (c.value ? c.value : "branch");
  }
  EXPECT_EQ(event::idle_pause(site.db, "10.0.0.1:1621", 1).count(), 3000);
  EXPECT_EQ(event::idle_pause(site.db, "10.0.0.1:1621", 40).count(), 60000);
}

TEST(CollectionWorker, WhileCollectionIsHeldNoQueueIsTouchedButClocksAreRead) {
  for (bool maintenance : {false, true}) {
    Site site;
    sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
    const std::string ep = s.tcp_endpoint();
    site.add_device(ep, 2);
    s.queue_event(2, sim::make_event(nth_event(1)));
    if (maintenance) {
      event::set_maintenance_busy(true);
    } else {
      event::collection_hold_flag() = true;
    }
    {
      WorkerThread w(site.path, ep);
      ASSERT_TRUE(eventually([&] { return w.pauses().size() >= 3; }));
    }
    event::set_maintenance_busy(false);
    event::collection_hold_flag() = false;
    EXPECT_TRUE(sim::requests_of(s.ledger(), 0x25).empty());
    EXPECT_EQ(sim::requests_of(s.ledger(), 0x24).size(), 1u) << "one clock read per 600 s";
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions"), 0);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_clock"), 1);
  }
}

TEST(CollectionWorker, AnHMachineConfiguredAsEIsHeldForTheModel) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::H}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2, "E");
  s.queue_event(2, sim::make_event(nth_event(1)));
  ::testing::internal::CaptureStderr();
  {
    WorkerThread w(site.path, ep);
    ASSERT_TRUE(eventually([&] { return site.count("SELECT COUNT(*) FROM queue_holds") == 1; }));
  }
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(site.text("SELECT reason FROM queue_holds"), "model_mismatch_e");
  EXPECT_EQ(queue_length(s, 2), 1u);
}

TEST(CollectionWorker, ALockedDatabaseWhilePreparingHoldsSendsNothingAndIsReleasedLater) {
  Site site;
  sim::Simulator s(sim::options_with({{2, sim::Series::E}}));
  const std::string ep = s.tcp_endpoint();
  site.add_device(ep, 2);
  s.queue_event(2, sim::make_event(nth_event(1)));
  s.queue_event(2, sim::make_event(nth_event(2)));
  // Another writer takes the lock just before the removal is journaled and lets it go once the
  // preparation has given up on it, before the hold is written.
  auto locker = must_open(site.path);
  std::atomic<bool> locked{false};
  event::set_crash_hook_for_tests([&](std::string_view at) {
    if (at == "worker.receipt_stored" && !locked.exchange(true)) EXPECT_TRUE(locker.exec("BEGIN IMMEDIATE"));
    if (at == "worker.not_prepared" && locker.in_transaction()) (void)locker.exec("ROLLBACK");
  });
  ::testing::internal::CaptureStderr();
  {
    WorkerThread w(site.path, ep, [](event::WorkerTiming& t) {
      t.busy_timeout_ms = 100;
      t.lock_patience = std::chrono::milliseconds(0);
    });
    ASSERT_TRUE(eventually([&] { return queue_length(s, 2) == 0; }));
  }
  event::set_crash_hook_for_tests({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("事件收取未完成（" + ep + "@2；如資料庫未保存成功，不會送出移除命令，下一輪會重試）：database is locked"),
            std::string::npos)
      << err;
  // The hold was released by the worker: its session closed and a new epoch began.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_sessions"), 2);
  EXPECT_EQ(site.text("SELECT state FROM queue_sessions WHERE id=1"), "closed");
  EXPECT_EQ(site.count("SELECT COUNT(DISTINCT epoch) FROM queue_sessions"), 2);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM queue_holds"), 0);
  expect_exactly_once(site, s, ep);
}

// The write of a hold can be lost (the database locked past the wait, say), leaving a removal
// that was stopped before anything was sent but without its hold. The next pass takes it up:
// the unsent removal of the same event is carried on, a doubt raised before sending is held
// again under its own reason and lifted like it; never a second unresolved removal.
TEST(CollectionWorker, ARemovalLeftWithoutItsHoldIsTakenUpByTheNextPass) {
  for (bool doubted : {false, true}) {
    SCOPED_TRACE(doubted ? "doubted before sending" : "prepared");
    Machine m;
    m.site.add_device(m.ep, m.node);
    m.queue(1);
    m.queue(2);
    std::optional<std::int64_t> session;
    const std::int64_t id = m.prepare(session);
    if (doubted) {
      ASSERT_TRUE(event::mark_advance_uncertain(m.site.db, id, *session, event::kPreflightReadFailed));
    }
    ::testing::internal::CaptureStderr();
    {
      WorkerThread w(m.site.path, m.ep);
      ASSERT_TRUE(eventually([&] {
        return queue_length(m.s, m.node) == 0 && m.site.count("SELECT COUNT(*) FROM queue_holds") == 0;
      })) << m.site.text("SELECT reason FROM queue_holds");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("UNIQUE"), std::string::npos) << err;
    EXPECT_EQ(m.state(id), doubted ? "abandoned" : "confirmed");
    if (doubted) {
      EXPECT_EQ(m.reason(id), "preflight_read_failed_before_send");
    }
    EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM access_events"), 2);
    EXPECT_EQ(m.site.count("SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'"), 2);
    EXPECT_EQ(m.removals(), 2u);
    EXPECT_EQ(m.removal_requests(), 2u);
  }
}

// An unsent removal left for another event or position is abandoned, nothing of it having left
// the PC, and the new one journaled.
TEST(CollectionWorker, APreparationAbandonsAnUnsentRemovalOfAnotherEvent) {
  Machine m;
  m.queue(1);
  std::optional<std::int64_t> session;
  const std::int64_t left = m.prepare(session);
  const Bytes next = event_frame(m.node, nth_event(2));
  ASSERT_TRUE(event::store_event_receipt(m.site.db, m.ep, m.node, next));
  const auto receipt = m.site.count("SELECT MAX(id) FROM event_receipts");
  auto first = event::load_queue_advance(m.site.db, left);
  ASSERT_TRUE(first);
  const event::QueueObservation moved{m.key, m.epoch, next, first->position + 1};
  auto id = event::prepare_removal(m.site.db, *session, moved, receipt);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_NE(*id, left);
  EXPECT_EQ(m.state(left), "abandoned");
  EXPECT_EQ(m.reason(left), "database_lock_before_send");
  EXPECT_EQ(m.state(*id), "prepared");
}

}  // namespace
